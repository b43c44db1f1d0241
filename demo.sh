#!/usr/bin/env bash
# The demo: installs the Debian packages the build lacks (tools/setup.sh
# programs), builds Pelorin and pacsat-sim, then runs Pelorin against the
# simulated satellite serving sim/sample-files, in a fresh working directory,
# over a pty with a little frame loss at 9600 bit/s.
#
#   ./demo.sh [--no-build] [pacsat-sim options ...]
#
# PELORIN_BUILD_DIR names the build directory (default: build). Options
# after --no-build go to pacsat-sim (see build/sim/pacsat-sim --help), e.g.
# ./demo.sh --rate 1200 --loss 0.2
set -euo pipefail

root=$(cd "$(dirname "$0")" && pwd)
build=${PELORIN_BUILD_DIR:-$root/build}

if [[ ${1:-} == --no-build ]]; then
  shift
else
  "$root/tools/setup.sh" programs
  if [[ -f $build/CMakeCache.txt ]]; then
    cmake -S "$root" -B "$build" >/dev/null
  else
    # Only the programs: the tests (and GoogleTest) are ./test.sh's.
    cmake -S "$root" -B "$build" -G Ninja -DPELORIN_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" --target pelorin pacsat-sim pelorin-mkupload
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pelorin-demo-XXXXXX")
sim_pid=
finish() {
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  echo "demo: the working directory was $work (simulator log: $work/sim.log)"
}
trap finish EXIT

"$build/sim/pacsat-sim" --pty "$work/tnc" --rate 9600 --loss 0.05 --seed 1 \
  --log "$work/sim.log" "$@" "$root/sim/sample-files" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [[ -L $work/tnc ]] && break
  sleep 0.1
done
if [[ ! -L $work/tnc ]]; then
  echo "demo: pacsat-sim did not start:" >&2
  cat "$work/sim.out" >&2
  exit 1
fi

cat >"$work/plr.cfg" <<EOF
MYCALL    N0CALL
BDCSTCALL PACSAT-11
BBSCALL   PACSAT-12
DEVICE    $work/tnc
WEBDIR    www
EOF

# A message waiting for upload: key U sends it to the simulator's BBS, which
# then broadcasts it like its other files.
printf 'Hello from the Pelorin demo.\r\nThis message went up with FTL0 and came back down.\r\n' \
  >"$work/hello.txt"
(cd "$work" && "$build/shell/pelorin-mkupload" hello.txt --to ALL \
  --title "Pelorin demo upload" >/dev/null)

cat <<'EOF'
demo: Pelorin against pacsat-sim (a simulated TNC and PACSAT satellite).
demo: The TNC is set up first (a few seconds), then the directory and the
demo: files arrive. Keys: S status, L List-Dir, D directory request,
demo: Space message request, ctrl-A automatic requests, U upload HELLO.OUT,
demo: T terminal (c PACSAT-12 connects to the BBS), H help, Q quit.
EOF
echo "demo: the station page: open $work/www/index.html in a browser."
cd "$work"
"$build/shell/pelorin"
