"""Runs subbandize with stderr on a terminal and stdout into a pipe; prints what the terminal showed
(as repr) on the first line and stdout's length on the second."""
import os
import pty
import subprocess
import sys

tool, workdir, extra = sys.argv[1], sys.argv[2], sys.argv[3:]
master, slave = pty.openpty()
proc = subprocess.Popen([tool, "--resynthesize", "rebuilt.wav", "--plot-response", "r.svg"] + extra, cwd=workdir,
                        stdout=subprocess.PIPE, stderr=slave, stdin=subprocess.DEVNULL)
os.close(slave)
shown = b""
while True:
    try:
        chunk = os.read(master, 4096)
    except OSError:
        break
    if not chunk:
        break
    shown += chunk
out = proc.stdout.read()
proc.wait()
sys.stdout.write(repr(shown.decode()) + "\n")
sys.stdout.write("status %d stdout %d bytes, carriage returns %d\n" % (proc.returncode, len(out), out.count(b"\r")))
