#!/usr/bin/env bash
# Installs the Debian packages a build needs when they are missing.
#
#   tools/setup.sh [--dry-run] programs|tests|ci
#
# programs: what pelorin, pacsat-sim and pelorin-mkupload need to build;
# tests: that and GoogleTest; ci: that, clang for the fuzz targets,
# clang-format for the check that the tree is formatted and chromium for the
# tests that load pages in a real browser (without it they skip).
# Missing packages are installed with apt-get, as root or through sudo when
# it is there; otherwise one line says what to run as root, and the script
# ends with status 1. --dry-run only says what it would install and how.
# PELORIN_DPKG_ADMINDIR reads another dpkg database than the system's (the
# test of this script uses it to hide packages).
# Ends with 0 when everything is there (or was installed).
set -euo pipefail

programs=(cmake ninja-build g++ pkg-config libzip-dev)
tests=("${programs[@]}" libgtest-dev)
ci=("${tests[@]}" clang libclang-rt-14-dev clang-format chromium)

dry_run=0
if [[ ${1:-} == --dry-run ]]; then
  dry_run=1
  shift
fi
case ${1:-} in
  programs) wanted=("${programs[@]}") ;;
  tests) wanted=("${tests[@]}") ;;
  ci) wanted=("${ci[@]}") ;;
  *)
    echo "Usage: tools/setup.sh [--dry-run] programs|tests|ci" >&2
    exit 2
    ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "setup: not a Debian system; the build needs: ${wanted[*]}" >&2
  exit 0  # the build itself will say what it lacks
fi
admindir=()
if [[ -n ${PELORIN_DPKG_ADMINDIR:-} ]]; then
  admindir=(--admindir="$PELORIN_DPKG_ADMINDIR")
fi

missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query "${admindir[@]}" -W -f='${Status}' "$p" 2>/dev/null) ||
    status=
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0

echo "setup: missing: ${missing[*]}"
install=(apt-get install -y --no-install-recommends "${missing[@]}")
if [[ $(id -u) -eq 0 ]]; then
  as=()
elif command -v sudo >/dev/null 2>&1; then
  as=(sudo)
else
  echo "setup: run as root: apt-get update && ${install[*]}"
  exit 1
fi
if ((dry_run)); then
  prefix=${as[*]:+${as[*]} }
  echo "setup: would run: ${prefix}apt-get update && ${prefix}${install[*]}"
  exit 0
fi
"${as[@]}" apt-get update
"${as[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}"
