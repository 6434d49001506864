#!/usr/bin/env bash
# One entry point for the README's commands:
#   scripts/build.sh run    install what is missing, build the library and kvgrab, run the main job
#   scripts/build.sh test   install what is missing, build everything, run every test, then
#                           short fuzzer and ThreadSanitizer runs
# BUILD_DIR (default build) and CMAKE_ARGS (e.g. -DKV_SANITIZE=ON) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-run}
build=${BUILD_DIR:-build}
jobs=$(nproc)

configure() {
    bash scripts/setup.sh
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null
}

case "$mode" in
    run)
        configure
        # Only what the main job needs: the library (with its data) and kvgrab.
        cmake --build "$build" -j"$jobs" --target kvgrab
        echo "== kvgrab version"
        "$build/tools/kvgrab" version
        out="$build/run"
        mkdir -p "$out"
        echo "== kvgrab snap 0 -o $out/frame.pgm (default simulated board)"
        "$build/tools/kvgrab" snap 0 -o "$out/frame.pgm"
        ;;
    test)
        configure
        cmake --build "$build" -j"$jobs"
        ctest --test-dir "$build" --output-on-failure -j"$jobs"
        # The short forms of the fuzzers and of the ThreadSanitizer run, each in its own
        # build directory (KV_SKIP_EXTRA=1 leaves them out while working on something else).
        if [ "${KV_SKIP_EXTRA:-0}" != 1 ]; then
            bash scripts/fuzz.sh --short
            bash scripts/tsan.sh --short
        fi
        ;;
    *)
        echo "usage: scripts/build.sh run|test" >&2
        exit 2
        ;;
esac
