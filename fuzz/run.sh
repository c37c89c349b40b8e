#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time: the catalogue page
# parser, then the server's AndroidManifest.xml reader, its Info.plist reader, then its
# multipart/form-data reader.
# Usage: fuzz/run.sh [SECONDS]   (default 30 for each; CI keeps it under 60)
# Exits non-zero when libFuzzer finds a crash, leak or failed check; the input that did it is
# left in the printed artifact folder.
set -euo pipefail

seconds="${1:-30}"
here="$(cd "$(dirname "$0")" && pwd)"
build="${FUZZ_BUILD_DIR:-$here/../build-fuzz}"
compiler="$(command -v clang++-14 || command -v clang++)"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
cmake --build "$build" -j2

# Grown corpus in a scratch folder: the seeds in the repo stay as they are.
work="$(mktemp -d)"
mkdir -p "$work/corpus" "$work/artifacts"
cp "$here"/corpus/* "$work/corpus/"
echo "fuzzing the catalogue page parser for ${seconds}s (artifacts: $work/artifacts)"
"$build/fuzz_page_parser" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 -dict="$here/page.dict" -artifact_prefix="$work/artifacts/" \
    -print_final_stats=1 "$work/corpus"
rm -rf "$work/corpus"

# The manifest reader, from real binary manifests (aapt's) and cut ones.
mkdir -p "$work/manifests"
cp "$here"/manifest-corpus/* "$work/manifests/"
echo "fuzzing the AndroidManifest.xml reader for ${seconds}s (artifacts: $work/artifacts)"
"$build/fuzz_manifest_parser" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
    "$work/manifests"
rm -rf "$work/manifests"

# The Info.plist reader, from binary plists that share, nest and loop (scripts/
# make-hostile-plists.py) and a real XML one. Its bounds keep libplist's work small, so a slow
# input is a finding too.
mkdir -p "$work/plists"
cp "$here"/plist-corpus/* "$work/plists/"
echo "fuzzing the Info.plist reader for ${seconds}s (artifacts: $work/artifacts)"
"$build/fuzz_plist_reader" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
    "$work/plists"
rm -rf "$work/plists"

# The multipart reader: the body whole, byte by byte and in uneven pieces must read the same.
mkdir -p "$work/multipart"
cp "$here"/multipart-corpus/* "$work/multipart/"
echo "fuzzing the multipart/form-data reader for ${seconds}s (artifacts: $work/artifacts)"
"$build/fuzz_multipart_reader" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
    "$work/multipart"
rm -rf "$work/multipart"
