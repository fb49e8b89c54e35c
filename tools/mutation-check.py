#!/usr/bin/env python3
"""Mutation check of the native code: how many small faults the tests catch.

Each mutant changes one line of a native source file: a comparison flipped,
`&&` and `||` swapped, a condition negated, a statement dropped, a boolean
constant inverted, `+ 1` and `- 1` swapped. The check rebuilds BUILD (the
native modules and the C++ tests), runs the suite and restores the file. A
mutant is caught when the suite fails or runs past its time limit, and
stillborn when it does not compile (stillborn mutants are not counted).

The sample is drawn with a fixed seed from the sources as they are, so two
runs on the same native code judge the same mutants whatever the tests are:
run it before and after a change to the tests and compare the caught counts
(or the lists --json writes).

    tools/mutation-check.py [--count N] [--seed S] [--build DIR] [--json FILE]
                            [--list] [--caught-in FILE]

--caught-in FILE judges only the mutants an earlier run (its --json, made with
the same --count and --seed, finished or not) caught:
after a cut of the tests, that is what shows the cut suite catches at least
as much, at the cost of the caught mutants alone.

The default suite is the C++ tests plus the Python tests with corpora sampled
(TREELENS_CORPUS_LIMIT=150, TREELENS_QUICK=1, as under the sanitizers) and fail-fast; the packaging,
language-server and document modules are left out, as they cost minutes and
reach the native code only through the others. --suite CMD replaces it (run
by the shell in the checkout, with TREELENS_BUILD_DIR set).
"""

from __future__ import print_function

import argparse
import json
import os
import random
import signal
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE_DIRS = ('core', 'native', 'pysource')
SLOW_MODULES = ('test_packaging', 'test_lsp', 'test_document')

# (name, pattern, replacement): each applies at one match of the pattern.
_SWAPS = [
    ('==', re.compile(r' == '), ' != '),
    ('!=', re.compile(r' != '), ' == '),
    ('<', re.compile(r' < '), ' <= '),
    ('<=', re.compile(r' <= '), ' < '),
    ('>', re.compile(r' > '), ' >= '),
    ('>=', re.compile(r' >= '), ' > '),
    ('&&', re.compile(r' && '), ' || '),
    ('||', re.compile(r' \|\| '), ' && '),
    ('true', re.compile(r'\btrue\b'), 'false'),
    ('false', re.compile(r'\bfalse\b'), 'true'),
    ('+1', re.compile(r' \+ 1\b'), ' - 1'),
    ('-1', re.compile(r' - 1\b'), ' + 1'),
]
# A statement worth dropping: a call, an assignment or a jump, whole on its line.
_STATEMENT = re.compile(
    r'^\s*(?:(?:[A-Za-z_][\w:]*(?:(?:\.|->)[A-Za-z_]\w*|\[[^\]]*\])*\s*'
    r'(?:[-+*/|&^]?=(?!=)|\+\+|--|\())|break;|continue;|\+\+|--)')
_IF = re.compile(r'\b(if|while) \(')


def _Balanced(text):
    depth = 0
    for ch in text:
        if ch in '([{':
            depth += 1
        elif ch in ')]}':
            depth -= 1
            if depth < 0:
                return False
    return depth == 0


def _CloseParen(line, start):
    """Index of the parenthesis closing the one at `start`, or -1."""
    depth = 0
    for i in range(start, len(line)):
        if line[i] == '(':
            depth += 1
        elif line[i] == ')':
            depth -= 1
            if depth == 0:
                return i
    return -1


def LineMutants(line):
    """The mutated versions of one source line: a list of (operator, new line)."""
    code = line.split('//', 1)[0]
    stripped = code.strip()
    if (not stripped or stripped.startswith(('#', '*', '/*', 'case ', 'static_assert',
                                             'template', 'return;'))
            or '"' in code or "'" in code or not line.startswith(' ')):
        return []
    out = []
    for name, pattern, repl in _SWAPS:
        for m in pattern.finditer(code):
            out.append((name, line[:m.start()] + repl + line[m.end():]))
    for m in _IF.finditer(code):
        open_at = m.end() - 1
        close = _CloseParen(code, open_at)
        if close > 0:
            out.append(('!' + m.group(1), line[:open_at + 1] + '!(' +
                        line[open_at + 1:close] + '))' + line[close:]))
    if (stripped.endswith(';') and _STATEMENT.match(code) and _Balanced(stripped)
            and not stripped.startswith(('return', 'const ', 'auto ', 'static '))):
        indent = line[:len(line) - len(line.lstrip())]
        out.append(('drop', indent + ';  // mutant: statement dropped\n'))
    return out


def NativeFiles():
    listed = subprocess.check_output(['git', 'ls-files', '--'] + list(NATIVE_DIRS),
                                     cwd=HERE, universal_newlines=True).split()
    # Sources only: a mutant in a header rebuilds nearly everything.
    return sorted(f for f in listed if f.endswith('.cpp'))


def AllMutants():
    mutants = []
    for path in NativeFiles():
        with open(os.path.join(HERE, path)) as f:
            lines = f.readlines()
        for number, line in enumerate(lines, 1):
            for op, new in LineMutants(line):
                mutants.append((path, number, op, new))
    return mutants


def Sample(mutants, count, seed):
    rng = random.Random(seed)
    picked = rng.sample(range(len(mutants)), min(count, len(mutants)))
    return [mutants[i] for i in sorted(picked)]


def DefaultSuite(python):
    mods = sorted(f[:-3] for f in os.listdir(os.path.join(HERE, 'tests', 'py'))
                  if f.startswith('test_') and f.endswith('.py') and f[:-3] not in SLOW_MODULES)
    return ('(cd "$TREELENS_BUILD_DIR" && ctest -j2 >/dev/null) && '
            'TREELENS_QUICK=1 TREELENS_CORPUS_LIMIT=150 TREELENS_STUB_LIMIT=150 '
            'PYTHONDONTWRITEBYTECODE=1 %s -m unittest -f %s' %
            (python, ' '.join('tests.py.' + m for m in mods)))


def Run(cmd, build, timeout, log=None):
    """Runs cmd with the build; its output goes to the file log, else nowhere."""
    env = dict(os.environ, TREELENS_BUILD_DIR=build)
    out = open(log, 'w') if log else subprocess.DEVNULL
    # A session of its own, so that a timeout ends the suite's processes and
    # not only the shell; SIGINT back to its default: a shell started in the
    # background ignores it, and the command line's interrupt test needs it.
    proc = subprocess.Popen(cmd, shell=True, cwd=HERE, env=env, stdout=out,
                            stderr=subprocess.STDOUT, start_new_session=True,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return 'timeout'
    finally:
        if proc.returncode is None:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except OSError:
                pass
            proc.wait()
        if log:
            out.close()


def Build(build):
    return Run('cmake --build "%s" -j2' % build, build, 1800) == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--count', type=int, default=40)
    parser.add_argument('--seed', type=int, default=20261207)
    parser.add_argument('--build', default=os.path.join(HERE, 'build'))
    parser.add_argument('--suite')
    parser.add_argument('--json')
    parser.add_argument('--list', action='store_true', help='print the sample and stop')
    parser.add_argument('--caught-in', metavar='FILE',
                        help="only the mutants an earlier run's --json FILE counts as caught")
    args = parser.parse_args()

    every = AllMutants()
    sample = Sample(every, args.count, args.seed)
    if args.caught_in:
        with open(args.caught_in) as f:
            earlier = json.load(f)
        caught = set((r['file'], r['line'], r['op']) for r in earlier['results']
                     if r['verdict'] == 'caught')
        # The earlier run's sample (same --count and --seed), so that two
        # mutants of one line with one operator stay told apart.
        sample = [m for m in sample if (m[0], m[1], m[2]) in caught]
        if len(sample) != len(caught):
            sys.exit('mutation-check: %s was made on other native code' % args.caught_in)
    if args.list:
        for path, number, op, new in sample:
            print('%s:%d %s\t%s' % (path, number, op, new.strip()))
        print('%d of %d mutants' % (len(sample), len(every)))
        return 0
    dirty = subprocess.call(['git', 'diff', '--quiet', '--'] + list(NATIVE_DIRS), cwd=HERE)
    if dirty:
        sys.exit('mutation-check: the native sources have uncommitted changes; commit or stash them')
    py2 = subprocess.check_output([os.path.join(HERE, 'tools', 'find-python2.sh')],
                                  universal_newlines=True).strip()
    suite = args.suite or DefaultSuite(py2)
    build = os.path.abspath(args.build)

    if not Build(build):
        sys.exit('mutation-check: %s does not build as it is' % build)
    started = time.time()
    log = os.path.join(build, 'mutation-suite.log')
    if Run(suite, build, 3600, log) != 0:
        sys.exit('mutation-check: the suite fails on the code as it is (its output: %s)' % log)
    limit = max(120, 3 * (time.time() - started))
    print('suite: %.0f s unmutated; a mutant running past %.0f s counts as caught'
          % (time.time() - started, limit), flush=True)

    results = []
    try:
        for path, number, op, new in sample:
            full = os.path.join(HERE, path)
            with open(full) as f:
                original = f.read()
            lines = original.splitlines(True)
            lines[number - 1] = new
            with open(full, 'w') as f:
                f.write(''.join(lines))
            try:
                if not Build(build):
                    verdict = 'stillborn'
                else:
                    rc = Run(suite, build, limit)
                    verdict = 'survived' if rc == 0 else 'caught'
            finally:
                with open(full, 'w') as f:
                    f.write(original)
            results.append({'file': path, 'line': number, 'op': op, 'verdict': verdict})
            print('%-9s %s:%d %s' % (verdict, path, number, op), flush=True)
            Save(args, len(every), results)     # kept as it goes: a run cut short still counts
    finally:
        Build(build)

    live = [r for r in results if r['verdict'] != 'stillborn']
    caught = sum(r['verdict'] == 'caught' for r in live)
    print('caught %d of %d mutants (%d stillborn, %d in the pool), seed %d'
          % (caught, len(live), len(results) - len(live), len(every), args.seed))
    Save(args, len(every), results)
    return 0


def Save(args, pool, results):
    """Writes the verdicts so far to --json, if given."""
    if args.json:
        with open(args.json, 'w') as f:
            json.dump({'seed': args.seed, 'pool': pool, 'results': results}, f, indent=1)


if __name__ == '__main__':
    sys.exit(main())
