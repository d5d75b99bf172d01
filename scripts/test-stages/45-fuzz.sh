#!/usr/bin/env bash
# Fuzzes the two kinds of file the application reads, side by side, for about
# a minute each (libFuzzer, clang 14, ASan + UBSan), each starting from its
# committed seed corpus:
#  - the saved state: setStateInformation, getStateInformation and one
#    processed block per input;
#  - the standalone host's settings file: the check the application runs
#    before the host reads it and, for a file it lets through, everything the
#    host reads from it, the saved state included.
# Any crash, leak, hang (10 s per input), parameter out of range, non-finite
# sample, saved state that does not restore to the same bytes, or settings
# file let through that the host cannot read fails the stage; the input is
# kept in build/asan/<target>-artifacts. Set KOVHULM_FUZZ_SECONDS to fuzz
# longer.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
source "$KOVHULM_ROOT/scripts/sanitizers.sh"

log "fuzzer build (shares the ASan + UBSan tree)"
build_asan_tree kovhulm_tests kovhulm_state_fuzzer kovhulm_settings_fuzzer

seconds="${KOVHULM_FUZZ_SECONDS:-60}"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer

# fuzz NAME SEEDS: runs build/asan/tests/fuzz/kovhulm_NAME_fuzzer; new inputs
# go to build/asan/NAME-fuzz-corpus, the committed seeds are only read.
fuzz() {
    local name="$1" seeds="$2"
    local workCorpus="$KOVHULM_ASAN_DIR/$name-fuzz-corpus"
    local artifacts="$KOVHULM_ASAN_DIR/$name-artifacts/"
    local logFile="$KOVHULM_ASAN_DIR/$name-fuzz.log"
    mkdir -p "$workCorpus" "$artifacts"
    local status=0
    run_bounded $((seconds + 120)) "$logFile" \
        "$KOVHULM_ASAN_DIR/tests/fuzz/kovhulm_${name}_fuzzer" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=16384 \
        -print_final_stats=1 -artifact_prefix="$artifacts" \
        "$workCorpus" "$seeds" || status=$?

    echo "-- $name:"
    grep -E "^#[0-9]+.*(DONE|pulse)|stat::number_of_executed_units|stat::peak_rss_mb|stat::new_units_added" "$logFile" | tail -5 || true
    echo "corpus: $(ls "$seeds" | wc -l) seeds, $(ls "$workCorpus" | wc -l) inputs in the work corpus"
    if [ $status -ne 0 ]; then
        grep -nE "ERROR|check failed|Timeout|SUMMARY" "$logFile" | head -40 || true
        echo "fuzzing the $name found a fault (log: $logFile, input in $artifacts)" >&2
        return 1
    fi
}

log "fuzzing the saved state and the settings file for $seconds s each"
fuzz state "$KOVHULM_ROOT/tests/fuzz/corpus" >"$KOVHULM_ASAN_DIR/state-fuzz.summary" 2>&1 &
statePid=$!
fuzz settings "$KOVHULM_ROOT/tests/fuzz/settings-corpus" >"$KOVHULM_ASAN_DIR/settings-fuzz.summary" 2>&1 &
settingsPid=$!

status=0
wait "$statePid" || status=1
wait "$settingsPid" || status=1
cat "$KOVHULM_ASAN_DIR/state-fuzz.summary" "$KOVHULM_ASAN_DIR/settings-fuzz.summary"
exit $status
