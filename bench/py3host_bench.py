"""The Python 3 host beside the 2.7 host: microseconds per logical line on the same lines.

Runs itself once under CPython 2.7 (the build in $TREELENS_BUILD_DIR, default
build) and once under a CPython 3 (the build in $TREELENS_PY3_BUILD_DIR,
default build-py3; the interpreter from tools/find-python3.sh or $PYTHON3).
Each run splits the same files of the 2.7 and 3.8 standard libraries into
logical lines and times AnalyzeSingleLogical over them with the 2.7 and the
3.8 analyzers (syntax checks on, as the API runs them), best of `repeat`;
then the whole AnalyzeText of the same files. Prints both hosts side by side
and the ratio 3/2.7.

Usage: python bench/py3host_bench.py [repeat] [file_limit]
"""

from __future__ import print_function

import gc
import json
import os
import subprocess
import sys
import time

kRoot = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, kRoot)


def Measure(repeat, limit):
    """{name: microseconds per line} under this interpreter."""
    from tests.py import support
    from pysource import analysis
    from pysource.utils import GetLogicalsFromText
    out = {}
    for corpus, version in (('2.7', '2.7'), ('3.8', '3.8')):
        texts = [support.ReadBytes(p) for p in support.CorpusFiles(corpus, limit=limit)]
        logicals = []
        for text in texts:
            logicals.extend(GetLogicalsFromText(text))
        impl = analysis.GetAnalyzer(version).Impl()
        analyze = impl.AnalyzeSingleLogical
        best = None
        for _ in range(repeat):
            for logical in logicals:
                logical.fInspected = False
            gc.collect()
            start = time.time()
            for logical in logicals:
                analyze(logical, False)
            elapsed = time.time() - start
            best = elapsed if best is None else min(best, elapsed)
        out['AnalyzeSingleLogical %s' % version] = (best * 1e6 / len(logicals), len(logicals))
        best = None
        for _ in range(repeat):
            gc.collect()
            start = time.time()
            for text in texts:
                analysis.AnalyzeText(text, version)
            elapsed = time.time() - start
            best = elapsed if best is None else min(best, elapsed)
        out['AnalyzeText %s' % version] = (best * 1e6 / len(logicals), len(logicals))
    return out


def Run(interpreter, build, repeat, limit):
    env = dict(os.environ, TREELENS_BUILD_DIR=build, PYTHONDONTWRITEBYTECODE='1')
    proc = subprocess.Popen([interpreter, '-W', 'ignore', os.path.abspath(__file__), '--child',
                             str(repeat), str(limit)], stdout=subprocess.PIPE, env=env, cwd=kRoot)
    out, _ = proc.communicate()
    if proc.returncode != 0:
        raise SystemExit('%s failed (exit %d)' % (interpreter, proc.returncode))
    return json.loads(out.decode('ascii').splitlines()[-1])


def Main():
    if sys.argv[1:2] == ['--child']:
        print(json.dumps(Measure(int(sys.argv[2]), int(sys.argv[3]))))
        return
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    limit = int(sys.argv[2]) if len(sys.argv) > 2 else 150
    tools = os.path.join(kRoot, 'tools')
    py2 = subprocess.check_output([os.path.join(tools, 'find-python2.sh')]).decode().strip()
    py3 = os.environ.get('PYTHON3') or subprocess.check_output(
        [os.path.join(tools, 'find-python3.sh')]).decode().strip()
    build2 = os.environ.get('TREELENS_BUILD_DIR') or os.path.join(kRoot, 'build')
    build3 = os.environ.get('TREELENS_PY3_BUILD_DIR') or os.path.join(kRoot, 'build-py3')
    first = Run(py2, build2, repeat, limit)
    second = Run(py3, build3, repeat, limit)
    name3 = subprocess.check_output([py3, '-c', 'import sys; print("%d.%d" % sys.version_info[:2])'])
    name3 = name3.decode().strip()
    print('%d files per corpus, best of %d; microseconds per logical line' % (limit, repeat))
    print('%-26s %8s %10s %10s %7s' % ('', 'lines', 'host 2.7', 'host ' + name3, 'ratio'))
    for key in sorted(first):
        a, lines = first[key]
        b, _ = second[key]
        print('%-26s %8d %10.1f %10.1f %7.3f' % (key, lines, a, b, b / a))


if __name__ == '__main__':
    Main()
