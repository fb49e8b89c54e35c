"""Node classes on trees parsed from source under the 2.7, 3.5 and 3.6 grammars: expression and
statement accessors, argument lists, CNodeToTextConverter, the node and token utilities; argument
checks, Python-level overrides seen from native code, and malformed trees."""

import pickle
import subprocess
import sys
import unittest

from pysource import symbolinfo as si
from pysource import treelens as tl
from pysource.utils import GetLogicalsFromText
from tests.py import support
from tests.py.support import Message, StringIO
from tests.py.test_nodes_sweep import Nodes, Sweep


_kParsers = {}


def NewParser(version, cls_for_state=None):
    """A CPGenParserImpl for 'X.Y'; cls_for_state maps state names to classes for this parser only."""
    triple = tuple(int(p) for p in version.split('.')) + (0,)
    saved = dict(tl.CPGenParserImpl.kClsForState)
    tl.CPGenParserImpl.kClsForState.update(cls_for_state or {})
    try:
        return tl.CPGenParserImpl(triple, 'Python-Grammar-%s' % version, None, version != '2.7')
    finally:
        tl.CPGenParserImpl.kClsForState.clear()
        tl.CPGenParserImpl.kClsForState.update(saved)


def Parser(version):
    """The shared CPGenParserImpl of 'X.Y'."""
    if version not in _kParsers:
        _kParsers[version] = NewParser(version)
    return _kParsers[version]


def Parse(version, source, in_async_def=False, parser=None):
    parser = Parser(version) if parser is None else parser
    return parser.ParseToNode(GetLogicalsFromText(source + b'\n')[0], in_async_def)


def Find(tree, cls, index=0):
    """The index'th node of exactly class cls in preorder."""
    return [n for n in Nodes(tree) if type(n) is cls][index]


def Text(node):
    """Leaf texts of a node joined by blanks; None stays None."""
    if node is None:
        return None
    return b' '.join(n.fText for n in Nodes(node) if n.fText is not None)


def Make(cls, children=None, text=None, context=0, name=b'made'):
    """A node of class cls with the given fields, as the factory would fill them; children that
    are not nodes (which a node refuses) go in its list afterwards, as a careless caller's."""
    node = cls(tl.CNodeClassInfo(cls, 300, name))
    valid = None if children is None else [c for c in children if isinstance(c, tl.CNode)]
    node.__setstate__((valid, node.fClsInfo, context, None, text))
    if children is not None and len(valid) != len(children):
        node.fChildren[:] = children
    return node


def Leaf(text, cls=None):
    return Make(cls or tl.CNode, text=text)


def Unraisable(func, *args):
    """(result, stderr text) of a call whose errors are reported as unraisable."""
    saved, sys.stderr = sys.stderr, StringIO.StringIO()
    try:
        result = func(*args)
        return result, sys.stderr.getvalue()
    finally:
        sys.stderr = saved


def Ignored(where):
    """How the interpreter names the function whose error it ignored."""
    if support.kPy3:
        return "Exception ignored in: 'pysource.treelens.%s'" % where
    return "in 'pysource.treelens.%s' ignored" % where


def AsNames(records):
    """CAsName records as (module_name, as_name) pairs; the state is pickled in field-name order."""
    return [tuple(reversed(record.__reduce__()[2])) for record in records]


def Native(node, name):
    return tl._CallNativeNodeOp(node, name)


def Show(infos):
    """Records as prefix, name, ':' type and '=' value texts, each left out when absent;
    nested lists stay lists."""
    def One(i):
        kind, value = Text(i.type_expr), Text(i.value)
        return ((i.prefix or b'') + (Text(i.name) or b'') + (b'' if kind is None else b':' + kind)
                + (b'' if value is None else b'=' + value))
    return [Show(i) if isinstance(i, list) else One(i) for i in infos]


def ArgInfos(version, source):
    """The defining list of a def or a lambda, or the used list of a call."""
    tree = Parse(version, source)
    if isinstance(tree, tl.CFuncdefStmt):
        return tl.GetDefiningArgInfoList(tree.GetChild(2))
    if source.startswith(b'z = lambda'):
        args = Find(tree, tl.CLambdaExpr).GetChild(1)
        return [] if args.fText == b':' else tl.GetDefiningArgInfoList(args)
    nested = Find(tree, tl.CTrailer).GetNestedNode()
    return [] if nested is None else tl.GetUsedArgInfoList(nested)


def AllTrue():
    return tl.CNodeToTextConverter(True, True, True)


def Atom(version, source):
    return Find(Parse(version, b'z = ' + source), tl.CAtom)


def Wrong(arg, expected, got):
    """The message of an argument of the wrong type."""
    return "Argument '%s' has incorrect type (expected %s, got %s)" % (arg, expected, got)


kNode = 'pysource.treelens.CNode'


class ExpressionTest(unittest.TestCase):

    def testShapes(self):
        # (version, source, bracket, sub-expression texts, comprehension, two+ strings)
        cases = [
            ('3.6', b'(1, 2)', b'(', [b'1', b'2'], False, False),
            ('3.6', b'(1)', b'(', [], False, False), ('3.6', b'[1]', b'[', [b'1'], False, False),
            ('3.6', b'[1, 2,]', b'[', [b'1', b'2'], False, False),
            ('3.6', b'{1, 2}', b'{', [], False, False), ('3.6', b'()', b'(', [], False, False),
            ('3.6', b'[]', b'[', [], False, False),
            ('3.6', b'[x for x in y]', b'[', [], True, False),
            ('3.6', b'(x for x in y)', b'(', [], True, False),
            ('3.6', b'{x for x in y}', b'{', [], True, False),
            ('3.6', b'{k: v for k, v in d}', b'{', [], True, False),
            ('3.6', b'{k: v}', b'{', [], False, False), ('3.6', b"'a' 'b'", None, [], False, True),
            ('3.6', b"'a' b'b' f'c'", None, [], False, True),
            ('3.6', b'(yield x)', b'(', [], False, False),
            ('2.7', b'[1, 2]', b'[', [b'1', b'2'], False, False),
            ('2.7', b'[a]', b'[', [b'a'], False, False),
            ('2.7', b'[x for x in y]', b'[', [], True, False),
            ('2.7', b'`x`', None, [], False, False), ('2.7', b"'a' u'b'", None, [], False, True),
        ]
        for version, source, bracket, subs, comprehension, strings in cases:
            atom, what = Atom(version, source), (version, source)
            got = (atom.GetInitialBracket(), atom.GetSubExprCount())
            self.assertEqual(got, (bracket, len(subs)), what)
            got = [Text(atom.GetSubExpr(i)) for i in range(len(subs) or 1)]
            self.assertEqual(got, subs or [None], what)
            self.assertIs(atom.IsComprehension(), comprehension, what)
            self.assertIs(atom.IsLiteral(), not comprehension, what)
            self.assertIs(atom.IsTwoPlusStringLiterals(), strings, what)

    def testSubExprsAndTrailingComma(self):
        atom = Find(Parse('3.6', b'z = [a]'), tl.CAtom)
        self.assertIs(atom.GetSubExpr(0), atom.GetChild(1))
        self.assertIsNone(atom.GetSubExpr(1))
        atom = tl.CAtom(None)
        self.assertEqual((atom.GetSubExprCount(), atom.GetSubExpr(0)), (0, None))
        self.assertEqual([atom.IsComprehension(), atom.IsLiteral(), atom.IsTwoPlusStringLiterals()],
                         [False, True, False])
        tree = Parse('3.6', b'a, b,')
        self.assertIsInstance(tree, tl.CTestListStarExpr)
        self.assertEqual((tree.GetChildCount(), tree.GetSubExprCount()), (4, 2))
        self.assertEqual((tree.IsTuple(), tree.IsGenExpr()), (True, False))
        # A negative index reads child 2 * i as a list index: -1 is child -2.
        self.assertEqual([Text(tree.GetSubExpr(1)), Text(tree.GetSubExpr(-1))], [b'b', b'b'])
        tree = Parse('3.6', b'a, b')
        self.assertEqual(Message(self, ValueError, tree.GetSubExpr, -1),
                         'Elenment -2 of %r needs to '
                         'be a CExpression; fChildren = %r' % (tree, tree.fChildren))

    def testEllipsisGeneratorStarredListmaker(self):
        tree = Parse('3.6', b'a, ...')
        self.assertEqual((tree.GetSubExprCount(), tree.GetSubExpr(1)), (2, None))
        body = Find(Parse('3.6', b'z = (x for x in y)'), tl.CTestListStarExpr)
        self.assertEqual((body.IsGenExpr(), body.IsTuple()), (True, False))
        self.assertEqual((body.GetSubExprCount(), body.GetSubExpr(0)), (0, None))
        targets = Parse('3.6', b'*a, b = c').GetChild(0)
        star = targets.GetSubExpr(0)
        self.assertIsInstance(star, tl.CStarExpression)
        self.assertEqual(Text(star.GetStarredExpression()), b'a')
        self.assertIs(targets.IsTuple(), True)
        maker = Find(Parse('2.7', b'z = [a, b,]'), tl.CListmakerNode)
        self.assertEqual(maker.GetSubExprCount(), 2)
        self.assertEqual([Text(maker.GetSubExpr(i)) for i in range(3)], [b'a', b'b', None])
        comp = Find(Parse('2.7', b'z = [a for a in b]'), tl.CListmakerNode)
        self.assertEqual((comp.GetSubExprCount(), comp.GetSubExpr(0)), (0, None))

    def testAwaitAndPower(self):
        tree = Parse('3.5', b'await f(x)', in_async_def=True)
        self.assertIsInstance(tree, tl.CAtomExpr)
        self.assertIsInstance(tree.GetPrefix(), tl.CKeywordLiteral)
        self.assertEqual((tree.GetPrefix().fText, Text(tree.GetAtom())), (b'await', b'f'))
        trailers = tree.GetTrailers()
        self.assertEqual([Text(t) for t in trailers], [b'( x )'])
        self.assertIsNot(tree.GetTrailers(), trailers)
        tree = Parse('3.5', b'await(x)')  # outside an async def, a name
        self.assertIsNone(tree.GetPrefix())
        self.assertEqual((tree.GetAtom().fText, len(tree.GetTrailers())), (b'await', 1))
        # (version, source, atom, trailers, exponent)
        cases = [
            ('3.6', b'x ** 2', b'x', [], b'2'),
            ('3.6', b'a.b(c) ** 2', b'a', [b'. b', b'( c )'], b'2'),
            ('3.6', b'a.b(c) ** -2', b'a', [b'. b', b'( c )'], b'- 2'),
            ('2.7', b'a.b(c) ** 2', b'a', [b'. b', b'( c )'], b'2'),
            ('2.7', b'a[1] ** b ** c', b'a', [b'[ 1 ]'], b'b ** c'),
        ]
        for version, source, atom, trailers, exponent in cases:
            power = Find(Parse(version, b'z = ' + source), tl.CPower)
            self.assertEqual(Text(power.GetAtom()), atom, (version, source))
            self.assertEqual([Text(t) for t in power.GetTrailers()], trailers, (version, source))
            self.assertEqual(Text(power.GetExponentNode()), exponent, (version, source))
        self.assertIsNone(Find(Parse('2.7', b'z = a.b'), tl.CPower).GetExponentNode())

    def testLiteralsAndFactor(self):
        for text, is_float in [(b'0x1e', False), (b'0XE', False), (b'0x1EL', False), (b'10', False),
                               (b'1.5', True), (b'1j', False), (b'1e5', True), (b'1E5', True), (b'.5', True),
                               (b'0777L', False), (b'0e0', True), (b'1_0.5', True)]:
            number = Find(Parse('2.7' if text.endswith(b'L') else '3.6', b'z = ' + text), tl.CNumberLiteral)
            self.assertEqual(number.fText, text)
            self.assertIs(number.IsFloat(), is_float, text)
        # (version, text, unicode, contents)
        cases = [
            ('2.7', b"u'x'", True, b'x'), ('2.7', b"ur'x'", True, b'x'),
            ('2.7', b"UR'x'", True, b'x'), ('3.6', b'b"x"', False, b'x'),
            ('3.6', b"''", False, b''), ('3.6', b'""', False, b''),
            ('3.6', b"'''abc'''", False, b'abc'), ('3.6', b'"""a"b"""', False, b'a"b'),
            ('3.6', b"'abc", False, b'abc'), ('3.6', b"rb'x'", False, b'x'),
            ('3.6', b"f'{x}'", False, b'{x}'), ('3.6', b"'x'", False, b'x'),
        ]
        for version, text, is_unicode, contents in cases:
            string = Find(Parse(version, b'z = ' + text), tl.CStringLiteral)
            self.assertEqual((string.fText, string.GetStringContents()), (text, contents))
            self.assertIs(string.IsUnicode(), is_unicode, text)
        self.assertEqual(Unraisable(tl.CNumberLiteral(None).IsFloat)[0], False)
        self.assertEqual(Unraisable(tl.CStringLiteral(None).IsUnicode)[0], False)
        self.assertRaises(TypeError, tl.CStringLiteral(None).GetStringContents)
        for op in (b'-', b'+', b'~'):
            factor = Find(Parse('3.6', b'z = %sx' % op), tl.CFactorExpr)
            self.assertEqual(factor.GetUnaryOperator(), op)
        self.assertIsNone(tl.CFactorExpr(None).GetUnaryOperator())

    def testYield(self):
        # (version, source, value, yield from)
        cases = [
            ('3.6', b'yield from x', b'x', True), ('3.6', b'yield x', b'x', False),
            ('3.6', b'yield a, b', b'a , b', False), ('2.7', b'yield a, b', b'a , b', False),
            ('3.6', b'z = yield from f()', b'f ( )', True),
        ]
        for version, source, value, is_from in cases:
            node = Find(Parse(version, source), tl.CYieldExpr)
            self.assertEqual(Text(node.GetValue()), value, (version, source))
            self.assertIs(node.IsYieldFrom(), is_from, (version, source))
        arg = Find(Parse('3.6', b'yield from x'), tl.CYieldArg)
        self.assertEqual((arg.GetValue().fText, arg.IsYieldFrom()), (b'x', True))
        self.assertIs(tl.CYieldArg(None).IsYieldFrom(), False)
        self.assertIsNone(tl.CYieldExpr(None).GetValue())

    def testClauses(self):
        # (version, source, async, target, iterable, next clause)
        cases = [
            ('3.6', b'[i for i in y]', False, b'i', b'y', None),
            ('3.6', b'[i for i in y if i]', False, b'i', b'y', b'if i'),
            ('3.6', b'[i for a, b in y for c in d]', False, b'a , b', b'y', b'for c in d'),
            ('3.6', b'[i async for i in y]', True, b'i', b'y', None),
            ('3.6', b'[i async for i in y if i]', True, b'i', b'y', b'if i'),
            ('2.7', b'[i for i in y if i]', False, b'i', b'y', b'if i'),
            ('2.7', b'[i for i in 1, 2]', False, b'i', b'1 , 2', None),
        ]
        for version, source, is_async, target, iterable, next_clause in cases:
            clause = Find(Parse(version, b'z = ' + source, in_async_def=is_async), tl.CCompForNode)
            state = b'list_for' if version == '2.7' else b'comp_for'
            self.assertIs(clause.IsAsync(), is_async, (version, source))
            parts = (clause.GetTargetNode(), clause.GetInNode(), clause.GetCompIterNode())
            self.assertEqual([clause.GetStateName()] + [Text(n) for n in parts],
                             [state, target, iterable, next_clause], (version, source))

    def testTrailers(self):
        # (source, dot name, nested, initial token)
        cases = [
            (b'f.name', b'name', None, b'.'), (b'f()', None, None, b'('),
            (b'f(a)', None, b'a', b'('), (b'f(a, b=1)', None, b'a , b = 1', b'('),
            (b'f[i]', None, b'i', b'['), (b'f[1:2]', None, b'1 : 2', b'['),
        ]
        for source, dot, nested, initial in cases:
            trailer = Find(Parse('3.6', source), tl.CTrailer)
            got = (trailer.GetDotName(), Text(trailer.GetNestedNode()), trailer.GetInitialToken())
            self.assertEqual(got, (dot, nested, initial), source)
        # A lambda's accessors are native-only.
        self.assertFalse(hasattr(tl.CLambdaExpr, 'GetBodyExpr'))
        self.assertFalse(hasattr(tl.CLambdaExpr, 'GetArgumentsNode'))

    def testAccessorsAndRenderingKeepRefcounts(self):
        # Every accessor the sweep calls, with GetSubExpr(0) and the second '=' of a chain;
        # the tree rendered with and without options.
        table = Sweep('3.6').table + [
            ((tl.CExpression, tl.CListmakerNode), [('GetSubExpr', (0,))]),
            (tl.CExprStmt, [('GetPostEqualsTestExpr', (1,))])]
        conv = AllTrue()
        sources = [('3.6', b'y = z = [(a, b), [c], -d ** e.f(g)[h], (yield from i), *j, 1.5, '
                           b'u"k", (x async for x in y)]'),
                   ('2.7', b'y = z = [a for b in c], [d, e], `f`, a.b(c) ** 2'),
                   ('2.7', b'from . import (x as y, z)'), ('2.7', b'a.b(c, d=1)[e] ** 2'),
                   ('2.7', b"{'k': [x for x in y]}"), ('2.7', b'f(x)'), ('2.7', b"'s' 't'")]
        for version, source in sources:
            tree = Parse(version, source, in_async_def=True)
            nodes = list(Nodes(tree))
            calls = [(getattr(node, name), args) for node in nodes
                     for cls, methods in table if isinstance(node, cls) for name, args in methods]
            calls += [(conv.TextForNode, (tree,)), (conv.TextForNode, (tree, True)),
                      (conv.TextForNode, (tree, False, False, True))]
            watched = [conv] + nodes + [n.fText for n in nodes]
            for n in range(101):  # once, then 100 times more: the counts stay put
                [method(*args) for method, args in calls]
                if n == 0:
                    before = [sys.getrefcount(o) for o in watched]
            self.assertEqual([sys.getrefcount(o) for o in watched], before, source)

    # Python subclasses built by the parser: native callers honour their overrides.
    def testOverridesSeenFromNative(self):
        class SquareAtom(tl.CAtom):
            def GetInitialBracket(self):
                return b'['

        parser = NewParser('3.6', {'atom': SquareAtom})
        atom = Find(Parse('3.6', b'z = (a)', parser=parser), SquareAtom)
        # (a) counts 0, but as "[a]" it is a one-element list.
        self.assertEqual((atom.GetSubExprCount(), atom.GetSubExpr(0).fText), (1, b'a'))
        self.assertIs(tl.IsTupleExpression(atom), False)
        self.assertEqual(tl.CAtom.GetInitialBracket(atom), b'(')

        class Fresh(tl.CAtom):
            def GetSubExpr(self, i):
                return tl.CNameLiteral(None)

        parser = NewParser('3.6', {'atom': Fresh})
        outer = Find(Parse('3.6', b'z = [(a, b)]', parser=parser), Fresh)
        refs = sys.getrefcount(tl.CNameLiteral)
        for _ in range(100):
            # The native body of the outer atom delegates to the inner atom's override.
            sub = tl.CAtom.GetSubExpr(outer, 0)
            self.assertIsInstance(sub, tl.CNameLiteral)
            self.assertIsNone(sub.fText)
        del sub
        self.assertLessEqual(sys.getrefcount(tl.CNameLiteral) - refs, 1)

    def testRaisingOverridesInNeverRaisingOperations(self):
        class BadAtom(tl.CAtom):
            def IsComprehension(self):
                raise RuntimeError('bang')

        class BadClause(tl.CCompForNode):
            def IsAsync(self):
                raise RuntimeError('boom')

        parser = NewParser('3.6', {'atom': BadAtom, 'comp_for': BadClause})
        atom = Find(Parse('3.6', b'z = (a, b)', parser=parser), BadAtom)
        self.assertRaises(RuntimeError, atom.IsComprehension)
        for call, expected, where in [(atom.IsLiteral, False, 'CAtom.IsLiteral'),
                                      (atom.GetSubExprCount, 0, 'CAtom.IsLiteral')]:
            result, err = Unraisable(call)
            self.assertEqual(result, expected, where)
            self.assertIn(Ignored(where), err)
            self.assertIn("RuntimeError", err)
            self.assertIn("bang", err)
        clause = Find(Parse('3.6', b'z = [a for b in c]', parser=parser), BadClause)
        result, err = Unraisable(clause.GetTargetNode)
        self.assertEqual(result.fText, b'b')
        self.assertIn(Ignored('CCompForNode.IsAsync'), err)


class StatementTest(unittest.TestCase):

    def testImportStatements(self):
        cases = [
            (b'import a.b as c, d', [(b'a.b', b'c'), (b'd', None)]), (b'import a', [(b'a', None)]),
            (b'import a.b.c', [(b'a.b.c', None)]), (b'import a as b', [(b'a', b'b')]),
            (b'import a, b.c, d as e', [(b'a', None), (b'b.c', None), (b'd', b'e')]),
        ]
        for version in ('2.7', '3.6'):
            for source, expected in cases:
                node = Parse(version, source)
                self.assertIsInstance(node, tl.CImportNamesStmt, source)
                self.assertEqual(AsNames(node.GetAsNameList()), expected, (version, source))
        cases = [
            # source, versions, from string, names, star
            (b'from . import (x as y, z)', ('2.7', '3.6'), b'.', [(b'x', b'y'), (b'z', None)], False),
            (b'from ..a import b', ('2.7', '3.6'), b'..a', [(b'b', None)], False),
            (b'from .a.b import c as d', ('2.7', '3.6'), b'.a.b', [(b'c', b'd')], False),
            (b'from m import *', ('2.7', '3.6'), b'm', [(b'*', None)], True),
            (b'from a.b import (c, d,)', ('2.7', '3.6'), b'a.b', [(b'c', None), (b'd', None)], False),
            (b'from m import a, b as c', ('2.7', '3.6'), b'm', [(b'a', None), (b'b', b'c')], False),
            # "..." is one token in the 3.x grammar and three in 2.7.
            (b'from ... import x', ('2.7', '3.6'), b'...', [(b'x', None)], False),
            (b'from .... m import x', ('3.6',), b'....m', [(b'x', None)], False),
        ]
        for source, versions, from_string, names, star in cases:
            for version in versions:
                node = Parse(version, source)
                where = (version, source)
                self.assertIsInstance(node, tl.CFromImportStmt, where)
                self.assertEqual((node.GetFromString(), AsNames(node.GetAsNameList())),
                                 (from_string, names), where)
                self.assertIs(node.GetImportStar(), star, where)
                self.assertEqual(node.fChildren[node._GetImportIndex()].fText, b'import', where)
        node = Make(tl.CFromImportStmt, [Leaf(b'from', tl.CKeywordLiteral), Leaf(b'm', tl.CNameLiteral)])
        self.assertEqual((node._GetImportIndex(), node.GetFromString()), (-1, None))  # no "import"
        self.assertEqual(Make(tl.CFromImportStmt)._GetImportIndex(), -1)

    def testImportHelpers(self):
        node = Parse('2.7', b'from a import b')
        cases = [(b'import', 2), (b'from', 0), (b'b', 3), (b'c', -1), (None, -1)]
        for text, expected in cases:
            self.assertEqual(tl._GetMatchingChildToken(node, text), expected, text)
            self.assertEqual(tl._GetMatchingChildToken(node=node, text=text), expected, text)
        self.assertEqual(tl._GetMatchingChildToken(node.GetChild(0), b'from'), -1)
        self.assertEqual(tl._GetMatchingChildToken(Parse('2.7', b'import a.b'), None), 1)
        broken = Make(tl.CFromImportStmt, [Leaf(b'from'), 7, Leaf(b'import')])
        result, err = Unraisable(tl._GetMatchingChildToken, broken, b'import')
        self.assertEqual(result, -1)
        self.assertIn('pysource.treelens._GetMatchingChildToken', err)
        self.assertIn('Cannot convert int to pysource.treelens.CNode', err)
        self.assertIsNone(Unraisable(broken.GetFromString)[0])
        dotted = Find(Parse('2.7', b'import a.bb.c as d'), tl.CDottedName)
        self.assertEqual(tl._TextForImportName([dotted]), b'a.bb.c')
        self.assertEqual(tl._TextForImportName([Leaf(b'.'), Leaf(b'.'), dotted]), b'..a.bb.c')
        self.assertEqual(tl._TextForImportName([]), b'')
        self.assertEqual(tl._TextForImportName([Make(tl.CNode, [])]), b'')
        # A whole list read as one name: its texts joined, no alias.
        names = Parse('3.6', b'import a.b as c, d').GetChild(1)
        self.assertEqual(AsNames([tl._ProcessSingleModuleNameAs(names)]), [(b'a.basc,d', None)])

    def testOverridesSeenFromNativeCode(self):
        class AliasAsInt(tl.CNode):
            def GetChildText(self, i):
                return 5 if i == 2 else tl.CNode.GetChildText(self, i)

        class Unaliased(tl.CNode):
            def GetChildCount(self):
                return 1

        parts = [Leaf(b'a', tl.CNameLiteral), Leaf(b'as', tl.CKeywordLiteral), Leaf(b'b', tl.CNameLiteral)]
        self.assertEqual(AsNames([tl._ProcessSingleModuleNameAs(Make(tl.CNode, list(parts)))]), [(b'a', b'b')])
        self.assertEqual(AsNames([tl._ProcessSingleModuleNameAs(Make(Unaliased, list(parts)))]),
                         [(b'aasb', None)])
        self.assertEqual(Message(self, TypeError, tl._ProcessSingleModuleNameAs,
                                 Make(AliasAsInt, list(parts))), 'Expected bytes, got int')

        class FromAt(tl.CFromImportStmt):
            def _GetImportIndex(self):
                return 3

        node = Make(FromAt, list(Parse('2.7', b'from ..a import b').fChildren))
        self.assertEqual((node.GetFromString(), AsNames(node.GetAsNameList())),
                         (b'..', [(b'import', None)]))

    def testFuncdefAndClassdef(self):
        cases = [
            ('3.6', b'def f(a) -> int: pass', b'f', b'int'),
            ('3.6', b'def f(a): pass', b'f', None),
            ('2.7', b'def g(a, (b, c)): return a', b'g', None),
            ('3.6', b'def h(*, k: int = 1) -> a.b: pass', b'h', b'a . b'),
        ]
        for version, source, name, return_type in cases:
            node = Parse(version, source)
            self.assertIsInstance(node, tl.CFuncdefStmt)
            self.assertEqual(Native(node, 'GetName'), name, source)
            self.assertEqual(Text(node.GetReturnType()), return_type, source)
            self.assertIsInstance(node.GetParameters(), tl.CParametersNode, source)
            self.assertIs(node.GetSuite(), node.fChildren[-1], source)
        node = Find(Parse('3.6', b'async def f(x): pass'), tl.CFuncdefStmt)
        self.assertEqual((Native(node, 'GetName'), node.GetReturnType()), (b'f', None))
        cases = [
            ('2.7', b'class A: pass', []), ('2.7', b'class A(): pass', []),
            ('2.7', b'class A(B): pass', [(None, b'B')]),
            ('2.7', b'class A(B, C): pass', [(None, b'B'), (None, b'C')]),
            ('3.6', b'class A(B.C, metaclass=M): pass', [(None, b'B . C'), (b'metaclass', b'M')]),
        ]
        for version, source, expected in cases:
            infos = Parse(version, source).GetBaseClassList()
            self.assertEqual([(Text(i.name), Text(i.value)) for i in infos], expected, source)

    def testNameListsAndReturn(self):
        cases = [('2.7', b'global a, b', [b'a', b'b']), ('3.6', b'global a', [b'a']),
                 ('3.6', b'nonlocal x, y, z', [b'x', b'y', b'z'])]
        for version, source, expected in cases:
            node = Parse(version, source)
            self.assertIsInstance(node, (tl.CGlobalStmt, tl.CNonlocalStmt))
            names = node.GetUtf8NameList()
            self.assertEqual(names, expected, source)
            self.assertIsNot(names, node.GetUtf8NameList())
        self.assertEqual(Make(tl.CGlobalStmt, [Leaf(b'global'), Leaf(b'a', tl.CNameLiteral)]).GetUtf8NameList(),
                         [b'a'])
        cases = [(b'return x', b'x'), (b'return a, b', b'a , b')]
        for source, expected in cases:
            self.assertEqual(Text(Parse('2.7', source).GetValue()), expected, source)
        # A bare "return" is a lone keyword; the node form has no value.
        self.assertIsInstance(Parse('2.7', b'return'), tl.CKeywordLiteral)
        self.assertIsNone(Make(tl.CReturnStmt, [Leaf(b'return', tl.CKeywordLiteral)]).GetValue())
        self.assertIsNone(Make(tl.CReturnStmt, text=b'return').GetValue())

    def testForWithAndExcept(self):
        node = Parse('2.7', b'for x, y in z: pass')
        self.assertEqual([Text(node.GetTarget()), Text(node.GetInExpression()),
                          Text(node.GetBody()), node.GetElseBody()],
                         [b'x , y', b'z', b'pass', None])
        # An else clause only comes in a tree built whole, not from one logical line.
        parts = list(node.fChildren) + [Leaf(b'else', tl.CKeywordLiteral), Leaf(b':'), Leaf(b'body')]
        self.assertEqual(Make(tl.CForStmt, parts).GetElseBody().fText, b'body')
        self.assertIsNone(Make(tl.CForStmt, parts[:6] + [Leaf(b'other')] + parts[7:]).GetElseBody())
        self.assertIsNone(Make(tl.CForStmt, parts[:8]).GetElseBody())
        node = Parse('2.7', b'with open(f) as g, h: pass')
        items = Native(node, 'GetWithItems')
        self.assertEqual([(Text(Native(i, 'GetExpression')), Text(Native(i, 'GetTarget')))
                          for i in items], [(b'open ( f )', b'g')])
        self.assertEqual(Native(Parse('3.6', b'with a, b: pass'), 'GetWithItems'), [])
        items = Native(Parse('3.6', b'with a as (b, c), d as e: pass'), 'GetWithItems')
        self.assertEqual([Text(Native(i, 'GetTarget')) for i in items], [b'( b , c )', b'e'])
        cases = [
            ('2.7', b'except ValueError, e:', b'ValueError', b'e'),
            ('2.7', b'except ValueError as e:', b'ValueError', b'e'),
            ('3.6', b'except ValueError as e:', b'ValueError', b'e'),
            ('2.7', b'except (A, B), (c, d):', b'( A , B )', b'( c , d )'),
            ('3.6', b'except (A, B):', b'( A , B )', None),
        ]
        for version, source, exc_type, target in cases:
            clause = Find(Parse(version, source), tl.CExceptClause)
            self.assertEqual(Text(Native(clause, 'GetExceptionType')), exc_type, (version, source))
            self.assertEqual(Text(Native(clause, 'GetTarget')), target, (version, source))
        # A bare "except" is a lone keyword, never a clause node of its own.
        self.assertIsInstance(Parse('3.6', b'except:').GetChild(3), tl.CKeywordLiteral)
        bare = Make(tl.CExceptClause, [Leaf(b'except', tl.CKeywordLiteral)])
        self.assertEqual((Native(bare, 'GetExceptionType'), Native(bare, 'GetTarget')), (None, None))
        self.assertIsNone(Native(Make(tl.CExceptClause, []), 'GetTarget'))
        self.assertIsNone(Native(Make(tl.CExceptClause), 'GetExceptionType'))

    def testAssignmentStatements(self):
        for op in (b'+=', b'-=', b'*=', b'/=', b'%=', b'&=', b'|=', b'^=', b'<<=', b'>>=', b'**=', b'//='):
            node = Parse('2.7', b'x ' + op + b' 1')
            self.assertEqual((node.GetAugAssignOp(), Native(node, 'GetEqualCount')), (op, 0))
        self.assertIsNone(Parse('3.6', b'x @= 1').GetAugAssignOp())
        self.assertIsNone(Parse('2.7', b'x = 1').GetAugAssignOp())
        node = Parse('2.7', b'a = b = c')
        self.assertEqual(Native(node, 'GetEqualCount'), 2)
        self.assertEqual(node.GetInitialTestExpr().fText, b'a')
        self.assertEqual([node.GetPostEqualsTestExpr(i).fText for i in (0, 1, -1)], [b'b', b'c', b'a'])
        self.assertIsNone(node.GetAnnotatedAssignNode())
        for bad in (2, 3, sys.maxsize):
            self.assertEqual(Message(self, ValueError, node.GetPostEqualsTestExpr, bad),
                             "Not enough ='s")
        for error, args in ((IndexError, (-4,)), (IndexError, (-sys.maxsize - 1,)),
                            (TypeError, (b'0',)), (TypeError, ())):
            self.assertRaises(error, node.GetPostEqualsTestExpr, *args)
        self.assertIsInstance(Parse('2.7', b'x = yield y').GetPostEqualsTestExpr(0), tl.CYieldExpr)
        broken = Make(tl.CExprStmt, [Leaf(b'a'), Leaf(b'='), b'junk'])
        result, err = Unraisable(Native, broken, 'GetEqualCount')
        self.assertEqual(result, 0)
        self.assertIn('pysource.treelens.CExprStmt.GetEqualCount', err)
        node = Parse('3.6', b'x: int = 5')
        ann = node.GetAnnotatedAssignNode()
        self.assertIsInstance(ann, tl.CAnnotatedAssignNode)
        self.assertEqual((ann.GetTypeHintNode().fText, ann.GetPostEqualsTestExpr().fText), (b'int', b'5'))
        self.assertEqual(Native(node, 'GetEqualCount'), 0)
        ann = Parse('3.6', b'a.b: List[int]').GetAnnotatedAssignNode()
        self.assertEqual(Text(ann.GetTypeHintNode()), b'List [ int ]')
        self.assertIsNone(ann.GetPostEqualsTestExpr())

    def testDecorators(self):
        cases = [
            ('2.7', b'@a.b(c)', b'a . b', [(None, b'c')]), ('3.6', b'@f', b'f', []),
            ('2.7', b'@f()', b'f', []),
            ('2.7', b'@f(a, b=1, *c)', b'f', [(None, b'a'), (None, b'1'), (b'*', b'c')]),
            ('3.6', b'@f(a, b=1, *c)', b'f', [(None, b'a'), (None, b'1'), (b'*', b'* c')]),
        ]
        for version, source, name, args in cases:
            node = Find(Parse(version, source), tl.CSingleDecorator)
            self.assertEqual(Text(Native(node, 'GetDottedName')), name, source)
            infos = Native(node, 'GetUsedArgList')
            self.assertEqual([(i.prefix, Text(i.value)) for i in infos], args, (version, source))


class ArgListTest(unittest.TestCase):

    def testArgInfoFieldsAndParameterDefs(self):
        info = tl.CArgInfo()
        self.assertEqual((info.name, info.value, info.prefix, info.type_expr), (None,) * 4)
        node = tl.CNameLiteral(None)
        info.name, info.value, info.type_expr, info.prefix = node, node, node, b'*'
        self.assertEqual((info.name, info.value, info.prefix, info.type_expr), (node, node, b'*', node))
        info.name = info.prefix = None
        self.assertEqual((info.name, info.prefix), (None, None))
        for field, value in [('name', b'x'), ('value', 1), ('type_expr', object()), ('prefix', u'*'),
                             ('prefix', node)]:
            self.assertRaises(TypeError, setattr, info, field, value)
        self.assertRaises(TypeError, tl.CArgInfo, 1)
        param = Find(Parse('3.6', b'def f(a: int): pass'), tl.CFunctionParameterDef)
        self.assertEqual((param.GetName().fText, param.GetTypeExpr().fText,
                          param.GetNestedListNode()), (b'a', b'int', None))
        nested = Find(Parse('2.7', b'def f((a, b)): pass'), tl.CFunctionParameterDef)
        self.assertEqual(
            (Text(nested.GetNestedListNode()), nested.GetName(), nested.GetTypeExpr()),
            (b'a , b', None, None))
        empty = tl.CFunctionParameterDef(None)
        self.assertEqual((empty.GetNestedListNode(), empty.GetName(), empty.GetTypeExpr()),
                         (None,) * 3)
        self.assertIsNone(tl.CParametersNode(None).GetArgName(3))

    def testParametersAndArguments(self):
        cases = [
            ('3.6', b'def f(): pass', []), ('3.6', b'def f(a): pass', [b'a']),
            ('3.6', b'def f(a, b=1, *args, **kw): pass', [b'a', b'b=1', b'*args', b'**kw']),
            ('3.6', b'def f(a, *, b): pass', [b'a', b'*', b'b']),
            ('3.6', b'def f(a: int = 3): pass', [b'a:int=3']),
            ('3.6', b'def f(a: int): pass', [b'a:int']),
            ('3.6', b'def f(a: int, *b: str, c: x.y = 1, **d: e,): pass', [b'a:int', b'*b:str', b'c:x . y=1', b'**d:e']),
            ('3.6', b'def f(*args): pass', [b'*args']), ('3.6', b'def f(a,): pass', [b'a']),
            ('3.5', b'def f(a, b: int=2): pass', [b'a', b'b:int=2']),
            ('2.7', b'def f((a, b), c): pass', [[b'a', b'b'], b'c']),
            ('2.7', b'def f((a, (b, c)), d=(1, 2)): pass', [[b'a', [b'b', b'c']], b'd=( 1 , 2 )']),
            ('2.7', b'def f((a, b)): pass', [[b'a', b'b']]),
            ('2.7', b'def f((a)): pass', [[b'a']]), ('3.6', b'z = lambda: x', []),
            ('3.6', b'z = lambda x: x', [b'x']), ('3.6', b'z = lambda x, y=2: x', [b'x', b'y=2']),
            ('3.6', b'z = lambda *a, **k: 0', [b'*a', b'**k']),
            ('2.7', b'z = lambda (a, b), c=1: 0', [[b'a', b'b'], b'c=1']),
            ('3.6', b'f()', []), ('3.6', b'f(a)', [b'=a']), ('3.6', b'f(a,)', [b'=a']),
            ('3.6', b'f(a, b=2, *c, **d)', [b'=a', b'b=2', b'*=* c', b'**=** d']),
            ('3.6', b'f(*args)', [b'*=* args']), ('3.6', b'f(x for x in y)', [b'=x for x in y']),
            ('3.6', b'f(a, *b, c=1, **d)', [b'=a', b'*=* b', b'c=1', b'**=** d']),
            ('2.7', b'f(a, b=2, *c, **d)', [b'=a', b'b=2', b'*=c', b'**=d']),
            ('2.7', b'f(*args)', [b'*=args']), ('2.7', b'f(a, (b, c))', [b'=a', b'=( b , c )']),
        ]
        for version, source, expected in cases:
            self.assertEqual(Show(ArgInfos(version, source)), expected, (version, source))
        bases = Find(Parse('2.7', b'class C(A, B): pass'), tl.CTestListStarExpr)
        self.assertEqual(Show(tl.GetUsedArgInfoList(bases)), [b'=A', b'=B'])
        self.assertEqual(Show(tl.GetUsedArgInfoList(None)), [b''])

    def testAssertionsUnlessOptimized(self):
        # Anything but a name where a name belongs is asserted unless run with -O,
        # which takes it for the name (and ignores such a child inside a list).
        with self.assertRaises(AssertionError) as ctx:
            tl.GetDefiningArgInfoList(Find(Parse('3.6', b'z = (a)'), tl.CAtom))
        self.assertIsInstance(ctx.exception.args[0], tl.CAtom)
        for value in (None, (1, 2)):
            with self.assertRaises(AssertionError) as ctx:
                tl.GetDefiningArgInfoList(value)
            self.assertEqual(ctx.exception.args, (value,))

        class Word(tl.CExpression):
            pass

        parser = NewParser('3.6', {'NAME': Word})
        arglist = Find(Parse('3.6', b'def f(a, b): pass', parser=parser), tl.CDefiningArglistNode)
        self.assertEqual(Message(self, AssertionError, tl.GetDefiningArgInfoList, arglist),
                         'Text is not ( or ): text = a, type(child) = %s' % Word)
        script = (b'from tests.py.test_nodes import Find, NewParser, Parse\n'
                  b'from pysource import treelens as tl\n'
                  b'atom = Find(Parse("3.6", b"z = (a)"), tl.CAtom)\n'
                  b'[info] = tl.GetDefiningArgInfoList(atom)\n'
                  b'assert info.name is atom\n'
                  b'class Word(tl.CExpression): pass\n'
                  b'parser = NewParser("3.6", {"NAME": Word})\n'
                  b'tree = Parse("3.6", b"def f(*a, b=1): pass", parser=parser)\n'
                  b'infos = tl.GetDefiningArgInfoList(Find(tree, tl.CDefiningArglistNode))\n'
                  b'got = ([(i.prefix, i.name) for i in infos], tl.GetDefiningArgInfoList(None)[0].name)\n'
                  b'print(got == ([(b"*", None)], None) or got)\n')
        proc = subprocess.Popen([sys.executable, '-O', '-c', script], cwd=support.kRoot,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = proc.communicate()
        self.assertEqual((proc.returncode, out.strip()), (0, b"True"), err)

    def testGeneratorArgument(self):
        arg = Find(Parse('3.6', b'f(x for x in y)'), tl.CSingleUsedArgumentNode)
        [info] = tl.GetUsedArgInfoList(arg)
        self.assertEqual((info.value, arg.IsUnparenthesizedGenExpr()), (arg, True))
        second = Find(Parse('3.6', b'f(a, i for i in range(9))'), tl.CSingleUsedArgumentNode)
        self.assertEqual((second.IsUnparenthesizedGenExpr(), second.GetValue()), (True, second))
        paren = Find(Parse('3.6', b'f(a, (i for i in range(9)))'), tl.CTrailer).GetNestedNode()
        self.assertFalse(any(isinstance(n, tl.CSingleUsedArgumentNode) for n in paren.fChildren))
        keyword = Find(Parse('3.6', b'f(a=1)'), tl.CSingleUsedArgumentNode)
        self.assertIs(keyword.IsUnparenthesizedGenExpr(), False)
        self.assertEqual((keyword.GetPrefix(), keyword.GetName().fText, keyword.GetValue().fText),
                         (None, b'a', b'1'))
        self.assertIs(tl.CSingleUsedArgumentNode(None).IsUnparenthesizedGenExpr(), False)

    def testOverriddenAccessorsFeedTheList(self):
        class Swapped(tl.CSingleUsedArgumentNode):
            def GetName(self):
                return self.GetChild(2)

            def GetValue(self):
                return self.GetChild(0)

            def GetPrefix(self):
                return b'**'

        parser = NewParser('3.6', {'argument': Swapped})
        trailer = Find(Parse('3.6', b'f(a=1, b)', parser=parser), tl.CTrailer)
        self.assertEqual(Show(tl.GetUsedArgInfoList(trailer.GetNestedNode())), [b'**1=a', b'=b'])

        class WrongType(tl.CSingleUsedArgumentNode):
            def GetValue(self):
                return b'text'

        parser = NewParser('3.6', {'argument': WrongType})
        trailer = Find(Parse('3.6', b'f(a=1)', parser=parser), tl.CTrailer)
        self.assertRaises(TypeError, tl.GetUsedArgInfoList, trailer.GetNestedNode())


class RenderTest(unittest.TestCase):

    def Check(self, conv, cases, **options):
        for case in cases:
            versions, source, expected = case if len(case) == 3 else (('2.7', '3.6'),) + case
            for version in versions:
                got = conv.TextForNode(Parse(version, source), **options)
                self.assertEqual(got, expected, '%s %r %r: %r' % (version, source, options, got))

    def testAllOptions(self):
        encode = si.EncodeStringLiteral
        # Rendered as written (the sweep round-trips the plain shapes of the standard library:
        # names, subscripts, displays, operators): calls with keyword and starred arguments,
        # exponents, a dot after a float or a name.
        same = [b'(1, 2)', b'[1, {2: 3}]', b'lambda x, y=2: x', b'f(a, b=1)', b'f(*a, **k)',
                b'a.b(c)[d].e ** -f', b'2 ** x ** y', b'1.5.real', b'x1.real']
        # Plain string literals go through EncodeStringLiteral.
        encoded = [b"'abc'", b'"a b,c.d_\'e"', b"'caf\xc3\xa9'", b"u'x y'"]
        cases = [(s, s) for s in same] + [(s, encode(s)) for s in encoded] + [
            (b'f(x, 1)', b'f(' + si.JoinTokens([b'x', b',', b'1']) + b')'), (b'((x))', b'x'),
            (b'()', b'( )'),
            # Spacing as in brackets: slices.
            (b'a[1:2, ::3]', si.JoinTokens(b'a [ 1 : 2 , : : 3 ]'.split())),
            # Simple parentheses are dropped inside composite text too.
            (b'(a + b) * c', b'a + b * c'), (b'f((x))', b'f(x)'), (b'((a, b))', b'(a, b)'),
            # Other string literals render empty; a concatenation renders as its first string.
            (b"'a-b'", b"''"), (b"u'$'", b"u''"), (b"'tab\\t'", b"''"),
            (b"'a' 'b-c'", encode(b"'a'")), (b"'a-' 'b'", b"''"),
            (b"f('x')", b"f(" + encode(b"'x'") + b")"), (('2.7',), b'`x`', b'`x`'),
            (('2.7', '3.6'), b'a[...]', b'a[...]'), (('3.6',), b'{**a, b: c}', b'{**a, b: c}'),
            (('3.6',), b'[*a, b]', b'[*a, b]'),
            # Any node renders, a 2.7 print statement too.
            (('2.7',), b'print >> f, a.b', si.JoinTokens([b'print', b'>>', b'f', b',', b'a.b'])),
        ]
        self.Check(AllTrue(), cases)
        conv = AllTrue()
        for source, expected in [(b'await f(x)', b'await f(x)'), (b'await x ** 2', b'await x ** 2')]:
            self.assertEqual(conv.TextForNode(Parse('3.6', source, True)), expected, source)
        self.assertIsNone(conv.TextForNode(Parse('3.6', b'await x', True), dotted_name_only=True))
        self.assertIsNone(tl.CNodeToTextConverter().TextForNode(Parse('3.6', b'await x', True)))

    def testOptions(self):
        cases = [(b'a.b', b'a.b'), (b'a', b'a'), (b'a()', None), (b'a[0]', None), (b'a.b()', None),
                 (b'1', None), (b'x ** 2', None), (b'(a)', b'a'), (b'[a]', None), (b'a + b', None),
                 (b"'s'", None)]
        self.Check(AllTrue(), cases, dotted_name_only=True)
        self.Check(tl.CNodeToTextConverter(), cases, dotted_name_only=True)
        cases = [
            (b'x', None), (b'1', b'1'), (b'True', b'True'), (b'False', b'False'), (b'None', b'None'),
            (b'a.b', None), (b'None.x', None), (b'f(x)', None), (b'[1, None]', b'[1, None]'),
            (b'[1, x]', None), (b'-1', b'-1'), (b"'s'", si.EncodeStringLiteral(b"'s'")),
            # Call arguments are rendered as names only.
            (b'(1).f', None),
        ]
        self.Check(AllTrue(), cases, literal_only=True)
        cases = [(b'(x)', b'(x)'), (b'((x))', b'((x))'), (b'(a).b', b'(a).b'), (b'[(x)]', b'[(x)]')]
        self.Check(AllTrue(), cases, discard_simple_parens=False)
        cases = [
            (b'[1]', b'[]'), (b'{1: 2}', b'{}'), (b'{1}', b'{}'), (b'f(x)', b'f()'), (b'a[i]', b'a[]'),
            (b'a + b', None), (b'()', None), (b'(1, 2)', None), (b"'abc'", b"''"), (b"u'abc'", b"u''"),
            (b"'a' 'b'", b"''"), (b'x', b'x'), (b'a.b', b'a.b'), (b'x ** 2', None), (b'f(x)(y)', b'f()()'),
        ]
        self.Check(tl.CNodeToTextConverter(), cases)
        self.Check(tl.CNodeToTextConverter(include_arg_text=True),
                   [(b'f(x)', b'f(x)'), (b'a[i]', b'a[]'), (b'f(x + 1)', b'f()')])
        self.Check(tl.CNodeToTextConverter(include_bracket_text=True),
                   [(b'f(x)', b'f()'), (b'a[i]', b'a[i]'), (b'[x]', b'[x]')])
        self.Check(tl.CNodeToTextConverter(include_string_contents=True),
                   [(b"f('s')", b'f()'), (b"'s'", si.EncodeStringLiteral(b"'s'"))])
        tree = Parse('2.7', b"f(x)['s']")
        conv = tl.CNodeToTextConverter(include_bracket_text=[1], include_string_contents=0,
                                       include_arg_text='')
        self.assertEqual(conv.TextForNode(tree), b"f()['']")
        copy = pickle.loads(pickle.dumps(tl.CNodeToTextConverter(True, False, True)))
        self.assertEqual(copy.__reduce__()[2], (True, True, False))
        self.assertEqual(copy.TextForNode(tree), b"f(x)['']")

    def testAtomPlusTrailersAndStringLiteral(self):
        conv = AllTrue()
        power = Parse('2.7', b'a.b(c)[d]')
        atom, trailers = power.GetAtom(), power.GetTrailers()
        self.assertEqual(conv.TextForAtomPlusTrailers(atom, trailers), b'a.b(c)[d]')
        self.assertEqual(conv.TextForAtomPlusTrailers(atom, trailers[:1], dotted_name_only=True), b'a.b')
        self.assertIsNone(conv.TextForAtomPlusTrailers(atom, trailers, dotted_name_only=True))
        self.assertEqual(conv.TextForAtomPlusTrailers(atom, []), b'a')
        self.assertIsNone(conv.TextForAtomPlusTrailers(atom, [], literal_only=True))
        paren = Parse('2.7', b'(a)')
        self.assertEqual(conv.TextForAtomPlusTrailers(paren, []), b'a')
        self.assertEqual(conv.TextForAtomPlusTrailers(paren, [], discard_simple_parens=False), b'(a)')
        # With trailers the atom keeps its parentheses.
        self.assertEqual(conv.TextForAtomPlusTrailers(paren, trailers[:1]), b'(a).b')
        conv, plain = AllTrue(), tl.CNodeToTextConverter()
        cases = [(b"'a'", si.EncodeStringLiteral(b"'a'"), b"''"), (b"ur'a'", si.EncodeStringLiteral(b"ur'a'"), b"u''"),
                 (b"b'-'", b"''", b"''"), (b"U'-'", b"u''", b"u''")]
        for text, full, empty in cases:
            node = Make(tl.CStringLiteral, text=text)
            self.assertEqual((conv._TextForStringLiteral(node), plain._TextForStringLiteral(node)), (full, empty))

    def testOverridesSeenAndChecked(self):
        class Upper(tl.CNodeToTextConverter):
            def TextForNode(self, node, dotted_name_only=False, discard_simple_parens=True, literal_only=False):
                if isinstance(node, tl.CNameLiteral):
                    return node.fText.upper()
                return tl.CNodeToTextConverter.TextForNode(self, node, dotted_name_only, discard_simple_parens,
                                                           literal_only)
        conv = Upper(True, True, True)
        # The override sees every node the base class renders through TextForNode;
        # the parenthesised y reaches it as the atom, whose name the base class renders.
        cases = [(b'a + b', b'A + B'), (b'a.b(c)', b'A.b(C)'), (b'[x, (y)]', b'[X, y]'), (b'x ** y', b'X ** Y')]
        for source, expected in cases:
            self.assertEqual(conv.TextForNode(Parse('2.7', source)), expected, source)
        power = Parse('2.7', b'a.b(c)')
        self.assertEqual(conv.TextForAtomPlusTrailers(power.GetAtom(), power.GetTrailers()), b'A.b(C)')

        class Bad(tl.CNodeToTextConverter):
            def TextForNode(self, node, *args):
                if isinstance(node, tl.CNumberLiteral):
                    return 7
                if isinstance(node, tl.CNameLiteral):
                    raise KeyError('no name')
                return tl.CNodeToTextConverter.TextForNode(self, node, *args)
        conv = Bad(True, True, True)
        self.assertEqual(Message(self, TypeError, conv.TextForNode, Parse('2.7', b'[1, 2]')),
                         'Expected bytes, got int')
        self.assertRaises(KeyError, conv.TextForNode, Parse('2.7', b'-x'))


class UtilityTest(unittest.TestCase):

    def testTokenTexts(self):
        toks = [b'a', b'# c', b'\\', b'b']
        for i, expected in [(-1, b'a'), (0, b'b'), (1, b'b'), (3, None), (10, None)]:
            self.assertEqual(tl._NativeOnly('NextNonRemovedTokenInList', toks, i), expected, i)
        logical = GetLogicalsFromText(b'x = (a,  # c\n  b)\n')[0]
        texts = [t for t, _ in logical.fTokens]
        self.assertEqual(texts[4:6], [b',', b'# c'])
        self.assertEqual(tl._NativeOnly('NextNonRemovedTokenInLogical', logical, 4), b'b')
        self.assertIsNone(tl._NativeOnly('NextNonRemovedTokenInLogical', logical, len(texts) - 1))
        cases = [
            (b"r'abc'", (b'abc', b"r'", b"'")), (b'abc', (b'abc', b'', b'')),
            (b"'abc", (b"'abc", b'', b'')), (b"''", (b'', b"'", b"'")),
            (b"'''x'''", (b'x', b"'''", b"'''")), (b"'''x'", (b"''x", b"'", b"'")),
            (b"'''abc'", (b"'''abc'", b'', b'')), (b'""""""', (b'', b'"""', b'"""')),
            (b"'''", (b"'", b"'", b"'")), (b"BRf'x'", (b'x', b"BRf'", b"'")),
            (b"'x\"", (b"'x\"", b'', b'')), (b'rb', (b'rb', b'', b'')), (b"'", (b"'", b'', b'')),
            (b'', (b'', b'', b'')), (b"'\x00'", (b'\x00', b"'", b"'")),
        ]
        for text, expected in cases:
            self.assertEqual(tl.StripPyQuotes(text), expected, repr(text))

    def testKindsNeverRaise(self):
        # version, the atoms IsSetLiteral, IsGenExpression and IsTupleExpression take, and those none takes
        cases = [
            ('3.6', [b'{1, 2}', b'{x}', b'{*a, b}', b'{x for x in y}'],
             [b'(x for x in y)', b'(x for x in y if x for z in x)'], [b'(x,)', b'(x, y)', b'()'],
             [b'{1: 2}', b'{}', b'{**a}', b'{**a, **b}', b'{k: v for k, v in d}', b'(x)', b'(yield x, y)',
              b'[x, y]', b'[x for x in y]']),
            ('2.7', [b'{1, 2}'], [b'(x for x in y)'], [b'(1, 2)'], [b'{1: 2, 3: 4}', b'`x, y`']),
        ]
        for version, sets, generators, tuples, others in cases:
            for source in sets + generators + tuples + others:
                atom = Atom(version, source)
                self.assertIs(tl.IsSetLiteral(atom), source in sets, (version, source))
                self.assertIs(tl.IsGenExpression(atom), source in generators, (version, source))
                self.assertIs(tl.IsTupleExpression(atom), source in tuples, (version, source))
        for func in (tl.IsSetLiteral, tl.IsGenExpression, tl.IsTupleExpression):
            self.assertIs(func(None), False)
            result, err = Unraisable(func, tl.CAtom(None))
            self.assertIs(result, False)
            if func is not tl.IsGenExpression:  # which tests the child count first
                self.assertIn(Ignored(func.__name__), err)
                self.assertIn("ValueError", err)
                self.assertIn("Atom node with no children", err)

    def testDropParensAndExpandSeq(self):
        cases = [
            (b'((a))', b'a'), (b'(a)', b'a'), (b'(a, b)', b'( a , b )'),
            (b'((a, b))', b'( a , b )'), (b'(x for x in y)', b'( x for x in y )'),
            (b'[a]', b'[ a ]'), (b'(-a)', b'- a'), (b'a', b'a'),
        ]
        for source, expected in cases:
            tree = Parse('3.6', b'z = ' + source)
            self.assertEqual(Text(tl.DropSimpleParens(tree.GetChild(2))), expected, source)
        self.assertIsNone(tl.DropSimpleParens(None))
        # (version, source, any bracket, drop parentheses, element texts or None)
        cases = [
            ('3.6', b'(a, b)', False, True, [b'a', b'b']),
            ('3.6', b'((a, b))', False, True, [b'a', b'b']),
            ('3.6', b'((a, b))', False, False, [b'( a , b )']), ('3.6', b'()', False, True, []),
            ('3.6', b'(a)', False, True, None), ('3.6', b'(a)', False, False, [b'a']),
            ('3.6', b'[a, b]', False, True, None), ('3.6', b'[a, b]', True, True, [b'a', b'b']),
            ('3.6', b'[]', True, True, []), ('3.6', b'[a]', True, True, [b'a']),
            ('3.6', b'(a, ...)', False, True, [b'a', None]), ('3.6', b'a', True, True, None),
            ('2.7', b'(a, b,)', False, True, [b'a', b'b']),
        ]
        for version, source, any_bracket, drop, expected in cases:
            node = Parse(version, b'z = ' + source).GetChild(2)
            result = tl._NativeOnly('ExpandSeqLiteral', node, any_bracket, drop)
            what = '%s %s %s %s' % (version, source, any_bracket, drop)
            self.assertEqual(None if result is None else [Text(e) for e in result], expected, what)

    def testLambdaNativeAccessors(self):
        for source, args, body in [(b'lambda: x', None, b'x'), (b'lambda a, b=1: a + b', b'a , b = 1', b'a + b'),
                                   (b'lambda *a: a', b'* a', b'a')]:
            lam = Find(Parse('3.6', b'z = ' + source), tl.CLambdaExpr)
            self.assertEqual(Text(tl._CallNativeNodeOp(lam, 'GetArgumentsNode')), args, source)
            self.assertEqual(Text(tl._CallNativeNodeOp(lam, 'GetBodyExpr')), body, source)


class RefusedCallTest(unittest.TestCase):

    def testRefused(self):
        # (function, arguments, exception, message or None where only the type is the contract)
        atom = Atom('3.6', b'(a, b)')
        maker = Find(Parse('2.7', b'z = [a, b,]'), tl.CListmakerNode)
        stmt = Parse('2.7', b'from a import b')
        dotted = Find(Parse('2.7', b'import a.bb.c as d'), tl.CDottedName)
        power = Parse('2.7', b'a.b(c)[d]')
        name, trailers = power.GetAtom(), power.GetTrailers()
        bad_trailer = Make(tl.CTrailer, [Make(tl.CNode, text=b'{'), name])
        expr = Parse('2.7', b'x = 1')
        short = Make(tl.CFuncdefStmt, [Leaf(b'def')])  # a malformed shape
        conv, unicode_name, bytes_name = AllTrue(), type(u'').__name__, bytes.__name__
        native = tl._NativeOnly
        trailing = Parse('3.6', b'a, b,')
        cases = [
            (atom.GetSubExpr, (2,), ValueError, 'Not enough expressions in list'),
            (trailing.GetSubExpr, (2,), ValueError, 'Not enough expressions in list'),
            (trailing.GetSubExpr, (-3,), IndexError, None),
            (tl.CAtom(None).GetInitialBracket, (), ValueError, 'Atom node with no children'),
            (tl.CTrailer(None).GetInitialToken, (), ValueError, 'Trailer node with no children'),
            (atom.GetSubExpr, ('0',), TypeError, None),
            (atom.GetSubExpr, (None,), TypeError, None),
            (atom.GetSubExprCount, (1,), TypeError, None),
            (atom.GetInitialBracket, (1,), TypeError, None),
            (tl.CAtom.GetSubExprCount, (tl.CNode(None),), TypeError, None),
            (maker.GetSubExpr, ('x',), TypeError, None),
            (tl._GetMatchingChildToken, (None, b'x'), TypeError, Wrong('node', kNode, 'NoneType')),
            (tl._GetMatchingChildToken, (stmt, 1), TypeError, Wrong('text', bytes_name, 'int')),
            (tl._GetMatchingChildToken, (stmt, u'import'), TypeError,
             Wrong('text', bytes_name, unicode_name)),
            (tl._TextForImportName, (None,), TypeError, Wrong('node_list', 'list', 'NoneType')),
            (tl._TextForImportName, ((dotted,),), TypeError, Wrong('node_list', 'list', 'tuple')),
            (tl._TextForImportName, ([dotted, 1],), TypeError,
             'Cannot convert int to pysource.treelens.CNode'),
            (tl._TextForImportName, ([Make(tl.CNode)],), TypeError,
             Wrong('node_list', 'list', 'NoneType')),
            (tl._ProcessAsNamesList, (None,), TypeError, Wrong('node', kNode, 'NoneType')),
            (tl._ProcessSingleModuleNameAs, (None,), TypeError, Wrong('node', kNode, 'NoneType')),
            (Native, (expr, 'GetName'), AttributeError,
             'pysource.treelens.CExprStmt has no native-only operation GetName'),
            (Native, (None, 'GetName'), TypeError, None),
            (tl.CForStmt.GetTarget, (expr,), TypeError, None),
            (short.GetParameters, (), IndexError, None),
            (Native, (short, 'GetName'), IndexError, None),
            (Make(tl.CForStmt, text=b'for').GetTarget, (), TypeError, None),
            (Native, (tl.CAtom(None), 'GetBodyExpr'), AttributeError, None),
            (tl.CParametersNode(None).GetArgName, (), TypeError, None),
            (tl.GetUsedArgInfoList, (3,), TypeError, None),
            (tl.GetUsedArgInfoList, (), TypeError, None),
            (conv.TextForAtomPlusTrailers, (name, None), TypeError,
             Wrong('trailers', 'list', 'NoneType')),
            (conv.TextForAtomPlusTrailers, (name, (trailers[0],)), TypeError,
             Wrong('trailers', 'list', 'tuple')),
            (conv.TextForAtomPlusTrailers, (None, []), TypeError,
             Wrong('atom_node', kNode, 'NoneType')),
            (conv.TextForAtomPlusTrailers, (name, [name]), TypeError,
             'Cannot convert pysource.treelens.CNameLiteral to pysource.treelens.CTrailer'),
            (conv.TextForAtomPlusTrailers, (name, [bad_trailer]), ValueError, 'Bad trailer node'),
            (conv.TextForAtomPlusTrailers, (name, [Make(tl.CTrailer, [])]), ValueError,
             'Trailer node with no children'),
            (conv._TextForStringLiteral, (name,), TypeError,
             Wrong('node', 'pysource.treelens.CStringLiteral', 'pysource.treelens.CNameLiteral')),
            (conv._TextForStringLiteral, (Make(tl.CStringLiteral),), TypeError, None),
            (conv.TextForNode, (None,), TypeError, Wrong('node', kNode, 'NoneType')),
            (conv.TextForNode, (), TypeError, None),
            (lambda: conv.TextForNode(name, bogus=True), (), TypeError, None),
            (tl.CNodeToTextConverter, (1, 2, 3, 4), TypeError, None),
            (lambda: tl.CNodeToTextConverter(include_everything=True), (), TypeError, None),
            (tl.GetTokenEndIndex, (None,), TypeError, Wrong('node', kNode, 'NoneType')),
            (tl.GetTokenEndIndex, (4,), TypeError, Wrong('node', kNode, 'int')),
            (tl.GetTokenEndIndex, (tl.CNode(None),), TypeError,
             "unsupported operand type(s) for +: 'NoneType' and 'int'"),
            (native, ('NextNonRemovedTokenInList', None, 0), TypeError,
             "object of type 'NoneType' has no len()"),
            (native, ('NextNonRemovedTokenInList', [b'a', u'b'], 0), TypeError,
             'Expected bytes, got ' + unicode_name),
            (native, ('NextNonRemovedTokenInLogical', [b'x'], 0), TypeError,
             'Argument must be a logical'),
            (tl.DropSimpleParens, (1,), TypeError, None),
            (tl.StripPyQuotes, (None,), TypeError, 'Expected bytes, got NoneType'),
            (tl.StripPyQuotes, (u'x',), TypeError, 'Expected bytes, got ' + unicode_name),
            (tl.StripPyQuotes, (3,), TypeError, 'Expected bytes, got int'),
        ]
        for func in (tl.IsSetLiteral, tl.IsGenExpression, tl.IsTupleExpression):
            cases.append((func, (tl.CNode(None),), TypeError,
                          Wrong('atom_node', 'pysource.treelens.CAtom', kNode)))
        for func, args, exc, message in cases:
            got = Message(self, exc, func, *args)
            if message is not None:
                self.assertEqual(got, message, (getattr(func, '__name__', func), args))
