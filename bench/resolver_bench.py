"""The resolver's diagnostics over the 3.8 standard library, beside pyflakes3.

First the command line as a user runs it: `python2.7 -m pysource.cli --check -q
-j 1 LIB` (analysis, resolving and diagnostics in one process, output to
/dev/null) and `pyflakes3 LIB` over the same folder, interleaved, best of
`repeat` each, with source lines per second. Then, in this process, the CPU
time of analysing every file beside the CPU time of resolving it and of
computing its diagnostics.

Usage: TREELENS_BUILD_DIR=<build> python2.7 bench/resolver_bench.py [repeat]
pyflakes3 is the Debian package of that name; without it only treelens'
figures are printed.
"""

import distutils.spawn
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import timing  # noqa: E402  (bench/ is the script folder)
from tests.py import support  # noqa: E402
from pysource import analysis, resolver  # noqa: E402


def CpuClock():
    times = os.times()
    return times[0] + times[1]


def main():
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 2
    lib = support.StdlibDir('3.8')
    if lib is None:
        sys.exit('no Python 3.8 standard library under pyenv')
    files = [p for p, _, problem in analysis.IterSourcePaths([lib]) if problem is None]
    texts = [support.ReadBytes(p) for p in files]
    lines = sum(t.count(b'\n') for t in texts)
    runs = [('treelens --check', [sys.executable, '-m', 'pysource.cli', '--check', '-q',
                                  '-j', '1', lib]),
            ('treelens (analysis only)', [sys.executable, '-m', 'pysource.cli', '--errors-only',
                                          '-q', '-j', '1', lib])]
    peer = distutils.spawn.find_executable('pyflakes3')
    if peer:
        runs.append(('pyflakes3', [peer, lib]))
    else:
        print('pyflakes3 not found (Debian package pyflakes3): its figures are missing')
    best = timing.BestCommands(runs, repeat)
    print('%d files, %d lines, best of %d' % (len(files), lines, repeat))
    for name, _ in runs:
        wall, cpu = best[name]
        print('  %-26s %7.2f s wall %7.2f s CPU  %9.0f lines per CPU second'
              % (name, wall, cpu, lines / cpu))
    if peer:
        print('  pyflakes3 / treelens --check: %.2fx wall, %.2fx CPU' % (
            best['pyflakes3'][0] / best['treelens --check'][0],
            best['pyflakes3'][1] / best['treelens --check'][1]))

    analyse = resolve = diagnose = 0.0
    found = 0
    for path, text in zip(files, texts):
        start = CpuClock()
        result = analysis.AnalyzeText(text, 'auto', path)
        analysed = CpuClock()
        module = resolver.Resolve(result)
        resolved = CpuClock()
        found += len(module.Diagnostics())
        diagnose += CpuClock() - resolved
        resolve += resolved - analysed
        analyse += analysed - start
    print('in one process (CPU seconds): analyse %.2f, resolve %.2f (%.2fx analysing), '
          'diagnostics %.2f; %d diagnostics' % (analyse, resolve, resolve / analyse, diagnose,
                                               found))


if __name__ == '__main__':
    main()
