#!/usr/bin/env python3
"""Parses an SVG as XML and prints how many elements carry class "band" (one per band in both pictures)."""
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
if root.tag != "{http://www.w3.org/2000/svg}svg":
    sys.exit("not an SVG document: " + root.tag)
print(sum(1 for e in root.iter() if "band" in e.get("class", "").split()))
