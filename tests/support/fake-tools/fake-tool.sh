# Shared body of the fake phone tools (adb, idevice_id, ideviceinstaller) that tests put first
# on PATH. Sourced by each of them, so $0 names the tool. Everything happens in the folder
# that holds the copy the test made:
#   calls.log           one line per call: the tool's name, then each argument, tab-separated
#   TOOL.STEP.out       printed for that step (adb: devices, install; idevice_id: list;
#                       ideviceinstaller: install)
#   TOOL.STEP.code      its exit code (default 0)
#   TOOL.STEP.delay     seconds to wait before answering (a short slow tool)
#   TOOL.STEP.gate      wait before answering until the test makes TOOL.STEP.go
#   TOOL.STEP.hang      hang until killed; the pid is written to TOOL.STEP.pid first
PATH=/usr/bin:/bin
dir=$(dirname "$0")
tool=$(basename "$0")
# One write per call: tools that run at once (adb and idevice_id list phones together)
# would otherwise interleave their lines.
line=$tool
for arg in "$@"; do line=$(printf '%s\t%s' "$line" "$arg"); done
printf '%s\n' "$line" >>"$dir/calls.log"
case "$tool" in
adb)
    step=other
    for arg in "$@"; do
        case "$arg" in
        devices | install) step=$arg ;;
        esac
    done
    ;;
idevice_id) step=list ;;
*) step=install ;;
esac
base="$dir/$tool.$step"
if [ -e "$base.hang" ]; then
    echo $$ >"$base.pid"
    exec sleep 60
fi
# A gate: wait (at most a minute) until the test opens it by making TOOL.STEP.go.
if [ -e "$base.gate" ]; then
    n=0
    while [ ! -e "$base.go" ] && [ $n -lt 600 ]; do
        sleep 0.1
        n=$((n + 1))
    done
fi
[ -e "$base.delay" ] && sleep "$(cat "$base.delay")"
[ -e "$base.out" ] && cat "$base.out"
[ -e "$base.code" ] && exit "$(cat "$base.code")"
exit 0
