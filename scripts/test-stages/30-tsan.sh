#!/usr/bin/env bash
# The test suite under ThreadSanitizer (clang 14). Its centre is the test in
# which one thread plays blocks while the message thread automates
# parameters, chooses programs, saves and restores state and reads the meters
# (AudioAndMessageThreads.*). No suppressions are needed: none are used.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
source "$KOVHULM_ROOT/scripts/sanitizers.sh"

ensure_packages "${KOVHULM_BUILD_PACKAGES[@]}" "${KOVHULM_CLANG14_PACKAGES[@]}"

log "ThreadSanitizer build (clang 14)"
sanitizer_build "$KOVHULM_TSAN_DIR" thread clang-14 clang++-14 \
    "$KOVHULM_SANITIZER_COMMON_FLAGS $KOVHULM_JUCE_DEBUG_FLAGS -fsanitize=thread" "-fsanitize=thread" kovhulm_tests

log "test suite under TSan"
logFile="$KOVHULM_TSAN_DIR/sanitized-tests.log"
export KOVHULM_SWEEP=reduced
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:external_symbolizer_path=/usr/lib/llvm-14/bin/llvm-symbolizer"
# clang 14's TSan cannot map its shadow memory with the address-space
# randomisation of recent kernels; run without randomisation.
runner=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
    runner=(setarch "$(uname -m)" -R)
fi
status=0
(cd "$KOVHULM_TSAN_DIR" && run_bounded 900 "$logFile" \
    "${runner[@]}" ctest --output-on-failure --verbose --parallel "$KOVHULM_JOBS" --timeout 600) || status=$?
grep -E "tests passed|tests failed|Total Test time" "$logFile" || true
if [ $status -ne 0 ] || grep -q "WARNING: ThreadSanitizer" "$logFile"; then
    grep -nE "WARNING: ThreadSanitizer|Failure|FAILED" "$logFile" | head -60 || true
    echo "ThreadSanitizer run failed (log: $logFile)" >&2
    exit 1
fi
check_juce_leaks "$logFile"
