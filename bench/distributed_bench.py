"""Throughput of the Dask run (two local workers) beside `-j 2` of the command
line, over growing samples of a standard library, both under this Python 3
with pysource importable (installed, or the checkout on PYTHONPATH with a
Python 3 build in TREELENS_BUILD_DIR):

    python3 bench/distributed_bench.py [LIB_FOLDER] [SIZES]

LIB_FOLDER defaults to pyenv's 3.8 standard library; SIZES (comma-separated
file counts, default 25,100,400,all) are the first files of the folder's
sorted walk. Prints wall seconds and files per second of each, their ratio,
and the time of a one-file Dask run (starting the cluster, connecting,
stopping it: the engine's fixed overhead).
"""

from __future__ import print_function

import glob
import os
import subprocess
import sys
import time


def LibFiles(lib):
    files = []
    for dirpath, dirnames, filenames in os.walk(lib):
        dirnames[:] = sorted(d for d in dirnames if d != 'site-packages')
        files.extend(os.path.join(dirpath, n) for n in sorted(filenames) if n.endswith('.py'))
    return files


def Timed(argv):
    started = time.time()
    with open(os.devnull, 'wb') as null:
        status = subprocess.call(argv, stdout=null, stderr=null)
    return time.time() - started, status


def main():
    lib = sys.argv[1] if len(sys.argv) > 1 else (
        sorted(glob.glob(os.path.expanduser('~/.pyenv/versions/3.8.*/lib/python3.8'))) or [''])[-1]
    files = LibFiles(lib)
    if not files:
        sys.exit('no standard library at %r' % lib)
    sizes = sys.argv[2].split(',') if len(sys.argv) > 2 else ['25', '100', '400', 'all']
    cli = [sys.executable, '-m', 'pysource.cli', '-q', '--format', 'jsonl']
    dask = [sys.executable, '-m', 'pysource.distributed', '--local', '2', '-q',
            '--format', 'jsonl']
    overhead, _ = Timed(dask + files[:1])
    print('%s: %d files; a one-file Dask run (cluster start and stop): %.2f s'
          % (lib, len(files), overhead))
    print('%6s %10s %10s %12s %12s %8s' % ('files', '-j 2 s', 'dask s', '-j 2 files/s',
                                           'dask files/s', 'ratio'))
    for size in sizes:
        chosen = files if size == 'all' else files[:int(size)]
        j2, s1 = Timed(cli + ['-j', '2'] + chosen)
        dk, s2 = Timed(dask + chosen)
        print('%6d %10.2f %10.2f %12.1f %12.1f %8.2f%s'
              % (len(chosen), j2, dk, len(chosen) / j2, len(chosen) / dk, dk / j2,
                 '' if s1 == s2 else '  (exit statuses differ: %d, %d)' % (s1, s2)))


if __name__ == '__main__':
    main()
