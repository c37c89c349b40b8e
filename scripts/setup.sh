#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to a running program or a full test run:
#   scripts/setup.sh run [program options]   install what running needs, build, start orvo_store
#   scripts/setup.sh test                    install that and the test tools, build, run every test
#   scripts/setup.sh build                   install everything, build (tests included), run nothing
#   scripts/setup.sh server [server options] install, build, serve samples/catalogue on 127.0.0.1
#   scripts/setup.sh package                 install, build, make the two .deb packages in dist/
# Works as root and as a user with sudo. Builds with a CMake preset (CMakePresets.json):
# ORVO_PRESET=dev (default, into build/), ci, asan or release. ORVO_WERROR=ON fails on warnings.
set -euo pipefail

mode="${1:-}"
shift || true
case "$mode" in
run | test | build | server | package) ;;
*)
    echo "usage: $0 run|test|build|server|package [options]" >&2
    exit 2
    ;;
esac

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="${ORVO_PRESET:-dev}"
case "$preset" in
dev) build_dir="$here/build" ;;
ci | asan | release) build_dir="$here/build-$preset" ;;
*)
    echo "unknown preset $preset (dev, ci, asan, release)" >&2
    exit 2
    ;;
esac

# What building and running the program (and the catalogue server) needs.
packages=(
    build-essential cmake ninja-build pkg-config git ccache
    qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-l10n-tools
    qt6-qpa-plugins libgl-dev libvulkan-dev
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
    qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-shapes
    qml6-module-qtqml-workerscript
    libqrencode-dev
    libmicrohttpd-dev libsqlite3-dev libzip-dev libplist-dev libgnutls28-dev
    libcurl4-openssl-dev libpq-dev
    fonts-noto-cjk
)
# What the tests, benchmarks and fuzzing add: the QML type information qmllint reads, the QR
# decoder, a session bus, TLS for the download tests, Xvfb and AT-SPI for the end-to-end
# accessibility test, the desktop-file and AppStream validators, Google Benchmark, clang for
# libFuzzer, aapt and plistutil for the server's real test packages, Chromium, chromedriver and
# html5lib for the server's pages, testssl.sh for the review of its HTTPS.
test_packages=(
    qml6-module-qttest qml6-module-qtqml qml6-module-qtqml-models
    libzbar-dev zbar-tools
    dbus dbus-x11 curl openssl
    xvfb xauth at-spi2-core python3-pyatspi gir1.2-atspi-2.0 python3-gi
    desktop-file-utils appstream
    libbenchmark-dev clang libclang-rt-14-dev
    aapt android-framework-res libplist-utils
    nginx wrk postgresql
    lintian systemd
    chromium chromium-driver python3-html5lib
    testssl.sh
)
# What making the Debian packages adds: dpkg-shlibdeps (dpkg-dev), and file, with which CPack
# finds the programs and libraries to hand it.
package_packages=(dpkg-dev file)
if [ "$mode" = test ] || [ "$mode" = build ]; then
    packages+=("${test_packages[@]}" "${package_packages[@]}")
fi
if [ "$mode" = package ]; then
    packages+=("${package_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if ((${#missing[@]})); then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

options=()
if [ -n "${ORVO_WERROR:-}" ]; then options+=("-DORVO_WERROR=$ORVO_WERROR"); fi
if command -v ccache >/dev/null; then options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
case "$mode" in
test | build) options+=(-DORVO_BUILD_TESTS=ON) ;;
*)
    # Running needs no test tools: a first build leaves the tests out.
    if [ ! -f "$build_dir/CMakeCache.txt" ]; then options+=(-DORVO_BUILD_TESTS=OFF); fi
    ;;
esac

cd "$here"
cmake --preset "$preset" "${options[@]}" >/dev/null
case "$mode" in
run) cmake --build --preset "$preset" -j"$(nproc)" --target orvo_store ;;
server) cmake --build --preset "$preset" -j"$(nproc)" --target orvo_catalogue_server ;;
package) cmake --build --preset "$preset" -j"$(nproc)" --target orvo_store orvo_catalogue_server ;;
*) cmake --build --preset "$preset" -j"$(nproc)" ;;
esac

case "$mode" in
run) exec "$build_dir/src/runner/orvo_store" "$@" ;;
test) ctest --preset "$preset" -j"$(nproc)" ;;
server) exec "$build_dir/src/server/orvo_catalogue_server" --root "$here/samples/catalogue" "$@" ;;
package)
    # One build, two packages (packaging/CMakeLists.txt), named with the project's version.
    mkdir -p "$here/dist"
    cpack --config "$build_dir/CPackConfig.cmake" -B "$here/dist"
    rm -rf "$here/dist/_CPack_Packages"
    ls -l "$here"/dist/*.deb
    ;;
build) ;;
esac
