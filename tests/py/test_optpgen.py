"""Behaviour of pysource.optpgen: trees, converters, errors, recovery, memory."""

import ctypes
import gc
import pickle
import resource
import sys
import unittest
import weakref

from lib2to3.pgen2 import parse as _l2parse

from pysource import optpgen
from tests.py import support
from tests.py import test_optpgen_corpus as corpus
from tests.py.support import Message, Raises, StringIO

NAME, NUMBER, NEWLINE, ENDMARKER, LPAR, RPAR, PLUS, EQUAL = 1, 2, 4, 0, 7, 8, 14, 22

kTinyGrammar = """
start: stmt* ENDMARKER
stmt: NAME '=' expr NEWLINE | 'print' expr NEWLINE
expr: term ('+' term)*
term: NAME | NUMBER | '(' expr ')'
"""


def TinyGrammar():
    names, ops = support.kTokNumber2Name, support.kOpText2Number
    return optpgen.ParserGenerator('<tiny>', names, ops,
                                   StringIO.StringIO(kTinyGrammar)).make_grammar()


def Tokens(*pairs):
    """(type, value, context) triples, context = index."""
    return [(t, v, i) for i, (t, v) in enumerate(pairs)]


kAssign = Tokens((NAME, 'x'), (EQUAL, '='), (NAME, 'a'), (PLUS, '+'),
                 (NUMBER, '1'), (NEWLINE, '\n'), (ENDMARKER, None))


def Feed(parser, toks, start=None):
    parser.setup(start)
    for t, v, c in toks:
        if parser.addtoken(t, v, c):
            return True
    return False


def Fed(grammar, conv, toks=kAssign, *args, **kwargs):
    """A parser of grammar with converter conv, fed toks to the end."""
    p = optpgen.CreateParser(grammar, conv, *args, **kwargs)
    Feed(p, toks)
    return p


class Recorder(optpgen.NodeConverter):
    """Python converter building (type, value, context, children) tuples and
    recording its calls."""

    def __init__(self):
        self.calls = []

    def convert(self, grammar, node_type, value, context, children):
        self.calls.append((grammar, node_type, value, context, children))
        return (node_type, value, context, children)


class OptpgenTestBase(unittest.TestCase):

    def setUp(self):
        self.grammar = TinyGrammar()
        self.sym = self.grammar.symbol2number

    def assertParseError(self, parser, toks, msg, bad_index, start=None):
        e = Raises(self, optpgen.ParseError, Feed, parser, toks, start)
        self.assertEqual((msg,) + toks[bad_index], (e.msg, e.type, e.value, e.context))
        return e


class TreeAndConverterTest(OptpgenTestBase):

    def testPromotionAndPythonConverter(self):
        # Promoted raw trees: test_optpgen_corpus, against lib2to3's. With a Python converter,
        # every converted nonterminal has two children or more.
        rec = Recorder()
        Fed(self.grammar, rec, kAssign, True)
        sizes = [len(c[4]) for c in rec.calls if c[4] is not None]
        self.assertTrue(sizes and min(sizes) >= 2, sizes)
        rec = Recorder()
        p = Fed(self.grammar, rec)
        self.assertFalse(p._usesnative)
        self.assertEqual(Fed(self.grammar, None).getrootnode(), p.getrootnode())
        for grammar, node_type, value, context, children in rec.calls:
            self.assertIs(self.grammar, grammar)
            if node_type < 256:
                self.assertIsNone(children, node_type)
            else:
                self.assertIsNone(value, node_type)
                self.assertIsInstance(children, list)
        # The first call is the first token; the last the start symbol.
        self.assertEqual((NAME, 'x', 0, None), rec.calls[0][1:])
        self.assertEqual((self.sym['start'], None, None), rec.calls[-1][1:4])

    def testDroppedNodesAndKeywordValues(self):
        class DropNewlines(Recorder):
            def convert(self, grammar, node_type, value, context, children):
                return None if node_type == NEWLINE else (node_type, value, context, children)
        stmt = Fed(self.grammar, DropNewlines()).getrootnode()[3][0]
        self.assertEqual([NAME, EQUAL, self.sym['expr']], [c[0] for c in stmt[3]])

        class DropAll(Recorder):
            def convert(self, *args):
                return None
        p = optpgen.CreateParser(self.grammar, DropAll())
        self.assertTrue(Feed(p, kAssign))
        self.assertIsNone(p.getrootnode())  # a dropped root leaves no root node
        # Unicode keyword texts are keywords; a NAME without text is a name.
        p = Fed(self.grammar, None, Tokens((NAME, u'print'), (NAME, 'a'), (NEWLINE, '\n'),
                                           (ENDMARKER, None)))
        self.assertEqual(self.sym['stmt'], p.getrootnode()[3][0][0])
        self.assertParseError(p, Tokens((NAME, None), (NAME, 'a')), 'bad input', 1)

    def testNativeBaseAndBadConverters(self):
        self.assertIn('convert', optpgen._NoOpConverter.__dict__)

        class Plain(optpgen._NoOpConverter):
            pass

        class Override(optpgen._NoOpConverter):
            def __init__(self):
                self.seen = 0

            def convert(self, *args):
                self.seen += 1
                return optpgen._NoOpConverter.convert(self, *args)

        class Other(object):
            def convert(self, grammar, node_type, value, context, children):
                return node_type
        override = Override()
        cases = [
            # _NoOpConverter defines convert in C: no override.
            ('native', optpgen._NoOpConverter(), True),
            ('native dropping', optpgen._NoOpConverter(drop=True), True),
            ('subclass without convert', Plain(), True),
            ('subclass overriding convert', override, False),
            ('object with convert', Other(), False), ('raw', None, False),
        ]
        # Tokens become their text (ENDMARKER's None drops it), nonterminals their children.
        tree = [['x', '=', [['a'], '+', ['1']], '\n']]
        for name, conv, native in cases:
            p = optpgen.CreateParser(self.grammar, conv)
            self.assertTrue(Feed(p, kAssign), name)
            self.assertEqual(native, p._usesnative, name)
            if isinstance(conv, optpgen._NoOpConverter):
                self.assertEqual((7, 5), (conv.tokens, conv.nodes), name)
                self.assertEqual(None if 'drop' in name else tree, p.getrootnode(), name)
        self.assertEqual(12, override.seen)  # every call, each then ran the native slot
        p = optpgen.CreateParser(self.grammar, optpgen.NodeConverter())
        p.setup()
        self.assertRaises(NotImplementedError, p.addtoken, NAME, 'x', 0)
        self.assertRaises(TypeError, optpgen.CreateParser, self.grammar, object())
        self.assertRaises(NotImplementedError, optpgen.NodeConverter().convert,
                          self.grammar, 1, 'x', 0, None)
        # Called from Python (as by the override above), it converts as in C.
        conv = optpgen._NoOpConverter()
        children = []
        self.assertIs(children, conv.convert(self.grammar, 256, None, 0, children))
        self.assertRaises(TypeError, conv.convert, self.grammar, 'NAME', 'x', 0, None)


class ErrorTest(OptpgenTestBase):

    def testRejectedTokensAndParseError(self):
        p = optpgen.CreateParser(self.grammar, optpgen._NoOpConverter())
        cases = [
            ('bad input', Tokens((NAME, 'x'), (NAME, 'y')), 1),
            ('bad input', Tokens((NAME, 'x'), (EQUAL, '='), (RPAR, ')')), 2),
            ('bad input', Tokens((NAME, 'print'), (EQUAL, '=')), 1),
            ('bad token', Tokens((NAME, 'x'), (201, '$')), 1),
            ('bad token', Tokens((9999, 'x'),), 0), ('bad token', Tokens((-1, 'x'),), 0),
            ('bad token', Tokens((2 ** 70, 'x'),), 0), ('bad token', Tokens(('NAME', 'x'),), 0),
            ('bad token', Tokens((self.sym['expr'], 'x'),), 0),
        ]
        for msg, toks, bad in cases:
            e = self.assertParseError(p, toks, msg, bad)
            self.assertEqual('%s: type=%r, value=%r, context=%r' % ((msg,) + toks[bad]), str(e))
            self.assertRaises(RuntimeError, p.addtoken, NAME, 'x', 0)  # latched until setup
            self.assertTrue(Feed(p, kAssign), toks)
        e = pickle.loads(pickle.dumps(optpgen.ParseError('bad input', 1, 'x', (1, 2)), 2))
        self.assertEqual((e.msg, e.type, e.value, e.context), ('bad input', 1, 'x', (1, 2)))
        self.assertEqual(str(e), "bad input: type=1, value='x', context=(1, 2)")
        self.assertTrue(issubclass(optpgen.ParseError, Exception))

    def testTooMuchInputAndMisuse(self):
        ref = _l2parse.Parser(self.grammar, corpus._RawConvert)
        p = optpgen.CreateParser(self.grammar, None)
        expr = self.sym['expr']
        # The start symbol is complete before `)`: as lib2to3 reports it.
        toks = Tokens((NAME, 'a'), (PLUS, '+'), (NAME, 'b'), (RPAR, ')'))
        ref.setup(expr)
        e = Raises(self, _l2parse.ParseError, lambda: [ref.addtoken(*t) for t in toks])
        self.assertEqual('too much input', e.msg)
        self.assertParseError(p, toks, 'too much input', 3, start=expr)
        # Input after the parse returned True.
        self.assertTrue(Feed(p, kAssign))
        e = Raises(self, optpgen.ParseError, p.addtoken, NAME, 'y', 99)
        self.assertEqual(('too much input', NAME, 'y', 99), (e.msg, e.type, e.value, e.context))
        self.assertRaises(RuntimeError, p.addtoken, NAME, 'y', 99)
        self.assertTrue(Feed(p, Tokens((NAME, 'a'),), start=self.sym['term']))
        p = optpgen.CreateParser(self.grammar, None)
        self.assertRaises(RuntimeError, p.addtoken, NAME, 'x', 0)  # before setup
        for bad in (255, 300):  # below the symbols; a symbol without a DFA
            self.assertRaises(ValueError, p.setup, bad)
            self.assertRaises(RuntimeError, p.addtoken, NAME, 'x', 0)
        self.assertRaises(TypeError, p.setup, 'start')
        self.assertTrue(Feed(p, kAssign))

    def testNestingBound(self):
        grammar = corpus.GrammarFor('2.7')

        def Opened(parser, start=None):
            """How many parentheses opened before 'too much nesting' (its context)."""
            parser.setup(start)
            e = Raises(self, optpgen.ParseError,
                       lambda: [parser.addtoken(LPAR, '(', i) for i in range(100000)])
            self.assertEqual(('too much nesting', LPAR, '('), (e.msg, e.type, e.value))
            return e.context
        one = kAssign[:2] + [(NUMBER, '1', 2), (NEWLINE, '\n', 3), (ENDMARKER, None, 4)]
        for conv in (None, optpgen._NoOpConverter(), Recorder()):
            p = optpgen.CreateParser(grammar, conv, True)
            self.assertTrue(0 < Opened(p) < optpgen.kMaxDepth, conv)
            self.assertTrue(Feed(p, one))
        # In the tiny grammar's expr each parenthesis opens two nonterminals (expr, term):
        # 100 frames hold 50 parentheses, or 49 around an operand.
        tiny = optpgen.CreateParser(self.grammar, None, maxdepth=100)
        self.assertEqual(Opened(tiny, self.sym['expr']), 50)
        inner = [(LPAR, '(', 0)] * 49 + [(NAME, 'a', 0)] + [(RPAR, ')', 0)] * 49
        self.assertFalse(Feed(tiny, inner, self.sym['expr']))
        # Nesting CPython accepts stays within the bound.
        toks = ([(NAME, 'x', 0), (EQUAL, '=', 0)] + [(LPAR, '(', 0)] * 80 + [(NAME, 'a', 0)]
                + [(RPAR, ')', 0)] * 80 + [(NEWLINE, '\n', 0), (ENDMARKER, None, 0)])
        self.assertTrue(Feed(optpgen.CreateParser(grammar, None), toks))
        default = optpgen.CreateParser(grammar, None)
        self.assertEqual(default.maxdepth, optpgen.kMaxDepth)
        deeper = optpgen.CreateParser(grammar, Recorder(), True, maxdepth=optpgen.kMaxDepth + 200)
        self.assertEqual(deeper.maxdepth, optpgen.kMaxDepth + 200)
        # Each parenthesis opens the same chain of nonterminals, so 200 more
        # frames hold a fixed number more of them.
        self.assertGreater(Opened(deeper), Opened(default))
        self.assertEqual(Opened(optpgen.Parser(grammar, maxdepth=1)), 0)
        self.assertTrue(Feed(deeper, kAssign))
        for bad in (0, -1, optpgen.kMaxDepthLimit + 1, 2 ** 70):
            self.assertRaises(ValueError, optpgen.CreateParser, grammar, None, maxdepth=bad)
        for bad in ('10', 1.5):
            self.assertRaises(TypeError, optpgen.Parser, grammar, maxdepth=bad)

    def testConvertRaisingAndReentry(self):
        class Boom(Exception):
            pass

        class Raiser(Recorder):
            def convert(self, grammar, node_type, *args):
                if node_type == self.at:
                    raise Boom(node_type)
                return Recorder.convert(self, grammar, node_type, *args)
        for at in (NAME, EQUAL, self.sym['term'], self.sym['start']):
            conv = Raiser()
            conv.at = at
            p = optpgen.CreateParser(self.grammar, conv)
            self.assertRaises(Boom, Feed, p, kAssign)
            conv.at = None
            self.assertTrue(Feed(p, kAssign), at)
            self.assertEqual(self.sym['start'], p.getrootnode()[0])

        class Reenter(Recorder):
            def convert(self, *args):
                if self.method:
                    getattr(self.parser, self.method)(*self.args)
                return Recorder.convert(self, *args)
        conv = Reenter()
        p = conv.parser = optpgen.CreateParser(self.grammar, conv)
        for method, args in (('setup', ()), ('addtoken', (NAME, 'x', 0))):
            conv.method, conv.args = method, args
            self.assertIn('busy', Message(self, RuntimeError, Feed, p, kAssign), method)
        conv.method = None
        self.assertTrue(Feed(p, kAssign))
        del conv.parser


class TablesAndMemoryTest(OptpgenTestBase):

    def testEntryPointsAndRecycleList(self):
        # The ParserApi capsule, called through ctypes as a native driver would.
        obj = ctypes.py_object

        class ParserApi(ctypes.Structure):
            _fields_ = [
                ('Version', ctypes.c_int), ('ParserType', ctypes.c_void_p),
                ('NodeConverterType', ctypes.c_void_p), ('ParseError', obj),
                ('Setup', ctypes.PYFUNCTYPE(ctypes.c_int, obj, ctypes.c_int)),
                ('AddToken', ctypes.PYFUNCTYPE(ctypes.c_int, obj, ctypes.c_int, obj, obj)),
                ('GetRootNode', ctypes.PYFUNCTYPE(obj, obj)),
                ('RecycleList', ctypes.PYFUNCTYPE(None, obj)),
            ]
        address = support.CapsulePointer(optpgen._C_API, b'pysource.optpgen._C_API')
        api = ParserApi.from_address(address)
        self.assertEqual((2, optpgen.ParseError), (api.Version, api.ParseError))
        p = optpgen.CreateParser(self.grammar, None, True)
        self.assertEqual(0, api.Setup(p, self.sym['start']))
        self.assertEqual([0] * 6 + [1], [api.AddToken(p, t, v, c) for t, v, c in kAssign])
        self.assertEqual(Fed(self.grammar, None, kAssign, True).getrootnode(), api.GetRootNode(p))
        api.Setup(p, self.sym['start'])
        api.AddToken(p, NAME, 'x', 0)
        e = Raises(self, optpgen.ParseError, api.AddToken, p, NAME, 'y', 1)
        self.assertEqual(('bad input', 1), (e.msg, e.context))
        self.assertRaises(ValueError, api.Setup, p, 3)
        self.assertRaises(TypeError, api.AddToken, self.grammar, NAME, 'x', 0)
        self.assertRaises(TypeError, api.GetRootNode, None)
        # RecycleList steals its reference (given here first): a list others
        # hold, a non-empty one and a non-list are released, not kept.
        for value in ([1, 2], [], {}, (1, 2), None):
            before, copy = sys.getrefcount(value), repr(value)
            ctypes.pythonapi.Py_IncRef(ctypes.py_object(value))
            api.RecycleList(value)
            self.assertEqual((sys.getrefcount(value), repr(value)), (before, copy))

    def testTablesBuiltOncePerGrammarAnyObject(self):
        before = optpgen._GetTablesBuildCount()
        for _ in range(3):
            optpgen.CreateParser(self.grammar, None)
        self.assertEqual(before + 1, optpgen._GetTablesBuildCount())
        other = TinyGrammar()
        optpgen.CreateParser(other, None)
        self.assertEqual(before + 2, optpgen._GetTablesBuildCount())
        ref = weakref.ref(other)
        del other
        gc.collect()
        self.assertIsNone(ref())

        class Plain(object):
            __slots__ = ('labels', 'keywords', 'tokens', 'dfas', 'start')
        g = Plain()
        for attr in Plain.__slots__:
            setattr(g, attr, getattr(self.grammar, attr))
        self.assertTrue(Feed(optpgen.CreateParser(g, None), kAssign))

    def testTokenTablesAndMalformedGrammars(self):
        names, ops = support.kTokNumber2Name, support.kOpText2Number
        # The numbers of '->', '...', ASYNC and AWAIT in each grammar: test_grammars.
        self.assertNotIn(55, corpus.GrammarFor('3.6').tokens)  # ':=' is 3.8's
        for names, ops, text in ((names, {}, "start: '+' NAME ENDMARKER\n"),
                                 ({1: 'NAME'}, ops, "start: NAME ENDMARKER\n")):
            generator = optpgen.ParserGenerator('<x>', names, ops, StringIO.StringIO(text))
            self.assertRaises(ValueError, generator.make_grammar)
        # What the tables engine refuses is pgen_test's; these are the reader's refusals.
        expr = self.sym['expr']
        cases = [
            (lambda g: g.dfas[expr][0][0].__setitem__(0, (1,)), 'an arc is not a pair'),
            (lambda g: g.keywords.__setitem__(1, 1), 'a keyword is not a string'),
            (lambda g: setattr(g, 'labels', 5), 'labels is not a sequence'),
            (lambda g: setattr(g, 'dfas', [1, 2]), 'dfas is not a mapping'),
            (lambda g: setattr(g, 'start', 9999), 'start symbol has no DFA: 9999'),
        ]
        for change, detail in cases:
            g = TinyGrammar()
            change(g)
            self.assertEqual(Message(self, ValueError, optpgen.CreateParser, g, None),
                             'Invalid grammar object: ' + detail)

    def testCyclesReferencesAndMemory(self):
        conv = Recorder()
        p = conv.parser = optpgen.CreateParser(self.grammar, conv)
        p.setup()
        p.addtoken(NAME, 'x', conv)   # a partial tree refers to the converter
        ref = weakref.ref(p)
        del p, conv
        gc.collect()
        self.assertIsNone(ref())
        value, context = 'xx_value', object()
        toks = [(NAME, value, context), (NAME, 'y', context)]
        p = optpgen.CreateParser(self.grammar, None)
        counts = sys.getrefcount(value), sys.getrefcount(context)
        for _ in range(100):
            Feed(p, kAssign)
            self.assertRaises(optpgen.ParseError, Feed, p, toks)
        p.setup()
        del p
        getattr(sys, "exc_clear", lambda: None)()
        self.assertEqual(counts, (sys.getrefcount(value), sys.getrefcount(context)))
        n = 20000 if support.kQuick else 200000

        class Raiser(Recorder):
            def convert(self, grammar, node_type, value, context, children):
                raise KeyError(node_type)
        parsers = [optpgen.CreateParser(self.grammar, c, True)
                   for c in (None, optpgen._NoOpConverter())]
        failing = optpgen.CreateParser(self.grammar, Raiser())
        bad = Tokens((NAME, 'x'), (NAME, 'y'))

        def Round(count):
            for i in range(count):
                Feed(parsers[i & 1], kAssign)
                self.assertRaises(optpgen.ParseError, Feed, parsers[i & 1], bad)
                if i % 16 == 0:
                    self.assertRaises(KeyError, Feed, failing, kAssign)
        Round(n // 10)
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        Round(n)
        grown_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        if support.kSanitized:
            return  # freed memory sits in the sanitizer's quarantine
        self.assertLess(grown_kb, 4096, '%d parses grew %d kB' % (n, grown_kb))
