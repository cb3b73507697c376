#!/usr/bin/env bash
# Builds and runs every test: the normal build, then AddressSanitizer with
# UndefinedBehaviorSanitizer, then ThreadSanitizer. Exits non-zero on any failure.
# Warnings are errors in these builds. The sanitizer builds make only what the
# tests run (target k2_tests). The time each stage took is printed at the end,
# also when a stage fails.
set -euo pipefail
cd "$(dirname "$0")"

JOBS=$(nproc)
export QT_QPA_PLATFORM=offscreen

STAGE_TIMES=()
STAGE_NAME=""
STAGE_START=0
TOTAL_START=$SECONDS

stage() {
  stage_end
  STAGE_NAME=$1
  STAGE_START=$SECONDS
  echo "== $1"
}

stage_end() {
  if [ -n "$STAGE_NAME" ]; then
    local s=$((SECONDS - STAGE_START))
    STAGE_TIMES+=("$(printf '  %-52s %3dm%02ds' "$STAGE_NAME" $((s / 60)) $((s % 60)))")
    STAGE_NAME=""
  fi
}

report() {
  local status=$?
  stage_end
  local s=$((SECONDS - TOTAL_START))
  echo
  echo "Stage times ($JOBS cores):"
  printf '%s\n' "${STAGE_TIMES[@]}"
  printf '  %-52s %3dm%02ds\n' "total" $((s / 60)) $((s % 60))
  if [ "$status" -eq 0 ]; then
    echo "All test runs passed."
  else
    echo "test.sh failed (exit $status)." >&2
  fi
}
trap report EXIT

# Line tables (-g1) are all the sanitizers' reports and gdb's backtraces need,
# and compile far faster than full debug info; the sanitizer builds run at -O1.
# The test sources are compiled at -Og in every build, a third faster than at
# -O1 (GoogleTest's macros make much code to optimise); the program's code
# keeps the build's level (-O2 in the normal build).
configure_and_build() {
  local dir=$1 sanitize=$2
  shift 2
  local opt="-O2"
  [ -n "$sanitize" ] && opt="-O1"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DK2_WERROR=ON -DK2_SANITIZE="$sanitize" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt -g1 -DNDEBUG" \
    -DK2_TEST_CXX_FLAGS=-Og >/dev/null
  cmake --build "$dir" -j "$JOBS" "$@"
}

# The normal build's tests spend most of their time waiting on simulated
# lines (a quarter of two cores busy), so they run two to a core; the
# sanitizer builds' tests are busy and run one to a core.
run_tests() {
  local dir=$1 jobs=$2; shift 2
  (cd "$dir" && "$@" ctest --output-on-failure -j "$jobs" --timeout 600)
}

stage "set-up (packages)"
./setup.sh

stage "normal build"
configure_and_build build ""
stage "normal tests"
run_tests build $((JOBS * 2))

stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
configure_and_build build-asan asan --target k2_tests
stage "AddressSanitizer + UndefinedBehaviorSanitizer tests"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  run_tests build-asan "$JOBS"

stage "ThreadSanitizer build"
configure_and_build build-tsan tsan --target k2_tests
stage "ThreadSanitizer tests"
# TSan needs a fixed address layout on kernels with high mmap randomisation.
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
  run_tests build-tsan "$JOBS" setarch "$(uname -m)" -R
