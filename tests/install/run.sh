#!/usr/bin/env bash
# `cmake --install` into a temporary prefix: the installed program runs from there (with its
# own library, not the build tree's), and the desktop file, metainfo and icons are where a
# desktop looks for them and validate.
set -euo pipefail
build="$1" version="$2"
id=org.orvo.Store
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

# The program's part: the server's part writes to /etc and /lib/systemd (the packages hold it).
cmake --install "$build" --prefix "$prefix" --component store >/dev/null

program="$prefix/bin/orvo_store"
test -x "$program"
# The installed program takes its library from the prefix.
lib="$(ldd "$program" | awk '/libApp\.so/ { print $3 }')"
case "$lib" in
"$prefix"/*) ;;
*)
    echo "installed orvo_store loads libApp from '$lib', not from $prefix" >&2
    exit 1
    ;;
esac
got="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --version)"
[ "$got" = "orvo_store $version" ] || {
    echo "unexpected --version: $got" >&2
    exit 1
}
# The views load from the installed library: a screenshot needs the first list's cards.
QT_QPA_PLATFORM=offscreen timeout 60 "$program" --screenshot "$prefix/shot.png" >/dev/null
test -s "$prefix/shot.png"

# lib/ or, under /usr, lib/<multiarch>/: the program's private folder.
test -f "$prefix/lib/orvo_store/qml/Orvo/qmldir" ||
    compgen -G "$prefix/lib/*/orvo_store/qml/Orvo/qmldir" >/dev/null
desktop="$prefix/share/applications/$id.desktop"
metainfo="$prefix/share/metainfo/$id.metainfo.xml"
desktop-file-validate "$desktop"
appstreamcli validate --no-net "$metainfo" >/dev/null
for size in 16 24 32 48 64 128 256; do
    test -s "$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
done
grep -qx "Icon=$id" "$desktop"
grep -qx "Exec=orvo_store" "$desktop"
echo "installed and validated in $prefix"
