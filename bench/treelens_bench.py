"""Analysing the 2.7 standard library one logical line at a time: treelens vs CPython's parser.

Both sides run in this process over the same logical lines, split beforehand
with GetLogicalsFromText. treelens runs CPGenAnalyzerImpl.AnalyzeSingleLogical
with the 2.7 grammar on every logical line (parse, walk, record, discard),
once more with the syntax checks after parsing switched on, and, for
comparison, the parse alone (ParseToNode and DiscardNode of a parser of the
same grammar). The peers are CPython 2.7's compile(..., ast.PyCF_ONLY_AST) on
the source text of the same lines, completed the way the analyzer completes
them (a block header gets a "pass" body, a lone else/elif/except/finally its
opening clause, a decorator its function), and that compile followed by an
ast.walk that collects the names read and bound, which is what a Python user
would write to get the same facts. Prints microseconds per logical line for
each and the ratios.

A third part analyzes the 3.8 standard library's logical lines with the 3.8
analyzer and, on the same lines, with the 3.6 analyzer (the lines the 3.6
grammar rejects included: both run every line), and prints microseconds per
line for each and the ratio.

A second pass renders every expression node of the same lines to text with
the walker's converter (all three options true) and prints nanoseconds per
node, side by side with the host's JoinTokens over each node's own tokens.

The first part prints every figure of one round-robin run side by side: the
parse alone, the full analysis, the full analysis with the syntax checks, CPython's
compile and compile + walk, and their ratios (parse only / compile is the figure
the parse path is held to).

Usage: TREELENS_BUILD_DIR=<build> python2.7 bench/treelens_bench.py [repeat] [file_limit] [render_repeat]
       [py38_file_limit]
       TREELENS_BUILD_DIR=<build> python2.7 bench/treelens_bench.py auto-splits [repeat] [file_limit]
The second form times only auto on the 3.13 standard library as it splits (a second
split for 3.12 and 3.13 where their f-string lexing differs) beside one split for all.
"""

import ast
import itertools
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from tests.py import support  # noqa: E402
from pysource import treelens  # noqa: E402
from pysource import symbolinfo  # noqa: E402
from pysource.utils import GetLogicalsFromText  # noqa: E402
import timing  # noqa: E402  (bench/ is the script folder)

kTryKind = 11
_Pairs = getattr(itertools, 'izip', zip)


def SignificantTokens(logical):
    return [t for t, _ in logical.fTokens if not t.startswith(b'#') and t != b'\\']


def CompletedSource(logical):
    """The logical's source, dedented and completed as the analyzer completes its tokens."""
    text = logical.fLineText
    text = text[len(text) - len(text.lstrip(b' \t\f')):]
    if not text.endswith(b'\n'):
        text += b'\n'
    toks = SignificantTokens(logical)
    if not toks:
        return text
    first, last = toks[0], toks[-1]
    if first == b'elif':
        text = text[2:]
    elif first in (b'except', b'finally'):
        text = b'try: pass\n' + text
    elif first == b'else':
        text = b'if 0: pass\n' + text
    if logical.fKind == kTryKind:
        if last == b':':
            text += b' pass\n'
        return text + b'finally: pass\n'
    if first == b'@':
        return text + b'def function(): pass\n'
    soft = first in (b'match', b'case') and len(toks) > 1 and toks[1] not in kNotSoftKeywordFollowers
    if soft and first == b'case' and b':' in toks:
        text = b'match 0:\n ' + text
    if last == b':':
        if soft and first == b'match':
            return text + b' case _: pass\n'
        text += b' pass\n'
    return text


# Tokens after `match` or `case` that make the line an ordinary statement.
kNotSoftKeywordFollowers = frozenset([b'=', b'.', b')', b']', b'}', b',', b';', b':', b':=', b'+=', b'-=', b'*=',
                                      b'/=', b'%=', b'&=', b'|=', b'^=', b'<<=', b'>>=', b'**=', b'//=', b'@='])


def LoadLogicals(limit):
    logicals = []
    for path in support.CorpusFiles('2.7', limit=limit):
        logicals.extend(GetLogicalsFromText(support.ReadBytes(path)))
    return logicals


def TimeTreelens(analyzer, logicals, repeat, in_async=None, results=None):
    """Best seconds of AnalyzeSingleLogical over the logicals; in_async gives each
    line's in_async_def (False by default); results, a list, gets the last run's."""
    return timing.Best(AnalyzeAll(analyzer, logicals, in_async, results), repeat)


def AnalyzeAll(analyzer, logicals, in_async=None, results=None):
    """A run of AnalyzeSingleLogical over the logicals (see TimeTreelens)."""
    flags = in_async or [False] * len(logicals)
    analyze = analyzer.AnalyzeSingleLogical

    # One pass over the records, pairs made lazily: a list of (logical, flag)
    # tuples made up front is as many tracked objects as lines, which the
    # collector then traverses, and a record reset in a pass of its own is
    # read from memory twice; neither is the analysis's cost.
    def Run():
        found = []
        for logical, flag in _Pairs(logicals, flags):
            logical.fInspected = False
            verdict = analyze(logical, flag)
            if results is not None:
                found.append(verdict)
        if results is not None:
            results[:] = found
    return Run


def AnalyzeVersion(version, logicals, results=None):
    """A run of the version's analyzer over the logicals (results, a list, gets its results)."""
    from pysource import analysis
    flags = [version in ('3.5', '3.6') and support.InAsyncDef(l) for l in logicals]
    return AnalyzeAll(analysis.GetAnalyzer(version).Impl(), logicals, flags, results)


def ParseOnly(logicals):
    """A run of ParseToNode and DiscardNode over the logicals."""
    parser = treelens.CPGenParserImpl((2, 7, 0), treelens.kPy2DefaultGrammar, None, False)
    parse, discard = parser.ParseToNode, parser.DiscardNode

    def Run():
        for logical in logicals:
            try:
                tree = parse(logical, False)
            except Exception:
                continue
            if tree is not None:
                discard(tree)
    return Run


def CPythonWalk(sources):
    """A run of compile to an AST, then ast.walk collecting the names read and bound."""
    flags, Name, Load, walk = ast.PyCF_ONLY_AST, ast.Name, ast.Load, ast.walk

    def Run():
        for src in sources:
            try:
                tree = compile(src, '<s>', 'exec', flags)
            except (SyntaxError, ValueError, TypeError):
                continue
            reads, binds = set(), set()
            for node in walk(tree):
                if isinstance(node, Name):
                    (reads if isinstance(node.ctx, Load) else binds).add(node.id)
    return Run


def CPython(sources):
    """A run of compile(..., PyCF_ONLY_AST) over the sources."""
    flags = ast.PyCF_ONLY_AST

    def Run():
        for src in sources:
            try:
                compile(src, '<s>', 'exec', flags)
            except (SyntaxError, ValueError, TypeError):
                pass
    return Run


def ExpressionNodes(tree):
    """(node, its leaf texts) for every expression node of a tree."""
    out = []

    def Visit(node):
        if node.fChildren is None:
            tokens = [node.fText]
        else:
            tokens = []
            for child in node.fChildren:
                tokens.extend(Visit(child))
        if isinstance(node, treelens.CExpression):
            out.append((node, tokens))
        return tokens
    Visit(tree)
    return out


def WalkerConverter():
    """The converter the symbol walker renders with: all three options true."""
    conv = getattr(treelens.CNodeWalker(), '_fToText', None)
    if conv is None:
        conv = treelens.CNodeToTextConverter(include_string_contents=True, include_bracket_text=True,
                                             include_arg_text=True)
    return conv


def TimeRendering(logicals, repeat):
    """Best total seconds of TextForNode and of JoinTokens over every expression node, and the node count."""
    parser = treelens.CPGenParserImpl((2, 7, 0), treelens.kPy2DefaultGrammar, None, False)
    text_for_node = WalkerConverter().TextForNode
    join = symbolinfo.JoinTokens
    best_ours = best_peer = float('inf')
    count = 0
    for _ in range(max(1, repeat)):
        ours = peer = 0.0
        count = 0
        for logical in logicals:
            try:
                tree = parser.ParseToNode(logical, False)
            except Exception:
                continue
            if tree is None:
                continue
            pairs = ExpressionNodes(tree)
            count += len(pairs)
            start = timing.clock()
            for node, _ in pairs:
                text_for_node(node)
            middle = timing.clock()
            for _, tokens in pairs:
                join(tokens)
            ours += middle - start
            peer += timing.clock() - middle
            del pairs
            parser.DiscardNode(tree)
        best_ours, best_peer = min(best_ours, ours), min(best_peer, peer)
    return best_ours, best_peer, count


def main():
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    limit = int(sys.argv[2]) if len(sys.argv) > 2 else None
    logicals = LoadLogicals(limit)
    sources = [CompletedSource(l) for l in logicals]
    analyzer = treelens.CPGenAnalyzerImpl((2, 7, 0), treelens.kPy2DefaultGrammar, None, False)
    n = len(logicals)
    checking = treelens.CPGenAnalyzerImpl((2, 7, 0), treelens.kPy2DefaultGrammar, None, False,
                                          syntax_checks=True)
    ours, checked, parse_only, peer, peer_walk = timing.Best(
        [AnalyzeAll(analyzer, logicals), AnalyzeAll(checking, logicals), ParseOnly(logicals),
         CPython(sources), CPythonWalk(sources)], repeat)
    print('logical lines: %d (best of %d runs)' % (n, repeat))
    print('treelens AnalyzeSingleLogical (full analysis): %7.3f us/line' % (ours * 1e6 / n))
    print('treelens full analysis with the syntax checks: %7.3f us/line' % (checked * 1e6 / n))
    print('treelens parse only (ParseToNode + DiscardNode): %7.3f us/line' % (parse_only * 1e6 / n))
    print('CPython compile(PyCF_ONLY_AST): %7.3f us/line' % (peer * 1e6 / n))
    print('CPython compile + ast.walk of names: %7.3f us/line' % (peer_walk * 1e6 / n))
    print('ratio parse only / CPython compile: %.3f' % (parse_only / peer))
    print('ratio full analysis / parse only: %.3f' % (ours / parse_only))
    print('ratio with the syntax checks / full analysis: %.3f' % (checked / ours))
    print('ratio full analysis / CPython compile: %.3f' % (ours / peer))
    print('ratio full analysis / CPython compile + walk: %.3f' % (ours / peer_walk))
    render_repeat = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    ours, peer, nodes = TimeRendering(logicals, render_repeat)
    print('expression nodes: %d (best of %d runs)' % (nodes, render_repeat))
    print('treelens TextForNode, all options: %9.1f ns/node' % (ours * 1e9 / nodes))
    print('symbolinfo.JoinTokens of the node tokens: %9.1f ns/node' % (peer * 1e9 / nodes))
    print('ratio TextForNode / JoinTokens: %.3f' % (ours / peer))
    py38_limit = int(sys.argv[4]) if len(sys.argv) > 4 else limit
    logicals = []
    for path in support.CorpusFiles('3.8', limit=py38_limit):
        logicals.extend(GetLogicalsFromText(support.ReadBytes(path)))
    if not logicals:
        print('no Python 3.8 standard library: 3.8 analyzer not timed')
        return
    n = len(logicals)
    versions = ('3.8', '3.6')
    results = dict((v, []) for v in versions)
    new, old = timing.Best([AnalyzeVersion(v, logicals, results[v]) for v in versions], repeat)
    new_rejected, old_rejected = [sum(1 for r in results[v] if r is not None) for v in versions]
    print('3.8 standard library logical lines: %d (best of %d runs)' % (n, repeat))
    print('treelens 3.8 analyzer: %7.3f us/line (%d lines rejected)' % (new * 1e6 / n, new_rejected))
    print('treelens 3.6 analyzer, same lines: %7.3f us/line (%d lines rejected)' % (old * 1e6 / n, old_rejected))
    print('ratio 3.8 / 3.6 analyzer: %.3f' % (new / old))
    TimeNewestVersion(repeat, int(sys.argv[5]) if len(sys.argv) > 5 else py38_limit)


def AnalyzeAuto(texts, order=None, lines=None):
    """A run of AnalyzeText(..., 'auto') over the texts; order replaces the versions
    auto tries; lines, a list, gets the count of logical lines."""
    from pysource import analysis

    def Run():
        saved = analysis.kAutoOrder
        analysis.kAutoOrder = order or saved
        try:
            count = sum(len(analysis.AnalyzeText(t).logicals) for t in texts)
        finally:
            analysis.kAutoOrder = saved
        if lines is not None:
            lines[:] = [count]
    return Run


def TimeNewestVersion(repeat, limit):
    """The 3.13 analyzer against 3.8's on the 3.13 standard library lines both
    accept, and auto on the 3.13 standard library against auto as it was
    before 3.9 (trying 3.8 first) on the 3.8 standard library."""
    from pysource import analysis
    files = support.CorpusFiles('3.13', limit=limit)
    if not files:
        print('no Python 3.13 standard library: 3.13 analyzer not timed')
        return
    logicals = []
    for path in files:
        logicals.extend(GetLogicalsFromText(support.ReadBytes(path)))
    verdicts = {}
    for version in ('3.13', '3.8'):
        results = []
        AnalyzeAll(analysis.GetAnalyzer(version).Impl(), logicals, None, results)()
        verdicts[version] = results
    both = [l for l, a, b in zip(logicals, verdicts['3.13'], verdicts['3.8']) if a is None and b is None]
    n = len(both)
    new, old = timing.Best([AnalyzeVersion('3.13', both), AnalyzeVersion('3.8', both)], repeat)
    print('3.13 standard library logical lines: %d, accepted by both the 3.13 and 3.8 analyzers: %d'
          % (len(logicals), n))
    print('treelens 3.13 analyzer: %7.3f us/line' % (new * 1e6 / n))
    print('treelens 3.8 analyzer, same lines: %7.3f us/line' % (old * 1e6 / n))
    print('ratio 3.13 / 3.8 analyzer: %.3f' % (new / old))
    files38 = support.CorpusFiles('3.8', limit=limit)
    old_order = ('3.8', '3.7', '3.6', '3.5', '2.7')
    texts, texts38 = [[support.ReadBytes(p) for p in f] for f in (files, files38)]
    counts, counts38 = [], []
    AnalyzeAuto(texts)()  # every version's analyzer made once, outside the timings
    auto, auto38 = timing.Best([AnalyzeAuto(texts, None, counts), AnalyzeAuto(texts38, old_order, counts38)],
                               repeat)
    lines, lines38 = counts[0], counts38[0]
    print('auto (3.13 first) on the 3.13 standard library: %7.3f us/line (%d lines)' % (auto * 1e6 / lines, lines))
    print('auto trying 3.8 first on the 3.8 standard library: %7.3f us/line (%d lines)'
          % (auto38 * 1e6 / lines38, lines38))
    print('ratio auto 3.13 / auto 3.8, per line: %.3f' % ((auto / lines) / (auto38 / lines38)))


def AnalyzeSplitOnce(text):
    """auto as it was with one lexing for every version: one split, no look at the f-strings."""
    from pysource import analysis, utils
    logicals = utils.GetLogicalsFromText(text)
    return analysis._AnalyzeAuto(logicals, True, text, None)[2]


def TimeAutoSplits(repeat, limit):
    """auto on the 3.13 standard library as it is (one split that notes whether 3.12's
    f-string lexing would split otherwise, and a second split for 3.12 and 3.13 only
    then) beside auto splitting once, alternated; and how many files and lines needed
    the second split."""
    from pysource import analysis, utils
    files = support.CorpusFiles('3.13', limit=limit)
    if not files:
        print('no Python 3.13 standard library: auto not timed')
        return
    texts = [support.ReadBytes(p) for p in files]
    split_files = split_lines = 0
    for text in texts:
        old, differs = utils.GetLogicalsNoting(text)
        if differs:
            split_files += 1
            before = set((l.fFirstLine, tuple(l.fTokens)) for l in old)
            split_lines += sum(1 for l in utils.GetLogicalsFromText(text, True)
                               if (l.fFirstLine, tuple(l.fTokens)) not in before)
    print('3.13 standard library: %d files, %d split again for 3.12 and 3.13 (%d logical lines differ)'
          % (len(texts), split_files, split_lines))

    def Run(analyze):
        gc.collect()
        start = time.time()
        lines = sum(len(analyze(t)) for t in texts)
        return time.time() - start, lines

    Run(lambda t: analysis.AnalyzeText(t).logicals)  # every analyzer made once, outside the timings
    # Alternated, and each first every other time: the first of a pair ran slower in some runs.
    runs = []
    for i in range(repeat):
        pair = [lambda t: analysis.AnalyzeText(t).logicals, AnalyzeSplitOnce]
        times = [None, None]
        for k in ((0, 1) if i % 2 == 0 else (1, 0)):
            times[k] = Run(pair[k])
        runs.append(times)
    now, lines = min(r[0] for r in runs)
    once, _ = min(r[1] for r in runs)
    print('auto, split noting f-strings:  %7.3f us/line (%d lines)' % (now * 1e6 / lines, lines))
    print('auto, one split for all:       %7.3f us/line' % (once * 1e6 / lines))
    print('ratio: %.3f' % (now / once))


if __name__ == '__main__':
    if sys.argv[1:2] in (['-h'], ['--help']):
        print(__doc__)
    elif sys.argv[1:2] == ['auto-splits']:
        TimeAutoSplits(int(sys.argv[2]) if len(sys.argv) > 2 else 3,
                       int(sys.argv[3]) if len(sys.argv) > 3 else None)
    else:
        main()
