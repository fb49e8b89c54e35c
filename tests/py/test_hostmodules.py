"""Tests of the small host modules: logicalinspect, parsetools.logicalline and
loomutils.reflect."""

import logging
from tests.py.support import StringIO
import sys
import unittest

from loomutils import reflect
from parsetools import logicalline
from pysource import _fastaccess, logicalinspect, utils
from tests.py import support


def CheckPositions(test, pairs, text, what):
    """Every token of pairs stands at its (row, col) in text."""
    rows = text.split(b'\n')
    first = pairs[0][1][0]
    for tok, (row, col) in pairs:
        line = b'\n'.join(rows[row - first:])
        test.assertTrue(line[col:].startswith(tok),
                        '%s: %r not at (%d, %d) of %r' % (what, tok, row, col, text))


class TextFromTokensTest(unittest.TestCase):

    def testLayout(self):
        cases = [
            ([], b''),
            ([(b'x', (0, 4)), (b'=', (0, 6)), (b'1', (0, 8))], b'    x = 1'),
            ([(b'f', (3, 0)), (b'(', (3, 1)), (b'a', (3, 2)), (b',', (3, 3)),
              (b'b', (4, 6)), (b')', (4, 7))], b'f(a,\n      b)'),
            ([(b'x', (0, 0)), (b'=', (0, 2)), (b"'''a\nbc'''", (0, 4)),
              (b'+', (1, 6)), (b'y', (1, 8))], b"x = '''a\nbc''' + y"),
            ([(b'x', (0, 0)), (b'\\', (0, 2)), (b'+', (1, 4)), (b'1', (1, 6))],
             b'x \\\n    + 1'),
            ([(b'a', (0, 0)), (b'#c', (0, 3))], b'a  #c'),
            # Overlapping or backward positions keep tokens apart.
            ([(b'ab', (0, 0)), (b'c', (0, 1)), (b'd', (0, 0))], b'ab c d'),
            ([(u'x', (0, 0)), (u'\xe9', (0, 2))], b'x \xc3\xa9'),
            # Plain texts are joined as JoinTokens joins them.
            ([b'f', b'(', b'x', b',', b'1', b')'], b'f(x, 1)'),
        ]
        for pairs, expected in cases:
            self.assertEqual(expected, logicalinspect.TextFromTokens(pairs), pairs)
        for bad in [[(b'x', 0)], [(b'x', (0,), 1)], [1]]:
            self.assertRaises((TypeError, ValueError), logicalinspect.TextFromTokens, bad)

    def testLayOutTokensKeepsItsInputAndRefusesBadItems(self):
        items = [(b'a', 0, 0), None, (b'c', 0, 5)]

        class Index(object):
            def __index__(self):
                del items[:]
                return 0
        items[1] = (b'b', 0, Index())
        self.assertEqual(_fastaccess.LayOutTokens(items, 0), b'a b  c')
        for bad, room, error in [([(b'x', 0)], 0, TypeError),
                                 ([(None, 0, 0)], 0, TypeError),
                                 ([(b'x', 2 ** 70, 0)], 0, OverflowError),
                                 ([(b'x', 0, -2 ** 61)], 0, OverflowError),
                                 ([(b'x', 0, 0)], -1, ValueError),
                                 (5, 0, TypeError)]:
            self.assertRaises(error, _fastaccess.LayOutTokens, bad, room)

    def testStdlibPositions(self):
        lines = 0
        paths = support.CorpusFiles('2.7', limit=20)
        files = support.Run27(kPositionsScript, paths)
        if files is None:
            self.skipTest('Python 2.7 is not installed')
        for path, logicals in zip(paths, files):
            for pairs in logicals:
                lines += 1
                CheckPositions(self, pairs, logicalinspect.TextFromTokens(pairs), path)
        self.assertGreater(lines, 500)

    def testLogicalRecord(self):
        source = (b'class A:\n'
                  b'\tdef f(self, a,\n'
                  b'          b):  # c\n'
                  b'\t\treturn """x\n'
                  b'y""" + \\\n'
                  b'\t\t  a\n')
        logicals = utils.GetLogicalsFromText(source)
        texts = [logicalinspect.TextFromTokens(l) for l in logicals]
        self.assertEqual([b'class A:', b' def f(self, a,\n          b):  # c',
                          b'  return """x\ny""" + \\\n    a'], texts)
        for logical, text in zip(logicals, texts):
            CheckPositions(self, logical.fTokens, text, text)
        self.assertIs(_fastaccess.LogicalLineType, logicalline.LogicalLineType)    # re-exported


# Runs under 2.7 (support.Run27): the (text, (row, col)) pairs of each logical
# line of each path, as 2.7's tokenize gives them.
kPositionsScript = r'''
import io, tokenize
def Positioned(path):
    skip = (tokenize.NL, tokenize.NEWLINE, tokenize.INDENT, tokenize.DEDENT,
            tokenize.ENDMARKER)
    logicals, cur = [], []
    with open(path, 'rb') as f:
        readline = io.BytesIO(f.read()).readline
    try:
        for typ, text, (row, col), _, _ in tokenize.generate_tokens(readline):
            if typ == tokenize.NEWLINE:
                if cur:
                    logicals.append(cur)
                cur = []
            elif typ not in skip:
                cur.append((text, (row, col)))
    except tokenize.TokenError:
        pass
    return logicals
def Main(paths):
    return [Positioned(path) for path in paths]
'''


class ReportCurrentExceptionTest(unittest.TestCase):

    def setUp(self):
        self.logger = logging.getLogger('pysource')
        self.saved = (self.logger.handlers[:], self.logger.propagate, sys.stderr)
        self.handler = support.LogRecords()
        self.logger.handlers = [self.handler]

    def tearDown(self):
        self.logger.handlers, self.logger.propagate, sys.stderr = self.saved

    def _Raise(self):
        try:
            raise ValueError('the message')
        except ValueError:
            reflect.ReportCurrentException(suppress_gui=True)

    def testToTheLoggerElseToStderr(self):
        self._Raise()
        [record] = self.handler.records
        self.assertEqual(logging.ERROR, record.levelno)
        self.assertIs(ValueError, record.exc_info[0])
        self.assertIn('the message', logging.Formatter().format(record))
        # No exception being handled reports nothing; an explicit exc_info is reported.
        getattr(sys, "exc_clear", lambda: None)()
        reflect.ReportCurrentException()
        self.assertEqual(1, len(self.handler.records))
        try:
            raise KeyError('k')
        except KeyError:
            info = sys.exc_info()
        getattr(sys, "exc_clear", lambda: None)()
        reflect.ReportCurrentException(exc_info=info)
        self.assertIs(KeyError, self.handler.records[1].exc_info[0])
        self.logger.handlers, self.logger.propagate = [], False
        sys.stderr = StringIO.StringIO()
        self._Raise()
        self.assertIn('Traceback', sys.stderr.getvalue())
        self.assertIn('ValueError: the message', sys.stderr.getvalue())

    def testNeverRaises(self):
        class BrokenStream(object):
            def write(self, text):
                raise IOError('broken')
        self.logger.handlers, self.logger.propagate = [], False
        sys.stderr = BrokenStream()
        self._Raise()
        reflect.ReportCurrentException(exc_info=(None, None, None))
        reflect.ReportCurrentException(exc_info=42)
