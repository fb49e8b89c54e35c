#!/usr/bin/env bash
# Configures and builds into $1 (default: build): the native modules, the C++
# tests and benchmarks. Extra arguments go to cmake (and win over these).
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
# Tests and benchmarks are asked for explicitly, since ./treelens may have
# configured the folder without them.
cmake -S "$here" -B "$bdir" -DPYTHON2="$py2" "${pyhost[@]}" -DTREELENS_TESTS=ON -DTREELENS_BENCH=ON "$@" >/dev/null
cmake --build "$bdir" -j "$(nproc)"
