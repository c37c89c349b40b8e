#!/usr/bin/env bash
# Makes the packages the catalogue server's upload tests send, offline, into a folder:
#   good.apk                 a real binary AndroidManifest.xml (aapt), with good.badging beside
#                            it (what `aapt dump badging` reads from it) and good.xmltree
#   good-binary.ipa          Payload/Tarn.app/Info.plist in the binary form (plistutil)
#   good-xml.ipa             the same Info.plist as XML; info.xml is the plist both hold
#   not-a-zip.apk, truncated.apk, no-manifest.apk, bad-manifest.apk, bomb.apk (a manifest
#   that inflates to 64 MiB), no-info.ipa: what no reader may take.
# Needs aapt and android-framework-res (Debian), plistutil (libplist-utils), python3.
#   scripts/make-test-packages.sh FOLDER
set -euo pipefail

out="${1:?usage: $0 FOLDER}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/AndroidManifest.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="com.orvo.tarn" android:versionCode="3120" android:versionName="11.3.0-rc1">
    <uses-sdk android:minSdkVersion="24" android:targetSdkVersion="33" />
    <application android:label="Tarn 行情">
        <activity android:name=".Main" android:label="Other" />
    </application>
</manifest>
XML
aapt package -f -M "$work/AndroidManifest.xml" \
    -I /usr/share/android-framework-res/framework-res.apk -F "$out/good.apk"
aapt dump badging "$out/good.apk" >"$out/good.badging"
aapt dump xmltree "$out/good.apk" AndroidManifest.xml >"$out/good.xmltree"

cat >"$out/info.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>CFBundleIdentifier</key><string>com.orvo.mirel</string>
    <key>CFBundleShortVersionString</key><string>2.4.1</string>
    <key>CFBundleVersion</key><string>241007</string>
    <key>CFBundleDisplayName</key><string>Mirel 测试</string>
    <key>CFBundleName</key><string>Mirel</string>
    <key>MinimumOSVersion</key><string>15.0</string>
</dict>
</plist>
XML
plistutil -i "$out/info.xml" -o "$work/Info.plist" -f bin
head -c 8 "$work/Info.plist" | grep -q bplist00

python3 - "$out" "$work/Info.plist" <<'PY'
import sys, zipfile, pathlib

out = pathlib.Path(sys.argv[1])
binary = pathlib.Path(sys.argv[2]).read_bytes()
xml = (out / "info.xml").read_bytes()

def write(name, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(out / name, "w", method) as z:
        for entry, data in entries:
            z.writestr(zipfile.ZipInfo(entry, date_time=(1980, 1, 1, 0, 0, 0)), data,
                       compress_type=method)

write("good-binary.ipa", [("Payload/Tarn.app/Info.plist", binary),
                          ("Payload/Tarn.app/Tarn", b"\0" * 64)])
write("good-xml.ipa", [("Payload/Tarn.app/Info.plist", xml),
                       ("Payload/Tarn.app/PlugIns/W.appex/Info.plist", b"not this one")])
write("no-info.ipa", [("Payload/Tarn.app/Tarn", b"\0" * 64)])
write("no-manifest.apk", [("classes.dex", b"dex\n035\0"), ("res/a.xml", b"<a/>")])
write("bad-manifest.apk", [("AndroidManifest.xml", b"\x03\x00\x08\x00\xff\xff\xff\x7f" + b"\x01" * 40)])
write("bomb.apk", [("AndroidManifest.xml", b"\0" * (64 * 1024 * 1024))])
(out / "not-a-zip.apk").write_bytes(b"this is not a package\n" * 100)
good = (out / "good.apk").read_bytes()
(out / "truncated.apk").write_bytes(good[: len(good) // 2])
PY
