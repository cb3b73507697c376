#!/usr/bin/env bash
# Builds and runs every test: the normal build, then AddressSanitizer with
# UndefinedBehaviorSanitizer, then ThreadSanitizer. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh

JOBS=$(nproc)
export QT_QPA_PLATFORM=offscreen

configure_and_build() {
  local dir=$1 sanitize=$2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DK2_SANITIZE="$sanitize" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

run_tests() {
  local dir=$1; shift
  (cd "$dir" && "$@" ctest --output-on-failure -j "$JOBS" --timeout 600)
}

echo "== normal build"
configure_and_build build ""
run_tests build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure_and_build build-asan asan
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  run_tests build-asan

echo "== ThreadSanitizer"
configure_and_build build-tsan tsan
# TSan needs a fixed address layout on kernels with high mmap randomisation.
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
  run_tests build-tsan setarch "$(uname -m)" -R

echo "All test runs passed."
