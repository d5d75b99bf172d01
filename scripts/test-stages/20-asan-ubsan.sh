#!/usr/bin/env bash
# The test suite under AddressSanitizer and UndefinedBehaviorSanitizer (clang 14),
# with JUCE's assertions and leaked-object detector on. The host sweep runs its
# reduced set of rates here (KOVHULM_SWEEP=reduced). The real-time allocation
# check is not built in this tree: ASan's allocator bypasses it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
source "$KOVHULM_ROOT/scripts/sanitizers.sh"

log "AddressSanitizer + UndefinedBehaviorSanitizer build (clang 14)"
build_asan_tree kovhulm_tests kovhulm_state_fuzzer kovhulm_settings_fuzzer

log "test suite under ASan + UBSan"
logFile="$KOVHULM_ASAN_DIR/sanitized-tests.log"
export KOVHULM_SWEEP=reduced
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
status=0
(cd "$KOVHULM_ASAN_DIR" && run_bounded 900 "$logFile" \
    ctest --output-on-failure --verbose --parallel "$KOVHULM_JOBS" --timeout 600) || status=$?
grep -E "tests passed|tests failed|Total Test time" "$logFile" || true
if [ $status -ne 0 ]; then
    grep -nE "ERROR: AddressSanitizer|runtime error:|Failure|FAILED|Leak" "$logFile" | head -60 || true
    echo "sanitized test run failed (log: $logFile)" >&2
    exit 1
fi
check_juce_leaks "$logFile"
