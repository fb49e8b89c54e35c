#!/usr/bin/env bash
# Configures and builds into $1 (default: build): the native modules, the C++
# tests and benchmarks. Extra arguments go to cmake (and win over these).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bdir=${1:-build}; shift || true
case "$bdir" in /*) ;; *) bdir="$here/$bdir" ;; esac
py2=$("$here/tools/find-python2.sh")
# Tests and benchmarks are asked for explicitly, since ./treelens may have
# configured the folder without them.
cmake -S "$here" -B "$bdir" -DPYTHON2="$py2" -DTREELENS_TESTS=ON -DTREELENS_BENCH=ON "$@" >/dev/null
cmake --build "$bdir" -j "$(nproc)"
