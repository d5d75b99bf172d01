#!/usr/bin/env bash
# The real-time safety test under RealtimeSanitizer (clang 22 from Debian 12's
# security archive): every block call runs inside a [[clang::nonblocking]]
# wrapper, so any allocation, lock or blocking system call made by the
# processor while it plays stops the test with RealtimeSanitizer's report.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
source "$KOVHULM_ROOT/scripts/sanitizers.sh"

ensure_packages "${KOVHULM_BUILD_PACKAGES[@]}" "${KOVHULM_CLANG22_PACKAGES[@]}"

# clang 22 rejects a constructor template of JUCE 7.0.5's AudioPluginInstance
# that is never instantiated (it names no viable base constructor); delayed
# template parsing checks template bodies only where they are used.
log "RealtimeSanitizer build (clang 22)"
sanitizer_build "$KOVHULM_RTSAN_DIR" realtime clang-22 clang++-22 \
    "$KOVHULM_SANITIZER_COMMON_FLAGS -fdelayed-template-parsing -fsanitize=realtime" "-fsanitize=realtime" \
    kovhulm_rtsafety_tests

log "real-time safety test under RTSan"
logFile="$KOVHULM_RTSAN_DIR/sanitized-tests.log"
export RTSAN_OPTIONS="halt_on_error=true:print_stats_on_exit=false:external_symbolizer_path=/usr/lib/llvm-22/bin/llvm-symbolizer"
status=0
(cd "$KOVHULM_RTSAN_DIR" && run_bounded 600 "$logFile" \
    ctest --output-on-failure --verbose --parallel "$KOVHULM_JOBS" --timeout 300 -R '^rtsafety\.') || status=$?
grep -E "tests passed|tests failed|Total Test time" "$logFile" || true
if [ $status -ne 0 ]; then
    grep -nE "RealtimeSanitizer|Failure|FAILED" "$logFile" | head -60 || true
    echo "RealtimeSanitizer run failed (log: $logFile)" >&2
    exit 1
fi
