"""The f-strings of the 3.6 standard library, judged by CPython 3.6's ast: the
expressions found parse to its FormattedValue trees, at their offsets, and the
names it reads are read on the line; mutated fields it rejects are a
SyntaxError inside the token, those it accepts None."""

import random
import unittest

from tests.py import support

from pysource import treelens as tl
from pysource import symbolinfo

# Reads a JSON list of [key, token, [expression texts]] (bytes as latin-1) on
# stdin; prints {key: [dumps of CPython's FormattedValue expressions, dumps
# of the given texts, names read]}, or {key: null} for a token CPython rejects.
kOracleScript = r'''
import ast, json, sys

def parse(src):
    try:
        return ast.parse(src, mode='eval').body
    except SyntaxError:
        try:
            return ast.parse(b'async def _():\n return ' + src).body[0].body[0].value
        except SyntaxError:
            return None

def dump(node):
    return 'error' if node is None else ast.dump(node)

out = {}
for key, token, texts in json.loads(sys.stdin.read()):
    tree = parse(token.encode('latin-1'))
    if tree is None:
        out[key] = None
        continue
    values = [n.value for n in ast.walk(tree) if isinstance(n, ast.FormattedValue)]
    names = set(n.id for v in values for n in ast.walk(v) if isinstance(n, ast.Name) and isinstance(n.ctx, ast.Load))
    out[key] = [sorted(dump(v) for v in values), sorted(dump(parse(b'(' + t.encode('latin-1') + b')')) for t in texts),
                sorted(names)]
sys.stdout.write(json.dumps(out))
'''

# Appended to a field: each breaks the expression, or (the last two) keeps it valid.
kJunk = [b' b', b' 1', b')', b' (', b' +', b' in', b' = 1', b'; b', b' lambda', b'.', b' if', b', b', b'[0]']


def setUpModule():
    if support.Interpreter('3.6') is None or not support.CorpusFiles('3.6'):
        raise unittest.SkipTest('no Python 3.6 with its standard library')


def Judge(items):
    """CPython 3.6's verdict on (key, token, texts) items."""
    return support.OracleJson('3.6', kOracleScript, support.Latin1(items))


class FStringCorpusTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.sup = tl.CFStringSupport()
        cls.analyzer = support.Analyzer('3.6')
        cls.found = []  # (path, logical, token index, token)
        for path, logical in support.CorpusLogicals('3.6'):
            fstrings = set(t for t, _ in cls.sup._FStringTokenList(logical))
            for i, (token, _) in enumerate(logical.fTokens if fstrings else ()):
                if token in fstrings:
                    cls.found.append((path, logical, i, token))
        # CPython's verdict on each token, with the expressions GetExpressionPartList finds in it.
        cls.parts = [cls.sup.GetExpressionPartList(token) for _, _, _, token in cls.found]
        tokens = [token for _, _, _, token in cls.found]
        cls.verdicts = Judge([(str(k), token, [text for text, _, _ in parts])
                              for k, (token, parts) in enumerate(zip(tokens, cls.parts))])

    def testExpressionsAndNamesAgreeWithCPython(self):
        wrong, missing = [], []
        for key, ((path, logical, i, token), parts) in enumerate(zip(self.found, self.parts)):
            wrong.extend((path, token, text, pos) for text, pos, _ in parts if token[pos:pos + len(text)] != text)
            for text, pos, _ in self.sup.GetExpressionsInLogical(logical):
                if logical.fLineText[pos:pos + len(text)] != text:
                    wrong.append((path, logical.fLineText, text, pos))
            verdict = self.verdicts[str(key)]
            if verdict is not None and verdict[0] != verdict[1]:
                wrong.append((path, token, verdict[0], verdict[1]))
            # Every name CPython reads in the token is read on the line.
            logical.fInspected = False
            if verdict is None or self.analyzer.AnalyzeSingleLogical(logical, support.InAsyncDef(logical)):
                continue
            reads = set(n for n, info in logical.fTypeEquivs if info == symbolinfo.kGetPrefix)
            missing.extend((path, token, name) for name in verdict[2] if name.encode('utf-8') not in reads)
        judged = [v for v in self.verdicts.values() if v is not None]
        self.assertGreater(len(judged), len(self.found) * 3 // 4)
        support.Report(self, '3.6 f-strings: %d tokens, %d parsed by CPython, %d disagree'
                       % (len(self.found), len(judged), len(wrong)), wrong)
        self.assertEqual(missing[:20], [])

    def testMutatedFields(self):
        rnd = random.Random(36)
        mutants = []
        for path, logical, i, token in rnd.sample(self.found, min(250, len(self.found))):
            parts = self.sup.GetExpressionPartList(token)
            if parts:
                text, pos, _ = rnd.choice(parts)
                end = pos + len(text)
                mutants.append(token[:end] + rnd.choice(kJunk) + token[end:])
        verdicts = Judge([(str(k), m, []) for k, m in enumerate(mutants)])
        wrong, rejected = [], 0
        for key, mutant in enumerate(mutants):
            source = b'_ = ' + mutant + b'\n'
            result, logical = support.AnalyzeLine('3.6', source, True)
            if verdicts[str(key)] is not None:
                if result is not None:
                    wrong.append((mutant, 'accepted by CPython', result))
                continue
            rejected += 1
            if not isinstance(result, SyntaxError):
                wrong.append((mutant, 'rejected by CPython', result))
                continue
            lines = source.splitlines(True)
            at = sum(len(l) for l in lines[:result.lineno - 1]) + result.offset - 1
            if not 4 <= at < 4 + len(mutant) or logical.fTypeEquivs or logical.fNamesDefined:
                wrong.append((mutant, 'located at %d' % at, result))
        self.assertGreater(rejected, len(mutants) // 2)
        self.assertEqual(wrong[:20], [])
