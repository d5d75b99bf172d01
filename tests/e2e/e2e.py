#!/usr/bin/env python3
"""Helpers of the end-to-end test (scripts/test-stages/50-e2e.sh).

Writes and reads the standalone host's settings file (damaged ones too) and
the saved-state blocks, makes the test signal, compares what the running
application played with the processor's offline render, checks screenshots
of the window against the colour checks in panel-checks.json, and reads the
text of the alert about an unreadable settings file in a screenshot.

Every check prints one line; a failed check exits with status 1.
"""

import argparse
import difflib
import json
import math
import random
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

# --- JUCE's own base-64 form of a memory block ("size.chars", LSB first) -----

BASE64_CHARS = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64_encode(data):
    bits = int.from_bytes(data, "little")
    num_chars = (len(data) * 8 + 5) // 6
    return "%d.%s" % (len(data), "".join(BASE64_CHARS[(bits >> (6 * i)) & 63] for i in range(num_chars)))


def juce_base64_decode(text):
    size_text, dot, chars = text.partition(".")
    if not dot:
        raise ValueError("no size prefix")
    size = int(size_text)
    bits, position = 0, 0
    for ch in chars:
        index = BASE64_CHARS.find(ch)
        if index >= 0:
            bits |= index << position
            position += 6
    return (bits & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


# --- saved-state blocks ------------------------------------------------------

STATE_MAGIC = 0x21324356
STATE_TAG = "KOVHULM_STATE"
PARAMETER_IDS = ("drive", "core", "mix", "bypass")
DEFAULT_STATE = {"program": 0, "drive": 25.0, "core": 0.0, "mix": 100.0, "bypass": 0.0}


def frame_xml_text(text_bytes, declared_length=None):
    """Frames XML text the way JUCE's copyXmlToBinary does."""
    length = len(text_bytes) if declared_length is None else declared_length
    return struct.pack("<II", STATE_MAGIC, length) + text_bytes + b"\0"


def make_state_block(program=None, params=None, tag=STATE_TAG, schema=2):
    attributes = ' schemaVersion="%d"' % schema
    if program is not None:
        attributes += ' program="%d"' % program
    children = "".join('<PARAM id="%s" value="%r"/>' % (pid, float(value)) for pid, value in (params or {}).items())
    text = '<?xml version="1.0" encoding="UTF-8"?> <%s%s>%s</%s>' % (tag, attributes, children, tag)
    return frame_xml_text(text.encode("utf-8"))


def parse_state_block(block):
    """Returns the state as a dict: program, the four values, schemaVersion."""
    if len(block) < 9:
        raise ValueError("state block of %d bytes is too short" % len(block))
    magic, length = struct.unpack_from("<II", block)
    if magic != STATE_MAGIC:
        raise ValueError("state block has magic 0x%08x" % magic)
    if length + 9 != len(block) or block[-1] != 0:
        raise ValueError("state block framing: length %d in a block of %d bytes" % (length, len(block)))
    root = ET.fromstring(block[8:8 + length])
    if root.tag != STATE_TAG:
        raise ValueError("state root tag is %s" % root.tag)
    state = {"schemaVersion": root.get("schemaVersion"), "program": int(root.get("program"))}
    ids = []
    for child in root:
        ids.append(child.get("id"))
        state[child.get("id")] = float(child.get("value"))
    if sorted(ids) != sorted(PARAMETER_IDS):
        raise ValueError("state holds the parameters %s" % ids)
    return state


def parse_state_values(text):
    """Parses 'program=5,drive=70,...' into a dict of numbers."""
    plan = {}
    for item in filter(None, text.split(",")):
        key, _, value = item.partition("=")
        plan[key.strip()] = float(value)
    return plan


# --- the standalone host's settings file -------------------------------------

JACK_SETUP = ('<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"'
              ' audioDeviceRate="48000" audioDeviceBufferSize="256"/>')


def write_settings(path, mute=None, jack=False, state_block=None, last_state_file=None):
    root = ET.Element("PROPERTIES")
    if jack:
        ET.SubElement(root, "VALUE", name="audioSetup").append(ET.fromstring(JACK_SETUP))
    if mute is not None:
        ET.SubElement(root, "VALUE", name="shouldMuteInput", val="1" if mute else "0")
    if last_state_file is not None:
        ET.SubElement(root, "VALUE", name="lastStateFile", val=last_state_file)
    if state_block is not None:
        ET.SubElement(root, "VALUE", name="filterState", val=juce_base64_encode(state_block))
    with open(path, "wb") as f:
        f.write(b'<?xml version="1.0" encoding="UTF-8"?>\n\n')
        f.write(ET.tostring(root))


def read_settings(path):
    values = {}
    for value in ET.parse(path).getroot().iter("VALUE"):
        values[value.get("name")] = value.get("val") if value.get("val") is not None else list(value)
    return values


# --- signals -----------------------------------------------------------------

RATE = 48000
SILENCE_BEFORE = 12000   # frames of silence before the tones
TONE_FRAMES = 144000     # three seconds of tones
SILENCE_AFTER = 12000
TONES = ((997.0, 0.5), (331.0, 0.3))  # (frequency, amplitude) of left and right


def make_signal():
    frames = []
    for n in range(SILENCE_BEFORE + TONE_FRAMES + SILENCE_AFTER):
        k = n - SILENCE_BEFORE
        inside = 0 <= k < TONE_FRAMES
        frames.append(tuple(a * math.sin(2.0 * math.pi * f * k / RATE) if inside else 0.0 for f, a in TONES))
    return frames


def write_frames(path, frames):
    with open(path, "wb") as f:
        for frame in frames:
            f.write(struct.pack("<%df" % len(frame), *frame))


def read_frames(path, channels):
    with open(path, "rb") as f:
        data = f.read()
    count = len(data) // (4 * channels)
    values = struct.unpack("<%df" % (count * channels), data[:count * channels * 4])
    return [values[i * channels:(i + 1) * channels] for i in range(count)]


def rms_db(samples):
    mean_square = sum(x * x for x in samples) / max(1, len(samples))
    return 10.0 * math.log10(mean_square) if mean_square > 0 else -math.inf


# --- results -----------------------------------------------------------------

failures = []


def check(ok, message):
    print("%s: %s" % ("ok" if ok else "FAIL", message))
    if not ok:
        failures.append(message)


def finish():
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)


# --- audio analysis ----------------------------------------------------------

def server_delay(recording, signal):
    """Frames between the player's output and the recorder over the direct
    connection: the server's own buffering between two clients."""
    onset = next(i for i, frame in enumerate(signal) if frame[0] != 0.0)
    direct = next((i for i, frame in enumerate(recording) if frame[2] != 0.0), None)
    if direct is None:
        return None
    delay = direct - onset
    exact = all(recording[n][2] == signal[n - delay][0] for n in range(max(0, delay), len(recording)))
    return delay if exact else None


def delayed(frames, delay, channel, n):
    return frames[n - delay][channel] if 0 <= n - delay < len(frames) else 0.0


def analyse_bypass(args):
    signal = read_frames(args.signal, 2)
    recording = read_frames(args.recording, 3)
    base = server_delay(recording, signal)
    check(base is not None, "the direct connection carries the signal unchanged (server delay %s frames)" % base)
    if base is None:
        return
    expected = base + args.latency
    worst = max(abs(recording[n][c] - delayed(signal, expected, c, n))
                for n in range(len(recording)) for c in range(2))
    check(worst == 0.0, "bypassed output equals the input delayed by %d + %d frames (largest difference %.3g)"
          % (args.latency, base, worst))
    if worst != 0.0:
        # Say what the delay is instead, if the output is a delayed input at all.
        for lag in range(0, 4096):
            if all(recording[n][0] == delayed(signal, lag, 0, n) for n in range(len(recording))):
                print("note: the output equals the input delayed by %d frames" % lag)
                break


def analyse_processed(args):
    signal = read_frames(args.signal, 2)
    recording = read_frames(args.recording, 3)
    render = read_frames(args.render, 2)
    base = server_delay(recording, signal)
    check(base is not None, "the direct connection carries the signal unchanged (server delay %s frames)" % base)
    if base is None:
        return

    # The offline render already holds the processor's latency; the server adds its own.
    worst = max(abs(recording[n][c] - delayed(render, base, c, n)) for n in range(len(recording)) for c in range(2))
    check(worst <= args.tolerance, "output matches the processor's offline render delayed by %d frames "
          "(largest difference %.3g, allowed %.3g)" % (base, worst, args.tolerance))

    # The processed tones line up with the input the reported latency later:
    # the cross-correlation over half a second of steady tone peaks there.
    window = range(SILENCE_BEFORE + RATE, SILENCE_BEFORE + RATE + RATE // 2)
    for c, name in enumerate(("left", "right")):
        lags = range(base + args.latency - 32, base + args.latency + 33)
        best = max(lags, key=lambda lag: sum(recording[n][c] * signal[n - lag][c] for n in window))
        check(abs(best - base - args.latency) <= 1, "%s processed output lines up with the input %d frames later "
              "(%d + %d expected)" % (name, best, args.latency, base))

    steady = range(SILENCE_BEFORE + args.latency + base + RATE // 10, SILENCE_BEFORE + TONE_FRAMES - RATE // 10)
    for c, name in enumerate(("left", "right")):
        played = rms_db([recording[n][c] for n in steady])
        expected = rms_db([delayed(render, base, c, n) for n in steady])
        dry = rms_db([delayed(signal, args.latency + base, c, n) for n in steady])
        check(abs(played - expected) <= args.level_tolerance,
              "%s level %.3f dBFS, the processor gives %.3f dBFS (input %.3f dBFS)" % (name, played, expected, dry))

        # Processed, not passed through: what is left after the best-fitting
        # gain of the delayed input must stand well above rounding noise.
        x = [delayed(signal, args.latency + base, c, n) for n in steady]
        y = [recording[n][c] for n in steady]
        gain = sum(a * b for a, b in zip(x, y)) / sum(a * a for a in x)
        residual = rms_db([b - gain * a for a, b in zip(x, y)]) - rms_db(y)
        check(residual > args.min_residual_db, "%s output differs from a scaled, delayed input by %.1f dB "
              "(must exceed %.1f dB)" % (name, residual, args.min_residual_db))


# --- screenshots -------------------------------------------------------------

def load_image(path):
    """Decodes an image with ImageMagick into (width, height, RGB bytes)."""
    ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, stdout=subprocess.PIPE).stdout
    fields, position = [], 0
    while len(fields) < 4:
        while ppm[position:position + 1].isspace():
            position += 1
        start = position
        while not ppm[position:position + 1].isspace():
            position += 1
        fields.append(ppm[start:position])
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("unexpected image format from %s" % path)
    return int(fields[1]), int(fields[2]), ppm[position + 1:]


class Image:
    def __init__(self, path):
        self.width, self.height, self.pixels = load_image(path)

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])

    def pixels_in(self, x0, y0, x1, y1):
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                yield self.pixel(x, y)

    def mean(self, x0, y0, x1, y1):
        total, count = [0, 0, 0], 0
        for p in self.pixels_in(x0, y0, x1, y1):
            total = [t + v for t, v in zip(total, p)]
            count += 1
        return tuple(t / count for t in total) if count else None


def parse_colour(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def distance(a, b):
    return max(abs(x - y) for x, y in zip(a, b))


def blend(colour, alpha, under):
    return tuple(alpha * c + (1.0 - alpha) * u for c, u in zip(colour, under))


def check_screenshot(args):
    with open(args.checks) as f:
        plan = json.load(f)
    shot = Image(args.screenshot)
    editor_w, editor_h = plan["editorSize"]
    notice = plan["notice"]

    # The window is the editor, the notice above it while the input is muted,
    # JUCE's own title bar and a border of equal width on three sides.
    border = (shot.width - editor_w) / 2
    top = shot.height - border - editor_h
    title = top - border - (notice["height"] if args.notice else 0)
    check(border in plan["windowBorders"] and title == plan["titleBarHeight"],
          "window %dx%d holds the %dx%d editor (border %s, title bar %s)"
          % (shot.width, shot.height, editor_w, editor_h, border, title))
    if failures:
        return
    left, top = int(border), int(top)

    if args.notice:
        band_top = top - notice["height"]
        background = parse_colour(notice["background"])
        band = list(shot.pixels_in(left, band_top, left + editor_w, top - 1))
        share = sum(distance(p, background) <= 2 for p in band) / len(band)
        check(share >= 0.6, "mute notice band %d px high, %.0f%% in its background colour" % (notice["height"], 100 * share))
        line = list(shot.pixels_in(left, top - 1, left + editor_w, top))
        check(all(distance(p, parse_colour(notice["line"])) <= 2 for p in line), "mute notice band ends in its line")
        # The notice text: dark glyphs along the band's left part.
        text_area = (left + 5, band_top + 5, left + editor_w - 75, top - 6)
        dark = [(x, y) for y in range(text_area[1], text_area[3]) for x in range(text_area[0], text_area[2])
                if max(shot.pixel(x, y)) < 96]
        extent = (max(x for x, _ in dark) - min(x for x, _ in dark)) if dark else 0
        check(len(dark) >= notice["minTextPixels"] and notice["textWidth"][0] <= extent <= notice["textWidth"][1],
              "mute notice text drawn: %d dark pixels over %d px" % (len(dark), extent))
    else:
        background = parse_colour(notice["background"])
        strip = list(shot.pixels_in(left, top - 30, left + editor_w, top))
        share = sum(distance(p, background) <= 2 for p in strip) / max(1, len(strip))
        check(share < 0.05, "no mute notice above the editor (%.0f%% notice colour)" % (100 * share))

    k = editor_w / 1000.0
    fascia = Image(args.fascia) if any(c["type"] in ("fascia", "blend") for c in plan["checks"]) else None

    def fascia_mean(rect):
        sx, sy = fascia.width / 1000.0, fascia.height / 580.0
        x, y, w, h = rect
        return fascia.mean(int(x * sx), int(y * sy), int((x + w) * sx), int((y + h) * sy))

    for item in plan["checks"]:
        if args.phase not in item.get("phases", [args.phase]):
            continue
        x, y, w, h = item["rect"]
        box = (left + int(math.ceil(x * k)), top + int(math.ceil(y * k)),
               left + int((x + w) * k), top + int((y + h) * k))
        kind = item["type"]
        if kind == "fascia":
            got, want = shot.mean(*box), fascia_mean(item["rect"])
            check(distance(got, want) <= item["tolerance"], "%s: mean %s, fascia %s"
                  % (item["name"], fmt(got), fmt(want)))
        elif kind == "blend":
            want = blend(parse_colour(item["colour"]), item["alpha"], fascia_mean(item["rect"]))
            got = shot.mean(*box)
            check(distance(got, want) <= item["tolerance"], "%s: mean %s, expected %s"
                  % (item["name"], fmt(got), fmt(want)))
        elif kind in ("colour", "nocolour"):
            colour = parse_colour(item["colour"])
            count = sum(distance(p, colour) <= item["tolerance"] for p in shot.pixels_in(*box))
            if kind == "colour":
                check(count >= item["minPixels"], "%s: %d pixels of %s" % (item["name"], count, item["colour"]))
            else:
                check(count <= item.get("maxPixels", 0), "%s: %d pixels of %s, none expected"
                      % (item["name"], count, item["colour"]))
        else:
            check(False, "%s: unknown check type %s" % (item["name"], kind))


def fmt(colour):
    return "(%s)" % ", ".join("%.0f" % c for c in colour) if colour else "none"


# --- command line ------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__)
    sub = parser.add_subparsers(dest="command", required=True)

    p = sub.add_parser("settings", help="write a settings file")
    p.add_argument("path")
    p.add_argument("--mute", choices=("0", "1"))
    p.add_argument("--jack", action="store_true")
    p.add_argument("--state-file", help="a raw state block to store as filterState")
    p.add_argument("--last-state-file")

    p = sub.add_parser("state", help="write a raw state block: program=N,drive=X,...")
    p.add_argument("path")
    p.add_argument("values")
    p.add_argument("--tag", default=STATE_TAG)

    p = sub.add_parser("malformed", help="write a malformed state file of a given kind")
    p.add_argument("path")
    p.add_argument("kind", choices=("parser-loop", "wrong-root", "bad-utf8", "garbage"))

    p = sub.add_parser("damaged-settings", help="write a damaged settings file of a given kind")
    p.add_argument("path")
    p.add_argument("kind", choices=("parser-loop", "nested", "bad-utf8", "rate-exponent", "random", "empty", "half"))
    p.add_argument("--from", dest="good_file", help="the settings file that 'half' cuts in half")

    p = sub.add_parser("alert", help="check a screenshot of the unreadable-settings alert")
    p.add_argument("screenshot")
    p.add_argument("kept_file")

    p = sub.add_parser("expect-settings", help="check the settings the application wrote")
    p.add_argument("path")
    p.add_argument("values", help="program=N,drive=X,... that filterState must hold")
    p.add_argument("--mute", choices=("0", "1"))
    p.add_argument("--last-state-file")

    p = sub.add_parser("signal", help="write the test signal")
    p.add_argument("path")

    for name in ("bypass", "processed"):
        p = sub.add_parser(name, help="analyse a recording")
        p.add_argument("signal")
        p.add_argument("recording")
        if name == "processed":
            p.add_argument("render")
            p.add_argument("--tolerance", type=float, default=1e-5)
            p.add_argument("--level-tolerance", type=float, default=0.01)
            p.add_argument("--min-residual-db", type=float, default=-80.0)
        p.add_argument("--latency", type=int, default=128)

    p = sub.add_parser("screenshot", help="check a screenshot of the window")
    p.add_argument("screenshot")
    p.add_argument("checks")
    p.add_argument("fascia")
    p.add_argument("--phase", required=True)
    p.add_argument("--notice", action="store_true")

    args = parser.parse_args()

    if args.command == "settings":
        block = open(args.state_file, "rb").read() if args.state_file else None
        mute = None if args.mute is None else args.mute == "1"
        write_settings(args.path, mute, args.jack, block, args.last_state_file)
    elif args.command == "state":
        plan = parse_state_values(args.values)
        program = int(plan.pop("program")) if "program" in plan else None
        with open(args.path, "wb") as f:
            f.write(make_state_block(program, plan, args.tag))
    elif args.command == "malformed":
        write_malformed(args.path, args.kind)
    elif args.command == "damaged-settings":
        write_damaged_settings(args.path, args.kind, args.good_file)
    elif args.command == "alert":
        check_alert(args)
    elif args.command == "expect-settings":
        expect_settings(args)
    elif args.command == "signal":
        write_frames(args.path, make_signal())
    elif args.command == "bypass":
        analyse_bypass(args)
    elif args.command == "processed":
        analyse_processed(args)
    elif args.command == "screenshot":
        check_screenshot(args)
    finish()


def write_malformed(path, kind):
    drive = '<PARAM id="drive" value="99.0"/>'
    if kind == "parser-loop":
        # A processing instruction followed by text inside an element.
        block = frame_xml_text(('<%s program="7"><?x?>t%s</%s>' % (STATE_TAG, drive, STATE_TAG)).encode())
    elif kind == "wrong-root":
        block = make_state_block(7, {"drive": 99.0}, tag="OTHER_STATE")
    elif kind == "bad-utf8":
        block = frame_xml_text(b"<" + STATE_TAG.encode() + b' program="7">' + drive.encode() + b"<?\xff\xfe")
    else:
        block = bytes((i * 37 + 11) & 0xFF for i in range(300))
    with open(path, "wb") as f:
        f.write(block)


def write_damaged_settings(path, kind, good_file):
    """Writes a settings file damaged in one of the ways the application must survive."""
    start = b'<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<PROPERTIES>\r\n'
    end = b"</PROPERTIES>\r\n"
    if kind == "parser-loop":
        # A processing instruction followed by text inside an element.
        data = start + b'  <VALUE name="audioSetup"><A><?x?>t</A></VALUE>\r\n' + end
    elif kind == "nested":
        data = start + b'  <VALUE name="audioSetup">' + b"<a>" * 200000 + b"</VALUE>\r\n" + end
    elif kind == "bad-utf8":
        data = start + b'  <VALUE name="shouldMuteInput" val="0"/><?\xff\xfe\r\n' + end
    elif kind == "rate-exponent":
        setup = JACK_SETUP.replace('audioDeviceRate="48000"', 'audioDeviceRate="4.8e0222222222222221"')
        data = start + b'  <VALUE name="audioSetup">' + setup.encode() + b"</VALUE>\r\n" + end
    elif kind == "random":
        data = bytes(random.Random(5).getrandbits(8) for _ in range(2000))
    elif kind == "empty":
        data = b""
    else:
        good = open(good_file, "rb").read()
        data = good[: len(good) // 2]
    with open(path, "wb") as f:
        f.write(data)


UNREADABLE_SETTINGS_TITLE = "Settings could not be read"


def check_alert(args):
    """Reads the alert in a screenshot (tesseract, on the image enlarged and inverted)."""
    enlarged = args.screenshot + ".ocr.png"
    subprocess.run(["convert", args.screenshot, "-resize", "300%", "-colorspace", "Gray", "-negate", enlarged],
                   check=True)
    text = subprocess.run(["tesseract", enlarged, "-"], check=True, capture_output=True, text=True).stdout
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    check(UNREADABLE_SETTINGS_TITLE in lines, "the alert is titled \"%s\"" % UNREADABLE_SETTINGS_TITLE)
    check("The old file was kept as" in lines, "the alert says where the old file was kept")
    # The kept file's name and folder exactly; the random letters of the
    # test's own folder may be misread, so the whole path only nearly.
    named = [line for line in lines if "unreadable-" in line]
    kept = args.kept_file
    tail = "/".join(kept.split("/")[-3:])
    check(any(line.replace(" ", "").endswith(tail) for line in named), "the alert names %s" % tail)
    check(any(difflib.SequenceMatcher(None, line.replace(" ", ""), kept).ratio() > 0.9 for line in named),
          "the alert names %s (read: %s)" % (kept, " | ".join(named)))


def expect_settings(args):
    try:
        values = read_settings(args.path)
    except (OSError, ET.ParseError) as error:
        check(False, "settings file readable: %s" % error)
        return
    check("filterState" in values, "settings hold filterState")
    if "filterState" in values:
        try:
            state = parse_state_block(juce_base64_decode(values["filterState"]))
        except ValueError as error:
            check(False, "filterState holds a state block: %s" % error)
            return
        check(state["schemaVersion"] == "2", "state schemaVersion %s" % state["schemaVersion"])
        for key, want in parse_state_values(args.values).items():
            check(state[key] == want, "restored %s %s (expected %s)" % (key, fmt_number(state[key]), fmt_number(want)))
    if args.mute is not None:
        check(values.get("shouldMuteInput") == args.mute, "shouldMuteInput %s" % values.get("shouldMuteInput"))
    if args.last_state_file is not None:
        check(values.get("lastStateFile") == args.last_state_file, "lastStateFile %s" % values.get("lastStateFile"))
    for key in ("windowX", "windowY"):
        check(key in values, "settings hold %s" % key)


def fmt_number(value):
    return ("%g" % value) if isinstance(value, float) else str(value)


if __name__ == "__main__":
    main()
