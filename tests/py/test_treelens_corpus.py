"""pysource.treelens over the standard libraries of 2.7 and 3.6 to 3.13 and the
typeshed stubs, judged by CPython of the same version: the lines of a file it
compiles analyze to None and pass the whole-file checks; a rejected line is
one it rejects alone (completed as the analyzer completes it); what a line
records agrees with its ast (astfacts.py). Also: five passes over the 2.7
standard library leave memory flat."""

import gc
import os
import re
import sys
import unicodedata
import unittest

from tests.py import support

from pysource import treelens as tl
from pysource import analysis
from pysource import filechecks
from pysource import symbolinfo as si
from pysource.utils import GetLogicalsFromText
sys.path.insert(0, os.path.join(support.kRoot, 'bench'))
from treelens_bench import CompletedSource


def FileErrors(version, path, text):
    """What only the whole file shows (encoding, indentation, decorators, ...):
    a description per line given an error."""
    logicals = analysis.SplitFor(version, text)
    errors = [None] * len(logicals)
    filechecks.Check(version, logicals, errors, text, path)
    return ['%s:%d: whole file: %s' % (path, l.fFirstLine + 1, e.msg)
            for l, e in zip(logicals, errors) if e is not None]


kTypeParamPrefix = b':t:'
kWord = re.compile(br'[A-Za-z_][A-Za-z_0-9]*')
kQuoted = re.compile(br"'[^']*'")  # an encoded string literal in a rendered name
kFString = re.compile(br"""[rR]?[fF][rR]?['"]""")


def Recorded(logical):
    """What the analyzer recorded on a logical, in the terms of the ast facts."""
    equivs = logical.fTypeEquivs
    return {'tokens': [t for t, _ in logical.fTokens], 'defined': set(logical.fNamesDefined),
            'reads': set(n for n, i in equivs if i == si.kGetPrefix),
            'within': [(n, i) for n, i in equivs if i.startswith(si.kWithinExprPrefix)],
            'equivs': set(equivs), 'args': logical.fArgNames, 'bases': logical.fBaseClassNames}


def NFKC(name):
    return unicodedata.normalize('NFKC', name.decode('utf-8', 'replace')).encode('utf-8')


def Disagreements(rec, facts):
    """Where the recorded info and CPython's ast facts of one line disagree."""
    utf8 = lambda names: [n.encode('utf-8') if not isinstance(n, bytes) else n for n in names]
    tokens, out = rec['tokens'], []
    raw_reads = rec['reads']
    if any(c > 127 for c in bytearray(b''.join(tokens))):  # CPython 3 binds identifiers NFKC-normalized
        rec = dict(rec, defined=set(NFKC(n) for n in rec['defined']), reads=set(NFKC(n) for n in rec['reads']))
    significant = [t for t in tokens if not t.startswith((b'#', b'\\'))]
    out.extend('binds %s' % n for n in utf8(facts['bound']) if n not in rec['defined'])
    out.extend('reads %s' % n for n in utf8(facts['loads']) if n not in rec['reads'])
    # A name read may be rendered with subscripts, calls and literals (`a[i].f`, `','.join`):
    # its words must be on the line.
    line = b' '.join(tokens)
    out.extend('reads absent %s' % n for n in raw_reads if any(w not in line for w in kWord.findall(kQuoted.sub(b'', n))))
    for name, info in rec['within']:
        i = int(info[len(si.kWithinExprPrefix):])
        last = name.split(b'.')[-1]  # inside an f-string: the f-string token that holds it
        if not (0 <= i < len(tokens) and (tokens[i] == last or (kFString.match(tokens[i]) and last in tokens[i]))):
            out.append('within %s at %d' % (name, i))
    bound_within = set(n for n, _ in rec['within'])
    out.extend('no within %s' % n for n in utf8(facts['within']) if n not in bound_within)
    # A type parameter is recorded as (name, ':t:' + its star prefix), not as a name the line binds.
    params = set(n for n, i in rec['equivs'] if i.startswith(kTypeParamPrefix))
    out.extend('type parameter %s' % n for n in utf8(facts.get('typeparams') or []) if n not in params)
    out.extend('global %s' % n for n in utf8(facts['globals']) if (n, si.kGlobalPrefix) not in rec['equivs'])
    out.extend('nonlocal %s' % n for n in utf8(facts['nonlocals'])
               if (n, si.kNonlocalPrefix) not in rec['equivs'])
    if significant[:1] == [b'def'] or significant[:2] == [b'async', b'def']:
        if facts['args'] is not None and utf8(facts['args']) != rec['args']:
            out.append('args %r' % rec['args'])
    if significant[:1] == [b'class'] and facts['bases'] is not None and utf8(facts['bases']) != rec['bases']:
        out.append('bases %r' % rec['bases'])
    return out


kMaxJudgedTokens = 2500


class AstJudge(object):
    """Checks analyzed logicals against the ast facts of their completed sources, in batches:
    facts_of maps completed sources to facts (None where CPython cannot parse them)."""

    def __init__(self, facts_of, wrong, batch=1):
        self.facts_of, self.wrong, self.batch, self.pending = facts_of, wrong, batch, []

    def Add(self, path, logicals):
        # The walker stops at its visit limit (10,000 nodes) and says so: what it recorded of
        # a line that long (a generated table of thousands of tokens) is partial, not judged.
        self.pending.extend(((path, l.fFirstLine + 1, l.fLineText[:120], Recorded(l)), CompletedSource(l))
                            for l in logicals if l.fTokenCount <= kMaxJudgedTokens)
        if len(self.pending) >= self.batch:
            self.Flush()

    def Flush(self):
        pending, self.pending = self.pending, []
        facts = self.facts_of([src for _, src in pending]) if pending else []
        for ((path, line, text, rec), _), fact in zip(pending, facts):
            if fact is not None:
                self.wrong.extend('%s:%d: %r: %s' % (path, line, text, d) for d in Disagreements(rec, fact))


def FactsOf(version):
    """The function giving the ast facts of sources as the X.Y interpreter gives them."""
    script = kFactsMain % (analysis.kGrammars[version][0] >= (3, 8))

    def Facts(sources):
        out = support.OracleJson(version, script, support.Latin1(list(enumerate(sources))))
        return [out[str(i)] for i in range(len(sources))]
    return Facts


kFactsMain = ('import sys; sys.path.insert(0, %r); import astfacts; astfacts.Main(%%s)'
              % os.path.dirname(os.path.abspath(__file__)))


def Describe(path, logical, result):
    return '%s:%d: %r -> %r' % (path, logical.fFirstLine + 1, logical.fLineText[:120], result)


class CorpusTest(unittest.TestCase):
    """Each version's analyzer over that version's standard library, judged by its CPython."""

    def Check(self, version, files, what='standard library'):
        files = support.CorpusOrSkip(self, version, files, what)
        analyzer = analysis.GetAnalyzer(version)
        # 3.7 on, async and await are keywords everywhere: no scope rule to apply.
        triple = analysis.kGrammars[version][0]
        async_scopes = (3, 0) <= triple < (3, 7)
        texts = list(support.CorpusTexts(files))
        compiling = support.CompiledFlags(version, files)
        wrong, judged, suspects, lines, print_function_files = [], [], [], 0, 0
        judge = AstJudge(FactsOf(version), judged, batch=40000)  # one process per 40,000 lines
        for path, text in texts:
            logicals = analysis.SplitFor(version, text)
            impl, analyzed = analyzer.ImplFor(logicals), []
            lines += len(logicals)
            for logical in logicals:
                in_async = async_scopes and support.InAsyncDef(logical)
                result = impl.AnalyzeSingleLogical(logical, in_async)
                if result is None:
                    analyzed.append(logical)
                elif path in compiling:
                    wrong.append(Describe(path, logical, result))
                else:
                    suspects.append((path, logical, result))
            if path in compiling:
                wrong.extend(FileErrors(version, path, text))
            if version == '2.7' and analysis.UsesPrintFunction(logicals):
                print_function_files += 1  # 2.7's ast.parse has no print_function flag here
            else:
                judge.Add(path, analyzed)
            if path in compiling and triple >= (3, 9):
                # auto (newest first) finds no error in a file CPython compiles either.
                result = analysis.AnalyzeText(text)
                wrong.extend('%s: auto (%s): %r' % (path, result.version, e)
                             for e in result.SyntaxErrors()[:1])
        judge.Flush()
        # A line rejected in a file CPython rejects: wrong when CPython compiles it alone.
        flags = support.CompileFlags(version, [CompletedSource(l) for _, l, _ in suspects])
        wrong.extend(Describe(*item) for item, f in zip(suspects, flags) if f is not None)
        support.Report(self, '%s %s: %d files (%d rejected by CPython, %d import print_function), '
                       '%d logical lines, %d disagree, %d disagree with the ast'
                       % (version, what, len(texts), len(texts) - len(compiling),
                          print_function_files, lines, len(wrong), len(judged)),
                       wrong + judged, 40)

    def testStubs38(self):
        self.Check('3.8', support.StubFiles(), 'typeshed stubs')

    def testStubs313(self):
        self.Check('3.13', support.StubFiles(), 'typeshed stubs')


# One test per standard library: testStdlib27, testStdlib36, ...
for _version in ('2.7', '3.6', '3.7', '3.8', '3.9', '3.10', '3.11', '3.12', '3.13'):
    setattr(CorpusTest, 'testStdlib' + _version.replace('.', ''),
            lambda self, version=_version: self.Check(version, None))


class FlatMemoryTest(unittest.TestCase):

    def testFivePasses(self):
        if not os.path.exists('/proc/self/statm'):
            self.skipTest('no /proc')
        analyzer = tl.CPGenAnalyzerImpl((2, 7, 0), tl.kPy2DefaultGrammar, None, False)
        texts = [text for _, text in support.CorpusTexts('2.7')]
        passes = []
        for _ in range(5):
            for text in texts:
                for logical in GetLogicalsFromText(text):
                    logical.fTokens     # the record's token tuple, made and freed
                    analyzer.AnalyzeSingleLogical(logical, False)
            gc.collect()
            passes.append((analyzer._FreeNodeCount(), len(gc.get_objects()), support.ResidentBytes()))
        free, objects, rss = passes[0]
        for i, (f, o, r) in enumerate(passes[1:], 2):
            self.assertEqual(f, free, 'pass %d: free nodes %d, first pass %d' % (i, f, free))
            self.assertLessEqual(o, objects + 50, 'pass %d: %d GC objects, first pass %d' % (i, o, objects))
            if not support.kSanitized:  # the sanitizer's quarantine holds freed memory back
                self.assertLessEqual(r, rss + (2 << 20), 'pass %d: RSS %d, first pass %d' % (i, r, rss))
