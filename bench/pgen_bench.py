"""Parser engine speed: pysource.optpgen against lib2to3's parser.

Parses every logical line of the 2.7 standard library (completed to a
statement as the analysis module does) with the native parser and, on the
same token streams, with lib2to3.pgen2.parse.Parser, and prints tokens per
second side by side. With the C++ benchmark built ($TREELENS_BUILD_DIR/
pgen_bench), it also times the engine alone on the same tokens.

    PYTHONPATH=. TREELENS_BUILD_DIR=build python2.7 bench/pgen_bench.py [--files N] [--repeat R]
"""

import argparse
import os
import subprocess
import sys
import tempfile

from lib2to3.pgen2 import parse as l2parse

from pysource import optpgen
from tests.py import support
from tests.py.test_optpgen_corpus import FileTokenStreams, GrammarFor, RawNode
import timing  # (bench/ is the script folder)


class _L2List(list):
    """A children list lib2to3's pop() can set `used_names` on."""


def _L2NoOp(grammar, node):
    """What _NoOpConverter does: a token becomes its text, a nonterminal its
    children."""
    if node[3] is None:
        return node[1]
    return _L2List(node[3])


def _L2Raw(grammar, node):
    return RawNode(node)


def Loop(parser, streams, error):
    """A run feeding every stream to the parser token by token from Python."""
    def Run():
        for toks in streams:
            parser.setup()
            try:
                for t, v, c in toks:
                    if parser.addtoken(t, v, c):
                        break
            except error:
                pass
    return Run


def Feed(parser, streams):
    """A run feeding every stream to the native parser in one call each."""
    feed = optpgen._FeedTokens

    def Run():
        for toks in streams:
            try:
                feed(parser, toks)
            except optpgen.ParseError:
                pass
    return Run


def DumpForCpp(path, grammar, all_streams):
    """Writes the grammar tables and token streams for bench/pgen_bench.cpp."""
    with open(path, 'wb') as f:
        w = f.write
        w('pgen-bench 1\n')
        w('labels %d %s\n' % (len(grammar.labels),
                              ' '.join(str(t) for t, v in grammar.labels)))
        w('tokens %d %s\n' % (len(grammar.tokens), ' '.join(
            '%d %d' % kv for kv in sorted(grammar.tokens.items()))))
        w('keywords %d %s\n' % (len(grammar.keywords), ' '.join(
            '%s %d' % kv for kv in sorted(grammar.keywords.items()))))
        w('start %d\n' % grammar.start)
        w('dfas %d\n' % len(grammar.dfas))
        for symbol, (states, first) in sorted(grammar.dfas.items()):
            w('dfa %d %d %d %s\n' % (symbol, len(states), len(first),
                                     ' '.join(str(l) for l in sorted(first))))
            for arcs in states:
                w('state %d %s\n' % (len(arcs), ' '.join(
                    '%d %d' % arc for arc in arcs)))
        w('streams %d\n' % len(all_streams))
        for toks in all_streams:
            w('%d %s\n' % (len(toks), ' '.join(
                '%d %s' % (t, v if t == 1 else '-') for t, v, c in toks)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--files', type=int, default=None,
                    help='sample this many stdlib files (default: all)')
    ap.add_argument('--repeat', type=int, default=3, help='runs; the best is reported')
    args = ap.parse_args()

    grammar = GrammarFor('2.7')
    files = support.CorpusFiles('2.7', limit=args.files)
    all_streams = []
    for path in files:
        all_streams.extend(FileTokenStreams(path, False))
    lines = len(all_streams)
    tokens = sum(len(s) for s in all_streams)
    noop = optpgen._NoOpConverter
    runs = [
        ('optpgen, no-op converter, promoted (native feed)',
         Feed(optpgen.CreateParser(grammar, noop(), promotesinglechild=True), all_streams)),
        ('optpgen, no-op converter, promoted (Python loop)',
         Loop(optpgen.CreateParser(grammar, noop(), promotesinglechild=True), all_streams, optpgen.ParseError)),
        ('optpgen, no-op converter (native feed)', Feed(optpgen.CreateParser(grammar, noop()), all_streams)),
        ('optpgen, no-op converter dropping nodes',
         Feed(optpgen.CreateParser(grammar, noop(drop=True)), all_streams)),
        ('optpgen, raw tuples (native feed)', Feed(optpgen.CreateParser(grammar, None), all_streams)),
        ('lib2to3, no-op converter', Loop(l2parse.Parser(grammar, _L2NoOp), all_streams, l2parse.ParseError)),
        ('lib2to3, raw tuples', Loop(l2parse.Parser(grammar, _L2Raw), all_streams, l2parse.ParseError)),
    ]
    kBase = 5
    totals = timing.Best([run for _, run in runs], args.repeat)

    print('2.7 stdlib: %d files, %d logical lines, %d tokens (best of %d)'
          % (len(files), lines, tokens, args.repeat))
    base = totals[kBase]
    print('%-50s %9s %12s %9s %9s' % ('parser', 'seconds', 'tokens/s',
                                      'ns/token', 'vs lib2to3'))
    for (name, _), secs in zip(runs, totals):
        print('%-50s %9.2f %12.0f %9.1f %8.1fx'
              % (name, secs, tokens / secs, secs * 1e9 / tokens, base / secs))

    exe = os.path.join(os.environ.get('TREELENS_BUILD_DIR', 'build'),
                       'pgen_bench')
    if not os.path.exists(exe):
        print('(engine alone: build %s to time it)' % exe)
        return
    fd, data = tempfile.mkstemp(suffix='.pgen')
    os.close(fd)
    try:
        DumpForCpp(data, grammar, all_streams)
        env = dict(os.environ, PGEN_BENCH_DATA=data)
        sys.stdout.flush()
        subprocess.check_call([exe, '--benchmark_counters_tabular=true'],
                              env=env)
    finally:
        os.unlink(data)


if __name__ == '__main__':
    main()
