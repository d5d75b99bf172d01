#!/usr/bin/env bash
# Fuzzes the saved state for about a minute (libFuzzer, clang 14, ASan + UBSan):
# setStateInformation, getStateInformation and one processed block per input,
# starting from the committed seed corpus. Any crash, leak, hang (10 s per
# input), parameter out of range, non-finite sample or saved state that does
# not restore to the same bytes fails the stage; the input is kept in
# build/asan/fuzz-artifacts. Set KOVHULM_FUZZ_SECONDS to fuzz longer.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
source "$KOVHULM_ROOT/scripts/sanitizers.sh"

log "saved-state fuzzer build (shares the ASan + UBSan tree)"
build_asan_tree kovhulm_tests kovhulm_state_fuzzer

seconds="${KOVHULM_FUZZ_SECONDS:-60}"
seeds="$KOVHULM_ROOT/tests/fuzz/corpus"
workCorpus="$KOVHULM_ASAN_DIR/fuzz-corpus"
artifacts="$KOVHULM_ASAN_DIR/fuzz-artifacts/"
logFile="$KOVHULM_ASAN_DIR/fuzz.log"
mkdir -p "$workCorpus" "$artifacts"

log "fuzzing saved state for $seconds s"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
status=0
# New inputs go to the work corpus; the committed seeds are only read.
run_bounded $((seconds + 120)) "$logFile" \
    "$KOVHULM_ASAN_DIR/tests/fuzz/kovhulm_state_fuzzer" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$artifacts" \
    "$workCorpus" "$seeds" || status=$?

grep -E "^#[0-9]+.*(DONE|pulse)|stat::number_of_executed_units|stat::peak_rss_mb|stat::new_units_added" "$logFile" | tail -5 || true
echo "corpus: $(ls "$seeds" | wc -l) seeds, $(ls "$workCorpus" | wc -l) inputs in the work corpus"
if [ $status -ne 0 ]; then
    grep -nE "ERROR|saved-state check failed|Timeout|SUMMARY" "$logFile" | head -40 || true
    echo "fuzzing found a fault (log: $logFile, input in $artifacts)" >&2
    exit 1
fi
