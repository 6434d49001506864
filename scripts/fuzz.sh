#!/bin/sh
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz and runs each of them.
#
#   scripts/fuzz.sh                  every fuzzer 900 s (a long run)
#   scripts/fuzz.sh --short          every fuzzer 25 s (CI: under 5 minutes in all)
#   scripts/fuzz.sh -t 60 formula    the named fuzzers, 60 s each
#
# Each fuzzer keeps its corpus in build-fuzz/corpus/<name>, seeded from fuzz/seeds/<name>,
# the shipped camera database and dependency table (data/) and the firmware container the
# build makes; the corpus grows from run to run. A finding stops that fuzzer, leaves its
# input as build-fuzz/findings/<name>/crash-*, and makes the script exit with 1 after the
# others have run.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
seconds=900
all="archive camera_database context_file formula machine_description firmware_container depend_rules"
names=""
while [ $# -gt 0 ]; do
    case "$1" in
        --short) seconds=25 ;;
        -t) seconds="$2"; shift ;;
        -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
        -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
        *) names="$names $1" ;;
    esac
    shift
done
names=${names:-$all}
jobs=${KV_FUZZ_JOBS:-2}

if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKV_FUZZ=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target fuzzers kvfw mkbitstream -j"$jobs"

# Seeds the build makes: the shipped files, compressed as well, and firmware containers
# (the real one and a small one that mutates quickly).
gen="$build/seeds"
mkdir -p "$gen/archive" "$gen/camera_database" "$gen/depend_rules" "$gen/firmware_container"
cp "$root/data/kvvix716.cam" "$gen/camera_database/kvvix716.cam"
gzip -9 -n -c "$root/data/kvvix716.cam" >"$gen/camera_database/kvvix716.cam.gz"
cp "$root/data/firmware/depend.txt" "$gen/depend_rules/depend.txt"
cp "$root/data/firmware/depend.txt" "$gen/archive/depend.txt"
gzip -9 -n -c "$root/data/firmware/depend.txt" >"$gen/archive/depend.txt.gz"
fw="$gen/fw"
mkdir -p "$fw"
"$build/tools/mkbitstream" "$fw/m4k2.0.1.3.bin" "$fw/m4k2_so.0.1.6.bin" "$fw/m4k2_cl.0.1.4.bin" \
    "$fw/m4k2_cl.1.3.1.bin"
"$build/tools/kvfw" create "$gen/firmware_container/m4k2.frw" --mtime 1767225600 \
    --depend "$root/data/firmware/depend.txt" "$fw"/m4k2*.bin
head -c 64 "$fw/m4k2_cl.0.1.4.bin" >"$fw/m4k2_cl.0.1.4.small"
cp "$fw/m4k2_cl.0.1.4.small" "$fw/m4k2_cl.0.1.4.bin"
printf '[m4k2_cl.bin]\nRev=+0.1.4\nCore=+2.0-3.*\n' >"$fw/small.txt"
"$build/tools/kvfw" create "$gen/firmware_container/small.frw" --mtime 1 --depend "$fw/small.txt" \
    "$fw/m4k2_cl.0.1.4.bin"
rm -rf "$fw"

failed=""
for name in $names; do
    corpus="$build/corpus/$name"
    findings="$build/findings/$name"
    mkdir -p "$corpus" "$findings"
    for seeds in "$root/fuzz/seeds/$name" "$gen/$name"; do
        [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
    done
    # Small inputs mutate fast; only a container needs room for a real one.
    maxlen=8192
    [ "$name" = firmware_container ] && maxlen=65536
    echo "== fuzz_$name: $seconds s"
    # -timeout: an input that takes this long is a finding (a loop without bound);
    # -rss_limit_mb: so is one that makes the reader hold this much memory.
    if ! (cd "$findings" && "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
            -rss_limit_mb=1024 -max_len="$maxlen" -print_final_stats=1 "$corpus" 2>"$findings/log.txt"); then
        failed="$failed $name"
        tail -n 40 "$findings/log.txt"
    else
        grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$findings/log.txt" | tail -n 2
    fi
done
if [ -n "$failed" ]; then
    echo "fuzz.sh: findings in:$failed (inputs in $build/findings/<name>)" >&2
    exit 1
fi
echo "fuzz.sh: no findings"
