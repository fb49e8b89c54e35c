"""pysource.analysis: versions, auto, the async rule, texts, files, folders and the plain-data view."""

import os
import unittest

from tests.py import support

from pysource import analysis, symbolinfo, utils


def Errors(text, version, checks=True):
    return [(line, col) for line, col, _ in analysis.AnalyzeText(text, version, checks=checks).SyntaxErrors()]


def Since(version):
    """The Python 3 versions from `version` on, as a space-separated string."""
    key = lambda v: tuple(int(p) for p in v.split('.'))
    return ' '.join(v for v in analysis.kVersions if v != '2.7' and key(v) >= key(version))


class VersionTest(unittest.TestCase):

    def testEachVersionAcceptsItsOwnSyntax(self):
        # source, versions that accept it
        py3 = Since('3.5')
        cases = [(b'print x\n', '2.7'),
                 (b'exec "x" in d\n', '2.7'),
                 (b'x = 0777 + 10L + 0xFFL\n', '2.7'),
                 (b"x = ur'a' if a <> b else 1\n", '2.7'),
                 (b"x = '\\u00e9'; y = b'\\u'; z = r'\\N'\n", '2.7 ' + py3),
                 (b"x = '\\u'\n", '2.7'),
                 (b"x = '\\N{DASH}'\n", '2.7 ' + py3),
                 (b'x = 1_000\n', Since('3.6')),
                 (b"x = f'{y}'\n", Since('3.6')),
                 (b'x: int = 1\n', Since('3.6')),
                 (b"x = rb'a'\n", py3),
                 (b'print(x, file=f)\n', py3),
                 (b'from __future__ import print_function\nprint(x, file=f)\n', '2.7 ' + py3),
                 (b'x = 0; y = 00; z = 0.5 + 07.5 + 0e1 + 0777j\n', '2.7 ' + py3),
                 # async and await: names up to 3.6, keywords everywhere from 3.7.
                 (b'async = await = 1\n', '2.7 3.5 3.6'),
                 (b'def f():\n    return (await x async for x in y)\n', Since('3.7')),
                 # 3.8: assignment expressions, positional-only parameters, starred returns.
                 (b'if (n := len(a)) > 1: f(x := 2)\n', Since('3.8')),
                 (b'def f(a, /, b): return *a, b\n', Since('3.8')),
                 (b'def f(a, /): pass\n', Since('3.8')),
                 (b"x = f'{y=}'\n", Since('3.8')),
                 # 3.9: any decorator, parenthesized with items, starred for, set displays.
                 (b'@buttons[0].clicked.connect\ndef f(): pass\n', Since('3.9')),
                 (b'with (open(a) as f, open(b) as g,): pass\n', Since('3.9')),
                 (b'with (a, b) as c: pass\n', '2.7 ' + py3),
                 (b'for x in *a, *b: pass\n', Since('3.9')),
                 (b'x = {y := 1, 2}\n', Since('3.9')),
                 # 3.10: match statements, assignment expressions in subscripts; the soft
                 # keywords stay names elsewhere.
                 (b'match p:\n    case Point(x=0, y=y) | [_, *y] if y: pass\n    case _: pass\n', Since('3.10')),
                 (b'match(x)\nmatch = case = _ = 1\ncase.x, match[1:2]\n', '2.7 ' + py3),
                 (b'x[y := 1]\n', Since('3.10')),
                 # 3.11: except*, starred subscripts and annotations.
                 (b'try:\n    pass\nexcept* E as e:\n    pass\n', Since('3.11')),
                 (b'def f(*args: *Ts): return x[*a, b]\n', Since('3.11')),
                 # 3.12: type parameters and the type statement; 3.13: their defaults.
                 (b'class C[T: int, *Ts, **P](B): pass\ntype X[T] = list[T]\n', Since('3.12')),
                 (b'type = 1\ntype(x)\n', '2.7 ' + py3),
                 (b'def f[T = int](x: T): pass\n', Since('3.13')),
                 # 3.12: a field may hold the string's own quote, comments and line breaks.
                 (b"x = f'{', '.join(a)}' + f\"{d[\"k\"]:{w}}\"\n", Since('3.12')),
                 (b"x = f'{a # it's\n + b}'\n", Since('3.12'))]
        for text, accepting in cases:
            for version in analysis.kVersions:
                errors = Errors(text, version)
                self.assertEqual(errors == [], version in accepting.split(), (text, version, errors))

    def testTokenErrorsPointAtTheToken(self):
        result = analysis.AnalyzeText(b'x = 1\ny = (1 +\n     0777)\n', '3.6')
        self.assertEqual(result.SyntaxErrors(), [(3, 6, 'invalid token')])
        self.assertEqual(result.logicals[1].GetDerivedInfo(), None)

    def testAsyncRuleIsCPython36s(self):
        text = (b'async def f():\n'
                b'    await g()\n'
                b'    def h():\n'
                b'        await k()\n'
                b'    class C:\n'
                b'        @d\n'
                b'        def m(self): return await x\n'
                b'async  \\\n'
                b'  def e(): pass\n'
                b'await = 1\n')
        logicals = utils.GetLogicalsFromText(text)
        self.assertEqual([utils.InAsyncDef(l) for l in logicals],
                         [False, True, True, True, True, True, True, False, False])
        self.assertEqual(Errors(text, '3.6', checks=False), [])
        self.assertEqual(Errors(text, '3.5', checks=False), [])
        # The grammar takes await in the plain defs; CPython then rejects it there.
        self.assertEqual(Errors(text, '3.6'), [(4, 9), (7, 29)])

    def testAutoPicksTheNewestVersionWithoutErrors(self):
        # source, version picked, errors kept
        cases = [(b'def f():\n    x = 0777\n', '2.7', []),
                 (b'print(x, end="")\nx = 1_0\n', '3.13', []),
                 (b'async = 1\nx = f"{async}"\n', '3.6', []),
                 (b'match x:\n    case 1: pass\nasync = 1\n', '3.13', [(3, 7)]),
                 (b'print x\ny = f"{x}"\n', '3.13', [(1, 7)]),
                 (b'if x\n', '3.13', [(1, 5)]),
                 (b'if x:\n\ta = 1\n        b = 2\n', '2.7', []),    # tabs Python 3 rejects
                 # No version parses it: the fewest lines in error, the newest on a tie.
                 (b'x = 1\ny = "\xe9"\n', '3.13', [(2, 1)]),     # Latin-1 without a cookie
                 (b'async = 1\nx = f"{async}"\ny = 1L\n', '3.6', [(3, 5)]),
                 # Split apart for 3.12 and 3.13 only: the records are those of the version picked.
                 (b"x = f'{', '.join(a)}'\nmatch a:\n    case 1: pass\n", '3.13', []),
                 (b"x = f'{', '.join(a)}'\nprint a\n", '3.13', [(2, 7)]),
                 (b"x = f'{', '.join(a)}'\nprint a\nprint b\n", '2.7', [(1, 5)])]
        for text, version, errors in cases:
            result = analysis.AnalyzeText(text)
            self.assertEqual([l.fTokens for l in result.logicals],
                             [l.fTokens for l in analysis.SplitFor(version, text)], text)
            self.assertEqual((result.version, Errors(text, result.version)), (version, errors), text)
            self.assertEqual(result.status, analysis.kSyntaxError if errors else analysis.kOk)
            self.assertEqual(result.SyntaxErrors() != [], errors != [])

    def testOnlyOneVersionCompiles(self):
        # auto picks the version that compiles a file when only one of 2.7 and 3.6 does.
        for lib, other in (('2.7', '3.6'), ('3.6', '2.7')):
            files = support.CorpusFiles(lib)
            if not files:
                continue
            compiled = [support.CompiledFlags(version, files) for version in (lib, other)]
            if None in compiled:
                self.skipTest('no Python %s and %s' % (lib, other))
            only = set(compiled[0]) - set(compiled[1])
            # A 3.6 file may be read as a newer Python 3 one.
            wrong = [(p, r.version) for p in sorted(only)
                     for r in [analysis.AnalyzeFile(p)] if (r.version == '2.7') != (lib == '2.7')]
            self.assertGreater(len(only), 10 if support.kSampled else len(files) // 10, lib)
            self.assertEqual(wrong, [], lib)


class ViewTest(unittest.TestCase):

    def testViewOfOneRecord(self):
        result = analysis.AnalyzeText(b'import os\n\nclass C(B):\n    def f(self, a=1):\n'
                                      b'        x = y\n        if x\n', '3.6')
        views = result.Lines()
        self.assertEqual([(v['line'], v['kind']) for v in views],
                         [(1, 'stmt'), (2, 'blank'), (3, 'class'), (4, 'def'), (5, 'stmt'),
                          (6, 'stmt')])
        self.assertEqual(b''.join(v['text'] for v in views), b''.join(l.fLineText
                                                                     for l in result.logicals))
        self.assertEqual(views[2]['bases'], [b'B'])
        self.assertEqual((views[3]['args'], views[3]['arg_equivs']),
                         ([b'self', b'a'], [(b'a', symbolinfo.BuildLiteralInfo(b'int', b'1'))]))
        self.assertEqual((views[4]['defines'], views[4]['reads'], views[4]['equivs']),
                         ([b'x'], [b'y'], [(b'x', b'y')]))
        self.assertEqual(views[5]['error'], {'message': 'invalid syntax', 'line': 6, 'column': 13,
                                             'byte_column': 13})

    def testErrorsLocatedInTheFileAsCPythonLocatesThem(self):
        # text, version, (lineno, offset, text) of CPython's error, view's (column, byte column)
        cases = [(b'x = 1\ns = "\xc3\xa9\xc3\xa9" +  = 2\n', '3.8',
                  (2, 13, b's = "\xc3\xa9\xc3\xa9" +  = 2\n'), (13, 15)),
                 # Python 2 reads a file without a coding cookie as ASCII.
                 (b'# coding: utf-8\ns = "\xc3\xa9\xc3\xa9" +  = 2\n', '2.7',
                  (2, 15, b's = "\xc3\xa9\xc3\xa9" +  = 2\n'), (13, 15)),
                 # The checks after parsing keep CPython's offset (3.6: 0-based bytes).
                 (b'y = (1,\n     2); f() = 1\n', '3.6', (2, 9, b'     2); f() = 1\n'), (10, 10))]
        for text, version, located, columns in cases:
            for path in ('pkg/m.py', None):
                result = analysis.AnalyzeText(text, version, path)
                error = [e for e in result.errors if e is not None][0]
                self.assertEqual((error.filename, error.lineno, error.offset, error.text),
                                 (path or '<string>',) + located, (text, version))
            view = [v['error'] for v in result.Lines() if v['error']][0]
            self.assertEqual((view['line'], view['column'], view['byte_column']),
                             (located[0],) + columns)

    def testUnicodeTextIsReadAsUtf8(self):
        # (A text with a NUL byte: the command line's unreadable-file tests.)
        self.assertEqual(analysis.AnalyzeText(u'x = "\xe9"\n').logicals[0].fLineText,
                         b'x = "\xc3\xa9"\n')


class FolderTest(support.FolderTestCase):

    def testFolderInOrderWithProblemsReported(self):
        for rel in ('b.py', 'a/z.pyi', 'a/y.py', 'a/notes.txt', '.hidden/h.py', 'a/.x.py'):
            self.Write(rel, b'print x\n' if rel == 'b.py' else b'x = 1\n')
        os.symlink(self.tmp, os.path.join(self.tmp, 'a', 'loop'))
        os.symlink(os.path.join(self.tmp, 'missing'), os.path.join(self.tmp, 'a', 'gone.py'))
        got = [(os.path.relpath(r.path, self.tmp), r.version, r.status)
               for r in analysis.AnalyzeFolder(self.tmp)]
        self.assertEqual(got, [('a/gone.py', None, analysis.kUnreadable),
                               ('a/loop', None, analysis.kSkipped),
                               ('a/y.py', '3.13', analysis.kOk),
                               ('a/z.pyi', '3.13', analysis.kOk),
                               ('b.py', '2.7', analysis.kOk)])
        self.assertEqual(analysis.WorstStatus(s for _, _, s in got), analysis.kUnreadable)
