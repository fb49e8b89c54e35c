"""pysource.treelens: module surface, record operations, parser, factory, node base, analyzer."""

import collections
import math
import pickle
import re
import subprocess
import sys
import unittest

from tests.py import support
from tests.py.support import Message
from tests.py.test_nodes import Parser
from tests.py.test_nodes_sweep import Nodes
from tests.py.test_walker import CapturedStdout

from pysource import treelens as tl
from pysource import _fastaccess, symbolinfo, logicalinspect, optpgen, utils
from loomutils import reflect

def Logical(source, kind=None):
    """The first logical line of source (a record from the host's splitter)."""
    logical = utils.GetLogicalsFromText(source)[0]
    if kind is not None:
        logical = _fastaccess.CLogicalLine(logical.fTokens, kind, logical.fFirstLine, logical.fLineText)
    return logical


Record = _fastaccess.CLogicalLine


def Leaves(node):
    return [n.fText for n in Nodes(node) if n.fChildren is None]


Raise = collections.namedtuple('Raise', 'exc message')


def Parse(version, source, in_async_def=False, kind=None):
    return Parser(version).ParseToNode(Logical(source, kind), in_async_def)


class SurfaceTest(unittest.TestCase):

    def testConstantsAndDocs(self):
        prefix = symbolinfo.kTypedLiteralPrefix
        self.assertEqual(tl.kListInstanceName, prefix + b'list:')
        self.assertEqual(tl.kTupleInstanceName, prefix + b'tuple:')
        self.assertEqual(tl.kIntLiteralName, prefix + b'int' + symbolinfo.kClassInstanceSuffix)
        self.assertFalse(tl.kIntLiteralName.endswith(b':'))
        self.assertEqual(tl.kLiteralPrefix, prefix)
        public = [n for n in dir(tl) if not n.startswith('_') and callable(getattr(tl, n))]
        self.assertGreater(len(public), 70)
        for name in public:
            self.assertTrue(getattr(tl, name).__doc__, name)

    def testClassTreeAndStates(self):
        cases = [(tl.CStmt, tl.CNode), (tl.CExpression, tl.CNode), (tl.CPassStmt, tl.CStmt),
                 (tl.CAtom, tl.CExpression), (tl.CDottedName, tl.CExpression),
                 (tl.CImportNamesStmt, tl.CNode), (tl.CTrailer, tl.CNode),
                 (tl.CPGenParserImpl, tl.CPGenAnalyzer), (tl.CPGenAnalyzerImpl, tl.CPGenAnalyzer),
                 (tl.CPGenAnalyzer, optpgen.NodeConverter), (tl.CTypeHintWalker, tl.CDispatchWalker)]
        for cls, base in cases:
            self.assertIs(cls.__base__, base, cls)
        self.assertFalse(issubclass(tl.CImportNamesStmt, tl.CStmt))
        for cls in (tl.CPGenAnalyzerImpl, tl.CPGenParserImpl, tl.CNodeWalker, tl.CTypeHintWalker, tl.CPower):
            self.assertRaises(TypeError, type, 'Sub', (cls,), {})
        for cls in (tl.CNode, tl.CAtom, tl.CPGenAnalyzer, tl.CDispatchWalker, tl.CArgInfo, tl.CNodeFactory):
            type('Sub', (cls,), {})
        # Which class each state gets: the trees of testShapes and of test_nodes.
        states = Parser('3.6')._BuildClsForStateList()
        self.assertIs(states[0], tl.CNode)     # ENDMARKER
        self.assertIs(states[1], tl.CNameLiteral)
        self.assertIs(states[100], tl.CNode)   # no grammar symbol, no token name

    def testImportWithoutHostFails(self):
        # A failed import leaves no half-made module: importing again fails the same way.
        script = ('import sys; sys.modules["pysource.symbolinfo"] = None\n'
                  'for _ in range(2):\n'
                  '  try:\n    import pysource.treelens\n  except ImportError as e:\n    print("ImportError")\n'
                  'print("pysource.treelens" in sys.modules)\n')
        out = subprocess.check_output([sys.executable, '-c', script], cwd=support.kRoot)
        self.assertEqual(out.split(), [b'ImportError', b'ImportError', b'False'])


class RecordTest(unittest.TestCase):

    def testExactTypesAndLocalScope(self):
        class Sub(_fastaccess.CLogicalLine):
            pass
        real, sub = Record([(b'x', (0, 0))]), Sub([(b'x', (0, 0))])
        self.assertTrue(tl.LogicalCheck(real))
        for obj in (sub, None, (b'x', (0, 0))):
            self.assertFalse(tl.LogicalCheck(obj), obj)
            self.assertEqual(Message(self, TypeError, tl.RaiseIfNotLogical, obj), 'Argument must be a logical')
        self.assertIs(tl.RaiseIfNotLogical(real), False)
        self.assertEqual(Message(self, TypeError, support.Analyzer('2.7').AnalyzeSingleLogical, sub, False),
                         'logical not a CLogicalLine')
        self.assertRaises(TypeError, Parser('2.7').ParseToNode, sub, False)
        self.assertRaises(TypeError, tl.IsWhitespaceLogical, sub)
        cases = [(b'async def f(x): pass\n', None, b'f'),
                 (b'def g(): pass\n', None, b'g'),
                 (b'class C(B): pass\n', None, b'C'),
                 (b'x = 1\n', None, None),
                 (b'def g(): pass\n', b'cached', b'cached')]
        for source, cached, expected in cases:
            logical = Logical(source)
            if cached is not None:
                tl.SetLogicalLocalScopeDefined(logical, cached)
            self.assertEqual(tl.GetLocalScopeDefined(logical), expected, source)
        self.assertIsNone(tl.GetLocalScopeDefined(Record([(b'\\', (0, 0)), (b'class', (1, 0))], 1)))
        logical = Logical(b'def g(): pass\n')
        tl.SetLogicalLocalScopeDefined(logical, 5)
        self.assertEqual(Message(self, TypeError, tl.GetLocalScopeDefined, logical), 'Expected bytes, got int')
        self.assertRaises(TypeError, tl.SetLogicalLocalScopeDefined, None, b'x')

    def testFunctions(self):
        record, a, si = Record([(b'a', (0, 0)), (b'b', (0, 2))]), (1, 2), symbolinfo
        # (function, arguments, result or Raise(exception, message or None))
        cases = [(f, (Record([], kind),), want) for kind, white, scope in [
            (0, False, False), (1, False, True), (2, False, True), (11, False, False), (21, True, False),
            (22, True, False)] for f, want in ((tl.IsWhitespaceLogical, white), (tl.IsScopeStartLogical, scope))]
        cases += [
            (tl.GetLogicalTokenText, (record, 1), b'b'),
            (tl.GetLogicalTokenText, (record, -1), Raise(IndexError, 'Index not in range')),
            (tl.GetLogicalTokenText, (record, 2), Raise(IndexError, 'Index not in range')),
            (tl.GetParentScope, (b'a.b.c',), b'a.b'), (tl.GetParentScope, (b'a',), b''),
            (tl.GetParentScope, (b'',), None), (tl.GetParentScope, (b'.a',), b''),
            (tl.GetParentScope, (None,), Raise(TypeError, 'expected bytes, NoneType found')),
            (tl.PySet_InplaceOr, (None, set()), Raise(TypeError, "object of type 'NoneType' has no len()")),
            (tl.PySet_InplaceOr, (frozenset([1]), set([2])), Raise(TypeError, 'Expected set, got frozenset')),
            (tl.PySet_InplaceOr, (set(), [1]), Raise(TypeError, None)),
            (tl.ULongLongValueForDoubleBits, (1.0,), 0x3FF0000000000000),
            (tl.DoubleValueForULongLongBits, (0x3FF0000000000000,), 1.0),
            (tl.DoubleValueForULongLongBits, (-1,), Raise(OverflowError, None)),
            (tl.DoubleValueForPyIntBits, (2 ** 64 + 0x3FF0000000000000,), 1.0),
            (tl.DoubleValueForPyIntBits, (b'x',), -1.0),
            (tl.LocationsEqual, (a, a), True), (tl.LocationsEqual, (a, tuple([1, 2])), False),
            (tl.LocationsEqual, (a,), Raise(TypeError, None)),
            (tl.GetInfoBytesKind, (si.kGetPrefix + b'x',), si.kGetKind),
            (tl.GetInfoBytesKind, (b'x',), si.kPlainEquivKind), (tl.GetInfoBytesKind, (b':',), si.kPlainEquivKind),
            (tl.GetInfoBytesKind, (b'',), si.kPlainEquivKind), (tl.GetInfoBytesKind, (None,), Raise(TypeError, None)),
            (tl.IsDefKind, (si.kFunctionKind,), True), (tl.IsDefKind, (si.kMethodKind,), True),
            (tl.IsDefKind, (si.kUnboundMethodKind,), True), (tl.IsDefKind, (si.kClassKind,), False),
            (tl.IsTopLevelModuleScope, (b'',), True), (tl.IsTopLevelModuleScope, (b'f',), False),
            (tl.IsTopLevelModuleScope, (None,), Raise(TypeError, None)),
        ]
        for func, args, want in cases:
            if isinstance(want, Raise):
                message = Message(self, want.exc, func, *args)
                self.assertEqual(message, want.message or message, (func.__name__, args))
            else:
                self.assertEqual(func(*args), want, (func.__name__, args))
        outer, inner = utils.GetLogicalsFromText(b'def f():\n    x = 1\n')
        self.assertIs(tl.GetParentScopeLogical(inner), outer)
        self.assertIsNone(tl.GetParentScopeLogical(outer))
        s = set([1])
        self.assertIs(tl.PySet_InplaceOr(s, set([1, 2])), True)
        self.assertEqual(s, set([1, 2]))
        self.assertIs(tl.PySet_InplaceOr(s, frozenset([2])), False)
        nan = tl.DoubleValueForPyIntBits(-1)
        self.assertTrue(math.isnan(nan))
        self.assertEqual(tl.ULongLongValueForDoubleBits(nan), 2 ** 64 - 1)
        now = tl.GetNowTime()
        self.assertGreater(now, 1e9)
        self.assertTrue(tl.OutOfTime(now))
        self.assertFalse(tl.OutOfTime(now + 3600))


class ParserTest(unittest.TestCase):

    def testCompletion(self):
        # source, kind, state of the result, its leaf texts
        cases = [
            (b'else:\n', None, b'if_stmt', b'if 0 : pass else : pass'),
            (b'elif x:\n', None, b'if_stmt', b'if x : pass'),
            (b'except ValueError:\n', None, b'try_stmt', b'try : pass except ValueError : pass'),
            (b'except ValueError, e:\n', None, b'try_stmt', b'try : pass except ValueError , e : pass'),
            (b'finally:\n', None, b'try_stmt', b'try : pass finally : pass'),
            (b'try:\n', 11, b'try_stmt', b'try : pass finally : pass'),
            (b'try: x\n', 11, b'try_stmt', b'try : x finally : pass'),
            (b'if x:\n', None, b'if_stmt', b'if x : pass'),
            (b'if x:  # note\n', None, b'if_stmt', b'if x : pass'),
            (b'while x: y = 1\n', None, b'while_stmt', b'while x : y = 1'),
            (b'def f(a):\n', None, b'funcdef', b'def f ( a ) : pass'),
            (b'@dec(a)\n', None, b'decorator', b'@ dec ( a ) \n'),
            (b'@a.b\n', None, b'decorator', b'@ a . b \n'),
            (b'x = 1; y = 2\n', None, b'simple_stmt', b'x = 1 ; y = 2 \n'),
        ]
        for source, kind, state, leaves in cases:
            node = Parse('2.7', source, kind=kind)
            self.assertEqual(node.GetStateName(), state, source)
            self.assertEqual(b' '.join(Leaves(node)), leaves, source)
            Parser('2.7').DiscardNode(node)

    def testSyntheticContextsAndEllipsis(self):
        node = Parse('2.7', b'else:\n')
        leaves = [n for n in Nodes(node) if n.fChildren is None]
        self.assertEqual([n.fContext for n in leaves], [0, 0, 0, 0, 0, 1, 2])
        self.assertIsInstance(node.GetChild(0), tl.CKeywordLiteral)
        self.assertIsInstance(Parse('2.7', b'@dec\n'), tl.CSingleDecorator)
        node = Parse('2.7', b'x[...] = 1\n')
        self.assertEqual(Leaves(node), [b'x', b'[', b'.', b'.', b'.', b']', b'=', b'1'])
        self.assertEqual([n.fContext for n in Nodes(node) if n.fText == b'.'], [2, 2, 2])
        self.assertEqual(Leaves(Parse('3.6', b'x[...] = 1\n')),
                         [b'x', b'[', b'...', b']', b'=', b'1'])

    def testShapes(self):
        # Single children are promoted; a simple statement's NEWLINE is removed.
        cases = [(b'x = 1\n', tl.CExprStmt, 3), (b'x\n', tl.CNameLiteral, 0), (b'pass\n', tl.CKeywordLiteral, 0),
                 (b'(x)\n', tl.CAtom, 3), (b'f(x)\n', tl.CPower, 2), (b'a + b\n', tl.CBinaryExpression, 3),
                 (b'-x\n', tl.CFactorExpr, 2), (b'x, y\n', tl.CTestListStarExpr, 3)]
        for source, cls, count in cases:
            node = Parse('2.7', source)
            self.assertIs(type(node), cls, source)
            self.assertEqual(node.GetChildCount(), count, source)
        self.assertIs(type(Parse('3.6', b'f(x)\n')), tl.CAtomExpr)
        self.assertIs(type(Parse('3.6', b'f(x) ** 2\n')), tl.CPower)
        self.assertIs(type(Parse('2.7', b'f(x) ** 2\n')), tl.CPower)

    def testAsyncAndKeywordLeaves(self):
        node = Parse('3.6', b'async def f(): await x\n', in_async_def=True)
        keywords = [n for n in Nodes(node) if isinstance(n, tl.CKeywordLiteral)]
        self.assertEqual([n.fText for n in keywords], [b'async', b'def', b'await'])
        self.assertEqual(set(n.GetStateName() for n in keywords), set([b'KEYWORD']))
        self.assertEqual(keywords[0].fClsInfo.fNodeType, 1)
        self.assertIs(keywords[0].fClsInfo, keywords[2].fClsInfo)
        # version, source, in_async_def, parses; 3.6's async name and its backslash before def:
        # test_api's testEachVersionAcceptsItsOwnSyntax and testAsyncRuleIsCPython36s.
        cases = [('3.6', b'async def f(): pass\n', False, True),
                 ('3.6', b'await x\n', False, False),
                 ('3.6', b'await x\n', True, True),
                 ('3.6', b'async = 1\n', True, False),
                 ('3.6', b'async def f(): return await x\n', False, True),
                 ('3.6', b'def f(): return await x\n', False, False),
                 ('3.7', b'await x\n', False, True),
                 ('3.7', b'async = 1\n', False, False),
                 ('3.7', b'async def f(): pass\n', False, True)]
        for version, source, in_async_def, parses in cases:
            try:
                self.assertIsNotNone(Parse(version, source, in_async_def))
            except optpgen.ParseError:
                self.assertFalse(parses, (version, source, in_async_def))
            else:
                self.assertTrue(parses, (version, source, in_async_def))
        self.assertFalse(Parser('3.6')._fAsyncAlwaysKeyword)
        self.assertTrue(Parser('3.7')._fAsyncAlwaysKeyword)
        self.assertEqual(Parser('3.7')._fVersionTriple, (3, 7, 0))
        self.assertRaises(AttributeError, setattr, Parser('3.7'), '_fVersionTriple', (3, 8, 0))

    def testBackslashesAndTokenLists(self):
        parser = Parser('2.7')
        continued = Record([(b'x', (0, 0)), (b'=', (0, 2)), (b'\\', (0, 4)), (b'1', (1, 2))])
        self.assertEqual(Leaves(parser.ParseToNode(continued, False)), [b'x', b'=', b'1'])
        self.assertTrue(parser._ShouldSkipSlash(2))
        self.assertFalse(parser._ShouldSkipSlash(1))
        trailing = Record([(b'x', (0, 0)), (b'\\', (0, 2))])
        self.assertEqual(Leaves(parser.ParseToNode(trailing, False)), [b'x'])
        same_row = Record([(b'x', (0, 0)), (b'=', (0, 2)), (b'\\', (0, 4)), (b'1', (0, 6))])
        self.assertEqual(support.Raises(self, optpgen.ParseError, parser.ParseToNode, same_row, False).context, 2)
        # A token list has no positions: its backslashes are line continuations.
        node = parser.ParseTokenListToNode([b'x', b'=', b'\\', b'1'], False)
        self.assertEqual(Leaves(node), [b'x', b'=', b'1'])
        self.assertRaises(AttributeError, parser._ShouldSkipSlash, 0)
        parser = Parser('2.7')
        cases = [([b'x', b'=', b'1'], b'x = 1'), ([b'try', b':'], b'try : pass finally : pass'),
                 ([b'x', b'# c'], b'x'), ([b'else', b':'], b'if 0 : pass else : pass'), ([], b'\n')]
        for tokens, leaves in cases:
            node = parser.ParseTokenListToNode(tokens, False)
            self.assertEqual(node and b' '.join(Leaves(node)), leaves, tokens)
        node = Parser('3.6').ParseTokenListToNode([b'async', b'def', b'f', b'(', b')', b':'], False)
        self.assertEqual([type(n) for n in node.fChildren], [tl.CKeywordLiteral, tl.CFuncdefStmt])
        # The 3.7 rule does not apply to token lists: only in_async_def makes await a keyword.
        self.assertRaises(optpgen.ParseError, Parser('3.7').ParseTokenListToNode, [b'await', b'x'], False)
        self.assertEqual(Message(self, TypeError, parser.ParseTokenListToNode, [b'x', 1], False),
                         'Expected bytes, got int')  # a tuple: testParseArgumentsAndErrors

    def testParseArgumentsAndErrors(self):
        # The parser and the analyzer read the same arguments, in this order: their
        # errors, then the analyzer's readiness.
        logical = Logical(b'x = 1\n')
        unready = tl.CPGenAnalyzerImpl.__new__(tl.CPGenAnalyzerImpl)
        not_ready = (ValueError, 'CPGenAnalyzerImpl is not initialised')
        cases = [
            ('ParseToNode', (), {}, (TypeError, "Required argument 'logical' (pos 1) not found"), None),
            ('ParseToNode', (logical,), {'in_async_defs': False},
             (TypeError, "Required argument 'in_async_def' (pos 2) not found"), None),
            ('ParseTokenListToNode', ((b'x',), False), {}, (TypeError, 'Expected list, got tuple'), None),
            ('ParseTokenListToNode', ([b'x'], False, 1), {},
             (TypeError, 'ParseTokenListToNode() takes at most 2 arguments (3 given)'), None),
            ('ParseTokenListToNode', (), {'tok_list': [b'x'], 'in_async_def': False}, tl.CNameLiteral, not_ready),
            ('ParseToNode', (), {'logical': logical, 'in_async_def': 0}, tl.CExprStmt, not_ready),
        ]
        for name, args, kwargs, ready_result, unready_error in cases:
            for target in (Parser('2.7'), support.Analyzer('2.7'), unready):
                expected = unready_error if target is unready and unready_error else ready_result
                if isinstance(expected, tuple):
                    message = Message(self, expected[0], getattr(target, name), *args, **kwargs)
                    # Newer interpreters word a missing argument their own way.
                    message = re.sub(r"^\w+\(\) missing required argument ('\w+' \(pos \d\))$",
                                     r'Required argument \1 not found', message)
                    self.assertEqual(message, expected[1], (name, type(target)))
                else:
                    self.assertIsInstance(getattr(target, name)(*args, **kwargs), expected)
        for source, context in [(b'x = = 1\n', 2), (b'f(x\n', 3), (b'x +\n', 2)]:
            self.assertEqual(support.Raises(self, optpgen.ParseError, Parse, '2.7', source).context, context, source)
        # The parser is usable again after an error.
        self.assertEqual(Leaves(Parse('2.7', b'y\n')), [b'y'])

    def testConvertAndConstructorChecks(self):
        leaf = Parser('2.7').convert(None, 1, b'x', 4, None)
        self.assertEqual((type(leaf), leaf.fText, leaf.fContext), (tl.CNameLiteral, b'x', 4))
        self.assertEqual(Message(self, TypeError, tl.CPGenParserImpl, [3, 6, 0], 'Python-Grammar-3.6'),
                         'Expected tuple, got list')
        self.assertRaises(IOError, tl.CPGenParserImpl, (3, 6, 0), 'No-Such-Grammar')
        self.assertRaises(NotImplementedError, tl.CPGenAnalyzer().AnalyzeSingleLogical, None, False)


def _Factory(classes, keywords=None):
    class Gram(object):
        number2symbol = {256: b'file_input', 257: b'stmt'}
    names = {0: b'ENDMARKER', 1: b'NAME', 4: b'NEWLINE'}
    return tl.CNodeFactory(Gram(), classes, keywords if keywords is not None else {b'if': None}, names)


class FactoryTest(unittest.TestCase):

    def testFreeLists(self):
        parser = Parser('2.7')
        source = b'x = f(a, b[1]) + [c for c in d]\n'
        first = list(Nodes(Parse('2.7', source)))
        ids = set(id(n) for n in first)
        parser.DiscardNode(first[0])
        free = parser._FreeNodeCount()
        second = list(Nodes(Parse('2.7', source)))
        self.assertEqual(set(id(n) for n in second), ids)
        self.assertEqual(parser._FreeNodeCount(), free - len(second))
        for node in second[1:]:
            self.assertIsNone(node.fChildren if node.fText is not None else None)
        # A children list the caller kept is not handed to the next tree:
        # only lists nothing else holds are reused.
        kept = [n.fChildren for n in second if n.fChildren]
        kept_items = [list(k) for k in kept]
        parser.DiscardNode(second[0])
        self.assertEqual(parser._FreeNodeCount(), free)
        third = Nodes(Parse('2.7', source))
        self.assertEqual([list(k) for k in kept], kept_items)
        self.assertFalse(set(map(id, kept)) & set(id(n.fChildren) for n in third if n.fChildren))
        source = b'x = f(g(a), h(b)) + 1\n'
        tree = Parse('2.7', source)
        parser.DiscardNode(tree)
        free = parser._FreeNodeCount()
        parser.DiscardNode(tree)
        self.assertEqual(parser._FreeNodeCount(), free)
        first = list(Nodes(Parse('2.7', source)))
        second = list(Nodes(Parse('2.7', source)))
        self.assertEqual(len(set(id(n) for n in first + second)), len(first) + len(second))

    def testClassInfosAndSubclasses(self):
        factory = _Factory([tl.CNode] * 258)
        leaf = factory.ConvertSingleNode(1, b'x', 0, None)
        self.assertEqual((leaf.fClsInfo.fNodeType, leaf.fClsInfo.fName), (1, b'NAME'))
        keyword = factory.ConvertSingleNode(1, b'if', 1, None)
        self.assertIs(type(keyword), tl.CKeywordLiteral)
        self.assertEqual(keyword.GetStateName(), b'KEYWORD')
        for token in (53, 54):
            self.assertIs(type(factory.ConvertSingleNode(token, b'await', 0, None)), tl.CKeywordLiteral)
        unnamed = factory.ConvertSingleNode(100, b'$', 0, None)
        self.assertIsNone(unnamed.fClsInfo.fName)
        self.assertEqual(factory.ConvertSingleNode(257, None, 0, [leaf, keyword]).GetStateName(), b'stmt')
        newline = factory.ConvertSingleNode(4, b'\n', 2, None)
        self.assertIs(factory.ConvertSingleNode(257, None, 0, [leaf, newline]), leaf)
        self.assertIs(newline.fClsInfo.fFirstFree, newline)
        self.assertIs(factory.ConvertSingleNode(4, b'\n', 5, None), newline)
        self.assertRaises(AssertionError, factory.ConvertSingleNode, 257, None, 0, [leaf])
        self.assertRaises(TypeError, factory.ConvertSingleNode, 1, 5, 0, None)
        self.assertEqual(Message(self, TypeError, tl.CNodeFactory, 1, 2, 3),
                         '__init__() takes exactly 4 positional arguments (3 given)')

        class Named(tl.CNode):
            def GetStateName(self):
                return b'named'

        class Plain(tl.CNode):
            pass
        factory = _Factory([Named, Plain] + [tl.CNode] * 256)
        named = factory.ConvertSingleNode(0, b'', 0, None)
        plain = factory.ConvertSingleNode(1, b'x', 0, None)
        self.assertIs(type(named), Named)
        self.assertTrue(repr(named).endswith(': named'))
        self.assertTrue(repr(plain).endswith(': NAME'))
        factory.DiscardNodes(named)
        self.assertIs(factory.ConvertSingleNode(0, b'', 0, None), named)

    def testRecursiveConvertAndDepth(self):
        factory = _Factory([tl.CNode] * 258)
        node = factory.RecursiveConvert((257, None, 0, [(1, b'a', 0, None), (1, b'b', 1, None)]))
        self.assertEqual(Leaves(node), [b'a', b'b'])
        for raw, message in [((1, b'x', 0), 'need more than 3 values to unpack'),
                             ((1, b'x', 0, None, 5), 'too many values to unpack (expected 4)'),
                             ((257, None, 0, ((1, b'x', 0, None),)), 'Expected list, got tuple'),
                             ((257, None, 0, [[1, b'x', 0, None]]), 'Expected tuple, got list')]:
            self.assertEqual(Message(self, (ValueError, TypeError), factory.RecursiveConvert, raw), message, raw)
        factory = _Factory([tl.CNode] * 258)
        raw = (1, b'leaf', 0, None)
        for _ in range(103):
            raw = (257, None, 0, [raw, (1, b'x', 0, None)])
        root = factory.RecursiveConvert(raw)
        with CapturedStdout() as out:
            factory.DiscardNodes(root)
        # Depth 101 holds an interior node and a leaf: both subtrees are cut off.
        self.assertEqual(out.getvalue(), 'depth too great\n' * 2)
        self.assertEqual(factory._FreeNodeCount(), 101 + 100)


class NodeTest(unittest.TestCase):

    def testAccessors(self):
        atom = Parse('2.7', b'(a)\n')
        leaf = atom.GetChild(1)
        self.assertEqual((leaf.GetChildCount(), leaf.GetChild(0), leaf.GetChildText(0)), (0, None, None))
        self.assertEqual(atom.GetChildCount(), 3)
        self.assertIsNone(atom.GetChild(3))
        self.assertIs(atom.GetChild(-1), atom.fChildren[2])
        self.assertRaises(IndexError, atom.GetChild, -4)
        self.assertEqual(atom.GetChildText(0), b'(')
        self.assertIsNone(Parse('2.7', b'(a + b)\n').GetChildText(1))
        self.assertTrue(atom._DoesChildTextMatch(b'('))
        self.assertFalse(atom._DoesChildTextMatch(b'['))
        self.assertFalse(leaf._DoesChildTextMatch(b'a'))
        self.assertFalse(atom._DoesChildTextMatch(None))
        self.assertEqual(Message(self, TypeError, atom._DoesChildTextMatch, 1),
                         "Argument 'text' has incorrect type (expected %s, got int)" % bytes.__name__)
        self.assertRaises(TypeError, atom.GetChild, b'1')
        self.assertEqual((leaf.GetSubExprCount(), leaf.GetSubExpr(0)), (0, None))

    def testConstructorFieldsAndRepr(self):
        node = Parse('2.7', b'x = 1\n')
        self.assertTrue(repr(node).endswith(': expr_stmt'), repr(node))
        self.assertIn('pysource.treelens.CExprStmt', repr(node))
        for field in ('fChildren', 'fText', 'fContext', 'fClsInfo', 'fNextFree'):
            self.assertRaises((AttributeError, TypeError), setattr, node, field, None)
        self.assertEqual(node.GetChild(0).fContext, 0)
        self.assertIsNone(node.fText)
        info = tl.CNodeClassInfo(tl.CNode, 300, b'thing')
        node = tl.CNode(info)
        self.assertEqual((node.fText, node.fChildren, node.fContext, node.fNextFree), (None,) * 4)
        self.assertIs(node.fClsInfo, info)
        self.assertIsNone(tl.CNode(cls_info=None).fClsInfo)
        self.assertEqual(Message(self, TypeError, tl.CNode, 5), 'Cannot convert int to pysource.treelens.CNodeClassInfo')
        self.assertRaises(TypeError, tl.CNode)
        self.assertRaises(TypeError, tl.CNodeClassInfo, tl.CNode, 1, 5)


class PickleTest(unittest.TestCase):

    def testRoundTripsAndChecksum(self):
        info = tl.CNodeClassInfo(tl.CNameLiteral, 1, b'NAME')
        arg = tl.CArgInfo()
        arg.prefix = b'*'
        tree = _Factory([tl.CNode] * 258).RecursiveConvert(
            (257, None, 7, [(1, b'a', 7, None), (1, b'b', 8, None)]))
        for proto in (0, 2):
            copy = pickle.loads(pickle.dumps(info, proto))
            self.assertEqual((copy.fCls, copy.fNodeType, copy.fName, copy.fFirstFree),
                             (tl.CNameLiteral, 1, b'NAME', None))
            self.assertEqual(pickle.loads(pickle.dumps(arg, proto)).prefix, b'*')
            self.assertIsInstance(pickle.loads(pickle.dumps(tl.CAsName(), proto)), tl.CAsName)
            copy = pickle.loads(pickle.dumps(tree, proto))
            self.assertEqual((Leaves(copy), copy.fContext), ([b'a', b'b'], 7))
            self.assertEqual(copy.GetStateName(), b'stmt')
        reducer, (cls, checksum), state = tl.CNodeClassInfo(tl.CNode, 1, b'NAME').__reduce__()
        self.assertIs(reducer, tl._UnpickleFields)
        self.assertEqual(Message(self, pickle.PickleError, tl._UnpickleFields, cls, checksum ^ 1), 'Incompatible checksums (0x%x vs 0x%x = (fCls, fFirstFree, fName, '
                         'fNodeType))' % (checksum ^ 1, checksum))
        self.assertEqual(len(state), 4)
        self.assertRaises(ValueError, tl.CNodeClassInfo(tl.CNode, 1, None).__setstate__, (1, 2))


class AnalyzerTest(unittest.TestCase):

    def testInspectedFlagAndInternalErrors(self):
        analyzer = support.Analyzer('2.7')
        for source in (b'x = 1\n', b'x = = 1\n'):
            logical = Logical(source)
            first = analyzer.AnalyzeSingleLogical(logical, False)
            self.assertTrue(logical.fInspected)
            self.assertIsNone(analyzer.AnalyzeSingleLogical(logical, False), source)
            self.assertEqual(first is None, source == b'x = 1\n')
        analyzer = support.Analyzer('2.7')
        reports = []

        def Report(suppress_gui=False):
            reports.append((suppress_gui, sys.exc_info()[0]))

        def Broken(tokens):
            raise RuntimeError('no text')
        saved = reflect.ReportCurrentException, logicalinspect.TextFromTokens
        reflect.ReportCurrentException, logicalinspect.TextFromTokens = Report, Broken
        try:
            logical = Logical(b'x = = 1\n')
            self.assertIsNone(analyzer.AnalyzeSingleLogical(logical, False))
        finally:
            reflect.ReportCurrentException, logicalinspect.TextFromTokens = saved
        self.assertEqual(reports, [(True, RuntimeError)])
        self.assertEqual(sys.exc_info(), (None, None, None))
        self.assertTrue(logical.fInspected)

    def testCreateSyntaxError(self):
        record = Record([(b'a', (0, 0)), (b'bc', (9, 4))])
        cases = [(1, (10, 5)), (0, (1, 1)), (2, (10, 7)), (5, (10, 7)), (-1, (10, 5))]
        for tok_i, (line, column) in cases:
            error = tl.CreateSyntaxError('oops', record, tok_i)
            self.assertEqual((error.msg, error.filename, error.lineno, error.offset),
                             ('oops', '<string>', line, column))
            self.assertEqual(error.text, logicalinspect.TextFromTokens(record))
        for tok_i in (0, -1):
            self.assertRaises(IndexError, tl.CreateSyntaxError, 'oops', Record([]), tok_i)
        self.assertRaises(IndexError, tl.CreateSyntaxError, 'oops', record, -3)

    def testInspectSingleLogical(self):
        # They analyze to None: every such line of the standard libraries (test_treelens_corpus).
        for source in (b'# type: int\n', b'\n', b'   \n'):
            self.assertTrue(support.Analyzer('3.6')._InspectSingleLogical(Logical(source), False))
        with self.assertRaises(optpgen.ParseError):
            support.Analyzer('2.7')._InspectSingleLogical(Logical(b'x = = 1\n'), False)
