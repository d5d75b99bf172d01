#!/usr/bin/env python3
"""Writes the hand-made seeds of the settings-file fuzz corpus (settings-corpus/hand-*).

The real-* seeds are settings files written by the application. These are
the standalone host's settings file as a user, an editor or a damaged disk
could leave it: each key the host reads, the forms that hang or crash JUCE's
parser and number readers, and a few that only look odd. Run it from any
directory; it rewrites the hand-* files only.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "settings-corpus")
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from e2e import juce_base64_encode, make_state_block  # noqa: E402
from make_hand_seeds import frame, write_hand_seeds  # noqa: E402

HEADER = '<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n'
SETUP = ('<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"'
         ' audioDeviceRate="%s" audioDeviceBufferSize="256"%s/>')
STATE = make_state_block(program=3, params={"drive": 61.0, "core": 1.0, "mix": 80.0, "bypass": 0.0})


def settings(*values, header=HEADER, root="PROPERTIES"):
    return (header + "<%s>\r\n%s</%s>\r\n" % (root, "".join("  %s\r\n" % v for v in values), root)).encode("utf-8")


def value(name, val):
    return '<VALUE name="%s" val="%s"/>' % (name, val)


def setup(rate="48000.0", extra=""):
    return '<VALUE name="audioSetup">%s</VALUE>' % (SETUP % (rate, extra))


def state(block):
    return value("filterState", juce_base64_encode(block))


EVERY_KEY = (setup(), value("shouldMuteInput", "0"), state(STATE), value("lastStateFile", "/home/u/a&amp;b.state"),
             value("windowX", "120"), value("windowY", "80"))

SEEDS = {
    "every-key": settings(*EVERY_KEY),
    "empty-properties": (HEADER + "<PROPERTIES/>").encode(),
    "no-header": settings(value("shouldMuteInput", "1"), header=""),
    "byte-order-mark": b"\xef\xbb\xbf" + settings(*EVERY_KEY),
    "lowercase-root": settings(value("windowX", "5"), root="properties"),
    "other-root": settings(*EVERY_KEY, root="SETTINGS"),
    "keys-other-case": settings('<VALUE name="AUDIOSETUP">%s</VALUE>' % (SETUP % ("1e999999999999", "")),
                                value("WindowX", "2147483000")),
    "keys-twice": settings(value("windowX", "1"), value("windowX", "2"), setup("44100"), setup("96000")),
    "values-nameless-and-text": settings('<VALUE val="3"/>', '<VALUE name="windowY">text<a/></VALUE>',
                                         '<OTHER name="windowX" val="2147483647"/>'),
    "audio-setup-as-text": settings(value("audioSetup", "&lt;DEVICESETUP audioDeviceRate=&quot;44100&quot;/&gt;")),
    "audio-setup-other-tag": settings('<VALUE name="audioSetup"><SETUP audioDeviceRate="1e99999999999"/></VALUE>'),
    "audio-setup-midi": settings('<VALUE name="audioSetup">%s</VALUE>'
                                 % ((SETUP % ("48000", "")).replace("/>", '><MIDIINPUT name="a" identifier="b"/>'
                                                                     '</DEVICESETUP>'))),
    "rate-exponents": settings(setup("4.8e4"), setup("1e308"), setup("1e-999999999"), setup("-0e0000000000001")),
    "channel-masks": settings(setup("48000", ' audioDeviceInChans="101" audioDeviceOutChans="%s"' % ("1" * 4096))),
    "mute-values": settings(value("shouldMuteInput", "true"), value("shouldMuteInput", "-2147483648")),
    "window-extremes": settings(value("windowX", "-1073741824"), value("windowY", "1073741824")),
    "state-sizes": settings(value("filterState", "0."), value("filterState", "abc"), value("filterState", "12")),
    "state-program-huge": settings(state(frame('<KOVHULM_STATE program="99999999999999999999"/>'))),
    # The faults of JUCE 7.0.5 that the check refuses.
    "juce-fault-pi-then-text": settings('<VALUE name="audioSetup"><A><?x?>t</A></VALUE>'),
    "juce-fault-pi-then-text-escaped": settings(value("audioSetup", "&lt;A&gt;&lt;?x?&gt;t&lt;/A&gt;")),
    "juce-fault-invalid-utf8-after-pi": settings(value("windowX", "1")).replace(b"<PROPERTIES>", b"<?\xff\xfe<PROPERTIES>"),
    "juce-fault-nested-deep": settings('<VALUE name="audioSetup">%s</VALUE>' % ("<a>" * 4100)),
    "juce-fault-self-entity": (HEADER + '<!DOCTYPE x [<!ENTITY a "&xa;">]><PROPERTIES>&a;</PROPERTIES>').encode(),
    "juce-fault-unterminated-ampersand": settings(value("windowX", "1")) + b"&&&&",
    "juce-fault-unterminated-tag": settings(value("windowX", "1")) + b"<",
    "juce-fault-rate-exponent": settings(setup("-22222222221e0222222222222221e038")),
    "juce-fault-state-exponent": settings(state(frame(
        '<KOVHULM_STATE schemaVersion="2" program="0"><PARAM id="bypass" '
        'value="-22222222221e0222222222222221e038"/></KOVHULM_STATE>'))),
    "juce-fault-state-size-negative": settings(value("filterState", "-1.VMjLgDN")),
    "juce-fault-state-size-wraps": settings(value("filterState", "4294967295.VMjLgDN")),
    "juce-fault-state-base64-attribute": settings(state(frame('<KOVHULM_STATE base64:x="-1.AAAA"/>'))),
    "juce-fault-window-position": settings(value("windowX", "2147483000"), value("windowY", "-2147483000")),
    "juce-fault-first-read-cuts-a-character": settings(value("lastStateFile", "\u00e9" * 4200)),
    "juce-fault-element-after-text": settings('<VALUE name="x"><A>t<B a="%s" b="1"/></A></VALUE>' % ("0" * 64)),
    "juce-fault-pi-then-text-in-another-key": settings(value("lastStateFile", "&lt;A&gt;&lt;?x?&gt;t&lt;/A&gt;")),
    "markup-inside-a-path": settings(value("lastStateFile", "/home/u/a&amp;b&lt;c&gt;.state")),
    "binary-properties-magic": b"PROP\x01\x00\x00\x00" + b"\x0bshouldMuteInput\x010",
    "cut-in-half": settings(*EVERY_KEY)[: len(settings(*EVERY_KEY)) // 2],
}


if __name__ == "__main__":
    write_hand_seeds(CORPUS, SEEDS)
