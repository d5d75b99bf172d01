# Helpers for the sanitizer and fuzzing stages (scripts/test-stages/2x-4x).
# Source it after lib.sh; do not run it.

# The clang 14 tree with AddressSanitizer and UndefinedBehaviorSanitizer. Its
# code also carries libFuzzer's coverage instrumentation, so the same tree
# builds both the test suite and the saved-state fuzzer (one JUCE build less).
KOVHULM_ASAN_DIR="$KOVHULM_ROOT/build/asan"
KOVHULM_TSAN_DIR="$KOVHULM_ROOT/build/tsan"
KOVHULM_RTSAN_DIR="$KOVHULM_ROOT/build/rtsan"

KOVHULM_CLANG14_PACKAGES=(clang-14 libclang-rt-14-dev llvm-14)
KOVHULM_CLANG22_PACKAGES=(clang-22 libclang-rt-22-dev llvm-22)

# Flags shared by every sanitizer tree: optimised enough to keep the tests
# quick, frame pointers and line tables for readable reports.
KOVHULM_SANITIZER_COMMON_FLAGS="-O1 -g -fno-omit-frame-pointer"

# JUCE defines NDEBUG in every configuration but Debug, where it defines
# _DEBUG, which on Linux is what turns on JUCE_DEBUG: its assertions and its
# leaked-object detector. The compiler flags come after the definitions on the
# command line, so these undo the one and add the other, at -O1.
KOVHULM_JUCE_DEBUG_FLAGS="-UNDEBUG -U_NDEBUG -D_DEBUG=1 -DDEBUG=1"

# sanitizer_build DIR NAME CC CXX FLAGS LINK_FLAGS TARGET... : configures and
# builds only the named targets of one instrumented tree (no app, no benchmark).
sanitizer_build() {
    local dir="$1" name="$2" cc="$3" cxx="$4" flags="$5" linkFlags="$6"
    shift 6
    local launcher=()
    if command -v ccache >/dev/null 2>&1; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    local fuzzer=OFF
    [ "$name" = "address" ] && fuzzer=ON

    cmake -S "$KOVHULM_ROOT" -B "$dir" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="" \
        -DCMAKE_EXE_LINKER_FLAGS="$linkFlags" \
        -DKOVHULM_SANITIZER="$name" -DKOVHULM_BUILD_FUZZER="$fuzzer" \
        -DKOVHULM_BUILD_BENCH=OFF \
        "${launcher[@]}" >/dev/null
    cmake --build "$dir" --parallel "$KOVHULM_JOBS" --target "$@"
}

build_asan_tree() {
    ensure_packages "${KOVHULM_BUILD_PACKAGES[@]}" "${KOVHULM_CLANG14_PACKAGES[@]}"
    local flags="$KOVHULM_SANITIZER_COMMON_FLAGS $KOVHULM_JUCE_DEBUG_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link"
    sanitizer_build "$KOVHULM_ASAN_DIR" address clang-14 clang++-14 "$flags" \
        "-fsanitize=address,undefined" "$@"
}

# Fails when JUCE's leaked-object detector reported anything in the log.
check_juce_leaks() {
    local logFile="$1"
    if grep -n "Leaked objects detected" "$logFile"; then
        echo "JUCE's leak detector reported leaked objects (see $logFile)" >&2
        return 1
    fi
}

# Runs a command with a time limit, in its own process group so that every
# process it starts ends with it: run_bounded SECONDS LOGFILE COMMAND...
run_bounded() {
    local seconds="$1" logFile="$2"
    shift 2
    local status=0
    timeout --kill-after=30 "$seconds" "$@" >"$logFile" 2>&1 || status=$?
    if [ $status -eq 124 ] || [ $status -eq 137 ]; then
        echo "timed out after $seconds s: $*" >&2
    fi
    return $status
}
