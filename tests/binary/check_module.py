#!/usr/bin/env python3
"""Checks the built module as a loader sees it, from the file alone.

  check_module.py so  Subbandizer.so  [nm]
  check_module.py dll Subbandizer.dll OBJDUMP VERSION

so:  the dynamic symbol table defines exactly the three exports (nothing of the C++ runtime).
dll: the export table holds exactly the three names; every import is a Windows system DLL; the version
     resource carries FILEVERSION/PRODUCTVERSION VERSION and "Subbandizer" in its name fields.
Exit status 0 when all holds; otherwise one line per problem on stderr and status 1.
"""
import re
import struct
import subprocess
import sys

EXPORTS = {"LoadEffect", "UnLoadEffect", "QVORVSDefProps"}
# DLLs every Windows installation has; MinGW's runtime DLLs (libstdc++-6, libgcc_s_*, libwinpthread-1)
# are not among them.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll"}
STRINGS = {
    "FileDescription": "Subbandizer",
    "ProductName": "Subbandizer",
    "InternalName": "Subbandizer",
    "OriginalFilename": "Subbandizer.dll",
}

problems = []


def check_so(path, nm):
    out = subprocess.run([nm, "-D", "--defined-only", path], check=True, capture_output=True, text=True).stdout
    names = {line.split()[-1] for line in out.splitlines() if line.strip()}
    if names != EXPORTS:
        problems.append(f"dynamic symbols are {sorted(names)}, expected exactly {sorted(EXPORTS)}")


def check_dll(path, objdump, version):
    out = subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True).stdout
    table = out.split("[Ordinal/Name Pointer] Table", 1)
    names = set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", table[1], re.M)) if len(table) == 2 else set()
    if names != EXPORTS:
        problems.append(f"export names are {sorted(names)}, expected exactly {sorted(EXPORTS)}")
    imports = {m.lower() for m in re.findall(r"DLL Name:\s*(\S+)", out)}
    foreign = sorted(imports - SYSTEM_DLLS)
    if foreign:
        problems.append(f"imports non-system DLLs: {foreign}")
    check_version_resource(open(path, "rb").read(), version)


def check_version_resource(data, version):
    # VS_FIXEDFILEINFO: signature 0xFEEF04BD, struct version, then file MS/LS and product MS/LS words.
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        problems.append("no version resource (VS_FIXEDFILEINFO not found)")
        return
    _, _, fms, fls, pms, pls = struct.unpack_from("<6I", data, at)
    parts = [int(p) for p in version.split(".")]
    want_ms, want_ls = (parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3]
    if (fms, fls) != (want_ms, want_ls):
        problems.append(f"FILEVERSION is {fms >> 16}.{fms & 0xFFFF}.{fls >> 16}.{fls & 0xFFFF}, expected {version}")
    if (pms, pls) != (want_ms, want_ls):
        problems.append(f"PRODUCTVERSION is {pms >> 16}.{pms & 0xFFFF}.{pls >> 16}.{pls & 0xFFFF}, expected {version}")
    for key, value in STRINGS.items():
        # String entries are UTF-16LE: the key, zero padding to a 4-byte boundary, then the value.
        pattern = re.escape(key.encode("utf-16-le")) + b"(?:\x00\x00)+" + re.escape(value.encode("utf-16-le")) + b"\x00\x00"
        if not re.search(pattern, data):
            problems.append(f'version resource lacks {key} "{value}"')


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "so":
        check_so(path, sys.argv[3] if len(sys.argv) > 3 else "nm")
    elif kind == "dll":
        check_dll(path, sys.argv[3], sys.argv[4])
    else:
        sys.exit(f"unknown kind {kind}")
    for p in problems:
        print(f"{path}: {p}", file=sys.stderr)
    print(f"{path}: " + ("ok" if not problems else f"{len(problems)} problem(s)"))
    sys.exit(1 if problems else 0)


main()
