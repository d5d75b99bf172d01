#!/usr/bin/env bash
# The Windows x64 application: cross-built once (Release, scripts/build-windows),
# its PE file checked (version resource, DLL imports), then run under wine on a
# virtual display (Xvfb :61) with audio through JACK's dummy driver:
#   - the window appears and shows the front panel (the fascia's colours at
#     known places);
#   - audio fed to its input comes out processed, and the panel is repainted
#     while it plays (the meter strip changes; wine 8 needs the stand-in
#     dxgi.dll of scripts/test-stages/wine for that, see there);
#   - the Options button opens the host's menu;
#   - the close button writes the settings file in the wine user's AppData,
#     holding the processor's state as "filterState";
#   - a damaged settings file is kept aside unchanged, an alert appears, and
#     closing writes a new settings file.
# Every wait is bounded; every process started here is ended by its own PID;
# HOME and WINEPREFIX are throw-away directories under /tmp.
set -euo pipefail

# JACK keeps a machine-wide registry of at most 8 servers in /dev/shm, and a
# server that is killed leaves its entry behind for good. Run in a mount
# namespace of our own with a private /dev/shm when the machine allows it, so
# that other servers, running or dead, do not matter here (and ours none there).
if [ -z "${KOVHULM_OWN_SHM:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private env KOVHULM_OWN_SHM=1 bash "${BASH_SOURCE[0]}" "$@"
fi

source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

ensure_packages wine64 xvfb xdotool x11-utils imagemagick icoutils jackd2 libasound2-plugins python3

"$KOVHULM_ROOT/scripts/build-windows"
exe="$KOVHULM_ROOT/build/windows/kovhulm_core_artefacts/Release/Standalone/KOV-HULM.exe"
objdump=x86_64-w64-mingw32-objdump

fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }

# ---------------------------------------------------------------------------
# The PE file

log "version resource"
wrestool -x --raw --type=16 "$exe" > /tmp/kovhulm-version.$$ || fail "no version resource in $exe"
python3 - /tmp/kovhulm-version.$$ <<'EOF' || { rm -f /tmp/kovhulm-version.$$; fail "version resource"; }
import struct, sys

data = open(sys.argv[1], "rb").read()
strings = {}

def walk(offset, end, depth):
    # VS_VERSIONINFO, StringFileInfo, StringTable and String blocks share one
    # header: length, value length, type (1 = text), key, then value and children.
    while offset + 6 <= end:
        length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
        if length == 0:
            return
        key_end = offset + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[offset + 6:key_end].decode("utf-16-le")
        value_start = (key_end + 2 + 3) & ~3
        if depth == 3 and value_type == 1:
            text = data[value_start:value_start + 2 * value_length].decode("utf-16-le")
            strings[key] = text.rstrip("\0")
            end_of_value = value_start + 2 * value_length
        else:
            end_of_value = value_start + (value_length if value_type == 0 else 2 * value_length)
        children = (end_of_value + 3) & ~3
        if depth < 3:
            walk(children, offset + length, depth + 1)
        offset = (offset + length + 3) & ~3

walk(0, len(data), 0)
expected = {"ProductName": "KOV-HULM", "CompanyName": "KOV Audio",
            "FileVersion": "0.4.0", "ProductVersion": "0.4.0"}
for key, value in expected.items():
    print(f"  {key}: {strings.get(key)!r}")
bad = [k for k, v in expected.items() if strings.get(k) != v]
sys.exit(1 if bad else 0)
EOF
rm -f /tmp/kovhulm-version.$$
pass "version resource holds KOV-HULM, KOV Audio, 0.4.0"

log "DLL imports"
# DLLs that every Windows x64 installation ships.
system_dlls=" advapi32.dll comctl32.dll comdlg32.dll crypt32.dll d2d1.dll d3d11.dll dwrite.dll
    dxgi.dll gdi32.dll imm32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll opengl32.dll
    rpcrt4.dll setupapi.dll shell32.dll shlwapi.dll user32.dll uuid.dll version.dll
    wininet.dll winmm.dll ws2_32.dll wsock32.dll "
system_dlls=" $(echo $system_dlls) "
imports=$($objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | tr -d '\r')
[ -n "$imports" ] || fail "no imports read from $exe"
for dll in $imports; do
    case "$system_dlls" in
        *" $dll "*) ;;
        *) fail "imports $dll, which Windows does not ship (all imports: $(echo $imports))" ;;
    esac
done
pass "imports only system DLLs: $(echo $imports)"

# ---------------------------------------------------------------------------
# Under wine

display=:61
work=$(mktemp -d /tmp/kovhulm-windows.XXXXXX)
evidence="$KOVHULM_ROOT/build/windows-smoke"
rm -rf "$evidence"; mkdir -p "$evidence"
pids=()

export HOME="$work/home" WINEPREFIX="$work/prefix" DISPLAY="$display"
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko installer prompts
export WINEDEBUG="-all,fixme+dxgi"
# A fixed server name: should a run ever leave its registry entry behind, the
# next run takes it over instead of filling another slot.
export JACK_DEFAULT_SERVER="kovhulm-windows" JACK_NO_AUDIO_RESERVATION=1
mkdir -p "$HOME"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

cleanup() {
    # One at a time, the last started first, so that the JACK server outlives
    # its clients and leaves the registry clean.
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[$i]}" 2>/dev/null || continue
        timeout 20 tail --pid="${pids[$i]}" -f /dev/null 2>/dev/null || kill -9 "${pids[$i]}" 2>/dev/null || true
    done
    # The prefix's own wine server (started by wine itself) ends a few seconds
    # after its last program; stop it if it is still there.
    if [ -d "$WINEPREFIX" ]; then
        timeout 15 "$wineserver" -w 2>/dev/null || "$wineserver" -k 2>/dev/null || true
    fi
    cp "$work"/*.log "$evidence/" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# wait_for SECONDS COMMAND...: runs COMMAND every half second until it succeeds.
wait_for() {
    local limit=$(( $1 * 2 )); shift
    local n
    for ((n = 0; n < limit; n++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.5
    done
    return 1
}

alive() { kill -0 "$1" 2>/dev/null; }

log "virtual display $display and JACK's dummy driver"
if [ -n "${KOVHULM_OWN_SHM:-}" ]; then
    mount -t tmpfs -o size=512m,mode=1777 tmpfs /dev/shm || fail "cannot mount a private /dev/shm"
fi
if [ -e "/tmp/.X${display#:}-lock" ] && alive "$(tr -d ' ' < "/tmp/.X${display#:}-lock")"; then
    fail "display $display is in use"
fi
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 15 xdpyinfo -display "$display" || fail "Xvfb did not start"

jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
pids+=($!)
jack_has_port() { jack_lsp | grep -q -x -- "$1"; }
wait_for 15 jack_has_port system:capture_1 || fail "jackd did not start"

# ALSA's default device is the JACK server; wine's audio driver uses ALSA.
cat > "$HOME/.asoundrc" <<'EOF'
pcm.!default {
    type plug
    slave.pcm "jackio"
}
pcm.jackio {
    type jack
    playback_ports { 0 system:playback_1 1 system:playback_2 }
    capture_ports { 0 system:capture_1 1 system:capture_2 }
}
ctl.!default { type hw card 0 }
EOF

log "wine prefix"
timeout 180 "$wine" wineboot -i > "$work/wineboot.log" 2>&1 || fail "wineboot -i failed or timed out"
timeout 30 "$wineserver" -w || true
wine_user=$(ls "$WINEPREFIX/drive_c/users" | grep -v '^Public$' | head -n 1)
[ -n "$wine_user" ] || fail "wineboot made no user profile"
settings_dir="$WINEPREFIX/drive_c/users/$wine_user/AppData/Roaming/KOV-HULM"
settings="$settings_dir/KOV-HULM.settings"
# The host mutes the input until told otherwise; unmute it so that the audio
# check can feed a signal through the effect. No "filterState" yet: closing
# the window must write it.
mkdir -p "$settings_dir"
cat > "$settings" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
EOF

log "KOV-HULM.exe under wine"
# The application runs from a copy of its folder, beside the stand-in dxgi.dll
# that gives JUCE the vertical blanks wine's own does not.
mkdir -p "$work/app"
cp "$exe" "$work/app/"
x86_64-w64-mingw32-gcc-posix -O2 -Wall -Wextra -shared -o "$work/app/dxgi.dll" \
    "$KOVHULM_ROOT/scripts/test-stages/wine/vblank-dxgi.c" "$KOVHULM_ROOT/scripts/test-stages/wine/vblank-dxgi.def"
# start_app LOG: starts the application; its PID goes to $app.
start_app() {
    (cd "$work/app" && WINEDLLOVERRIDES="$WINEDLLOVERRIDES;dxgi=n,b" exec "$wine" ./KOV-HULM.exe) > "$1" 2>&1 &
    app=$!
    pids+=($app)
}
start_app "$work/app.log"

find_window() { xdotool search --onlyvisible --name '^KOV-HULM$' 2>/dev/null | head -n 1; }
has_window() { [ -n "$(find_window)" ]; }
wait_for 90 has_window || fail "no KOV-HULM window within 90 s"
alive "$app" || fail "the application exited"
pass "window $(find_window) appeared"

# JACK clients of wine's audio driver: capture "...:in_000", playback "...:out_000".
app_ports() { jack_lsp | grep -v '^system:' | grep ":$1_00[01]\$" || true; }
has_app_ports() { [ -n "$(app_ports out)" ] && [ -n "$(app_ports in)" ]; }
wait_for 120 has_app_ports || fail "the application opened no audio device within 120 s"
in_ports=($(app_ports in))
out_ports=($(app_ports out))
[ ${#in_ports[@]} -eq 2 ] && [ ${#out_ports[@]} -eq 2 ] || fail "expected two input and two output ports, got: ${in_ports[*]} / ${out_ports[*]}"
pass "audio device open through ALSA and JACK: ${in_ports[*]} -> ${out_ports[*]}"

# The host may have made its window anew while it set up; take the one shown now.
sleep 1
window=$(find_window)
[ -n "$window" ] || fail "the KOV-HULM window is gone"

# Window geometry: JUCE draws its own title bar (26 px) and border; the editor
# is 1000 x 580 at its default size.
read -r win_w win_h < <(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
border=$(( (win_w - 1000) / 2 ))
editor_x=$border
editor_y=$(( win_h - 580 - border ))
[ "$border" -ge 0 ] && [ "$border" -le 8 ] && [ "$editor_y" -ge 26 ] \
    || fail "window is ${win_w}x${win_h}, not a 1000 x 580 front panel with title bar"

shot() { import -window "$window" "$1"; }

# changed_pixels A B GEOMETRY_A GEOMETRY_B: how many pixels differ between two crops.
changed_pixels() {
    convert "$1" -crop "$3" +repage "$work/crop-a.png"
    convert "$2" -crop "$4" +repage "$work/crop-b.png"
    local n
    n=$(compare -metric AE "$work/crop-a.png" "$work/crop-b.png" null: 2>&1 || true)
    echo "${n%% *}"
}

# mean_rgb IMAGE X Y W H: the mean colour of a rectangle as "r g b".
mean_rgb() {
    convert "$1" -crop "${4}x${5}+${2}+${3}" +repage -scale '1x1!' -depth 8 txt:- \
        | sed -n '2s/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p'
}

# Places on the fascia that no text or control covers (design units): the
# brushed plate at the top and both sides, and the dark strip at the bottom.
fascia_points=("450 28" "40 300" "960 300" "772 512")
fascia="$KOVHULM_ROOT/assets/kov_hulm_fascia.png"
read -r fascia_w fascia_h < <(identify -format '%w %h\n' "$fascia")

check_front_panel() {
    local image="$1" point x y expected actual e a i
    for point in "${fascia_points[@]}"; do
        read -r x y <<< "$point"
        # 3 x 3 design units of the artwork against the same place on screen.
        expected=$(mean_rgb "$fascia" $(( (x - 1) * fascia_w / 1000 )) $(( (y - 1) * fascia_h / 580 )) \
            $(( 3 * fascia_w / 1000 )) $(( 3 * fascia_h / 580 )))
        actual=$(mean_rgb "$image" $(( editor_x + x - 1 )) $(( editor_y + y - 1 )) 3 3)
        read -r -a e <<< "$expected"
        read -r -a a <<< "$actual"
        for i in 0 1 2; do
            if [ $(( a[i] - e[i] )) -gt 14 ] || [ $(( e[i] - a[i] )) -gt 14 ]; then
                echo "  at ($x, $y): screen $actual, fascia $expected"
                return 1
            fi
        done
    done
}

log "front panel"
ok=0
for attempt in $(seq 20); do
    shot "$work/panel.png"
    if check_front_panel "$work/panel.png"; then ok=1; break; fi
    sleep 0.5
done
cp "$work/panel.png" "$evidence/"
[ $ok -eq 1 ] || fail "the window does not show the fascia (see $evidence/panel.png)"
pass "the front panel shows the fascia at ${#fascia_points[@]} places"

# ---------------------------------------------------------------------------
log "audio through the effect"
# record_peak SECONDS: records the application's output and prints its peak and RMS.
record_levels() {
    rm -f "$work/out.wav"
    timeout 30 jack_rec -f "$work/out.wav" -d "$1" "${out_ports[@]}" > /dev/null 2>&1 || true
    [ -s "$work/out.wav" ] || fail "jack_rec recorded nothing"
    python3 - "$work/out.wav" <<'EOF'
import array, math, sys, wave
w = wave.open(sys.argv[1])
assert w.getsampwidth() == 2 and w.getnchannels() == 2
samples = array.array("h", w.readframes(w.getnframes()))
for channel in (0, 1):
    s = [x / 32768.0 for x in samples[channel::2]]
    print(f"{max(abs(x) for x in s):.4f} {math.sqrt(sum(x * x for x in s) / len(s)):.4f}", end=" ")
print()
EOF
}

# Silence in (the dummy driver's capture ports): silence out.
quiet=($(record_levels 1))
echo "  silent input: peak/RMS left ${quiet[0]}/${quiet[1]}, right ${quiet[2]}/${quiet[3]}"
python3 -c "import sys; sys.exit(0 if max(map(float, sys.argv[1:])) < 0.001 else 1)" "${quiet[@]}" \
    || fail "output is not silent with a silent input"
meters_before="$work/meters-before.png"
shot "$meters_before"

# A sine into both inputs.
jack_simple_client > "$work/sine.log" 2>&1 &
pids+=($!)
wait_for 10 jack_has_port jack_simple_client:output2 || fail "jack_simple_client did not start"
jack_disconnect jack_simple_client:output1 system:playback_1 2>/dev/null || true
jack_disconnect jack_simple_client:output2 system:playback_2 2>/dev/null || true
jack_disconnect system:capture_1 "${in_ports[0]}" 2>/dev/null || true
jack_disconnect system:capture_2 "${in_ports[1]}" 2>/dev/null || true
jack_connect jack_simple_client:output1 "${in_ports[0]}"
jack_connect jack_simple_client:output2 "${in_ports[1]}"
sleep 1
loud=($(record_levels 2))
echo "  sine input: peak/RMS left ${loud[0]}/${loud[1]}, right ${loud[2]}/${loud[3]}"
python3 -c "import sys; sys.exit(0 if min(map(float, sys.argv[1:])) > 0.01 else 1)" "${loud[@]}" \
    || fail "no signal at the output with a sine at the input"
pass "audio passes through the effect"

# The meter strip (420, 488, 304, 46 in design units) follows the levels on
# every timer tick: with the sine playing it must differ from the silent panel.
meters_after="$work/meters-after.png"
repainted=0
for attempt in $(seq 10); do
    shot "$meters_after"
    changed=$(changed_pixels "$meters_before" "$meters_after" \
        "304x46+$(( editor_x + 420 ))+$(( editor_y + 488 ))" "304x46+$(( editor_x + 420 ))+$(( editor_y + 488 ))")
    if [ "$changed" != "0" ]; then repainted=1; break; fi
    sleep 0.5
done
cp "$meters_before" "$meters_after" "$evidence/"
if [ $repainted -eq 0 ]; then
    grep -m 1 'fixme:dxgi:dxgi_output_WaitForVBlank' "$work/app.log" \
        && echo "  (wine's own WaitForVBlank stub was reached: the stand-in dxgi.dll did not take effect)"
    fail "the panel was not repainted while audio played (see $evidence/meters-*.png)"
fi
pass "the panel keeps repainting while audio plays ($changed pixels of the meter strip changed)"

# ---------------------------------------------------------------------------
log "Options menu"
# JUCE names its popup menu windows "menu"; only this application runs on the display.
menu_windows() { xdotool search --onlyvisible --name '^menu$' 2>/dev/null | wc -l; }
menu_open() { [ "$(menu_windows)" -ge 1 ]; }
read -r wx wy < <(xwininfo -id "$window" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x, y}')
# press X Y: presses and releases the left button at a point of the screen,
# slowly enough for buttons that act on release; click X Y: at a point of
# the window.
press() {
    xdotool mousemove "$1" "$2"
    sleep 0.4
    xdotool mousedown 1
    sleep 0.2
    xdotool mouseup 1
}
click() { press $(( wx + $1 )) $(( wy + $2 )); }
[ "$(menu_windows)" -eq 0 ] || fail "a menu is open before the click"
shot "$work/before-menu.png"
# JUCE's standalone window draws the Options button at (8, 6), 60 px wide,
# in its own title bar; the button reacts on mouse-down.
click 38 15
wait_for 10 menu_open || fail "no menu window after clicking Options"
sleep 0.5
import -window root "$work/menu.png"
cp "$work/menu.png" "$evidence/"
menu_change=$(changed_pixels "$work/before-menu.png" "$work/menu.png" "200x100+8+26" "200x100+$(( wx + 8 ))+$(( wy + 26 ))")
[ "$menu_change" != "0" ] || fail "the menu window shows nothing below the Options button"
pass "Options opens the host's menu ($menu_change pixels changed below the button)"

# ---------------------------------------------------------------------------
log "close button and settings file"
# The close button sits in JUCE's title bar, 20 px from the right edge; it
# acts on release.
# Dismiss the Options menu first (Escape, else a click on the middle of the
# title bar): under wine a click that has to close the menu does not always
# reach the button as well.
menu_closed() { [ "$(menu_windows)" -eq 0 ]; }
xdotool key Escape
if ! wait_for 5 menu_closed; then
    click $(( win_w / 2 )) 14
    wait_for 5 menu_closed || true
fi
# close_window: clicks the close button until the application has quit.
close_window() {
    local attempt
    for attempt in 1 2 3; do
        click $(( win_w - 20 )) 14
        timeout 20 tail --pid="$app" -f /dev/null && return 0
    done
    return 1
}
close_window || fail "the window did not close"
pass "the application quit when its window was closed"

[ -f "$settings" ] || fail "no settings file at $settings"
cp "$settings" "$evidence/"
python3 - "$settings" <<'EOF' || fail "the settings file holds no valid \"filterState\" (see $evidence/KOV-HULM.settings)"
import re, struct, sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "PROPERTIES", root.tag
values = {v.get("name"): v.get("val") for v in root.iter("VALUE")}
state = values.get("filterState")
assert state, "no filterState"

# JUCE's size-prefixed base-64 text: "<bytes>." then 6 bits a character,
# least significant bits first.
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
size, dot, text = state.partition(".")
assert dot and size.isdigit(), "no size prefix"
block = bytearray(int(size))
bit = 0
for ch in text:
    v = table.index(ch)
    for b in range(6):
        if v >> b & 1 and (bit + b) // 8 < len(block):
            block[(bit + b) // 8] |= 1 << ((bit + b) % 8)
    bit += 6

# The processor's state: JUCE's XML-in-binary framing around the state tree.
magic, length = struct.unpack_from("<II", block)
assert magic == 0x21324356, hex(magic)
xml = block[8:8 + length].decode("utf-8")
tree = ET.fromstring(xml)
assert tree.tag == "KOVHULM_STATE", tree.tag
ids = [p.get("id") for p in tree.iter("PARAM")]
assert sorted(ids) == ["bypass", "core", "drive", "mix"], ids
print("  filterState:", xml.split("?>", 1)[-1].strip())
EOF
pass "closing the window wrote \"filterState\" with the processor's state to C:\\users\\$wine_user\\AppData\\Roaming\\KOV-HULM\\KOV-HULM.settings"

# ---------------------------------------------------------------------------
log "a damaged settings file"
# The processing instruction before text that makes JUCE's parser loop for
# ever: the application keeps the file aside, starts with its defaults and
# says so once, in an alert.
printf '<?xml version="1.0" encoding="UTF-8"?>\r\n<PROPERTIES><VALUE name="audioSetup"><A><?x?>t</A></VALUE></PROPERTIES>\r\n' \
    > "$work/damaged.settings"
cp "$work/damaged.settings" "$settings"
start_app "$work/app-damaged.log"
find_alert() { xdotool search --onlyvisible --name '^Settings could not be read$' 2>/dev/null | head -n 1; }
has_alert() { [ -n "$(find_alert)" ]; }
wait_for 90 has_window || fail "no KOV-HULM window within 90 s with a damaged settings file"
wait_for 30 has_alert || fail "no alert about the damaged settings file"
kept=$(compgen -G "$settings.unreadable-*" || true)
[ -n "$kept" ] && [ "$(echo "$kept" | wc -l)" -eq 1 ] || fail "expected one kept settings file beside $settings, found: ${kept:-none}"
cmp "$work/damaged.settings" "$kept" || fail "the kept settings file differs from the damaged one"
[ -e "$settings" ] && fail "the damaged settings file is still in place"
import -window root "$evidence/damaged-settings-alert.png"
pass "the damaged file was kept as $(basename "$kept") and an alert appeared"

# Its OK button sits at the middle of its bottom edge; under wine the key
# presses of xdotool do not reach it, a click does (once the alert has
# settled: a click at once can go astray, so it is tried again).
alert_closed() { ! has_alert; }
dismiss_alert() {
    local attempt ax ay aw ah
    for attempt in 1 2 3; do
        sleep 1
        read -r ax ay aw ah < <(xwininfo -id "$(find_alert)" \
            | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
        press $(( ax + aw / 2 )) $(( ay + ah - 44 ))
        wait_for 5 alert_closed && return 0
    done
    return 1
}
dismiss_alert || fail "the alert did not close when its OK button was clicked"
window=$(find_window)
[ -n "$window" ] || fail "the KOV-HULM window is gone"
read -r wx wy < <(xwininfo -id "$window" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x, y}')
close_window || fail "the window did not close after the alert"
grep -q '<VALUE name="filterState"' "$settings" 2>/dev/null || fail "closing wrote no new settings file"
cp "$settings" "$evidence/KOV-HULM.settings.after-damaged"
pass "the application started with its defaults and wrote a new settings file on closing"

log "Windows application checks passed"
