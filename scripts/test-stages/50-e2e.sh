#!/usr/bin/env bash
# End-to-end test of the standalone application as its users run it: a virtual
# X server (Xvfb), a JACK server on its dummy back end, the built KOV-HULM with
# a throw-away HOME, its settings file and its Options menu.
#
#  1. fresh settings: the window shows the front panel and the mute notice;
#     closing it writes the default state into KOV-HULM.settings; a malformed
#     saved state in the settings file gives the defaults; a damaged settings
#     file is kept aside unchanged, the defaults come up with one alert that
#     names the kept file, and the next start reads the new file silently
#  2. input unmuted: a test signal through JACK comes out processed, as the
#     processor computes it offline, 128 samples late
#  3. bypass restored from the saved state: the output is the input, delayed
#  4. a program and a drive from a state file are restored at start and
#     written back on exit
#  5. "Load a saved state..." with malformed files changes nothing, a valid
#     file loads
#  6. "Reset to default state" gives the defaults back
#  7. a program chosen on the front panel and its BYPASS switch are saved
#
# Every wait is bounded; every process started here is ended by its own PID,
# also when a check fails. On failure the working directory is kept.
set -euo pipefail

# JACK keeps a machine-wide registry of at most 8 servers in /dev/shm, and a
# server that is killed leaves its entry behind for good. Run in a mount
# namespace of our own with a private /dev/shm when the machine allows it, so
# that other servers, running or dead, do not matter here (and ours none there).
if [ -z "${KOVHULM_OWN_SHM:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private env KOVHULM_OWN_SHM=1 bash "${BASH_SOURCE[0]}" "$@"
fi

source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

ensure_packages xvfb xdotool x11-utils imagemagick jackd2 python3 libjack-jackd2-dev tesseract-ocr tesseract-ocr-eng

BUILD="$KOVHULM_ROOT/build/release"
APP="$BUILD/kovhulm_core_artefacts/Release/Standalone/KOV-HULM"
PROBE="$BUILD/tests/e2e/kovhulm_e2e_jack_probe"
RENDER="$BUILD/tests/e2e/kovhulm_e2e_render"
E2E_DIR="$KOVHULM_ROOT/tests/e2e"
CHECKS="$E2E_DIR/panel-checks.json"
FASCIA="$KOVHULM_ROOT/assets/kov_hulm_fascia.png"

DISPLAY_NUMBER=51
RATE=48000
PERIOD=256

log "building the application and the end-to-end helpers"
[ -f "$BUILD/CMakeCache.txt" ] || configure_and_build "$BUILD" >/dev/null
cmake --build "$BUILD" --parallel "$KOVHULM_JOBS" \
    --target kovhulm_core_Standalone kovhulm_e2e_jack_probe kovhulm_e2e_render >/dev/null

WORK="$(mktemp -d /tmp/kovhulm-e2e.XXXXXX)"
HOME_DIR="$WORK/home"
SETTINGS="$HOME_DIR/.config/KOV-HULM.settings"
mkdir -p "$HOME_DIR/.config"

XVFB_PID=""
JACKD_PID=""
APP_PID=""
PROBE_PID=""
WATCHDOG_PID=""
PASSED=0
STAGE_TIMEOUT_SECONDS=480

stop_pid() {
    local pid="$1"
    [ -n "$pid" ] || return 0
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    stop_pid "$WATCHDOG_PID"
    stop_pid "$PROBE_PID"
    stop_pid "$APP_PID"
    stop_pid "$JACKD_PID"
    stop_pid "$XVFB_PID"
    if [ "$PASSED" -eq 1 ]; then
        rm -rf "$WORK"
    else
        echo "end-to-end test failed; logs, screenshots and recordings are in $WORK" >&2
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

e2e() { python3 "$E2E_DIR/e2e.py" "$@"; }

# --- servers -------------------------------------------------------------------

if [ -e "/tmp/.X${DISPLAY_NUMBER}-lock" ]; then
    fail "display :$DISPLAY_NUMBER is taken (/tmp/.X${DISPLAY_NUMBER}-lock exists)"
fi

log "starting Xvfb :$DISPLAY_NUMBER and a JACK server on the dummy back end"
if [ -n "${KOVHULM_OWN_SHM:-}" ]; then
    mount -t tmpfs -o size=512m,mode=1777 tmpfs /dev/shm || fail "cannot mount a private /dev/shm"
fi
Xvfb ":$DISPLAY_NUMBER" -screen 0 1600x1000x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
export DISPLAY=":$DISPLAY_NUMBER"

# A server of our own name, so that no other JACK user on the machine is met.
export JACK_DEFAULT_SERVER="kovhulm-e2e-$$"
export JACK_NO_START_SERVER=1
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime --sync -n "$JACK_DEFAULT_SERVER" -d dummy -r "$RATE" -p "$PERIOD" >"$WORK/jackd.log" 2>&1 &
JACKD_PID=$!

for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && jack_lsp >/dev/null 2>&1 && break
    kill -0 "$XVFB_PID" 2>/dev/null || fail "Xvfb exited: $(cat "$WORK/xvfb.log")"
    kill -0 "$JACKD_PID" 2>/dev/null || fail "jackd exited: $(cat "$WORK/jackd.log")"
    sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || fail "Xvfb does not answer"
jack_lsp >/dev/null 2>&1 || fail "jackd does not answer"

# Whatever hangs, the stage ends: when its time is up the watchdog stops the
# two servers, which ends every X and JACK client still waiting on them, and
# then the stage itself, whose exit handler stops the rest.
(
    for _ in $(seq $((STAGE_TIMEOUT_SECONDS * 10))); do sleep 0.1; done
    echo "FAIL: the end-to-end test ran out of its $STAGE_TIMEOUT_SECONDS s" >&2
    kill "$XVFB_PID" "$JACKD_PID" 2>/dev/null
    kill -TERM $$
) &
WATCHDOG_PID=$!

# --- the application -------------------------------------------------------------

RUN=0
WIN=""
WIN_X=0; WIN_Y=0; WIN_W=0; WIN_H=0

app_alive() { kill -0 "$APP_PID" 2>/dev/null; }

start_app() {
    RUN=$((RUN + 1))
    HOME="$HOME_DIR" "$APP" >"$WORK/app-$RUN.log" 2>&1 &
    APP_PID=$!
    WIN=""
    for _ in $(seq 150); do
        app_alive || fail "the application exited at start (run $RUN): $(tail -5 "$WORK/app-$RUN.log")"
        WIN="$(xdotool search --onlyvisible --name '^KOV-HULM$' 2>/dev/null | head -1 || true)"
        [ -n "$WIN" ] && break
        sleep 0.1
    done
    [ -n "$WIN" ] || fail "no KOV-HULM window within 15 s (run $RUN)"
    read_geometry
}

read_geometry() {
    local info
    info="$(xwininfo -id "$WIN")"
    WIN_X="$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")"
    WIN_Y="$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")"
    WIN_W="$(sed -n 's/.*Width: *//p' <<<"$info")"
    WIN_H="$(sed -n 's/.*Height: *//p' <<<"$info")"
}

wait_for_jack_ports() {
    for _ in $(seq 100); do
        app_alive || fail "the application exited (run $RUN)"
        [ "$(jack_lsp 2>/dev/null | grep -c '^KOV-HULM:\(in\|out\)_[12]$')" -eq 4 ] && return 0
        sleep 0.1
    done
    fail "the application has no JACK ports KOV-HULM:in_1/2, out_1/2 (run $RUN): $(jack_lsp 2>&1 | tr '\n' ' ')"
}

# Takes a screenshot of the window and checks it; the panel may need a moment
# to paint, so a failing check is retried for a few seconds. Without a window
# manager nothing keeps a copy of a covered window: after a dialog has closed,
# the window shows what covered it until it repaints, and it repaints once the
# pointer enters it, as it would under a user's hand. So the pointer first
# rests on the plain right edge of the panel, away from every control.
check_window() {
    local phase="$1"; shift
    local shot="$WORK/shot-$RUN-$phase.png"
    for _ in $(seq 6); do
        app_alive || fail "the application exited (run $RUN)"
        read_geometry
        xdotool mousemove 1590 990
        xdotool mousemove "$((WIN_X + WIN_W - 12))" "$((WIN_Y + WIN_H - 200))"
        sleep 0.3
        import -window "$WIN" "$shot"
        if e2e screenshot "$shot" "$CHECKS" "$FASCIA" --phase "$phase" "$@" >"$WORK/shot-$RUN-$phase.txt"; then
            cat "$WORK/shot-$RUN-$phase.txt"
            return 0
        fi
        sleep 0.5
    done
    cat "$WORK/shot-$RUN-$phase.txt"
    fail "screenshot checks '$phase' (run $RUN), see $shot"
}

# Closes the window with its close button (JUCE's own title bar: 20 px from the
# right edge, 16 px from the top), which makes the host save its state.
close_app() {
    app_alive || fail "the application exited before its window was closed (run $RUN)"
    read_geometry
    xdotool mousemove "$((WIN_X + WIN_W - 20))" "$((WIN_Y + 16))" click 1
    for _ in $(seq 150); do
        app_alive || break
        sleep 0.1
    done
    app_alive && fail "the application did not quit within 15 s of its close button (run $RUN)"
    local status=0
    wait "$APP_PID" || status=$?
    APP_PID=""
    [ "$status" -eq 0 ] || fail "the application exited with status $status (run $RUN): $(tail -5 "$WORK/app-$RUN.log")"
}

# Chooses an item of the Options menu by keyboard: the menu opens under the
# pointer, so the pointer moves off it first; Down counts items, not separators.
options_menu() {
    local downs="$1"
    read_geometry
    xdotool mousemove "$((WIN_X + 38))" "$((WIN_Y + 15))" click 1
    sleep 0.5
    xdotool mousemove 1590 990
    sleep 0.2
    for _ in $(seq "$downs"); do xdotool key Down; done
    xdotool key Return
}

MENU_LOAD=3
MENU_RESET=4

# Clicks a point of the front panel given in its design units (the editor is
# at its default size, 1000 x 580, as the screenshot checks make sure).
click_panel() {
    read_geometry
    local border=$(((WIN_W - 1000) / 2))
    local top=$((WIN_H - border - 580))
    xdotool mousemove "$((WIN_X + border + $1))" "$((WIN_Y + top + $2))" click 1
}

# "Load a saved state..." through JUCE's own file chooser (no zenity, no
# kdialog): the path goes into its file name box; the first Return moves to
# the file's folder, the second opens the file.
load_state() {
    local path="$1" phase="$2" dialog="" info dx dy dw dh
    options_menu "$MENU_LOAD"
    for _ in $(seq 100); do
        dialog="$(xdotool search --onlyvisible --name '^Load a saved state$' 2>/dev/null | head -1 || true)"
        [ -n "$dialog" ] && break
        sleep 0.1
    done
    [ -n "$dialog" ] || fail "no file chooser after \"Load a saved state...\" (run $RUN)"
    sleep 0.3
    info="$(xwininfo -id "$dialog")"
    dx="$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")"
    dy="$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")"
    dw="$(sed -n 's/.*Width: *//p' <<<"$info")"
    dh="$(sed -n 's/.*Height: *//p' <<<"$info")"
    xdotool mousemove "$((dx + dw / 2))" "$((dy + dh - 63))" click 1
    sleep 0.2
    xdotool key ctrl+a
    xdotool type --delay 5 "$path"
    xdotool key Return
    sleep 0.3
    xdotool key Return
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name '^Load a saved state$' >/dev/null 2>&1 || break
        sleep 0.1
    done
    xdotool search --onlyvisible --name '^Load a saved state$' >/dev/null 2>&1 \
        && fail "the file chooser did not close after choosing $path (run $RUN)"
    # Loading happens on the message thread: the application must still be
    # there, paint its window again and show the state it should have.
    sleep 0.3
    app_alive || fail "the application exited after loading $path (run $RUN): $(tail -5 "$WORK/app-$RUN.log")"
    xdotool search --onlyvisible --name '^KOV-HULM$' >/dev/null 2>&1 \
        || fail "the window is gone after loading $path (run $RUN)"
    check_window "$phase" --notice
    echo "ok: loaded $(basename "$path"), the application runs on"
}

# Plays the test signal through the application and records its output,
# checking the window while the tones play. A recording with frames missing
# because the server skipped cycles on a loaded machine is taken once more.
play_through() {
    local recording="$1" phase="$2" status
    for attempt in 1 2; do
        status=0
        "$PROBE" "$WORK/signal.f32" "$recording" KOV-HULM 30 >"$recording.txt" 2>&1 &
        PROBE_PID=$!
        sleep 1.5   # the tones last three seconds from 0.25 s on: the meters show them now
        [ "$attempt" -eq 1 ] && check_window "$phase"
        wait "$PROBE_PID" || status=$?
        PROBE_PID=""
        [ "$status" -eq 3 ] && [ "$attempt" -eq 1 ] && { cat "$recording.txt"; continue; }
        break
    done
    [ "$status" -eq 0 ] || fail "JACK probe failed with status $status: $(cat "$recording.txt")"
    grep -q "^rate=$RATE period=$PERIOD\$" "$recording.txt" || fail "JACK server runs at $(cat "$recording.txt")"
}

DEFAULTS="program=0,drive=25,core=0,mix=100,bypass=0"

e2e signal "$WORK/signal.f32"

# --- 1. fresh settings ----------------------------------------------------------------

log "1. first start with no settings file: front panel and mute notice"
rm -f "$SETTINGS"
start_app
check_window fresh --notice
close_app
e2e expect-settings "$SETTINGS" "$DEFAULTS" --mute 1

log "1b. a settings file whose saved state is malformed: the defaults, and no hang"
e2e malformed "$WORK/start-parser-loop.state" parser-loop
e2e settings "$SETTINGS" --mute 1 --state-file "$WORK/start-parser-loop.state"
start_app
check_window fresh --notice
close_app
e2e expect-settings "$SETTINGS" "$DEFAULTS" --mute 1

log "1c. damaged settings files: kept aside byte for byte, the defaults, one alert"
UNREADABLE_TITLE="Settings could not be read"
cp "$SETTINGS" "$WORK/written.settings"

alert_window() {
    xdotool search --onlyvisible --name "^$UNREADABLE_TITLE\$" 2>/dev/null | head -1 || true
}

kept_files() {
    compgen -G "$SETTINGS.unreadable-*" || true
}

for kind in parser-loop nested bad-utf8 rate-exponent random empty half; do
    damaged="$WORK/damaged-$kind.settings"
    e2e damaged-settings "$damaged" "$kind" --from "$WORK/written.settings"
    cp "$damaged" "$SETTINGS"
    start_app
    alert=""
    for _ in $(seq 50); do
        alert="$(alert_window)"
        [ -n "$alert" ] && break
        sleep 0.1
    done
    [ -n "$alert" ] || fail "no alert about the $kind settings file (run $RUN)"
    mapfile -t kept < <(kept_files)
    [ "${#kept[@]}" -eq 1 ] || fail "expected one kept settings file, found: ${kept[*]:-none} (run $RUN)"
    [ -e "$SETTINGS" ] && fail "the $kind settings file is still in place (run $RUN)"
    sleep 0.3
    import -window "$alert" "$WORK/alert-$RUN.png"
    e2e alert "$WORK/alert-$RUN.png" "${kept[0]}" || fail "the alert about the $kind settings file (run $RUN)"
    xdotool key Return
    for _ in $(seq 50); do
        [ -z "$(alert_window)" ] && break
        sleep 0.1
    done
    [ -z "$(alert_window)" ] || fail "the alert did not close on Return (run $RUN)"
    check_window fresh --notice
    close_app
    cmp "$damaged" "${kept[0]}" || fail "the kept $kind settings file differs from the damaged one"
    e2e expect-settings "$SETTINGS" "$DEFAULTS" --mute 1
    mv "${kept[0]}" "$WORK/"

    # The settings file written on closing is read at the next start, silently.
    start_app
    sleep 1.5
    [ -z "$(alert_window)" ] || fail "an alert at the start after the $kind settings file (run $RUN)"
    [ -z "$(kept_files)" ] || fail "the settings written after the $kind file were set aside too (run $RUN)"
    close_app
    echo "ok: $kind settings file kept aside, defaults, one alert"
done

# --- 2. processed audio -------------------------------------------------------------

log "2. input unmuted: the test signal comes out processed"
e2e settings "$SETTINGS" --mute 0 --jack
start_app
wait_for_jack_ports
check_window idle
play_through "$WORK/processed.f32" playing
"$RENDER" "$WORK/signal.f32" "$WORK/render.f32" "$RATE" "$PERIOD"
e2e processed "$WORK/signal.f32" "$WORK/processed.f32" "$WORK/render.f32"
close_app
e2e expect-settings "$SETTINGS" "$DEFAULTS" --mute 0

# --- 3. bypass from the saved state -------------------------------------------------

log "3. bypass restored from the saved state: the input comes out delayed"
e2e state "$WORK/bypassed.state" "program=0,drive=25,core=0,mix=100,bypass=1"
e2e settings "$SETTINGS" --mute 0 --jack --state-file "$WORK/bypassed.state"
start_app
wait_for_jack_ports
play_through "$WORK/bypassed.f32" bypassed
e2e bypass "$WORK/signal.f32" "$WORK/bypassed.f32"
close_app
e2e expect-settings "$SETTINGS" "program=0,drive=25,core=0,mix=100,bypass=1"

# --- 4. state restored at start -----------------------------------------------------

log "4. a program and a drive from a state file are restored"
# Drive, core and mix differ from those of program index 5 (76, Steel, 100):
# the stored values count, the program index is only restored, not applied.
RESTORED="program=5,drive=70,core=1,mix=80,bypass=0"
e2e state "$WORK/restored.state" "$RESTORED"
e2e settings "$SETTINGS" --mute 1 --state-file "$WORK/restored.state" --last-state-file "$WORK/restored.state"
start_app
check_window restored --notice
close_app
e2e expect-settings "$SETTINGS" "$RESTORED" --mute 1 --last-state-file "$WORK/restored.state"

# --- 5. loading state files ---------------------------------------------------------

log "5. \"Load a saved state...\": malformed files change nothing, a valid one loads"
for kind in parser-loop wrong-root bad-utf8 garbage; do
    e2e malformed "$WORK/$kind.state" "$kind"
done
# A valid file that names only the mix and the program: the other values
# must still be those restored at start.
e2e state "$WORK/partial.state" "program=2,mix=50"
start_app
for kind in parser-loop wrong-root bad-utf8 garbage; do
    load_state "$WORK/$kind.state" restored
done
load_state "$WORK/partial.state" loaded
close_app
e2e expect-settings "$SETTINGS" "program=2,drive=70,core=1,mix=50,bypass=0" --last-state-file "$WORK/partial.state"

# --- 6. reset to the default state --------------------------------------------------

log "6. \"Reset to default state\""
start_app
options_menu "$MENU_RESET"
sleep 1
app_alive || fail "the application exited after \"Reset to default state\": $(tail -5 "$WORK/app-$RUN.log")"
WIN="$(xdotool search --onlyvisible --name '^KOV-HULM$' 2>/dev/null | head -1 || true)"
[ -n "$WIN" ] || fail "no window after \"Reset to default state\""
check_window fresh --notice
close_app
e2e expect-settings "$SETTINGS" "$DEFAULTS" --mute 1

# --- 7. the front panel's own controls --------------------------------------------

log "7. a program chosen in the program menu and the BYPASS switch reach the saved state"
e2e settings "$SETTINGS" --mute 0 --jack
start_app
check_window idle
# The menu opens with the current program highlighted; the pointer moves off
# it so that only the keys count: five steps down from the first program.
click_panel 249 510
sleep 0.5
xdotool mousemove 1590 990
sleep 0.2
for _ in 1 2 3 4 5; do xdotool key Down; done
xdotool key Return
sleep 0.5
click_panel 860 510
sleep 0.5
check_window switched
close_app
e2e expect-settings "$SETTINGS" "program=5,drive=76,core=2,mix=100,bypass=1"

PASSED=1
log "end-to-end test passed"
