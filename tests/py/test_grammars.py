"""The pgen grammar files under lib2to3's pure-Python parser: their symbols and
snippets, and every logical line of a standard library, completed as the
analyzer completes it, must parse where CPython's parser accepts its file or a
random one-token edit of it, and fail where it rejects them. The counts go to
stderr; TREELENS_CORPUS_FULL=1 reads the whole corpora."""

import collections
import os
import re
import sys
import unittest

from lib2to3.pgen2 import grammar as pgen_grammar
from lib2to3.pgen2 import parse as pgen_parse

from tests.py import support
from tests.py import test_optpgen_corpus as corpus

kGrammarDir = os.path.join(support.kRoot, 'resources', 'pgen-grammars')
kVersions = ('2.7', '3.5', '3.6', '3.7', '3.8', '3.9', '3.10', '3.11', '3.12', '3.13')

kOpText2Number = support.kOpText2Number
NAME, NUMBER, STRING, ENDMARKER, AWAIT, ASYNC = 1, 2, 3, 0, 53, 54
kErrorToken = 201

LoadGrammar = corpus.GrammarFor


kSnippetOps = sorted(kOpText2Number, key=len, reverse=True)
kSnippetToken = re.compile(
    r'\s*(?:([A-Za-z_]\w*)|(\d+)|("[^"]*"|\'[^\']*\')|(%s)|(\S))'
    % '|'.join(re.escape(op) for op in kSnippetOps))


def SnippetTokens(text, version=None):
    """(type, text) tokens of a one-line snippet as the analyzer feeds them: ASYNC and AWAIT
    stand for the keyword tokens; under 2.7, "..." is three "." tokens."""
    toks = []
    for m in kSnippetToken.finditer(text.rstrip()):
        name, number, string, op, other = m.groups()
        if name in ('ASYNC', 'AWAIT'):
            toks.append((ASYNC if name == 'ASYNC' else AWAIT, name.lower()))
        elif name:
            toks.append((NAME, name))
        elif number:
            toks.append((NUMBER, number))
        elif string:
            toks.append((STRING, string))
        elif op == '...' and version == '2.7':
            toks.extend([(23, '.')] * 3)
        elif op:
            toks.append((kOpText2Number[op], op))
        else:
            toks.append((kErrorToken, other))
    return toks


def CompleteLine(toks):
    """The (type, text) tokens fed for one logical line's tokens."""
    triples = [(typ, text, 0) for typ, text in toks]
    return [(t, v) for t, v, _ in corpus.Completed(triples, 0, toks[:1] == [(NAME, 'try')])]


def ParseLine(grammar, toks):
    """The tree of corpus.RawNode tuples of one logical line's tokens, or lib2to3's ParseError."""
    parser = pgen_parse.Parser(grammar, corpus._RawConvert)
    parser.setup()
    for i, (typ, text) in enumerate(CompleteLine(toks)):
        if parser.addtoken(typ, text, i):
            break
    else:
        raise pgen_parse.ParseError('incomplete input', ENDMARKER, None, None)
    return parser.rootnode


# The logical lines of one file, and what the interpreter thinks of it. lines: list of
# (first_row, last_row, [(type, text), ...]); error_row: the row of the parser's syntax
# error, None when the file is accepted, 0 when it is rejected before parsing (its
# encoding); token_error: why tokenizing failed, or None.
SourceFile = collections.namedtuple('SourceFile', 'path lines error_row token_error')


# Runs under 2.7 or 3.6: reads a JSON list of paths on stdin, writes one JSON object per
# file: {"lines": [[first_row, last_row, [[token name, text], ...]]], "error_row",
# "token_error"}; under 2.7 texts are the source's bytes as latin-1.
kSourceScript = r'''
import json, parser, sys, token, tokenize
py3 = sys.version_info[0] >= 3
def Read(path):
    with open(path, 'rb') as f:
        source = f.read()
    if not py3 and source.startswith(b'\xef\xbb\xbf'):
        source = source[3:]
    error_row = None
    try:
        compile(source, path, 'exec', 0, True)
    except SyntaxError:
        try:
            if py3:
                source_text = source.decode(tokenize.detect_encoding(iter(source.splitlines(True)).__next__)[0])
            parser.suite(source_text if py3 else source)
        except SyntaxError as e:
            error_row = e.lineno or 0
        except Exception:
            error_row = 0
    except (TypeError, ValueError):   # NUL bytes
        error_row = 0
    lines, cur, first, token_error, prev_end = [], [], None, None, None
    skip = (tokenize.NL, tokenize.COMMENT, tokenize.INDENT, tokenize.DEDENT, tokenize.ENDMARKER,
            getattr(tokenize, 'ENCODING', -1))
    readline = iter(source.splitlines(True))
    try:
        tokens = tokenize.tokenize(readline.__next__) if py3 else tokenize.generate_tokens(readline.next)
        for t in tokens:
            typ, text, start, end = t[:4]
            if typ == tokenize.NEWLINE:
                lines.append([first, start[0], cur])
                cur, first = [], None
            elif typ not in skip:
                if first is None:
                    first = start[0]
                # Non-ASCII characters continue a name (as the host's tokenizer has it),
                # even those 3's tokenize does not know.
                if (py3 and typ == tokenize.ERRORTOKEN and cur and cur[-1][0] == 'NAME' and
                        prev_end == start and min(text) >= '\x80'):
                    cur[-1][1] += text
                else:
                    cur.append([token.tok_name[typ], text if py3 else text.decode('latin-1')])
                prev_end = end
    except (tokenize.TokenError, SyntaxError, UnicodeDecodeError) as e:  # IndentationError too
        token_error = str(e)
    if cur:
        lines.append([first, first, cur])
    return {"lines": lines, "error_row": error_row, "token_error": token_error}
json.dump([Read(path) for path in json.load(sys.stdin)], sys.stdout)
'''

kTypesByName = {'NAME': NAME, 'NUMBER': NUMBER, 'STRING': STRING, 'ASYNC': ASYNC, 'AWAIT': AWAIT}


def SourceFiles(version, paths):
    """Yields the SourceFile of each path, tokenized by Python X.Y (2.7 or 3.6) in batches."""
    encoding = 'latin-1' if version == '2.7' else 'utf-8'
    for start in range(0, len(paths), 100):
        batch = paths[start:start + 100]
        for path, item in zip(batch, support.OracleJson(version, kSourceScript, batch)):
            lines = []
            for first, last, toks in item['lines']:
                texts = [(name, support.s(text.encode(encoding))) for name, text in toks]
                lines.append((first, last, [
                    (kOpText2Number.get(text, kErrorToken) if name == 'OP'
                     else kTypesByName.get(name, kErrorToken), text) for name, text in texts]))
            yield SourceFile(support.b(path), lines, item['error_row'], item['token_error'])


def _UsesPrintFunction(source_file):
    for _, _, toks in source_file.lines:
        texts = [t for _, t in toks]
        if texts[:3] == ['from', '__future__', 'import'] and 'print_function' in texts:
            return True
    return False


class CorpusCounts(collections.Counter):
    """Counts of files, lines and mutants by what became of them; failures: the
    (path, row, reason) of unexpected results."""

    def __init__(self):
        collections.Counter.__init__(self)
        self.failures = []

    def Report(self, label):
        return '%s: %s; %d unexpected' % (label, ', '.join(
            '%d %s' % (n, name.replace('_', ' ')) for name, n in sorted(self.items())),
            len(self.failures))


def CheckFile(source_file, grammar, counts, grammar36=None):
    """Counts what becomes of every logical line of a file. With grammar36 (the 3.5 grammar
    against a 3.6 corpus), a line that only grammar36 parses must use a 3.6 construct."""
    counts['files'] += 1
    error_row = source_file.error_row
    if source_file.token_error is not None:
        counts['token_errors'] += 1
        if error_row is None:
            counts.failures.append((source_file.path, 0, 'tokenize: ' + source_file.token_error))
        return
    if 'print' in grammar.keywords and _UsesPrintFunction(source_file):
        counts['print_function_files'] += 1
        grammar = LoadGrammar('2.7-print-function')   # as the analyzer reads such files
    if error_row == 0:
        counts['undecodable'] += 1
        return
    counts['accepted_files' if error_row is None else 'rejected_files'] += 1
    caught = False
    for first, last, toks in source_file.lines:
        if error_row is not None and first > error_row:
            break
        counts['lines'] += 1
        err = _ParseError(grammar, toks)
        counts['parsed'] += err is None
        if error_row is not None and first <= error_row <= last:
            caught = caught or err is not None
        elif err is not None and grammar36 is not None and _Uses36(grammar36, toks):
            counts['only36'] += 1
        elif err is not None:
            counts.failures.append((source_file.path, first, '%s: %s' % (
                err.msg, ' '.join(t for _, t in toks)[:200])))
    if error_row is not None and caught:
        counts['rejected_caught'] += 1
    elif error_row is not None:
        counts.failures.append((source_file.path, error_row, 'rejected line parsed'))


def Mutate(toks, rnd, pool):
    """One random edit of a token list: drop, repeat, swap or insert."""
    toks = list(toks)
    i = rnd.randrange(len(toks))
    how = rnd.randrange(4)
    if how == 0:
        del toks[i]
    elif how == 1:
        toks.insert(i, toks[i])
    elif how == 2 and i + 1 < len(toks):
        toks[i], toks[i + 1] = toks[i + 1], toks[i]
    else:
        toks.insert(i, rnd.choice(pool))
    return toks


def CompletedText(toks):
    """Source text of a completed line: tokens joined by blanks."""
    return ' '.join(t for _, t in CompleteLine(toks)[:-1]).replace(' \n ', '\n')


def _Mutants(source_files, version, per_file, seed=99):
    """(mutated tokens) for up to per_file lines of each accepted file."""
    import random
    rnd = random.Random(seed)
    texts = ('if else lambda for in not is as import from yield return del print None x 1 "s" '
             '( ) [ ] { } : , = * ** . @ - ; += `')
    pool = SnippetTokens(texts + ('' if version == '2.7' else ' ... nonlocal -> @='), version)
    mutants = []
    for source_file in source_files:
        if (source_file.error_row is not None or source_file.token_error
                or (version == '2.7' and _UsesPrintFunction(source_file))):
            continue
        lines = [toks for _, _, toks in source_file.lines if toks]
        for toks in rnd.sample(lines, min(per_file, len(lines))):
            mutant = Mutate(toks, rnd, pool)
            texts = [t for _, t in mutant]
            # A token number shared by two texts ("<>" and "!=") makes lines
            # the interpreter tells apart look alike.
            if not mutant or 'async' in texts or 'await' in texts or (
                    version != '2.7' and '<>' in texts):
                continue
            mutants.append(mutant)
    return mutants


# Runs under 2.7 or 3.6: whether the interpreter's parser accepts each text (sent as latin-1).
kParseScript = r'''
import json, parser, sys
out = []
for text in json.load(sys.stdin):
    text = text.encode('latin-1')
    try:
        parser.suite(text if str is bytes else text.decode('utf-8'))
        out.append(True)
    except SyntaxError:
        out.append(False)
json.dump(out, sys.stdout)
'''


# Symbols whose rule in these grammars is not one its node class lists (the class reads
# the rule's children by position, not by its text), by version.
kUnlistedRules = {'exprlist': kVersions[1:], 'term': kVersions[1:],
                  'testlist_comp': ('3.5', '3.6', '3.7'), 'decorator': kVersions[5:],
                  'except_clause': kVersions[7:]}

kCommonStates = ['with_stmt', 'with_item', 'pass_stmt', 'expr_stmt',
                 'return_stmt', 'power', 'trailer', 'atom', 'funcdef',
                 'global_stmt', 'lambdef', 'parameters', 'varargslist',
                 'arglist', 'argument', 'classdef', 'for_stmt', 'import_name',
                 'import_from', 'comp_for', 'factor', 'file_input',
                 'decorated', 'try_stmt', 'if_stmt', 'while_stmt',
                 'subscript', 'dictorsetmaker', 'comp_op', 'augassign']
# (the versions whose grammar has them, states): each grammar has exactly its versions' states.
kStatesOfVersions = [
    (kVersions[:1], ['list_for', 'print_stmt', 'exec_stmt', 'old_lambdef', 'testlist_safe',
                     'fplist']),
    (kVersions[1:], ['nonlocal_stmt', 'lambdef_nocond', 'typedargslist', 'async_stmt',
                     'async_funcdef', 'atom_expr', 'star_expr', 'yield_arg']),
    (kVersions[2:], ['annassign']),
    (kVersions[4:], ['namedexpr_test']),
    (kVersions[6:], ['match_stmt', 'case_block', 'guard', 'patterns']),
    (kVersions[7:], ['tfpdef_star']),
    (kVersions[8:], ['type_params', 'type_param', 'type_stmt']),
]

# Single logical lines (source text) and the versions whose grammar accepts them. Lines of
# shapes every standard library holds in files CPython compiles are left to the corpus tests
# (GrammarCorpusTest, test_optpgen_corpus, test_treelens_corpus).
kNewer = ('3.9', '3.10', '3.11', '3.12', '3.13')
kAll = ('2.7', '3.5', '3.6', '3.7', '3.8') + kNewer
kPy3 = ('3.5', '3.6', '3.7', '3.8') + kNewer
kPy36 = ('3.6', '3.7', '3.8') + kNewer
kPy38On = ('3.8',) + kNewer
kSnippets = [
    ('print x', ('2.7',)),
    ('print >>sys.stderr, x,', kAll),
    ('print >>sys.stderr', kAll),
    ('print x, y', ('2.7',)),
    ('print(x, file=f)', kPy3),
    ('exec code in ns', ('2.7',)),
    ('x = `y`', ('2.7',)),
    # "<>" and "!=" share one token number: no grammar can tell them apart. "->" and "@="
    # in and out of place: test_checks' kTokenCases, through the analyzer's lexer.
    ('if a <> b: pass', kAll),
    ('if a != b: pass', kAll),
    ('def f((a, b), c=1): pass', ('2.7',)),
    ('def f(a, (b, c)=(1, 2), *args, **kw): pass', ('2.7',)),
    ('def f(a: int, *, b: str = "") -> bool:', kPy3),
    ('def f(a, *, b): pass', kPy3),
    ('def f(**kw,): pass', kPy36),
    ('def f(a, *, b,): pass', kPy36),
    ('lambda a, *b, **c: 0', kAll),
    ('lambda *, k: k', kPy3),
    ('except ValueError, e:', ('2.7',)),
    ('except (A, B) as e.x:', ('2.7',)),
    ('raise E, "msg", tb', ('2.7',)),
    ('raise E from e', kPy3),
    ('x = yield', kAll),
    ('x = yield from g()', kPy3),
    ('nonlocal a, b', kPy3),
    ('a, *b = c', kPy3),
    ('x = a @ b', kPy3),
    ('x = y[...]', kAll),
    ('x = ...', kPy3),
    ('from ... import x', kAll),
    ('from .a.b import (c as d, e,)', kAll),
    ('import a.b as c, d', kAll),
    ('x: int = 1', kPy36),
    ('self.x: List[int]', kPy36),
    ('x = [i for i in a, b]', ('2.7',)),
    ('x = [i for i in lambda: 1 if 0 else 2]', ()),
    ('x = {a, b}', kAll),
    ('x = {**a, "b": 1}', kPy3),
    ('x = [*a, *b]', kPy3),
    ('f(*a, *b, **c, **d)', kPy3),
    ('f(a=1, *b)', kAll),
    ('x = a if b else lambda: c', kAll),
    ('class A(B, metaclass=M):', kPy3),
    ('class A():', kAll),
    ('@a.b(c, d=1)', kAll),
    ('@a[0]', kNewer),
    ('for x, in y: pass', kAll),
    ('del a[0], b.c', kAll),
    ('x = not a in b is not c', kAll),
    ('x = a[1:2, ::3]', kAll),
    ('x = -a ** -b', kAll),
    ('x = 1 +', ()),
    ('x = (', ()),
    ('def f(): return', kAll),
    ('None = 1', kAll),
    ('def None(): pass', ('2.7',)),
    ('import', ()),
    ('x = = 1', ()),
    ('f(**a, *b)', kPy3),
    ('f(**a, b)', kPy3),
    ('f(a for a in b, c)', kAll),
    ('x = a $ b', ()),
    # 3.8: assignment expressions where CPython 3.8's grammar has them, positional-only
    # parameters, starred values after return, yield and an annotated assignment's '='.
    ('if (n := len(a)) > 10: pass', kPy38On),
    ('if x := f(): pass', kPy38On),
    ('elif x := f(): pass', kPy38On),
    ('while chunk := read(): pass', kPy38On),
    ('x = [y := f(x), y ** 2]', kPy38On),
    ('x = [y for x in d if (y := f(x))]', kPy38On),
    ('x = [y := 1 for x in d]', kPy38On),
    ('f(x := 1, y=2)', kPy38On),
    ('x := 1', ()),
    ('x = y := 1', ()),
    ('x = [y for x in d if y := f(x)]', ()),
    ('x = {y := 1}', kNewer),
    ('x = a[y := 1]', kNewer[1:]),
    ('f(x := 1 for x in y)', ()),
    ('f(a=b := 1)', ()),
    ('def f(a, b=1, /, c=2, *, d): pass', kPy38On),
    ('def f(a: int, /): pass', kPy38On),
    ('def f(a, /,): pass', kPy38On),
    ('lambda a, /, b: a', kPy38On),
    ('def f(/, a): pass', ()),
    ('def f(a, /, /): pass', ()),
    ('def f(*a, /): pass', ()),
    ('return *a, b', kPy38On),
    ('x = yield *a, b', kPy38On),
    ('x: T = 1, 2', kPy38On),
    ('x: T = yield', kPy38On),
    # 3.9: starred items after 'for ... in'; 3.11: starred subscripts.
    ('for x in *a, *b: pass', kNewer),
    ('x = a[*b, c]', kNewer[2:]),
    ('return *a', kPy38On),  # as in CPython 3.8's grammar; its compiler rejects the lone star
]
# Snippets whose `async`/`await` are keyword tokens: (text, versions).
kAsyncSnippets = [
    ('ASYNC def f(): AWAIT x', kPy3),
    ('ASYNC for a in b:', kPy3),
    ('ASYNC with a as b:', kPy3),
    ('x = AWAIT f() ** 2', kPy3),
    ('x = [i ASYNC for i in a]', kPy36),
    ('x = [AWAIT i ASYNC for i in a if (j := i)]', kPy38On),
    ('x = AWAIT', ()),
    ('ASYNC x = 1', ()),
    ('ASYNC class A:', ()),
]


def _ParseError(grammar, toks):
    """lib2to3's ParseError for a line the grammar rejects, else None."""
    try:
        ParseLine(grammar, toks)
    except pgen_parse.ParseError as e:
        return e
    return None


def _Parses(grammar, toks):
    if not isinstance(grammar, pgen_grammar.Grammar):
        grammar = LoadGrammar(grammar)
    return _ParseError(grammar, toks) is None


def _Uses36(grammar36, toks):
    """Whether toks parse under the 3.6 grammar with a construct 3.5's lacks: an annotated
    assignment, an async comprehension, a comma after **kwargs or keyword-only parameters."""
    try:
        stack = [ParseLine(grammar36, toks)]
    except pgen_parse.ParseError:
        return False
    while stack:
        node = stack.pop()
        name, children = grammar36.number2symbol.get(node[0]), node[3] or ()
        if (name == 'annassign' or name == 'comp_for' and children[0][0] == ASYNC
                or name in ('typedargslist', 'varargslist') and children[-1][1] == ','
                and any(c[1] in ('*', '**') for c in children)):
            return True
        stack.extend(children)
    return False


class GrammarFileTest(unittest.TestCase):

    def testEachGrammar(self):
        # Found where the analyzer looks; starts at file_input; has its version's states,
        # keywords and tokens, and no rule it cannot reach; never takes an error token;
        # two statements on one line are one simple_stmt before the ENDMARKER.
        from pysource import config
        for version in kVersions:
            path = config.GetLoomFilename('resources/pgen-grammars/Python-Grammar-' + version)
            self.assertTrue(os.path.isfile(path), path)
            g = LoadGrammar(version)
            self.assertEqual(g.number2symbol[g.start], 'file_input', version)
            for name in kCommonStates:
                self.assertIn(name, g.symbol2number, (version, name))
            for versions, names in kStatesOfVersions:
                for name in names:
                    self.assertEqual(version in versions, name in g.symbol2number, (version, name))
            py2 = version == '2.7'
            for kw in ('print', 'exec', 'nonlocal', 'None', 'True', 'False'):
                self.assertEqual(py2 == (kw in ('print', 'exec')), kw in g.keywords,
                                 '%s: %s' % (version, kw))
            for tok in (ASYNC, AWAIT, 51, 52):
                self.assertEqual(not py2, tok in g.tokens, '%s: %d' % (version, tok))
            seen, stack = set(), [g.start]
            while stack:
                sym = stack.pop()
                if sym not in seen:
                    seen.add(sym)
                    stack.extend(g.labels[label][0] for state in g.dfas[sym][0]
                                 for label, _ in state if g.labels[label][0] >= 256)
            self.assertEqual(set(), set(g.number2symbol) - seen, version)
            self.assertFalse(_Parses(g, [(NAME, 'x'), (kErrorToken, '$')]), version)
            tree = ParseLine(g, SnippetTokens('a = 1; b = 2;', version))
            self.assertEqual(2, len(tree[3]), version)

    def testNodeClassRulesMatchTheGrammars(self):
        # Each rule text a node class lists is verbatim in some grammar; each grammar's rule of
        # a symbol some class names is one the class lists (texts compared without whitespace).
        from pysource import treelens as tl
        listed = set(re.sub(r'\s+', '', r.decode('ascii')) for c in vars(tl).values()
                     if isinstance(c, type) and issubclass(c, tl.CNode) for r in c.kSupportedRules)
        found = set()
        for version in kVersions:
            with open(os.path.join(kGrammarDir, 'Python-Grammar-' + version)) as f:
                rules = re.sub(r'#[^\n]*', '', f.read())
            for m in re.finditer(r'^(\w+)\s*:(.*?)(?=^\w|\Z)', rules, re.M | re.S):
                name, text = m.group(1), re.sub(r'\s+', '', m.group(0))
                found.add(text)
                if (any(r.startswith(name + ':') for r in listed)
                        and version not in kUnlistedRules.get(name, ())):
                    self.assertIn(text, listed, version)
        self.assertEqual(listed - found, set())
        self.assertGreater(len(listed), 40)

    def testSnippets(self):
        for text, versions in kSnippets + kAsyncSnippets:
            for version in kVersions:
                self.assertEqual(version in versions,
                                 _Parses(version, SnippetTokens(text, version)),
                                 '%s: %r' % (version, text))
        # 2.7 reads an ellipsis as three dots.
        dots = [(NAME, 'x'), (9, '[')] + [(23, '.')] * 3 + [(10, ']')]
        self.assertTrue(_Parses('2.7', dots))
        self.assertFalse(_Parses('2.7', [(NAME, 'x'), (9, '['), (52, '...'), (10, ']')]))


class GrammarCorpusTest(unittest.TestCase):
    """Every logical line of the standard libraries, sampled."""

    def Check(self, version, grammars):
        # The grammars after the first (3.5's against 3.6's files) may reject only what it adds.
        full = os.environ.get('TREELENS_CORPUS_LIMIT') or os.environ.get('TREELENS_CORPUS_FULL')
        paths = support.CorpusFiles(version, limit=None if full else 120)
        files = list(SourceFiles(version, paths))
        mutants = _Mutants(files, version, 20)
        texts = [support.b(CompletedText(m)).decode('latin-1') for m in mutants]
        verdicts = support.OracleJson(version, kParseScript, texts)  # the interpreter's parser
        for name in grammars:
            counts = CorpusCounts()
            newer = LoadGrammar(grammars[0]) if name != grammars[0] else None
            for source_file in files:
                CheckFile(source_file, LoadGrammar(name), counts, grammar36=newer)
            for mutant, valid in zip(mutants, verdicts):
                counts['mutants'] += 1
                counts['mutants_valid'] += valid
                if _Parses(name, mutant) != valid and not (
                        newer is not None and valid and _Uses36(newer, mutant)):
                    counts.failures.append(('mutant', int(valid), CompletedText(mutant)))
            sys.stderr.write('\n%s\n' % counts.Report('%s grammar, %s stdlib' % (name, version)))
            self.assertGreater(counts['parsed'], 1000)
            self.assertEqual([], counts.failures,
                             '\n'.join('%s:%s: %s' % f for f in counts.failures[:20]))

    def testPython27Stdlib(self):
        self.Check('2.7', ['2.7'])

    def testPython36Stdlib(self):
        if support.Interpreter('3.6') is None:
            self.skipTest('Python 3.6 not installed')
        self.Check('3.6', ['3.6', '3.5'])
