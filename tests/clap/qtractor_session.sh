#!/usr/bin/env bash
# The CLAP plug-ins in a running Qtractor 0.9.31 session: Qtractor (under Xvfb, on JACK's dummy driver)
# opens a session file whose one audio track holds a plug-in in its chain and monitors its input, a click
# from jack_metro; jack_rec records the track's output bus, and SIGUSR1 makes Qtractor save the session
# back. Checked first on zam-plugins' ZamEQ2 (flat at its defaults); then each of our four plug-ins, on a
# bus of its channel count, must pass the click at its level (the bands sum to the input) and come back
# in the saved session with its state, and the octave plug-in restored from a state with every band
# muted must be silent and be saved back muted.
#   qtractor_session.sh PATH/Subbandizer.clap PATH/libsbz_alsa_seq_stub.so
# Qtractor starts no session unless it opens an ALSA sequencer client. A kernel without sound support has
# no /dev/snd/seq, and none can be made; there the stand-in client (alsa_seq_stub.cpp) is preloaded.
set -euo pipefail
clap=$(realpath "$1")
stub=$(realpath "$2")
fail() { echo "qtractor_session: FAILED: $*" >&2; exit 1; }

for tool in qtractor jackd jack_metro jack_rec jack_lsp jack_connect jack_wait Xvfb; do
  command -v "$tool" >/dev/null || fail "no $tool: install qtractor, jackd2 and xvfb (scripts/deps test)"
done
zam=/usr/lib/clap/ZamEQ2.clap
[ -f "$zam" ] || fail "no $zam: install zam-plugins (scripts/deps test)"
# A preload the test was given (the sanitizer's runtime) is for Qtractor, which loads our plug-in, alone.
qt_preload=${LD_PRELOAD:-}
unset LD_PRELOAD
[ -e /dev/snd/seq ] || qt_preload=${qt_preload:+$qt_preload:}$stub
preload=(env)
[ -z "$qt_preload" ] || preload+=("LD_PRELOAD=$qt_preload")

work=$(mktemp -d)
pids=()
jackd_pid=""
alive() { local st; st=$(ps -o stat= -p "$1" 2>/dev/null) || return 1; [[ $st != Z* ]]; }
stop() {  # stop PID...: TERM, then KILL what is left after two seconds
  local p left
  for p in "$@"; do kill "$p" 2>/dev/null || true; done
  for _ in $(seq 20); do
    left=0
    for p in "$@"; do alive "$p" && left=1; done
    [ $left -eq 1 ] || return 0
    sleep 0.1
  done
  for p in "$@"; do kill -9 "$p" 2>/dev/null || true; done
}
cleanup() {
  [ ${#pids[@]} -eq 0 ] || stop "${pids[@]}"
  # jackd last, and let it end cleanly: one killed outright keeps its name registered in /dev/shm.
  if [ -n "$jackd_pid" ]; then
    stop "$jackd_pid"
    rm -f /dev/shm/jack_"${JACK_DEFAULT_SERVER}"_* /dev/shm/jack_sem.*_"${JACK_DEFAULT_SERVER}"_*
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home JACK_DEFAULT_SERVER=sbz_qtractor_$$ JACK_NO_AUDIO_RESERVATION=1
mkdir -p "$HOME"
jackd -r -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
jack_wait -w -t 10 >/dev/null || fail "jackd did not start: $(cat "$work/jackd.log")"
exec 3>"$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -1 "$work/display")
jack_metro -n click -b 600 -f 1000 -A 0.5 -D 50 >"$work/metro.log" 2>&1 &
pids+=($!)

rms() {  # rms WAV: one RMS per channel, 16-bit samples
  /usr/bin/python3 - "$1" <<'PY'
import math, struct, sys, wave
w = wave.open(sys.argv[1]); n, c = w.getnframes(), w.getnchannels()
s = struct.unpack('<%dh' % (n * c), w.readframes(n))
print(' '.join('%.6f' % (math.sqrt(sum(v * v for v in s[k::c]) / max(n, 1)) / 32768) for k in range(c)))
PY
}
# connected FROM TO: JACK has port FROM connected to TO (read whole: grep -q would cut jack_lsp short).
connected() { jack_lsp -c 2>/dev/null | awk -v a="$1" -v b="$2" '$0 == a { on = 1; next } /^[^ ]/ { on = 0 }
  on && $1 == b { found = 1 } END { exit !found }'; }
has_port() { jack_lsp 2>/dev/null | awk -v p="$1" '$0 == p { found = 1 } END { exit !found }'; }
for _ in $(seq 50); do has_port click:600_bpm && break; sleep 0.1; done
jack_rec -f "$work/click.wav" -d 1 click:600_bpm >/dev/null 2>&1 || fail "jack_rec could not record the click"
click=$(rms "$work/click.wav")
echo "  click: rms $click"

# session NAME CHANNELS FILE INDEX [CONFIGS]: a session with one audio track on a Master bus of CHANNELS
# channels, the plug-in FILE (INDEX in it) in the track's chain; run connects the click to the bus.
session() {
  cat >"$work/$1.qtr" <<XML
<!DOCTYPE qtractorSession>
<session name="$1" version="Qtractor 0.9.31">
 <properties><directory>$work</directory><sample-rate>48000</sample-rate></properties>
 <devices><audio-engine>
  <audio-bus name="Master" mode="duplex">
   <channels>$2</channels><auto-connect>0</auto-connect>
  </audio-bus>
 </audio-engine></devices>
 <tracks><track name="T" type="audio">
  <properties><input-bus>Master</input-bus><output-bus>Master</output-bus></properties>
  <state><mute>0</mute><solo>0</solo><record>0</record><monitor>1</monitor><gain>1</gain><panning>0</panning></state>
  <plugins><plugin type="CLAP">
   <filename>$3</filename><index>$4</index><activated>1</activated><configs>${5:-}</configs>
  </plugin></plugins>
 </track></tracks>
</session>
XML
}

# run NAME CHANNELS: opens the session, records the output bus for a second, saves the session back.
# Sets $out (RMS per channel) and leaves the saved session in $work/NAME.qtr.
run() {
  local name=$1 channels=$2 ports=() i qpid
  for ((i = 1; i <= channels; ++i)); do ports+=("Qtractor:Master/out_$i"); done
  "${preload[@]}" qtractor "$work/$name.qtr" >"$work/$name.log" 2>&1 &
  qpid=$!
  pids+=($qpid)
  for _ in $(seq 150); do
    has_port "${ports[-1]}" && break
    kill -0 $qpid 2>/dev/null || fail "$name: Qtractor stopped: $(cat "$work/$name.log")"
    sleep 0.1
  done
  has_port "${ports[-1]}" || fail "$name: Qtractor's session did not start (no ${ports[-1]} in JACK)"
  for ((i = 1; i <= channels; ++i)); do
    connected "Qtractor:Master/in_$i" click:600_bpm || jack_connect click:600_bpm "Qtractor:Master/in_$i" ||
      fail "$name: could not connect the click to Qtractor:Master/in_$i"
  done
  sleep 0.5
  jack_rec -f "$work/$name.wav" -d 1 "${ports[@]}" >/dev/null 2>&1 || fail "$name: jack_rec failed"
  out=$(rms "$work/$name.wav")
  kill -USR1 $qpid
  for _ in $(seq 100); do grep -q '<label>' "$work/$name.qtr" && break; sleep 0.1; done
  grep -q '<label>' "$work/$name.qtr" || fail "$name: Qtractor did not save the session on SIGUSR1"
  stop $qpid
  wait $qpid 2>/dev/null || true
  echo "  $name: output rms $out"
}

# passes NAME: every output channel carries the click at its level (within 2 dB over the second).
passes() {
  awk -v c="$click" -v o="$out" 'BEGIN { n = split(o, v, " "); if (c <= 0 || n == 0) exit 1
    for (i = 1; i <= n; ++i) if (v[i] < c * 0.79 || v[i] > c * 1.26) exit 1 }' ||
    fail "$1: the output (rms $out) is not the click (rms $click) passed through"
}
# saved NAME LABEL: the saved session holds the plug-in, active, under its name.
saved() {
  local f=$work/$1.qtr
  grep -q "<label>$2</label>" "$f" || fail "$1: the saved session does not name $2: $(grep -A3 '<plugin' "$f")"
  grep -q '<activated>1</activated>' "$f" || fail "$1: the saved session has the plug-in inactive"
}

session zam 1 "$zam" 0
run zam 1
passes zam
saved zam ZamEQ2
echo "  ok: the harness runs zam-plugins' ZamEQ2 in a Qtractor session"

# Qtractor keeps a plug-in's name with spaces made underscores.
plugins=("0 1 Subbandizer_Octave" "1 2 Subbandizer_Octave_Stereo" "2 1 Subbandizer_Uniform" "3 2 Subbandizer_Uniform_Stereo")
for p in "${plugins[@]}"; do
  read -r index channels label <<<"$p"
  name=sbz$index
  session $name "$channels" "$clap" "$index"
  run $name "$channels"
  passes $name
  saved $name "$label"
  grep -q '<config key=' "$work/$name.qtr" || fail "$name: the saved session holds no plug-in state"
done

# The octave plug-in's state as Qtractor saved it, with every band muted, in a new session: Qtractor
# restores a CLAP plug-in from its state (it does not apply a session's param values), and the plug-in
# must then be silent. The state is the plug-in's own (docs/clap.md): "SBZC", version, count, then
# (id, value) pairs, u32 and f64 little-endian; Qtractor keeps it zlib-compressed behind its length, in
# base64.
muted=$(/usr/bin/python3 - "$work/sbz0.qtr" <<'PY'
import base64, re, struct, sys, zlib
text = open(sys.argv[1]).read()
blob = base64.b64decode(''.join(re.search(r'<config key="state">(.*?)</config>', text, re.S).group(1).split()))
state = bytearray(zlib.decompress(blob[4:]))
assert state[:4] == b'SBZC', state[:4]
count, muted = struct.unpack_from('<I', state, 8)[0], 0
for k in range(count):
    at = 12 + 12 * k
    if 200 <= struct.unpack_from('<I', state, at)[0] <= 208:
        struct.pack_into('<d', state, at + 4, 1.0)
        muted += 1
assert muted == 9, muted
packed = struct.pack('>I', len(state)) + zlib.compress(bytes(state))
print('<config key="state">%s</config>' % base64.b64encode(packed).decode())
PY
) || fail "sbz0: the saved state is not the plug-in's"
session muted 1 "$clap" 0 "$muted"
run muted 1
awk -v c="$click" -v o="$out" 'BEGIN { exit !(c > 0 && o + 0 < c * 0.001) }' ||
  fail "muted: the octave plug-in restored with every band muted is not silent (rms $out, click $click)"
grep 'name="Band 0 mute"' "$work/muted.qtr" | grep -c '>1</param>' >/dev/null ||
  fail "muted: the session saved back does not have band 0 muted"
echo "qtractor_session: Qtractor runs all four plug-ins in a session, and saves them back"
