"""How every benchmark times what it compares.

One rule for all: each figure is the best of `repeat` runs; the things compared
run alternated, round by round, so that a busy spell of a shared machine weighs
on all of them alike; a full collection runs before each run and the cyclic
collector stays on during it, as a host has it.
"""

import gc
import os
import subprocess
import time

kRoot = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
clock = getattr(time, 'perf_counter', time.time)


def Seconds(run):
    """(wall seconds, result) of one call of run(), after a full collection."""
    gc.collect()
    start = clock()
    result = run()
    return clock() - start, result


def Best(runs, repeat=3):
    """Best seconds of each callable in `runs`, alternated round by round; a
    single callable gives a single figure."""
    single = callable(runs)
    runs = [runs] if single else list(runs)
    best = [float('inf')] * len(runs)
    for _ in range(max(1, repeat)):
        for i, run in enumerate(runs):
            best[i] = min(best[i], Seconds(run)[0])
    return best[0] if single else best


def Command(argv):
    """(wall seconds, CPU seconds, exit status) of a command run with its
    output dropped and this checkout on PYTHONPATH; on a shared machine the
    CPU time is the steadier figure."""
    env = dict(os.environ, PYTHONPATH=kRoot)
    if 'TREELENS_BUILD_DIR' in env:
        env['TREELENS_BUILD_DIR'] = os.path.abspath(env['TREELENS_BUILD_DIR'])
    with open(os.devnull, 'wb') as null:
        before = os.times()
        start = clock()
        status = subprocess.call(argv, stdout=null, stderr=null, env=env)
        wall = clock() - start
        after = os.times()
    return wall, (after[2] - before[2]) + (after[3] - before[3]), status


def BestCommands(runs, repeat=2):
    """{name: (best wall, best CPU seconds)} of (name, argv) commands, alternated."""
    best = dict((name, (float('inf'), float('inf'))) for name, _ in runs)
    for _ in range(max(1, repeat)):
        for name, argv in runs:
            wall, cpu, _ = Command(argv)
            best[name] = (min(best[name][0], wall), min(best[name][1], cpu))
    return best
