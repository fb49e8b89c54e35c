"""The native JoinTokens against the Python one (symbolinfo._JoinTokensPy): the same text,
or the same exception (type and message), for every input."""

import gc
import random
import sys
import unittest

from tests.py import support
from tests.py.support import Message

from pysource import _fastaccess
from pysource import symbolinfo as si
from pysource.compat import unicode

kCommentType, kBackslashType = 202, 203


def _Outcome(func, arg):
    """('ok', result) or ('raise', exception type, message)."""
    try:
        return ('ok', func(arg))
    except Exception as exc:
        return ('raise', type(exc), str(exc))


def _LogicalTokens(files):
    """(path, significant token texts) of each logical line of a corpus."""
    for path, logical in support.CorpusLogicals(files):
        toks = [text for i, (text, _) in enumerate(logical.fTokens)
                if _fastaccess.GetLogicalTokenType(logical, i) not in (kCommentType, kBackslashType)]
        if toks:
            yield path, toks


def _NestedPieces(rnd, toks, join):
    """toks with random runs replaced by their join, runs nested up to three deep."""
    pieces = list(toks)
    for _ in range(rnd.randint(1, 3)):
        if not pieces:
            break
        i = rnd.randrange(len(pieces) + 1)
        j = rnd.randrange(i, len(pieces) + 1)
        pieces[i:j] = [join(pieces[i:j])]
    return pieces


def AssertAgree(test, toks, literals, seed, label):
    """The two JoinTokens agree on toks, whole and in the nested pieces of seed, and the two
    EncodeStringLiteral on each of literals."""
    for literal in literals:
        test.assertEqual(si._EncodeStringLiteralPy(literal), _fastaccess.EncodeStringLiteral(literal), literal)
    native, ref = _fastaccess.JoinTokens, si._JoinTokensPy
    test.assertEqual(ref(toks), native(toks), '%s: %r' % (label, toks))
    test.assertEqual(ref(_NestedPieces(random.Random(seed), toks, ref)),
                     native(_NestedPieces(random.Random(seed), toks, native)),
                     '%s: %r nested, seed %r' % (label, toks, seed))


class CorpusTest(unittest.TestCase):

    def _Check(self, version):
        files = support.CorpusOrSkip(self, version)
        rnd = random.Random(11)
        lines = 0
        for path, toks in _LogicalTokens(files):
            lines += 1
            AssertAgree(self, toks, toks, rnd.random(), path)
        sys.stderr.write('[%s: %d logical lines] ' % (version, lines))
        self.assertGreater(lines, 1000)

    def testStdlib27(self):
        self._Check('2.7')

    def testStdlib36(self):
        self._Check('3.6')


# Fragments the fuzz texts are made of: the bytes and runs the lexer and the
# spacing rules treat specially.
kFragments = [
    b"'", b'"', b"'''", b'"""', b'\\', b'\n', b'\r', b'\r\n', b' ', b'\t', b'\f', b'\v',
    b'\x00', b'\x80', b'\xe9', b'\xff', b'a', b'x1', b'_', b'b', b'r', b'u', b'f', b'rb', b'Br',
    b'bb', b'0', b'1', b'9', b'0x', b'0b', b'0o', b'e', b'E', b'j', b'L', b'_1', b'1e', b'+', b'-',
    b'.', b'...', b'*', b'**', b'/', b'//', b'<', b'>', b'=', b'!', b'%', b'&', b'|', b'^', b'~',
    b'@', b':', b'->', b'<>', b'(', b')', b'[', b']', b'{', b'}', b'`', b',', b';', b'#', b'$',
    b'?', b'lambda', b'not', b'in', b'if', b'else', b'print', b'and', b'await', b'None',
]


def _RandomText(rnd):
    return b''.join(rnd.choice(kFragments) for _ in range(rnd.randint(0, 5)))


class FuzzTest(unittest.TestCase):

    def testRandomTexts(self):
        rnd = random.Random(5)
        for n in range(4000 if support.kQuick else 40000):
            texts = [_RandomText(rnd) for _ in range(rnd.randint(0, 8))]
            AssertAgree(self, texts, [b''.join(texts)], rnd.random(), '#%d' % n)

    def testRandomItemsOfOtherTypes(self):
        rnd = random.Random(6)
        others = [None, 1, 2.5, u'x', u'\xe9 + 1', u'\ud800', bytearray(b'x'), [b'x'], (b'x',)]
        for n in range(2000):
            texts = [_RandomText(rnd) if rnd.random() < 0.8 else rnd.choice(others)
                     for _ in range(rnd.randint(0, 6))]
            item = texts[0] if texts else None
            self.assertEqual(_Outcome(si._EncodeStringLiteralPy, item),
                             _Outcome(_fastaccess.EncodeStringLiteral, item))
            self.assertEqual(_Outcome(si._JoinTokensPy, texts),
                             _Outcome(_fastaccess.JoinTokens, texts), '#%d %r' % (n, texts))


def _Failing():
    yield b'x'
    raise ValueError('stop here')


class ArgumentsTest(unittest.TestCase):

    def testSameResultOrException(self):
        self.assertIs(_fastaccess.JoinTokens, si.JoinTokens)
        self.assertIs(_fastaccess.EncodeStringLiteral, si.EncodeStringLiteral)
        Bytes, Unicode = type('Bytes', (bytes,), {}), type('Unicode', (unicode,), {})

        class OldStyle:
            pass
        cases = [
            ('None', lambda: None),
            ('int', lambda: 1),
            ('bytes argument', lambda: b'a+b'),
            ('unicode argument', lambda: u'a+b'),
            ('tuple', lambda: (b'f', b'(', b')')),
            ('generator', lambda: (t for t in [b'x', b'+', b'1'])),
            ('dict keys', lambda: {b'x': 1}),
            ('old-style instance item', lambda: [OldStyle()]),
            ('native type item', lambda: [_fastaccess.CBytesTokenizer]),
            ('bytes subclass items', lambda: [Bytes(b'f'), Bytes(b'(x)')]),
            ('unicode subclass item', lambda: [Unicode(u'\xe9'), b'.', b'x']),
            ('non-ASCII unicode', lambda: [u'\u20ac', u'=', u'1']),
            ('iteration fails', _Failing),
            # Joins inside an iteration, and a join too large for the room kept from call to call.
            ('generator that joins', lambda: (_fastaccess.JoinTokens([t, b'(', b')']) for t in [b'f', b'g'])),
            ('70,000 items', lambda: [b'x', b'+'] * 35000),
        ]
        for name, make in cases:
            expected = _Outcome(si._JoinTokensPy, make())
            got = _Outcome(_fastaccess.JoinTokens, make())
            self.assertEqual(expected, got, name)
            if got[0] == 'ok':
                self.assertIs(bytes, type(got[1]), name)

    def testArgumentCount(self):
        join = _fastaccess.JoinTokens
        self.assertEqual(b'x + 1', join(texts=[b'x', b'+', b'1']))
        cases = [
            ('no argument', lambda: join(), 'takes exactly 1 argument (0 given)'),
            ('two arguments', lambda: join([], []), 'takes exactly 1 argument (2 given)'),
            ('unknown keyword', lambda: join(text=[]), "got an unexpected keyword argument 'text'"),
            ('twice', lambda: join([], texts=[]), "got multiple values for keyword argument 'texts'"),
        ]
        for name, call, message in cases:
            self.assertEqual('JoinTokens() ' + message, Message(self, TypeError, call), name)

    def testNoReferencesLeft(self):
        item, uitem = b'item', u'uitem'
        texts = [item, b'(', uitem, b'...', b'+', b'1', b')']
        bad = [item, uitem, None]

        def Run():
            for _ in range(2000):
                _fastaccess.JoinTokens(texts)
                _fastaccess.JoinTokens(iter(texts))
                for arg, exc in ((bad, TypeError), (_Failing(), ValueError)):
                    self.assertRaises(exc, _fastaccess.JoinTokens, arg)

        Run()
        gc.collect()
        counts = [sys.getrefcount(o) for o in (item, uitem, texts, bad)]
        objects = len(gc.get_objects())
        Run()
        gc.collect()
        self.assertEqual(counts, [sys.getrefcount(o) for o in (item, uitem, texts, bad)])
        self.assertLessEqual(len(gc.get_objects()), objects + 10)
