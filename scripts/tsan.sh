#!/usr/bin/env bash
# The whole test suite under ThreadSanitizer, in its own build directory:
#   scripts/tsan.sh           every test program of ours
#   scripts/tsan.sh --short   the stress test and the tests of locks, threads and events (CI)
# BUILD_DIR (default build-tsan) and KV_STRESS_MS (stress time per process) may be set.
# Any report fails the run: the suite is meant to be clean.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-tsan}
jobs=$(nproc)
short=0
case "${1:-}" in
    --short) short=1 ;;
    "") ;;
    *)
        echo "usage: scripts/tsan.sh [--short]" >&2
        exit 2
        ;;
esac

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_SANITIZE_THREAD=ON \
    -DKV_BUILD_BENCH=OFF ${CMAKE_ARGS:-} >/dev/null
# halt_on_error: a report ends the program with a failure instead of scrolling by.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
if [ "$short" = 1 ]; then
    programs=(e2e_stress api e2e_serial e2e_open e2e_acq2)
    targets=()
    for p in "${programs[@]}"; do targets+=(--target "test_$p"); done
    targets+=(--target clser_kv)  # the serial tests load it as Camera Link software does
    cmake --build "$build" -j"$jobs" "${targets[@]}"
    regex="^($(IFS='|'; echo "${programs[*]}"))\$"
    ctest --test-dir "$build" --output-on-failure -j"$jobs" -R "$regex|^runtime_dirs\$"
else
    cmake --build "$build" -j"$jobs"
    # Left out: the tests whose programs are not ours to instrument, python3, the
    # installed consumer and the documents' programs (they hang with the runtime
    # preloaded), GStreamer's, which cannot load an instrumented plugin, and the
    # configuration program's, whose toolkit's font loader thread is reported on every
    # start.
    ctest --test-dir "$build" --output-on-failure -j"$jobs" -E '^(python|install|doc_blocks|gst|cfg.*)$'
fi
