#!/usr/bin/env bash
# Rewrites every package of the sample catalogue (samples/catalogue/**) as the smallest archive
# of its kind that the "安装到手机" check accepts: an .apk is a ZIP with an AndroidManifest.xml
# entry, an .ipa a ZIP with a Payload/ folder. Stand-ins, not installable apps: a real phone
# refuses them, the fake tools of the tests and the whole road up to the tool take them.
# The output is byte-for-byte the same on every run (fixed times, stored entries).
#   scripts/make-sample-packages.sh [folder]     default: samples/catalogue
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
root="${1:-$here/samples/catalogue}"

python3 - "$root" <<'PY'
import pathlib, sys, zipfile

root = pathlib.Path(sys.argv[1])

def entry(name):
    info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_STORED
    info.external_attr = 0o644 << 16
    return info

def write(path, entries):
    with zipfile.ZipFile(path, "w") as z:
        for name, data in entries:
            z.writestr(entry(name), data)

count = 0
for path in sorted(root.rglob("*")):
    if not path.is_file():
        continue
    stem = path.stem
    note = f"Orvo sample package {stem}\n".encode()
    if path.suffix == ".apk":
        package = "com.orvo.sample." + stem.split("-")[0]
        manifest = (f'<?xml version="1.0" encoding="utf-8"?>\n'
                    f'<manifest package="{package}" android:versionName="{stem}"/>\n').encode()
        write(path, [("AndroidManifest.xml", manifest), ("assets/sample.txt", note)])
    elif path.suffix == ".ipa":
        app = stem.split("-")[0].capitalize() + ".app"
        plist = (f'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
                 f'<key>CFBundleName</key><string>{stem}</string></dict></plist>\n').encode()
        write(path, [("Payload/", b""), (f"Payload/{app}/Info.plist", plist),
                     (f"Payload/{app}/sample.txt", note)])
    else:
        continue
    count += 1
    print(f"{path.relative_to(root)}: {path.stat().st_size} bytes")
print(f"{count} packages written")
PY
