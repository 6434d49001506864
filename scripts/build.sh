#!/usr/bin/env bash
# One entry point for the README's commands:
#   scripts/build.sh run    install what is missing, build, run the main job
#   scripts/build.sh test   install what is missing, build, run every test
# BUILD_DIR (default build) and CMAKE_ARGS (e.g. -DKV_SANITIZE=ON) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-run}
build=${BUILD_DIR:-build}

bash scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"

case "$mode" in
    run)
        echo "== kvgrab version"
        "$build/tools/kvgrab" version
        out="$build/run"
        mkdir -p "$out"
        echo "== kvgrab snap 0 -o $out/frame.pgm (default simulated board)"
        "$build/tools/kvgrab" snap 0 -o "$out/frame.pgm"
        ;;
    test)
        ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
        ;;
    *)
        echo "usage: scripts/build.sh run|test" >&2
        exit 2
        ;;
esac
