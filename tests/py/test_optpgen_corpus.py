"""pysource.optpgen against lib2to3's parser and CPython on the 2.7 and 3.6 stdlibs; also
the token-stream helpers shared with test_optpgen and the benchmark."""

import unittest

from lib2to3.pgen2 import parse as _l2parse

from pysource import config
from tests.py import support

from pysource import optpgen
from pysource import utils
from pysource import _fastaccess

NAME, NUMBER, NEWLINE, ENDMARKER, COLON = 1, 2, 4, 0, 11
AT, ELLIPSIS, AWAIT, ASYNC = 50, 52, 53, 54
kCommentType, kBackslashType = 202, 203
kTryKind = 11


_gGrammars = {}


def GrammarFor(version):
    """Grammar object of resources/pgen-grammars/Python-Grammar-<version>."""
    if version not in _gGrammars:
        path = config.GetLoomFilename('resources/pgen-grammars/Python-Grammar-' + version)
        _gGrammars[version] = optpgen.ParserGenerator(
            path, support.kTokNumber2Name, support.kOpText2Number).make_grammar()
    return _gGrammars[version]


def Completed(toks, end, is_try):
    """(type, text, context) triples of one logical line completed as the analyzer completes
    them: a synthetic head for a lone elif, else, except or finally, "pass" after a trailing
    colon, a synthetic function after a decorator, then NEWLINE and ENDMARKER at context end."""
    typ, text, at = toks[0] if toks else (None, None, end)
    head = []
    if typ == NAME and text == 'elif':
        toks = [(NAME, 'if', at)] + toks[1:]
    elif typ == NAME and text in ('except', 'finally'):
        head = [(NAME, 'try', at), (COLON, ':', at), (NAME, 'pass', at), (NEWLINE, '\n', at)]
    elif typ == NAME and text == 'else':
        head = [(NAME, 'if', at), (NUMBER, '0', at), (COLON, ':', at), (NAME, 'pass', at),
                (NEWLINE, '\n', at)]
    tail = [(NAME, 'pass', end)] if toks and toks[-1][0] == COLON else []
    if is_try:
        tail += [(NEWLINE, '\n', end), (NAME, 'finally', end), (COLON, ':', end),
                 (NAME, 'pass', end)]
    elif typ == AT:
        tail = [(NEWLINE, '\n', end), (NAME, 'def', end), (NAME, 'function', end), (7, '(', end),
                (8, ')', end), (COLON, ':', end), (NAME, 'pass', end)]
    return head + toks + tail + [(NEWLINE, '\n', end), (ENDMARKER, None, end)]


def LogicalTokens(logical, py3_grammar):
    """The Completed tokens of one logical line, context the token index; None for comment-only
    and blank lines."""
    if logical.fKind in (21, 22):
        return None
    pairs = logical.fTokens
    # async and await are keywords inside an async def body (the host's rule) and on its line.
    async_kw = py3_grammar and (support.InAsyncDef(logical) or
                                logical.fKind == 2 and utils.StartsAsyncDef(logical))
    out = []
    for i, (text, pos) in enumerate(pairs):
        tok_type = _fastaccess.GetTokenType(text)
        text = support.s(text)      # lib2to3's parser takes the interpreter's str
        if not out and text == 'async' and py3_grammar and not async_kw:
            rest = [t for t, _ in pairs[i + 1:] if _fastaccess.GetTokenType(t) != kCommentType]
            if rest and rest[0] == b'def':
                tok_type = ASYNC
        if async_kw and tok_type == NAME and text in ('async', 'await'):
            tok_type = ASYNC if text == 'async' else AWAIT
        if tok_type == kCommentType or tok_type == kBackslashType and (
                i + 1 == len(pairs) or pairs[i + 1][1][0] > pos[0]):
            continue
        if tok_type == ELLIPSIS and not py3_grammar:
            out.extend([(23, '.', i)] * 3)
        else:
            out.append((tok_type, text, i))
    return Completed(out, len(pairs), logical.fKind == kTryKind)


def FileTokenStreams(path, py3_grammar):
    """Token streams of the logical lines of a file (see LogicalTokens)."""
    streams = (LogicalTokens(logical, py3_grammar) for _, logical in support.CorpusLogicals([path]))
    return [toks for toks in streams if toks is not None]


class RawNode(tuple):
    """A raw node lib2to3's pop() can set `used_names` on."""


def _RawConvert(grammar, node):
    return RawNode(node)


def _Parse(parser, toks, error):
    """Feeds toks to a set-up parser: its ParseError as a tuple, or None."""
    parser.setup()
    try:
        for t, v, c in toks:
            if parser.addtoken(t, v, c):
                break
    except error as e:
        return ('ParseError', e.msg, e.type, e.value, e.context)
    return None


def ReferenceParse(parser, toks):
    """Raw tree from lib2to3's parser, or its ParseError as a tuple."""
    return _Parse(parser, toks, _l2parse.ParseError) or parser.rootnode


def NativeParse(parser, toks):
    """Tree from a native parser, or its ParseError as a tuple."""
    return _Parse(parser, toks, optpgen.ParseError) or parser.getrootnode()


def Promoted(node):
    """A raw tree with every one-child nonterminal replaced by its child."""
    children = node[3]
    if children is None:
        return node
    if len(children) == 1:
        return Promoted(children[0])
    return (node[0], node[1], node[2], [Promoted(c) for c in children])


class CorpusTest(unittest.TestCase):
    """The native parser against lib2to3's over a standard library."""

    def Check(self, version, py3_grammar):
        # Also: every line of a file CPython compiles parses, with the native no-op converter too.
        files = support.CorpusOrSkip(self, version)
        grammar = GrammarFor(version)
        # The files CPython compiles; under 2.7 not those with the print function (the grammar
        # has the print statement).
        flags = support.CompiledFlags(version, files) or {}
        compiling = set(p for p in files
                        if p in flags and not (version == '2.7' and flags[p] & 0x10000))
        ref = _l2parse.Parser(grammar, _RawConvert)
        raw = optpgen.CreateParser(grammar, None)
        promoted = optpgen.CreateParser(grammar, None, promotesinglechild=True)
        noop = optpgen.CreateParser(grammar, optpgen._NoOpConverter(), promotesinglechild=True)
        lines = errors = 0
        failures = []
        for path in files:
            for toks in FileTokenStreams(path, py3_grammar):
                expected = ReferenceParse(ref, toks)
                got = NativeParse(raw, toks)
                if got != expected:
                    self.fail('%s: %r\nnative %r\nlib2to3 %r' % (path, toks, got, expected))
                lines += 1
                if expected[0] == 'ParseError':
                    errors += 1
                    if path in compiling:
                        failures.append('%s: %s at %r' % (path, expected[1], toks))
                    continue
                got = NativeParse(promoted, toks)
                if got != Promoted(expected):
                    self.fail('%s: promoted %r\n%r' % (path, toks, got))
                self.assertIsInstance(NativeParse(noop, toks), list, (path, toks))
        self.assertGreater(lines, 0)
        self.assertGreater(len(compiling), len(files) // 2)
        support.Report(self, '%s corpus: %d files (%d compile), %d logical lines, %d ParseErrors'
                       % (version, len(files), len(compiling), lines, errors), failures)

    def testSameTreesAndErrorsAsLib2to3On27(self):
        self.Check('2.7', False)

    def testSameTreesAndErrorsAsLib2to3On36(self):
        self.Check('3.6', True)
