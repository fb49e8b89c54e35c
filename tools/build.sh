#!/usr/bin/env bash
# Configures and builds into $1 (default: build). Extra arguments go to cmake.
# The native modules are built for CPython 2.7 unless $TREELENS_PYTHON names
# another interpreter (3.8 or later), e.g.
#   TREELENS_PYTHON=~/.pyenv/versions/3.12.1/bin/python3.12 tools/build.sh build-py312
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bdir=${1:-build}; shift || true
case "$bdir" in /*) ;; *) bdir="$here/$bdir" ;; esac
py2=$("$here/tools/find-python2.sh")
pyhost=()
[ -n "${TREELENS_PYTHON:-}" ] && pyhost=(-DTREELENS_PYTHON="$TREELENS_PYTHON")
cmake -S "$here" -B "$bdir" -DPYTHON2="$py2" "${pyhost[@]}" "$@" >/dev/null
cmake --build "$bdir" -j "$(nproc)"
