#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to a running program or a full test run:
#   scripts/setup.sh run [program options]   install what is missing, build, start orvo_store
#   scripts/setup.sh test                    install what is missing, build, run every test
#   scripts/setup.sh server [server options] install, build, serve samples/catalogue on 127.0.0.1
# Works as root and as a user with sudo. Set ORVO_WERROR=ON to fail on warnings (CI does).
set -euo pipefail

mode="${1:-}"
shift || true
case "$mode" in
run | test | build | server) ;;
*)
    echo "usage: $0 run|test|build|server [options]" >&2
    exit 2
    ;;
esac

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${ORVO_BUILD_DIR:-$here/build}"

packages=(
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
    qt6-httpserver-dev qt6-qpa-plugins libgl-dev libvulkan-dev
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
    qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-shapes
    qml6-module-qtqml-workerscript qml6-module-qttest
    libqrencode-dev libzbar-dev zbar-tools
    libmicrohttpd-dev
    fonts-noto-cjk
    dbus dbus-x11 curl openssl
    xvfb xauth at-spi2-core python3-pyatspi gir1.2-atspi-2.0 python3-gi
    desktop-file-utils appstream
    libbenchmark-dev clang libclang-rt-14-dev
)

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

cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVO_WERROR="${ORVO_WERROR:-OFF}" -DORVO_SANITIZE="${ORVO_SANITIZE:-OFF}" \
    -DORVO_BUILD_BENCH="${ORVO_BUILD_BENCH:-ON}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"

case "$mode" in
run) exec "$build_dir/src/runner/orvo_store" "$@" ;;
test) cd "$build_dir" && ctest --output-on-failure -j"$(nproc)" ;;
server) exec "$build_dir/src/server/orvo_catalogue_server" --root "$here/samples/catalogue" "$@" ;;
build) ;;
esac
