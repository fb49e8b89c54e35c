"""Every node of every logical line of the 2.7 and 3.6 standard libraries, parsed once.

Sweep: every accessor of every node's class is called from Python. None may raise: the
exceptions the node classes document are for malformed shapes, which the parser never builds.
Round trip: with all three options true, CNodeToTextConverter renders an expression whose tokens
are all names, numbers, operators, commas, dots and square or curly brackets (no parentheses,
which the converter drops, and no strings, which it encodes) as JoinTokens of its own tokens, so
no piece is dropped or moved; the seven other option sets render every expression node without
an exception. The trees go back to the free lists: a second pass over the same files leaves no
objects behind.
"""

import gc
import itertools
import sys
import unittest

from pysource import analysis, optpgen
from pysource import symbolinfo as si
from pysource import treelens as tl
from tests.py import support

kParens = frozenset([b'(', b')'])
# The keywords of each language: in 3.x print and exec are names (a.print);
# the parser's default list is 2.7's.
kKeywords = {'2.7': None, '3.6': list(analysis.kKeywords['3.6'])}


# Class -> the accessors to call without arguments; kWithArguments: those called with some.
kAccessors = [
    (tl.CAtom, 'GetInitialBracket IsLiteral IsComprehension IsTwoPlusStringLiterals'),
    (tl.CStarExpression, 'GetStarredExpression'), (tl.CYieldExpr, 'GetValue IsYieldFrom'),
    (tl.CYieldArg, 'GetValue IsYieldFrom'), (tl.CTestListStarExpr, 'IsTuple IsGenExpr'),
    (tl.CAtomExpr, 'GetPrefix GetAtom GetTrailers'),
    (tl.CPower, 'GetAtom GetTrailers GetExponentNode'),
    (tl.CNumberLiteral, 'IsFloat'), (tl.CStringLiteral, 'IsUnicode GetStringContents'),
    (tl.CFactorExpr, 'GetUnaryOperator'),
    (tl.CCompForNode, 'IsAsync GetTargetNode GetInNode GetCompIterNode'),
    (tl.CTrailer, 'GetDotName GetNestedNode GetInitialToken'),
    (tl.CFunctionParameterDef, 'GetNestedListNode GetName GetTypeExpr'),
    (tl.CSingleUsedArgumentNode, 'GetPrefix GetName GetValue IsUnparenthesizedGenExpr'),
    (tl.CParametersNode, ''), (tl.CNode, 'GetChildCount GetStateName'),
    (tl.CFuncdefStmt, 'GetParameters GetReturnType GetSuite'),
    (tl.CClassdefStmt, 'GetBaseClassList'),
    (tl.CGlobalStmt, 'GetUtf8NameList'), (tl.CNonlocalStmt, 'GetUtf8NameList'),
    (tl.CForStmt, 'GetTarget GetInExpression GetBody GetElseBody'),
    (tl.CExprStmt, 'GetAnnotatedAssignNode GetInitialTestExpr GetAugAssignOp'),
    (tl.CAnnotatedAssignNode, 'GetTypeHintNode GetPostEqualsTestExpr'),
    (tl.CReturnStmt, 'GetValue'), (tl.CImportNamesStmt, 'GetAsNameList'),
    (tl.CFromImportStmt, '_GetImportIndex GetFromString GetImportStar GetAsNameList'),
]
kWithArguments = {tl.CParametersNode: [('GetArgName', (0,))],
                  tl.CNode: [('GetChild', (0,)), ('GetChildText', (0,))]}
# Class -> names of its native-only operations, called through _CallNativeNodeOp.
kNativeOnly = {tl.CFuncdefStmt: ('GetName',), tl.CWithStmt: ('GetWithItems',),
               tl.CWithItem: ('GetExpression', 'GetTarget'), tl.CExprStmt: ('GetEqualCount',),
               tl.CExceptClause: ('GetExceptionType', 'GetTarget'),
               tl.CSingleDecorator: ('GetDottedName', 'GetUsedArgList')}


def ExpressionNodes(tree):
    """(node, tokens or None) for every expression node, in preorder; tokens
    are the node's leaf texts when none is a string or a parenthesis."""
    out = []

    def Visit(node):
        if node.fChildren is None:
            text = node.fText
            plain = not isinstance(node, tl.CStringLiteral) and text not in kParens
            tokens = [text] if plain else None
        else:
            tokens = []
            for child in node.fChildren:
                sub = Visit(child)
                if sub is None or tokens is None:
                    tokens = None
                else:
                    tokens.extend(sub)
        if isinstance(node, tl.CExpression):
            out.append((node, tokens))
        return tokens
    Visit(tree)
    return out


def Nodes(node):
    stack = [node]
    while stack:
        n = stack.pop()
        yield n
        if n.fChildren:
            stack.extend(reversed(n.fChildren))


class Sweep(object):
    """Calls every accessor of every node and renders every expression node; collects
    the unexpected failures."""

    kExpected = ('Not enough expressions in list',)

    def __init__(self, version):
        self.version = version
        self.table = [(cls, [(n, ()) for n in names.split()] + kWithArguments.get(cls, []))
                      for cls, names in kAccessors]
        self.failures = []
        self.counts = {'logicals': 0, 'trees': 0, 'nodes': 0, 'calls': 0, 'unparsed': 0,
                       'expressions': 0, 'round trips': 0, 'renders': 0}
        # (options, converter): all three options first, the round trip's.
        options = sorted(itertools.product((False, True), repeat=3), reverse=True)
        self.converters = [(f, tl.CNodeToTextConverter(*f)) for f in options]

    def Fail(self, where, node, what, exc):
        if len(self.failures) < 40:
            self.failures.append('%s: %r.%s -> %s: %s' % (where, node, what, type(exc).__name__, exc))

    def Render(self, where, tree):
        counts = self.counts
        for node, tokens in ExpressionNodes(tree):
            counts['expressions'] += 1
            for options, converter in self.converters:
                try:
                    text = converter.TextForNode(node)
                except Exception as exc:
                    self.Fail(where, node, 'TextForNode %r' % (options,), exc)
                    continue
                if options != (True, True, True):
                    counts['renders'] += 1
                elif tokens is not None:
                    counts['round trips'] += 1
                    expected = tokens[0] if len(tokens) == 1 else si.JoinTokens(tokens)
                    if text != expected:
                        self.Fail(where, node, 'TextForNode', ValueError('renders %r, tokens join to %r'
                                                                         % (text, expected)))

    def CheckNode(self, where, node):
        calls = self.cache.get(type(node))
        if calls is None:
            calls = [m for c, ms in self.table if isinstance(node, c) for m in ms]
            self.cache[type(node)] = calls
        for name, args in calls:
            self.Call(where, node, name, getattr(node, name), *args)
        if isinstance(node, (tl.CExpression, tl.CListmakerNode)):
            self.CheckSubExprs(where, node)
        if isinstance(node, tl.CAtom):
            for func in (tl.IsSetLiteral, tl.IsGenExpression, tl.IsTupleExpression, tl.DropSimpleParens):
                self.Call(where, node, func.__name__, func, node)
        end = self.Call(where, node, 'GetTokenEndIndex', tl.GetTokenEndIndex, node)
        expected = node.fContext + 1 if not node.fChildren else tl.GetTokenEndIndex(node.fChildren[-1])
        if end != expected or end <= 0:
            self.Fail(where, node, 'GetTokenEndIndex', ValueError(end))
        if node.fText is not None and node.fText[:1] in (b'"', b"'") or isinstance(node, tl.CStringLiteral):
            parts = self.Call(where, node, 'StripPyQuotes', tl.StripPyQuotes, node.fText)
            if parts is not None and parts[1] + parts[0] + parts[2] != node.fText:
                self.Fail(where, node, 'StripPyQuotes', ValueError(node.fText))

    def CheckSubExprs(self, where, node):
        """GetSubExpr for every index below the count, and one past it."""
        count = node.GetSubExprCount()
        self.counts['calls'] += count + 2
        for i in range(count + 1):
            try:
                sub = node.GetSubExpr(i)
                if i < count and not isinstance(sub, tl.CExpression) and sub is not None:
                    self.Fail(where, node, 'GetSubExpr(%d)' % i, TypeError(sub))
            except ValueError as exc:
                # Past the end of a list is the documented error for an index
                # the caller did not check against the count.
                if i < count or str(exc) not in self.kExpected:
                    self.Fail(where, node, 'GetSubExpr(%d)' % i, exc)
            except Exception as exc:
                self.Fail(where, node, 'GetSubExpr(%d)' % i, exc)

    def CheckArgLists(self, where, node):
        if isinstance(node, (tl.CFuncdefStmt, tl.CLambdaExpr)):
            args = node.GetChild(2) if isinstance(node, tl.CFuncdefStmt) else node.GetChild(1)
            if args is not None and args.fText != b':':
                self.Call(where, node, 'GetDefiningArgInfoList', tl.GetDefiningArgInfoList, args)
        elif isinstance(node, tl.CTrailer) and node.GetInitialToken() == b'(':
            nested = node.GetNestedNode()
            if nested is not None:
                self.Call(where, node, 'GetUsedArgInfoList', tl.GetUsedArgInfoList, nested)
        elif isinstance(node, (tl.CClassdefStmt, tl.CSingleDecorator)):
            texts = [c.fText for c in node.fChildren]
            if b'(' in texts and texts[texts.index(b'(') + 1] != b')':
                self.Call(where, node, 'GetUsedArgInfoList', tl.GetUsedArgInfoList,
                          node.fChildren[texts.index(b'(') + 1])
        ops = kNativeOnly.get(type(node), ())
        if isinstance(node, tl.CLambdaExpr):
            ops += ('GetArgumentsNode', 'GetBodyExpr')
        for op in ops:
            self.Call(where, node, op, tl._CallNativeNodeOp, node, op)
        if isinstance(node, tl.CExprStmt):
            for i in range(tl._CallNativeNodeOp(node, 'GetEqualCount')):
                self.Call(where, node, 'GetPostEqualsTestExpr(%d)' % i, node.GetPostEqualsTestExpr, i)
        if isinstance(node, tl.CAtom):
            self.Call(where, node, 'ExpandSeqLiteral', tl._NativeOnly, 'ExpandSeqLiteral', node, 1)
            self.Call(where, node, 'ExpandSeqLiteral', tl._NativeOnly, 'ExpandSeqLiteral', node, 0, False)

    def Call(self, where, node, what, func, *args):
        """func(*args), or None with the failure noted."""
        self.counts['calls'] += 1
        try:
            return func(*args)
        except Exception as exc:
            self.Fail(where, node, what, exc)

    def Run(self, parser, files):
        self.cache = {}
        for path, logical in support.CorpusLogicals(files):
            if logical.fKind in (21, 22):
                continue
            self.counts['logicals'] += 1
            try:
                tree = parser.ParseToNode(logical, self.version != '2.7' and support.InAsyncDef(logical))
            except (SyntaxError, optpgen.ParseError):
                self.counts['unparsed'] += 1
                continue
            if tree is None:
                continue
            self.counts['trees'] += 1
            for i in range(-1, logical.fTokenCount):
                tl._NativeOnly('NextNonRemovedTokenInLogical', logical, i)
            where = '%s:%d' % (path, logical.fFirstLine + 1)
            for node in Nodes(tree):
                self.counts['nodes'] += 1
                self.CheckNode(where, node)
                self.CheckArgLists(where, node)
            self.Render(where, tree)
            parser.DiscardNode(tree)


class SweepTest(unittest.TestCase):

    def Sweep(self, version):
        files = support.CorpusFiles(version)
        if not files:
            self.skipTest('no Python %s standard library' % version)
        parser = tl.CPGenParserImpl(tuple(int(p) for p in version.split('.')) + (0,), 'Python-Grammar-' + version,
                                    kKeywords[version], version != '2.7')
        sweep = Sweep(version)
        sweep.Run(parser, files)
        counts = dict(sweep.counts)
        # The free lists now hold enough nodes: sweeping again allocates nothing that stays.
        again = files[:20]
        gc.collect()
        before = len(gc.get_objects())
        sweep.Run(parser, again)
        gc.collect()
        grown = len(gc.get_objects()) - before
        sys.stderr.write('\n%s sweep: %d files, %d logical lines (%d unparsed), %d nodes, %d accessor calls, '
                         '%d expression nodes, %d round trips, %d other renders\n'
                         % (version, len(files), counts['logicals'], counts['unparsed'], counts['nodes'],
                            counts['calls'], counts['expressions'], counts['round trips'], counts['renders']))
        self.assertEqual(sweep.failures, [])
        self.assertGreater(counts['round trips'], counts['expressions'] // 2)
        self.assertLess(grown, 50, 'objects grew by %d' % grown)

    def testStdlib27(self):
        self.Sweep('2.7')

    def testStdlib36(self):
        self.Sweep('3.6')
