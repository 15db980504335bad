#!/usr/bin/env bash
# The CLAP plug-ins as Qtractor 0.9.31 finds and loads them: through qtractor_plugin_scan, the program
# Qtractor runs to load each CLAP file it lists (dlopen, clap_entry, the factory, then create, init,
# audio ports and params of every plug-in, destroy). The harness is checked first on a plug-in of
# zam-plugins' CLAP build; then each of our four plug-ins must be listed with its name, main channels
# and param count.
#   qtractor_check.sh PATH/Subbandizer.clap
# The scanner needs neither JACK nor a display; Qtractor itself running a session is qtractor_session.sh.
set -euo pipefail
clap=$1
fail() { echo "qtractor_check: FAILED: $*" >&2; exit 1; }

scanner=$(ls /usr/lib/*/qtractor/qtractor_plugin_scan 2>/dev/null | head -1 || true)
[ -n "$scanner" ] && [ -x "$scanner" ] || fail "no qtractor_plugin_scan: install qtractor (scripts/deps test)"
zam=/usr/lib/clap/ZamComp.clap
[ -f "$zam" ] || fail "no $zam: install zam-plugins (scripts/deps test)"

# One line per plug-in: CLAP|name|audio ins:outs|MIDI ins:outs|params ins:outs|flags|file|index|id.
scan() { printf 'CLAP:%s\n' "$1" | env HOME="$(mktemp -d)" timeout 60 "$scanner"; }

got=$(scan "$zam") || fail "the scanner failed on $zam"
[[ $got == "CLAP|ZamComp|1:1|0:0|"* ]] || fail "the harness does not read zam-plugins' ZamComp as expected: $got"
echo "  ok: the harness lists $zam: $got"

got=$(scan "$clap") || fail "the scanner failed on $clap"
echo "$got"
want=(
  "Subbandizer Octave|1:1|0:0|30:0|0"
  "Subbandizer Octave Stereo|2:2|0:0|30:0|1"
  "Subbandizer Uniform|1:1|0:0|51:0|2"
  "Subbandizer Uniform Stereo|2:2|0:0|51:0|3"
)
[ "$(grep -c '^CLAP|' <<<"$got")" -eq ${#want[@]} ] || fail "expected ${#want[@]} plug-ins"
for w in "${want[@]}"; do
  IFS='|' read -r name audio midi params index <<<"$w"
  awk -F'|' -v n="$name" -v a="$audio" -v m="$midi" -v p="$params" -v f="$clap" -v i="$index" \
    '$1=="CLAP" && $2==n && $3==a && $4==m && $5==p && $7==f && $8==i {found=1} END {exit !found}' <<<"$got" ||
    fail "not listed as expected: $w"
done
echo "qtractor_check: Qtractor's scanner loads all four plug-ins"
