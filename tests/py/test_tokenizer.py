"""The host tokenizer and splitter: token types, positions, kinds, parents, hostile input."""

import os
import random
import unittest

from tests.py import support
from tests.py.support import Message
from pysource import _fastaccess as fa
from pysource.utils import GetLogicalsFromText, GetLogicalsNoting


def Parents(logicals):
    """Index of each logical's parent scope, -1 for none."""
    index = dict((id(L), n) for n, L in enumerate(logicals))
    return [index.get(id(L.fParentScope), -1) for L in logicals]


def CheckInvariants(test, text, logicals, label):
    """Concatenation gives back the text; every token is non-empty and at its (row, col)."""
    body = text[3:] if text.startswith(b'\xef\xbb\xbf') else text
    test.assertEqual(b''.join(L.fLineText for L in logicals), body, label)
    index, misplaced = {}, []
    for n, L in enumerate(logicals):
        index[id(L)] = n
        line_text = L.fLineText
        starts = [0]
        for line in line_text.splitlines(True):
            starts.append(starts[-1] + len(line))
        # One assertion for all the tokens, not one each: the corpora hold millions.
        misplaced.extend((tok, (row, col)) for tok, (row, col) in L.fTokens if not tok or
                         line_text[starts[row] + col:starts[row] + col + len(tok)] != tok)
        parent = L.fParentScope
        if parent is not None:
            test.assertLess(index.get(id(parent), n), n, label)
            test.assertIn(parent.fKind, (1, 2), label)
    test.assertEqual(misplaced[:5], [], '%s: tokens not at their (row, col): %r' % (label, misplaced[:5]))


class TokenizeTest(unittest.TestCase):

    def testTokenTypesAndTexts(self):
        # tokenize_test holds the forms; these check the binding: the grammar's numbers,
        # the lengths, the byte-order mark, the line ends left out.
        for text, code in support.kOpText2Number.items():
            self.assertEqual(fa.GetTokenType(support.b(text)), code, text)
        self.assertEqual(fa.GetTokenType(b''), 0)
        for bad in (None, 1, u'x'):
            self.assertEqual(Message(self, TypeError, fa.GetTokenType, bad),
                             'Expected bytes, got %s' % type(bad).__name__)
        cases = [
            (b'x = 1 \\\n  + f"{y}"  # c\n', [b'x', b'=', b'1', b'\\', b'+', b'f"{y}"', b'# c']),
            (b'\xef\xbb\xbfimport os\r\n', [b'import', b'os']), (b'', []), (b'\n\n', []),
        ]
        for text, want in cases:
            self.assertEqual(fa.Tokenize(text), want, 'Tokenize(%r)' % text)

    def testBytesTokenizer(self):
        toks = list(fa.CBytesTokenizer(b'if x:\n    y = "a\\\nb" # c\n\\\n'))
        self.assertEqual(toks, [
            (1, b'if', (0, 0)), (1, b'x', (0, 3)), (11, b':', (0, 4)),
            (1, b'y', (1, 4)), (22, b'=', (1, 6)), (3, b'"a\\\nb"', (1, 8)),
            (202, b'# c', (2, 3)), (203, b'\\', (3, 0))])
        self.assertEqual(list(fa.CBytesTokenizer(b'')), [])

    def testFindStringEnd(self):
        # The ends are tokenize_test's; these check that the binding steps over a prefix.
        for text, pos, want in [(b"x = rb'a\\'b' + 1", 4, 12), (b"f'{a}' 'b'", 0, 6)]:
            self.assertEqual(fa._FindStringEndNonNested(text, pos), want, repr(text))
        for text, pos in ((b'x = 1', 0), (b"ub'x'", 0), (b"'x'", 3), (b"'x'", -1)):
            self.assertEqual(Message(self, ValueError, fa._FindStringEndNonNested, text, pos),
                             'no string literal starts at position %d' % pos)


class SplitTest(unittest.TestCase):

    def testEmptyAndUnicode(self):
        for empty in (b'', u'', b'\xef\xbb\xbf'):
            self.assertEqual(GetLogicalsFromText(empty), [], repr(empty))
        logicals = GetLogicalsFromText(u'\xe9t\xe9 = 1\n')
        self.assertEqual(logicals[0].fTokens[:2], ((b'\xc3\xa9t\xc3\xa9', (0, 0)), (b'=', (0, 6))))
        self.assertRaises(TypeError, GetLogicalsFromText, None)

    def testKindsAndFields(self):
        text = (b'import os\n'
                b'\n'
                b'  # note\n'
                b'@dec\n'
                b'class A(B,\n'
                b'        C):\n'
                b'    def f(self, x=(1,\n'
                b'            2)):\n'
                b'        return x  # tail\n'
                b"    def h(self): return '''x\n"
                b"y'''\n"
                b'    async def g(): pass\n'
                b'    try:\n'
                b'        x = 1 + \\\n'
                b'            2\n'
                b'    except: pass\n')
        logicals = GetLogicalsFromText(text)
        CheckInvariants(self, text, logicals, 'sample')
        got = [(L.fKind, L.fFirstLine, L.fIndent, L.fTokenCount) for L in logicals]
        self.assertEqual(got, [(0, 0, 0, 2), (22, 1, 0, 0), (21, 2, 2, 1), (0, 3, 0, 2),
                               (1, 4, 0, 8), (2, 6, 4, 14), (0, 8, 8, 3), (2, 9, 4, 8),
                               (2, 11, 4, 7), (11, 12, 4, 2), (0, 13, 8, 6), (0, 15, 4, 3)])
        names = [L.fParentScope and L.fParentScope.GetTokenString(1) for L in logicals]
        self.assertEqual(names, [None] * 5 + [b'A', b'f'] + [b'A'] * 5)
        self.assertEqual(logicals[5].fTokens[10], (b'2', (1, 12)))
        L = logicals[6]
        self.assertEqual([(t, fa.GetLogicalTokenType(L, i)) for i, (t, _) in enumerate(L.fTokens)],
                         [(b'return', 1), (b'x', 1), (b'# tail', 202)])

    def testLineEnds(self):
        text = b'a = 1\r\nb = (2,\r3)\rc\n\t\f \n  # x\r\nd'
        logicals = GetLogicalsFromText(text)
        CheckInvariants(self, text, logicals, 'line ends')
        self.assertEqual([(L.fLineText, L.fKind, L.fFirstLine) for L in logicals],
                         [(b'a = 1\r\n', 0, 0), (b'b = (2,\r3)\r', 0, 1), (b'c\n', 0, 3),
                          (b'\t\f \n', 22, 4), (b'  # x\r\n', 21, 5), (b'd', 0, 6)])
        self.assertEqual(logicals[4].fIndent, 2)
        # Near miss: a backslash not at the line end does not continue.
        self.assertEqual(len(GetLogicalsFromText(b'x = 1 \\ \ny\n')), 2)

    def testCommentAndBlankParents(self):
        text = (b'class A:\n'
                b'    def f(self):\n'
                b'        x = 1\n'
                b'# dedented, still in f\n'
                b'\n'
                b'        y = 2\n'
                b'        # end of f\n'
                b'\n'
                b'    # between methods\n'
                b'    def g(self): pass\n'
                b'# top\n'
                b'z = 3\n')
        logicals = GetLogicalsFromText(text)
        CheckInvariants(self, text, logicals, 'comments')
        self.assertEqual(Parents(logicals), [-1, 0, 1, 1, 1, 1, 1, 0, 0, 0, -1, -1])

    def testUnclosedBracketStopsAtStatementKeyword(self):
        text = (b'x = foo(1,\n'
                b'def g():\n'
                b'    return [\n'
                b'        1, 2,\n'
                b'class C: pass\n'
                b'y = (a\n'
                b'     if b\n'
                b'     else c,\n'
                b'     return_value)\n')
        logicals = GetLogicalsFromText(text)
        CheckInvariants(self, text, logicals, 'unclosed')
        # Near miss: `if`/`else` and names that merely start with a keyword continue.
        self.assertEqual([(L.fKind, L.fFirstLine) for L in logicals],
                         [(0, 0), (2, 1), (0, 2), (1, 4), (0, 5)])
        self.assertEqual(Parents(logicals), [-1, -1, 1, -1, -1])
        # An unterminated triple-quoted string is no bracket: it runs to the end.
        text = b"x = '''abc\ndef f():\n    pass\n"
        self.assertEqual([L.fTokens for L in GetLogicalsFromText(text)],
                         [((b'x', (0, 0)), (b'=', (0, 2)), (text[4:], (0, 4)))])

    def testFStringLexings(self):
        # Where each form ends is tokenize_test's; these check the lexing the split uses:
        # (text, tokens of its first logical under 3.12's lexing, whether the earlier lexing differs)
        cases = [
            (b"x = f'{', '.join(a)}'\ny = 1\n", [b'x', b'=', b"f'{', '.join(a)}'"], True),
            (b"x = f'{a\n+ b}'\n", [b'x', b'=', b"f'{a\n+ b}'"], True),
            (b"x = rf'{a:{'>'}}\\{b}'\n", [b'x', b'=', b"rf'{a:{'>'}}\\{b}'"], True),
            (b"x = f'{a[\"k\"]:>{w}}' 'b'\n", [b'x', b'=', b"f'{a[\"k\"]:>{w}}'", b"'b'"], False),
            (b"x = f'''{a\n}''' + b'{'\n", [b'x', b'=', b"f'''{a\n}'''", b'+', b"b'{'"], False),
            (b"x = f'a\ny = 1\n", [b'x', b'=', b"f'a"], False),
        ]
        for text, want, differs in cases:
            logicals = GetLogicalsFromText(text, True)
            CheckInvariants(self, text, logicals, repr(text))
            self.assertEqual([t for t, _ in logicals[0].fTokens], want, repr(text))
            old, noted = GetLogicalsNoting(text)
            self.assertEqual(noted, differs, repr(text))
            self.assertEqual([L.fLineText for L in old], [L.fLineText for L in GetLogicalsFromText(text)])
            if not differs:
                self.assertEqual([L.fTokens for L in old], [L.fTokens for L in logicals], repr(text))
        self.assertRaises(TypeError, GetLogicalsNoting, 1)

    def testHostileInput(self):
        deep = b''.join(b' ' * i + b'def f():\n' for i in range(3000))
        cases = [
            ('NUL bytes', b'a = "\x00"\n\x00\nb\x00c\n'),
            ('invalid UTF-8', b'\xff\xfe = 1\n\x80\x81(\xc3\n'),
            ('unterminated string', b"x = 'abc\ny = 2\n"),
            ('unclosed bracket', b'x = (1,\n2,\n'),
            ('1 MB line', b'x = ' + b'a + ' * (1 << 18) + b'1\n'),
            ('1 MB string', b"'" + b'a' * (1 << 20)),
            ('10000 brackets', b'(' * 10000 + b'\n' + b')' * 10000 + b'\n'),
            ('10000 open', b'[' * 10000), ('lone CR', b'a\rb\r\rc = (\r1)\r\r\n\n\r'),
            ('no final newline', b'def f():\n    return 1'), ('backslash at end', b'x = \\'),
            ('lone backslash', b'\\'),
            ('lone quote', b"'"),
            ('lone triple quote', b"'''"),
            ('spaces only', b'   '),
            ('comment only', b'# c'),
            ('1 MB name', b'a' * (1 << 20)),
            ('open call, 5000 line ends', b'f(\n' + b'\n' * 5000),
            ('deep nesting', deep),
            ('deep nesting, a comment', deep + b'# c\n'),
        ]
        for label, text in cases:
            logicals = GetLogicalsFromText(text)
            CheckInvariants(self, text, logicals, label)
        # 3.12's lexing of f-strings: nesting past its bound, fields that never close.
        for label, text in [('open f-string fields', b"f'{" * 3000 + b'\n'),
                            ('open format specifications', b"f'{a" + b':{a' * 3000),
                            ('unterminated nested strings', b"f'{'\n\"\"\"\nf'{x:{f'{\"\n"),
                            ('1 MB field', b"f'{" + b'a + ' * (1 << 18) + b"'")]:
            CheckInvariants(self, text, GetLogicalsFromText(text, True), label)
        logicals = GetLogicalsFromText(deep)
        self.assertIs(logicals[-1].fParentScope, logicals[-2])

    def testRandomInputKeepsTheInvariant(self):
        rnd = random.Random(42)
        alphabet = b'ab1 \t\f\r\n#\\\'"([{}])=:.\x00\xff\xc3rbfu'
        alphabet = [alphabet[i:i + 1] for i in range(len(alphabet))]
        rounds = 100 if support.kQuick else 400
        for n in range(rounds):
            text = b''.join(rnd.choice(alphabet) for _ in range(rnd.randint(0, 200)))
            CheckInvariants(self, text, GetLogicalsFromText(text), 'random %d: %r' % (n, text))
            CheckInvariants(self, text, GetLogicalsFromText(text, True), 'random 3.12 %d: %r' % (n, text))
        files = support.CorpusFiles('2.7', limit=20, seed=7)
        for path in files:
            data = support.ReadBytes(path)
            for n in range(10):
                chunk = bytearray(data)
                for _ in range(rnd.randint(1, 20)):
                    if not chunk:
                        break
                    i = rnd.randrange(len(chunk))
                    op = rnd.randint(0, 2)
                    if op == 0:
                        chunk[i:i + 1] = rnd.choice(alphabet)
                    elif op == 1:
                        del chunk[i:i + rnd.randint(1, 50)]
                    else:
                        chunk[i:i] = rnd.choice([b"'''", b'(', b'\\', b'\r', b'"', b'#'])
                text = bytes(chunk)
                CheckInvariants(self, text, GetLogicalsFromText(text),
                                'mutation %d of %s' % (n, os.path.basename(path)))
