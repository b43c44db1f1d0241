#!/bin/sh
# Runs ax25_interop against Direwolf's own connected mode: two direwolf
# modems joined by audio FIFOs, all inside a network namespace with only lo.
#   ax25_interop -> KISS TCP 8101 -> direwolf B -> audio -> direwolf A
#   -> AGW 8000 -> agw_echo.py (registered as ECHO)
# Needs root, direwolf and a built tree: tests/interop/run.sh BUILD_DIR
# WINDOW (2), COUNT (20 echoed lines) and MODEM (9600 or 1200) choose the
# run; BYTES sends that many bytes one way instead (agw_echo.py as a sink),
# as an upload does. tests/interop/matrix.sh runs 10 kB at every window and
# both rates.
set -eu
SRC=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$SRC/build}
WINDOW=${WINDOW:-2}
COUNT=${COUNT:-20}
BYTES=${BYTES:-}
# MODEM 9600 (G3RUH, 48 kHz audio) or 1200 (AFSK, 44.1 kHz audio).
MODEM=${MODEM:-9600}
if [ "$MODEM" = 1200 ]; then ARATE=44100; else ARATE=48000; fi
DIR=$(mktemp -d)
NS=pelorin-ax25-$$
g++ -std=c++20 -O1 -I"$SRC" "$SRC/tests/interop/ax25_interop.cpp" \
  "$BUILD/ax25/libpelorin_ax25.a" "$BUILD/tnc/libpelorin_tnc.a" \
  "$BUILD/settings/libpelorin_settings.a" "$BUILD/framelib/libpelorin_framelib.a" \
  "$BUILD/platform/libpelorin_platform.a" -o "$DIR/ax25_interop"
for p in a2b b2a; do
  printf 'pcm.%s { type file; slave.pcm "null"; file "%s/%s.raw"; format "raw" }\n' \
    $p "$DIR" $p >> "$DIR/.asoundrc"
  mkfifo "$DIR/$p.raw"
done
common="ARATE $ARATE
CHANNEL 0
MODEM $MODEM
TXDELAY 10
TXTAIL 10
FULLDUP ON"
printf 'ADEVICE stdin a2b\n%s\nMYCALL SIMA\nKISSPORT 8100\nAGWPORT 8000\n' \
  "$common" > "$DIR/A.conf"
printf 'ADEVICE stdin b2a\n%s\nMYCALL SIMB\nKISSPORT 8101\nAGWPORT 0\n' \
  "$common" > "$DIR/B.conf"
ip netns add $NS
cleanup() {
  for p in $(cat "$DIR"/*.pid 2>/dev/null); do kill "$p" 2>/dev/null || true; done
  ip netns del $NS
}
trap cleanup EXIT
ip netns exec $NS ip link set lo up
cd "$DIR"
HOME=$DIR ip netns exec $NS direwolf -c A.conf -t 0 <> b2a.raw > A.log 2>&1 &
echo $! > A.pid
HOME=$DIR ip netns exec $NS direwolf -c B.conf -t 0 <> a2b.raw > B.log 2>&1 &
echo $! > B.pid
sleep 2
ip netns exec $NS python3 "$SRC/tests/interop/agw_echo.py" 8000 ECHO $BYTES \
  > echo.log 2>&1 &
echo $! > echo.pid
sleep 1
rc=0
ip netns exec $NS ./ax25_interop tcp:127.0.0.1:8101 N0CALL ECHO "$COUNT" \
  "$WINDOW" $BYTES || rc=$?
# Direwolf A's view: every frame heard from the station, by kind.
heard=$(grep -cE '^\[0[^]]*\] N0CALL>ECHO' A.log || true)
iheard=$(grep -E '^\[0[^]]*\] N0CALL>ECHO' A.log | grep -c 'I cmd\|<I ' || true)
rej=$(grep -E '^\[0[^]]*\] ECHO>N0CALL' B.log | grep -c 'REJ' || true)
echo "direwolf A heard $heard frames from N0CALL ($iheard I frames);" \
  "B heard $rej REJ from ECHO"
if [ -z "$BYTES" ]; then
  echo "--- direwolf A (connected-mode side), frames heard ---"
  grep -E '^\[0' A.log | head -60 || true
fi
echo "--- logs kept in $DIR ---"
exit $rc
