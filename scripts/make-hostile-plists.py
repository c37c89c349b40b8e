#!/usr/bin/env python3
"""Makes the Info.plist files no server may hand to libplist as they are, each also as an IPA
(Payload/Evil.app/Info.plist), into a folder:
  xml-deep        200,000 nested <array> elements (libplist recurses once per level)
  binary-deep     the same nesting in the binary form
  dag             a binary plist of 8 levels, each an array of 16 references to the next: a
                  few hundred bytes that libplist would copy into 16^8 objects
  cycle           a binary dictionary whose value is the dictionary itself
  huge-count      a binary array that claims 2^40 entries
  xml-many        one array of 200,000 <true/>
  entities        an XML plist with a DOCTYPE that declares entities
and two that any reader must take (a control for the bounds):
  fine            a binary Info.plist with the facts a server reads
  fine-shared     one whose dictionary holds 3 levels of 16 shared references (4,369 objects
                  once copied), well within the bounds
and the IPAs whose facts are wrong rather than large:
  version-type.ipa  CFBundleShortVersionString is an integer
  two-apps.ipa      Payload/A.app and Payload/B.app
  long-minos.ipa    a MinimumOSVersion of 315 characters, longer than any client reads
  nul-text.ipa      a MinimumOSVersion with a NUL byte in it (libplist asserts on reading it)
Needs python3 only.   scripts/make-hostile-plists.py FOLDER
"""
import pathlib
import struct
import sys
import zipfile


def binary_plist(objects, top=0, ref_size=4):
    """objects: the encoded objects, in order; references in them are ref_size bytes."""
    out = bytearray(b"bplist00")
    offsets = []
    for obj in objects:
        offsets.append(len(out))
        out += obj
    table = len(out)
    for offset in offsets:
        out += struct.pack(">I", offset)
    out += bytes(6) + bytes([4, ref_size])
    out += struct.pack(">QQQ", len(objects), top, table)
    return bytes(out)


def ref(index):
    return struct.pack(">I", index)


def array(refs):
    n = len(refs)
    head = bytes([0xA0 | n]) if n < 15 else bytes([0xAF, 0x12]) + struct.pack(">I", n)
    return head + b"".join(ref(r) for r in refs)


def ascii_text(text):
    data = text.encode()
    if len(data) < 15:
        return bytes([0x50 | len(data)]) + data
    return bytes([0x5F, 0x10, len(data)]) + data


XML_HEAD = (b'<?xml version="1.0" encoding="UTF-8"?>\n'
            b'<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
            b'"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n')


def plists():
    depth = 200_000
    yield "xml-deep", (XML_HEAD + b'<plist version="1.0">' + b"<array>" * depth +
                       b"</array>" * depth + b"</plist>\n")
    # Object i is an array holding object i + 1; the last is empty.
    yield "binary-deep", binary_plist([array([i + 1]) for i in range(depth)] + [array([])])
    levels = 8
    yield "dag", binary_plist([array([i + 1] * 16) for i in range(levels)] + [ascii_text("x")])
    # A dictionary {"loop": itself}: keys' references, then values'.
    yield "cycle", binary_plist([bytes([0xD1]) + ref(1) + ref(0), ascii_text("loop")])
    yield "huge-count", binary_plist([bytes([0xAF, 0x13]) + struct.pack(">Q", 1 << 40) + ref(0)])
    yield "xml-many", (XML_HEAD + b'<plist version="1.0"><array>' + b"<true/>" * 200_000 +
                       b"</array></plist>\n")
    yield "entities", (b'<?xml version="1.0"?>\n<!DOCTYPE plist [<!ENTITY a "aaaaaaaaaa">'
                       b'<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>\n'
                       b"<plist><dict><key>CFBundleIdentifier</key><string>&b;</string>"
                       b"</dict></plist>\n")


def dictionary(keys, values):
    n = len(keys)
    assert n < 15
    return bytes([0xD0 | n]) + b"".join(ref(k) for k in keys) + b"".join(ref(v) for v in values)


def fine_plists():
    facts = [("CFBundleIdentifier", "com.orvo.ok"), ("CFBundleVersion", "12"),
             ("MinimumOSVersion", "15.0")]
    texts = [ascii_text(t) for pair in facts for t in pair]
    keys = [1 + 2 * i for i in range(len(facts))]
    yield "fine", binary_plist([dictionary(keys, [k + 1 for k in keys])] + texts)
    # The same, with a key "Shared" whose value is 3 levels of arrays of 16 shared references.
    first = 1 + len(texts) + 1
    shared = [array([first + i + 1] * 16) for i in range(3)] + [ascii_text("leaf")]
    yield "fine-shared", binary_plist(
        [dictionary(keys + [1 + len(texts)], [k + 1 for k in keys] + [first])] + texts +
        [ascii_text("Shared")] + shared)


def write_ipa(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0)), data,
                       compress_type=zipfile.ZIP_DEFLATED)


def info(version_xml, more=b""):
    return (XML_HEAD + b'<plist version="1.0"><dict>' + more +
            b"<key>CFBundleIdentifier</key><string>com.orvo.evil</string>"
            b"<key>CFBundleShortVersionString</key>" + version_xml +
            b"<key>CFBundleVersion</key><string>7</string></dict></plist>\n")


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, data in list(plists()) + list(fine_plists()):
        (out / f"{name}.plist").write_bytes(data)
        write_ipa(out / f"{name}.ipa", [("Payload/Evil.app/Info.plist", data)])
    write_ipa(out / "version-type.ipa",
              [("Payload/Evil.app/Info.plist", info(b"<integer>3</integer>"))])
    write_ipa(out / "two-apps.ipa",
              [("Payload/A.app/Info.plist", info(b"<string>1.0</string>")),
               ("Payload/B.app/Info.plist", info(b"<string>2.0</string>"))])
    write_ipa(out / "long-minos.ipa",
              [("Payload/Evil.app/Info.plist",
                info(b"<string>1.0</string>",
                     b"<key>MinimumOSVersion</key><string>" + b"9" * 315 + b"</string>"))])
    write_ipa(out / "nul-text.ipa",
              [("Payload/Evil.app/Info.plist",
                info(b"<string>1.0</string>",
                     b"<key>MinimumOSVersion</key><string>15\0.0</string>"))])


if __name__ == "__main__":
    main()
