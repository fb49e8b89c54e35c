#!/usr/bin/env bash
# Prints the path of a CPython 3 interpreter with headers for the Python 3
# build: pyenv's newest 3.12, else $PYTHON3, else python3 on PATH (3.8 or
# later). Fails with a message when there is none.
set -u
cands=()
for root in "${PYENV_ROOT:-}" "${HOME:-/root}/.pyenv" /root/.pyenv; do
  [ -n "$root" ] || continue
  for p in $(ls -d "$root"/versions/3.12*/bin/python3.12 2>/dev/null | sort -r); do cands+=("$p"); done
done
[ -n "${PYTHON3:-}" ] && cands+=("$PYTHON3")
p=$(command -v python3 2>/dev/null) && cands+=("$p")
for c in "${cands[@]}"; do
  if "$c" -c 'import sys, sysconfig, os
assert sys.version_info >= (3, 8)
assert os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))' 2>/dev/null; then
    echo "$c"; exit 0
  fi
done
echo "error: no CPython 3.8+ interpreter with headers found (set PYTHON3=/path/to/python3)" >&2
exit 1
