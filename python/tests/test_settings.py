"""One table of settings, every face: the tool's options, the Python keywords and the LV2 plug-ins' ports
take the same values, and a bad value gives the same message on each, but for how the face spells the
setting (--stages 9 for the tool, stages=9 for Python)."""
import inspect
import os
import re
import subprocess
from pathlib import Path

import numpy as np
import pytest

import subbandizer
from conftest import ROOT, _tool, support
from subbandizer import _core

TABLE = {s["keyword"]: s for s in _core.settings()}
STAGES = TABLE["stages"]
FRAME = TABLE["frame"]
LOW, HIGH, _ = support().stage_range("tool", True)


def _choice_cases():
    """(keyword, value, good): every choice of every choice setting, and one name that is none."""
    for s in TABLE.values():
        if s["kind"] == "choice":
            yield from ((s["keyword"], c["name"], True) for c in s["choices"])
            yield s["keyword"], "nothing", False


# (keyword, value, good): both ends of every range and a step beyond each, every choice and one that is
# none. The frame's cases hold the stages at the default.
CASES = [
    *_choice_cases(),
    ("stages", LOW, True), ("stages", HIGH, True), ("stages", LOW - 1, False), ("stages", HIGH + 1, False),
    ("frame", 1 << STAGES["default"], True), ("frame", FRAME["maximum"], True), ("frame", FRAME["minimum"] - 1, False),
    ("frame", FRAME["maximum"] + 1, False), ("frame", (1 << STAGES["default"]) + 1, False),
]


def _spelled(keyword, value, face):
    option = TABLE[keyword]["option"]
    shown = f"'{value}'" if isinstance(value, str) else str(value)
    return f"{option} {shown}" if face == "tool" else f"{keyword}={shown}"


@pytest.fixture(scope="module")
def wav(tmp_path_factory):
    from scipy.io import wavfile
    path = tmp_path_factory.mktemp("settings") / "in.wav"
    wavfile.write(path, 48000, np.zeros(4096, dtype=np.float32))
    return path


def _python(keyword, value, path, out):
    """The message Python raises for keyword=value (None when it takes it): a file split as the tool splits it."""
    try:
        if keyword == "format":
            subbandizer.split_file(path, out, format=value)
        else:
            subbandizer.split_file(path, out, **{keyword: value})
    except ValueError as e:
        return str(e)
    return None


def _tool_message(keyword, value, path, out):
    """The message the tool stops with for its option (None when it takes it), without "subbandize: " and the
    full stop."""
    option = TABLE[keyword]["option"]
    p = subprocess.run([str(_tool()), "--quiet", str(path), "--out", str(out), option, str(value)],
                       capture_output=True, text=True)
    if p.returncode == 0:
        return None
    assert p.returncode == 2, p.stderr
    line = p.stderr.strip()
    assert line.startswith("subbandize: ") and line.endswith("."), line
    return line[len("subbandize: "):-1]


@pytest.mark.parametrize("keyword,value,good", CASES, ids=[f"{k}={v}" for k, v, _ in CASES])
def test_the_tool_and_python_take_the_same_values_and_say_the_same_about_a_bad_one(tmp_path, wav, keyword, value,
                                                                                   good):
    said = _python(keyword, value, wav, tmp_path / "py")
    told = _tool_message(keyword, value, wav, tmp_path / "tool")
    if good:
        assert (said, told) == (None, None)
        return
    assert said is not None and told is not None
    assert said.startswith(_spelled(keyword, value, "python") + " "), said
    assert told.startswith(_spelled(keyword, value, "tool") + " "), told
    assert said[len(_spelled(keyword, value, "python")):] == told[len(_spelled(keyword, value, "tool")):]
    # Nothing of a refused run is left.
    assert not (tmp_path / "py").exists() and not (tmp_path / "tool").exists()


def test_the_defaults_are_the_tables_on_both_faces():
    defaults = {k: s["default"] for k, s in TABLE.items()}
    for entry in (subbandizer.analyze, subbandizer.split_file):
        params = inspect.signature(entry).parameters
        for k, p in params.items():
            if k in defaults and p.default is not inspect.Parameter.empty:
                assert p.default == defaults[k], (entry.__name__, k)
    a = subbandizer.Analyzer(48000)
    assert (a.tree, a.stages, a.filter, a.frame, a.layout) == tuple(
        defaults[k] for k in ("tree", "stages", "filter", "frame", "layout"))
    help_text = subprocess.run([str(_tool()), "--help"], capture_output=True, text=True, check=True).stdout
    for k in ("tree", "stages", "filter", "frame", "layout", "format"):
        assert re.search(rf"{re.escape(TABLE[k]['option'])} \S+={re.escape(str(defaults[k]))}\s", help_text), k
    assert TABLE["flush"]["option"] in help_text and defaults["flush"] is True  # the tool spells it off


def _ttl_ports(path):
    """The control ports of a plug-in's Turtle file, by symbol: every "lv2:key value" of the port, and its
    scale points as (label, value)."""
    text = path.read_text()
    ports = {}
    for block in re.findall(r"\[\s*a lv2:InputPort, lv2:ControlPort ;(.*?)\n    \]", text, re.S):
        fields = dict(re.findall(r"lv2:(symbol|name|default|minimum|maximum) \"?([^\";\n]+)\"?", block))
        fields["points"] = [(label, int(v)) for label, v in
                            re.findall(r"rdfs:label \"([^\"]+)\" ; rdf:value (-?\d+)", block)]
        ports[fields["symbol"]] = fields
    return ports


def _bundle():
    """The LV2 bundle built beside the tool under test."""
    tool = Path(os.environ.get("SUBBANDIZE", ROOT / "build" / "native" / "bin" / "subbandize"))
    bundle = tool.resolve().parent.parent / "lv2" / "subbandizer.lv2"
    if not (bundle / "octave.ttl").is_file():
        pytest.skip(f"no LV2 bundle at {bundle} (build the native preset)")
    return bundle


@pytest.mark.parametrize("tree", ["octave", "uniform"])
def test_the_lv2_ports_hold_the_tables_ranges_defaults_and_labels(tree):
    ports = _ttl_ports(_bundle() / f"{tree}.ttl")
    low, high, default = support().stage_range("plugin", tree == "octave")
    stages = ports[STAGES["symbol"]]
    assert stages["name"] == STAGES["label"]
    assert (int(stages["minimum"]), int(stages["maximum"]), int(stages["default"])) == (low, high, default)
    # Within the module's range, which the tool and Python offer.
    assert LOW <= low and high <= HIGH
    f = TABLE["filter"]
    filt = ports[f["symbol"]]
    assert filt["name"] == f["label"]
    values = [c["value"] for c in f["choices"]]
    assert filt["points"] == [(c["label"], c["value"]) for c in f["choices"]]
    assert (int(filt["minimum"]), int(filt["maximum"])) == (min(values), max(values))
    assert int(filt["default"]) == next(c["value"] for c in f["choices"] if c["name"] == f["default"])
    # Every port the table names is one of the plug-in's; no other setting has a control there.
    assert {s["symbol"] for s in TABLE.values() if s["symbol"]} <= set(ports)
