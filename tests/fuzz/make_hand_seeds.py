#!/usr/bin/env python3
"""Writes the hand-made seeds of the saved-state fuzz corpus (corpus/hand-*).

The real-* seeds are blocks written by getStateInformation. These are variants
a damaged settings file or a careless host could hand over, framed as JUCE's
XML-in-binary block (magic, text length, UTF-8 text, a zero byte), plus a few
framing faults. Run it from any directory; it rewrites the hand-* files only.
"""

import os
import struct

MAGIC = 0x21324356
HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
HEADER = '<?xml version="1.0" encoding="UTF-8"?> '


def frame(text, declared=None, terminator=b"\0"):
    body = text if isinstance(text, bytes) else text.encode("utf-8")
    length = len(body) if declared is None else declared
    return struct.pack("<II", MAGIC, length & 0xFFFFFFFF) + body + terminator


def state(children, attributes=' schemaVersion="2" program="0"', tag="KOVHULM_STATE"):
    return HEADER + "<%s%s>%s</%s>" % (tag, attributes, children, tag)


def param(pid, value):
    return '<PARAM id="%s" value="%s"/>' % (pid, value)


ALL_DEFAULT = param("bypass", "0.0") + param("core", "0.0") + param("drive", "25.0") + param("mix", "100.0")

SEEDS = {
    # Root tag and attributes.
    "lowercase-root": frame(state(param("drive", "70"), tag="kovhulm_state")),
    "other-root": frame(state(ALL_DEFAULT, tag="OTHER_STATE")),
    "empty-root": frame(HEADER + '<KOVHULM_STATE program="4"/>'),
    "no-header": frame('<KOVHULM_STATE program="1">' + param("mix", "40") + "</KOVHULM_STATE>"),
    "program-out-of-range": frame(state(ALL_DEFAULT, ' program="12"')),
    "program-negative": frame(state(ALL_DEFAULT, ' program="-2"')),
    "program-not-a-number": frame(state(ALL_DEFAULT, ' program="seven"')),
    "program-huge": frame(state(ALL_DEFAULT, ' program="99999999999999999999"')),
    "schema-version-3": frame(state(ALL_DEFAULT, ' schemaVersion="3" program="6"')),
    # Values.
    "values-out-of-range": frame(state(param("drive", "150") + param("core", "2.7") + param("mix", "-20")
                                       + param("bypass", "0.5"))),
    "values-to-snap": frame(state(param("drive", "33.337") + param("core", "1.5") + param("mix", "0.005")
                                  + param("bypass", "0.49"))),
    "values-non-finite": frame(state(param("drive", "nan") + param("core", "inf") + param("mix", "-inf")
                                     + param("bypass", "1e39"))),
    "values-not-numbers": frame(state(param("drive", "abc") + param("core", "") + param("mix", " 12 ")
                                      + param("bypass", "0x1"))),
    "values-extreme": frame(state(param("drive", "1e-45") + param("core", "-0") + param("mix", "3.4028235e38")
                                  + param("bypass", "-1e308"))),
    # Children.
    "unknown-and-missing": frame(state('<PARAM id="volume" value="3"/><PARAM id="drive"/><PARAM value="9"/>'
                                       + param("", "1"))),
    "duplicates": frame(state(param("drive", "10") + param("drive", "90") + param("core", "1")
                              + param("core", "0"))),
    "other-child-tags": frame(state('<KNOB id="drive" value="61"/><PARAM id="mix" value="12"><PARAM id="core" '
                                    'value="2"/></PARAM>text<!-- a comment --><![CDATA[<PARAM id="drive"/>]]>')),
    "entities": frame(state('<PARAM id="dr&#105;ve" value="4&#x32;"/><PARAM id="mix" value="&amp;&lt;&gt;"/>'
                            '&unknown;&quot;&apos;')),
    "attributes-many": frame(state(param("drive", "80"),
                                   ' program="3" ' + " ".join('a%d="%d"' % (i, i) for i in range(200)))),
    "nested-deep": frame(state("<a>" * 300 + "</a>" * 300 + param("core", "2"))),
    "non-ascii": frame(state(param("drive", "50") + '<PARAM id="m\u00efx" value="5"/>\u65e5\u672c')),
    "byte-order-mark": frame(b"\xef\xbb\xbf" + state(param("drive", "5")).encode()),
    "crlf-and-tabs": frame(state("\r\n\t" + param("drive", "45") + "\r\n").replace(" ", "\t")),
    # The two faults of JUCE 7.0.5's parser that the processor refuses up front.
    "juce-fault-invalid-utf8-after-pi": frame(b"<?\xff\xfe\xfd"),
    "juce-fault-invalid-utf8-in-state": frame(HEADER.encode() + b"<KOVHULM_STATE><?\xc3\x28?></KOVHULM_STATE>"),
    "juce-fault-pi-then-text": frame("<A><?x?>t</A>"),
    "juce-fault-pi-then-text-in-state": frame('<KOVHULM_STATE program="2"><?x?>t</KOVHULM_STATE>'),
    # Constructs that crash or stall that parser, also refused up front.
    "doctype-self-entity": frame('<!DOCTYPE x [<!ENTITY a "&xa;">]><KOVHULM_STATE>&a;</KOVHULM_STATE>'),
    "doctype-system": frame('<!DOCTYPE KOVHULM_STATE SYSTEM "/etc/passwd"><KOVHULM_STATE/>'),
    "base64-attribute-negative-size": frame(state(param("drive", "10").replace("/>", ' base64:x="-1.AAAA"/>'))),
    "unterminated-ampersand": frame(state(ALL_DEFAULT) + "&&&&"),
    "unterminated-tag": frame(state(ALL_DEFAULT) + "</"),
    # Framing faults.
    "framing-length-too-long": frame(state(ALL_DEFAULT), declared=100000),
    "framing-length-short": frame(state(ALL_DEFAULT), declared=40),
    "framing-length-zero": frame(state(ALL_DEFAULT), declared=0),
    "framing-length-negative": frame(state(ALL_DEFAULT), declared=-5),
    "framing-no-terminator": frame(state(ALL_DEFAULT), terminator=b""),
    "framing-embedded-zero": frame(state(param("drive", "77")).replace("</KOVHULM", "\0</KOVHULM")),
    "framing-wrong-magic": b"VC2\x22" + frame(state(ALL_DEFAULT))[4:],
    "framing-header-only": struct.pack("<II", MAGIC, 1),
    "framing-raw-xml": state(ALL_DEFAULT).encode(),
}


def write_hand_seeds(corpus, seeds):
    """Replaces the hand-* files of a corpus folder with the given seeds."""
    os.makedirs(corpus, exist_ok=True)
    for name in os.listdir(corpus):
        if name.startswith("hand-"):
            os.remove(os.path.join(corpus, name))
    for name, data in seeds.items():
        with open(os.path.join(corpus, "hand-" + name), "wb") as f:
            f.write(data)
    print("wrote %d hand-made seeds to %s" % (len(seeds), corpus))


if __name__ == "__main__":
    write_hand_seeds(CORPUS, SEEDS)
