"""Syntax errors only the whole file shows (pysource.filechecks): CPython's compile() of
each small file judges; the encoding errors it places on line 0 are written out here."""

import random
import unittest

from tests.py import mutants
from tests.py import support

from pysource import analysis


kJudged = [
    # decorators with no def or class after them
    b'@dec\n', b'@dec\nx = 1\n', b'@dec\n\n# c\nx = 1\n', b'@a\n@b\ndef f(): pass\n',
    b'@a\nclass C: pass\n', b'@dec\n# c\n', b'x = 1\n@dec\n', b'class C:\n    @d\n    x = 1\n',
    b'@d\n    def f(): pass\n',
    # future imports after other statements
    b'import os\nfrom __future__ import division\n', b'"doc"\nfrom __future__ import division\n',
    b'"doc"\n"doc2"\nfrom __future__ import division\n', b"b'doc'\nfrom __future__ import division\n",
    b'from __future__ import division\nfrom __future__ import print_function\n',
    b'# c\n\n"""doc"""\nfrom __future__ import division\n',
    b'if x:\n    pass\nfrom __future__ import division\n',
    # break and continue with their loop on other lines, or none
    b'if x:\n    break\n', b'if x:\n    continue\n', b'for x in y:\n    def f():\n        break\n',
    b'for x in y:\n    if x:\n        break\n', b'for x in y:\n    pass\nelse:\n    break\n',
    b'for x in y:\n    try:\n        pass\n    finally:\n        continue\n',
    b'try:\n    pass\nfinally:\n    for x in y:\n        continue\n', b'if x:\n    pass; break\n',
    b'if x:\n    if y: break\n', b'while 1:\n    for x in y:\n        pass\n    else:\n        break\n',
    b'for x in y:\n    class A:\n        break\n', b'for x in y:\n    with a:\n        if b:\n            continue\n',
    b'while x:\n    try:\n        pass\n    except E:\n        continue\n',
    # indentation
    b'x = 1\n    y = 2\n', b'if x:\ny = 2\n', b'if x:\n', b'if x:\n# c\n', b'x = 1\nif x:\n',
    b'if x:\n        a\n    b\n', b'if x:\n\ta\n        b\n', b'if x:\n        a\n\tb\n',
    b'if x:\n    \ta\n\tb\n', b'x = (1,\n  2)\n    \n', b'if x:\n# c\ny = 1\n',
    b'class A:\n    x = 1\n      y = 2\n', b'if x:\n\x0c    y = 1\n', b'def f():\n    if x:\n',
    b'if x:\n\tif y:\n\t\tpass\n\telse:\n\t    pass\n',
    # identifiers (the file is UTF-8: a cookie for Python 2)
    b'# coding: utf-8\nx\xe2\x82\xac = 1\n', b'# coding: utf-8\ny = 1 + \xe2\x82\xac\n',
    b'# coding: utf-8\nab\xe2\x82\xacc = 1\n', b'# coding: utf-8\nx = (1,\n  ab\xe2\x82\xac)\n',
    b'# coding: utf-8\n\xd9\xa1x = 1\n', b'# coding: utf-8\n\xc3\xa9t\xc3\xa9 = 1\n',
    b'# coding: utf-8\nx = "\xe2\x82\xac"  # \xe2\x82\xac\n',
]

# 3.10 and 3.11: what only the whole match statement or try statement shows.
kJudgedNew = [
    b'match x:\n    case a: pass\n    case 1: pass\n', b'match x:\n    case _:\n        pass\n    case 1: pass\n',
    b'match x:\n    case a if a: pass\n    case 1: pass\n', b'match x:\n    case 1: pass\n    case a: pass\n',
    b'match x:\n    case a:\n        match y:\n            case 1: pass\nz = 1\n',
    b'try:\n    pass\nexcept* E:\n    pass\nexcept F:\n    pass\n',
    b'try:\n    pass\nexcept E:\n    pass\nexcept* F:\n    pass\n',
    b'try:\n    try: pass\n    except E: pass\nexcept* F:\n    pass\n',
]

# Errors CPython gives for the whole file (line 0), or only when it runs a
# file: (source, version or None for all, message, line).
kWritten = [
    (b'# coding: foobar\nx = 1\n', None, 'unknown encoding: foobar', 1),
    (b'#!/usr/bin/python\n# vim: set fileencoding=foobar :\nx = 1\n', None, 'unknown encoding: foobar', 2),
    (b'x = 1\n# coding: foobar\n', None, None, None),
    (b'\xef\xbb\xbf# coding: latin-1\nx = 1\n', None, 'encoding problem: iso-8859-1 with BOM', 1),
    (b'\xef\xbb\xbf# coding: UTF8\nx = 1\n', None, 'encoding problem: UTF8 with BOM', 1),
    (b'\xef\xbb\xbf# coding: utf-8\nx = 1\n', None, None, None),
    (b'# -*- coding: Latin-1 -*-\ny = "\xe9"\n', None, None, None),
    (b'# coding: ascii\nx = 1\ny = "\xc3\xa9"\n', None,
     "'ascii' codec can't decode byte 0xc3 in position 27: ordinal not in range(128)", 3),
    (b'x = 1\ny = "\xe9"\n', '3.6', "Non-UTF-8 code starting with '\\xe9' in file t.py on line 2, "
     "but no encoding declared; see http://python.org/dev/peps/pep-0263/ for details", 2),
    (b'x = 1\n# \xe9\n', '3.8', "Non-UTF-8 code starting with '\\xe9' in file t.py on line 2, "
     "but no encoding declared; see http://python.org/dev/peps/pep-0263/ for details", 2),
    (b'x = "\xc3\xa9"\n', '3.8', None, None),
    (b'x = "\xc3\xa9"\n', '2.7', "Non-ASCII character '\\xc3' in file t.py on line 1, "
     "but no encoding declared; see http://python.org/dev/peps/pep-0263/ for details", 1),
]


def FirstError(version, source, checks=True):
    """[message, line, offset] of the first error of a file, and its class name."""
    result = analysis.AnalyzeText(source, version, path='t.py', checks=checks)
    for logical, error in zip(result.logicals, result.errors):
        if error is not None:
            return [error.msg, error.lineno, error.offset], type(error).__name__
    return None, None


class FileChecksTest(unittest.TestCase):

    def testAgainstCPythonAndEncodings(self):
        # 2.7 to 3.8 judge kJudged; 3.10 on, what only the whole match or try statement shows.
        wrong = []
        for version in ('2.7', '3.6', '3.7', '3.8', '3.10', '3.11', '3.12', '3.13'):
            sources = kJudged if version in ('2.7', '3.6', '3.7', '3.8') else [
                s for s in kJudgedNew if b'except*' not in s or version != '3.10']
            theirs = mutants.Verdicts(version, sources) or []
            wrong += [(version, source, want, got) for source, want in zip(sources, theirs)
                      for got in [FirstError(version, source)[0]] if got != want]
        for source, only, message, line in kWritten:
            for version in ([only] if only else analysis.kVersions):
                got = FirstError(version, source)[0]
                if (got and got[:2]) != (message and [message, line]):
                    wrong.append((version, source, got))
        self.assertEqual(wrong, [])

    def testErrorClassesAndTheChecksOption(self):
        self.assertEqual(FirstError('3.8', b'if x:\n\ta\n        b\n')[1], 'TabError')
        self.assertEqual(FirstError('3.8', b'x = 1\n    y = 2\n')[1], 'IndentationError')
        result = analysis.AnalyzeText(b'x = 1\n    y = z\n', '3.8')
        self.assertEqual([l['defines'] for l in result.Lines()], [[b'x'], []])
        self.assertEqual(result.status, analysis.kSyntaxError)
        # Lexer and parser errors stay without the checks; the compiler's go.
        late = b'import os\nfrom __future__ import division\nif x:\n    break\n'
        self.assertEqual(len(analysis.AnalyzeText(late, '3.8').SyntaxErrors()), 2)
        self.assertEqual(analysis.AnalyzeText(late, '3.8', checks=False).SyntaxErrors(), [])
        self.assertEqual(FirstError('3.8', b'@d\nx = 1\n', checks=False)[0][0], 'invalid syntax')


def RunsDigest(kept):
    return [(entry, after, [(offset, type(e).__name__, e.msg, e.lineno, e.offset, getattr(e, 'column', None))
                            for offset, e in adds]) for entry, after, adds in kept.runs]


class IncrementalTest(unittest.TestCase):
    """The checks kept for an editor's document (filechecks.Incremental): read
    in one sweep over the file, then run by run, they give the same runs and
    the errors Check gives."""

    def testSweepRunsAndMemoAgree(self):
        # Check with no memo, then with one memo through every source and version (a short
        # source's records are shared by all versions); Incremental's sweep and runs.
        from pysource import filechecks
        wrong, memo = [], {}
        # Errors with more runs after them.
        runs = [b'a = 1\nb = 2\nif x:\npass\ny = 1\nfor a in b:\n    pass\n    break\nbreak\n',
                b'class C:\n    def f(self):\n        pass\n      def g(self): pass\n    x = 1\n\tz = 2\n',
                b'try:\n    pass\nexcept E:\n    pass\nexcept* F:\n    pass\nx = 1\n',
                b'"""d"""\nfrom __future__ import division\nx = 1\nfrom __future__ import generators\n',
                b'"""doc"""\nfrom __future__ import division; import os\nfrom __future__ import print_function\n',
                b'from __future__ import division\n"""doc"""\nfrom __future__ import print_function\n',
                b'match x:\n    case a: pass\n    case 1: pass\ny = 1\n', b'@d\nx = 1\n@e\n']
        short = kJudged + kJudgedNew + runs + [w[0] for w in kWritten]
        split = [(s, analysis.utils.GetLogicalsFromText(s)) for s in short]
        sources = [(v, s, logicals) for s, logicals in split for v in analysis.kVersions]
        for version in ('2.7', '3.8', '3.13'):
            files = support.CorpusFiles(version, limit=12 if support.kQuick else 40, seed=31)
            sources += [(version, text, analysis.SplitFor(version, text))
                        for text in map(support.ReadBytes, files)]
        for version, text, logicals in sources:
            if not logicals:
                continue
            base = analysis.GetAnalyzer(version).Analyze(logicals)
            whole, memoized, swept, each = list(base), list(base), list(base), list(base)
            given = sorted(filechecks.Check(version, logicals, whole, text, 't.py', clear=False))
            kept = filechecks.Incremental()
            kept.Check(version, logicals, swept, text, 't.py', True, memo)
            runs = RunsDigest(kept)
            # Every record analysed again: every run read again on its own.
            kept.Edited(text, text, 0, 0, 0, 0, 0, 0, range(len(logicals)))
            kept.Check(version, logicals, each, text, 't.py', True, memo)
            again = sorted(filechecks.Check(version, logicals, memoized, text, 't.py', clear=False,
                                            memo=memo))
            located = [[e and (type(e).__name__, e.msg, e.lineno, e.offset) for e in errors]
                       for errors in (whole, memoized, swept, each)]
            if (located[1:] != located[:1] * 3 or again != given or RunsDigest(kept) != runs
                    or kept.read != len(logicals)):
                wrong.append((version, text[:60]))
        self.assertEqual(wrong, [])
        # Records gone leave the memo once it holds twice as many as there are.
        live = analysis.utils.GetLogicalsFromText(b'x = 1\n')
        filechecks.Check('3.8', live, [None], b'x = 1\n', memo=memo)
        filechecks.PruneMemo(memo, live)
        self.assertEqual(sorted(memo), [id(live[0])])

    def testBadByteFollowsEdits(self):
        # The first byte that does not decode, followed through an edit from the
        # bytes around it, as reading the whole new text finds it.
        from pysource import filechecks
        # Whole characters, bytes no character starts with, cut sequences, an encoded surrogate.
        good = (b'a', b'\n', b'\xc3\xa9', b'\xe2\x82\xac', b'\xf0\x9f\x90\x8d')
        bad = (b'\xe9', b'\x80', b'\xe2\x82', b'\xf0\x9f', b'\xed\xa0\x80')
        rnd = random.Random(3)
        wrong = []

        def Pieces(most):
            return b''.join(rnd.choice(bad if rnd.random() < 0.15 else good)
                            for _ in range(rnd.randint(0, most)))
        for _ in range(4000):
            old = Pieces(14)
            start = rnd.randint(0, len(old))
            end = rnd.randint(start, min(len(old), start + 6))
            inserted = Pieces(2)
            new = old[:start] + inserted + old[end:]
            for py3 in (False, True):
                moved = filechecks._MovedBadByte(old, new, start, end, len(inserted),
                                                 filechecks._FirstBadByte(old, py3), py3)
                if moved != filechecks._FirstBadByte(new, py3):
                    wrong.append((py3, old, start, end, inserted))
        self.assertEqual(wrong[:5], [])
