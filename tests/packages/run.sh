#!/usr/bin/env bash
# The two Debian packages as an admin meets them: built by CPack from this build, their files
# and dependencies checked, lintian without errors (and every warning it keeps explained in the
# README), orvo-store unpacked into a scratch root runs from there, the unit passes
# systemd-analyze verify, and the server unpacked the same way serves its folder with nothing
# but its config file.
# run.sh BUILD SOURCE VERSION QMLIMPORTSCANNER QML_IMPORT_DIR
set -euo pipefail
build="$1" source="$2" version="$3" scanner="$4" qml_dir="$5"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

arch="$(dpkg --print-architecture)"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
store="$work/out/orvo-store_${version}_${arch}.deb"
server="$work/out/orvo-catalogue-server_${version}_${arch}.deb"
for deb in "$store" "$server"; do
    [ -f "$deb" ] || { ls "$work/out" >&2; fail "no $(basename "$deb")"; }
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: Version is not $version"
done

# File lists: each file matches a pattern of the package's list and each pattern a file.
check_files() {
    local deb="$1" list="$2" file pattern matched
    mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }')
    mapfile -t patterns < <(grep -v '^#' "$list")
    for file in "${files[@]}"; do
        matched=""
        for pattern in "${patterns[@]}"; do
            # shellcheck disable=SC2053
            if [[ "$file" == $pattern ]]; then matched=1; fi
        done
        [ -n "$matched" ] || fail "$(basename "$deb") holds $file, not in $(basename "$list")"
    done
    for pattern in "${patterns[@]}"; do
        matched=""
        for file in "${files[@]}"; do
            # shellcheck disable=SC2053
            if [[ "$file" == $pattern ]]; then matched=1; fi
        done
        [ -n "$matched" ] || fail "$(basename "$deb") holds nothing like $pattern"
    done
}
check_files "$store" "$here/files-orvo-store.txt"
check_files "$server" "$here/files-orvo-catalogue-server.txt"
[ "$(dpkg-deb --ctrl-tarfile "$server" | tar -xO ./conffiles)" = /etc/orvo/catalogue-server.conf ] ||
    fail "the config file is not a conffile"

# Dependencies. The libraries come from dpkg-shlibdeps; what the program loads by name (QML
# modules, the platform plug-in) must be there too, found from the views and resolved to
# packages here rather than trusted from the list in packaging/CMakeLists.txt.
depends() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//; s/|.*//'; }
depends "$store" >"$work/store.depends"
depends "$server" >"$work/server.depends"
needs() { grep -qx "$2" "$work/$1.depends" || fail "$1 does not depend on $2: $(paste -sd' ' "$work/$1.depends")"; }
for p in libqt6core6 libqt6gui6 libqt6qml6 libqt6quick6 libqrencode4 fonts-noto-cjk; do
    needs store "$p"
done
"$scanner" -rootPath "$source/src/app" -importPath "$qml_dir" >"$work/imports.json"
mapfile -t module_dirs < <(python3 -c '
import json, sys
for i in json.load(open(sys.argv[1])):
    if i.get("type") == "module" and i.get("path"):
        print(i["path"])' "$work/imports.json" | sort -u)
[ "${#module_dirs[@]}" -gt 0 ] || fail "qmlimportscanner found no QML module"
# A module's qmldir has one owner (its folder may have several); the X11 platform plug-in too.
for file in "${module_dirs[@]/%//qmldir}" "$(dirname "$qml_dir")/plugins/platforms/libqxcb.so"; do
    owner="$(dpkg -S "$file" 2>/dev/null | cut -d: -f1)"
    [[ -n "$owner" && "$owner" != *,* ]] || fail "no one package holds $file: '$owner'"
    needs store "$owner"
done
for p in libqt6core6 libqt6network6 libmicrohttpd12 libsqlite3-0 libpq5 adduser; do
    needs server "$p"
done
# The server is built without the app library: no GUI, QML or Quick on a server.
if grep -Eq '^(libqt6gui6|libqt6qml6|libqt6quick6|orvo-store)$' "$work/server.depends"; then
    fail "orvo-catalogue-server pulls in the GUI: $(paste -sd' ' "$work/server.depends")"
fi

# lintian: no error; every warning that stays is listed in the README with its reason.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup.sh test)"
lintian --tag-display-limit 0 "$store" "$server" >"$work/lintian.log" 2>&1 || true
if grep -q '^E:' "$work/lintian.log"; then
    cat "$work/lintian.log"
    fail "lintian reports errors"
fi
for tag in $(awk '/^W:/ { print $3 }' "$work/lintian.log" | sort -u); do
    grep -q "\`$tag\`" "$source/README.md" || {
        cat "$work/lintian.log"
        fail "lintian warning $tag is not explained in README.md"
    }
done

# orvo-store in a scratch root: the program takes its library from there and shows its views.
root="$work/root"
dpkg-deb -x "$store" "$root"
program="$root/usr/bin/orvo_store"
lib="$(env -u LD_LIBRARY_PATH ldd "$program" | awk '/libApp\.so/ { print $3 }')"
[[ "$lib" == "$root"/* ]] || fail "unpacked orvo_store loads libApp from '$lib'"
got="$(env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --version)"
[ "$got" = "orvo_store $version" ] || fail "orvo_store --version: $got"
env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen timeout 60 "$program" --new-instance \
    --screenshot "$work/shot.png" >/dev/null
[ -s "$work/shot.png" ] || fail "the unpacked orvo_store showed no window"

# orvo-catalogue-server in a scratch root.
sroot="$work/server-root"
dpkg-deb -x "$server" "$sroot"
bin="$sroot/usr/bin/orvo_catalogue_server"
got="$("$bin" --version)"
[ "$got" = "orvo_catalogue_server $version" ] || fail "orvo_catalogue_server --version: $got"
conf="$sroot/etc/orvo/catalogue-server.conf"
# The config file names every option of the command line.
for option in $("$bin" --help | grep -oE '^ +--[a-z-]+' | sed 's/ *--//'); do
    case "$option" in help | help-all | version | config) continue ;; esac
    grep -Eq "^#?$option =" "$conf" || fail "catalogue-server.conf lacks $option"
done
unit="$sroot/lib/systemd/system/orvo-catalogue-server.service"
grep -qx 'ExecStart=/usr/bin/orvo_catalogue_server --config /etc/orvo/catalogue-server.conf' "$unit" ||
    fail "the unit does not start the packaged program with the packaged config"
if command -v systemd-analyze >/dev/null; then
    # The packaged unit, pointed at the unpacked program (verify checks that it is there); its
    # manual page is checked with the file lists.
    mkdir "$work/unit"
    sed "s|^ExecStart=/usr/bin/|ExecStart=$sroot/usr/bin/|" "$unit" \
        >"$work/unit/orvo-catalogue-server.service"
    systemd-analyze verify --man=no "$work/unit/orvo-catalogue-server.service" \
        >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "systemd-analyze verify"; }
    if [ -s "$work/verify.log" ]; then
        cat "$work/verify.log"
        fail "systemd-analyze verify has remarks"
    fi
fi

# Started with no option at all, the unpacked server reads its own config file (found relative
# to the program, as /etc/orvo is from /usr/bin) and serves the folder named there.
state="$sroot/var/lib/orvo-catalogue-server"
mkdir -p "$state"
cp -r "$source/samples/catalogue/." "$state/"
sed -i "s|^root = .*|root = $state|; s|^#port = .*|port = 0|" "$conf"
{ grep -qx "root = $state" "$conf" && grep -qx "port = 0" "$conf"; } || fail "could not edit $conf"
exec 3< <(exec "$bin" 2>"$work/server.err")
server_pid=$!
url=""
while IFS= read -r -t 60 line <&3; do
    if [[ "$line" == Serving* ]]; then
        url="${line##* on }"
        break
    fi
done
[ -n "$url" ] || { cat "$work/server.err"; fail "the server did not start"; }
[[ "$url" == http://127.0.0.1:* ]] || fail "the server answers on $url, not 127.0.0.1"
curl -sf "${url}catalogue?tab=tarn&env=Test&page=1" >"$work/page.json" || fail "GET /catalogue"
grep -q '11.4.0-test (3188)' "$work/page.json" || fail "the catalogue lacks the sample build"
link="$(python3 -c '
import json, sys
page = json.load(open(sys.argv[1]))
def links(v):
    if isinstance(v, dict):
        for x in v.values(): yield from links(x)
    elif isinstance(v, list):
        for x in v: yield from links(x)
    elif isinstance(v, str) and v.endswith("tarn-11.4.0-test.apk"): yield v
print(next(links(page)))' "$work/page.json")"
curl -sf "$link" -o "$work/got.apk" || fail "GET $link"
cmp -s "$work/got.apk" "$state/tarn/tarn-11.4.0-test.apk" || fail "$link is not the package"
echo "packages built and checked: $(basename "$store") $(basename "$server")"
