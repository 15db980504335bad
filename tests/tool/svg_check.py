#!/usr/bin/env python3
"""Parses an SVG as XML and prints, one per line:

  viewBox X Y W H
  glyphs N          (text drawn: <use> elements placing glyphs)
  stroke #rrggbb    (every distinct stroke colour, in document order)

Exit status 1 with a message when the file is not an SVG document.
"""
import re
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"

root = ET.parse(sys.argv[1]).getroot()
if root.tag != SVG + "svg":
    sys.exit("not an SVG document: " + root.tag)
print("viewBox", root.get("viewBox", "none"))
print("glyphs", sum(1 for e in root.iter(SVG + "use")))
seen = []
for e in root.iter():
    m = re.search(r"stroke:rgb\(([\d.]+)%,([\d.]+)%,([\d.]+)%\)", e.get("style", ""))
    if not m:
        continue
    colour = "#" + "".join("%02x" % round(float(v) * 255 / 100) for v in m.groups())
    if colour not in seen:
        seen.append(colour)
        print("stroke", colour)
