"""The splitter and tokenizer over the 2.7 and 3.6 standard libraries, against their own tokenize."""

import marshal
import os
import unittest

from tests.py import support
from tests.py.test_tokenizer import CheckInvariants
from pysource import _fastaccess as fa

kOpCodes = support.kOpText2Number

# Files where the version's own tokenize reads the text differently by design:
# the other language version's source, and non-ASCII bytes that the host
# counts as letters while tokenize splits them off.
kKnownDifferent = {
    ('3.6', 'lib2to3/tests/data/py2_test_grammar.py'): 'Python 2 source',
    ('2.7', 'lib2to3/tests/data/py3_test_grammar.py'): 'Python 3 source',
    ('3.6', 'test/badsyntax_3131.py'): 'non-ASCII byte outside an identifier',
    ('3.6', 'test/test_unicode_identifiers.py'): 'non-ASCII identifier character',
}


def StatementEndRows(logicals):
    """0-based last physical line of every statement logical (not comment/blank)."""
    return [L.fFirstLine + len(L.fLineText.splitlines(True)) - 1
            for L in logicals if L.fKind not in (21, 22)]


def TypedTokens(logicals):
    """(type, text) of every token except continuation backslashes.

    The type is GetTokenType's of the text alone, which must agree with the
    record's own type (only a backslash differs, by its context).
    """
    out = []
    for L in logicals:
        for i in range(L.fTokenCount):
            text = L.GetTokenString(i)
            kind = fa.GetTokenType(text)
            in_context = fa.GetLogicalTokenType(L, i)
            if kind != in_context and not (text == b'\\' and in_context == 201):
                raise AssertionError('%r: GetTokenType %d, in its logical %d'
                                     % (text, kind, in_context))
            if in_context != 203:
                out.append((in_context, text))
    return out


# Runs under Python 2.7 (support.Run27): for each path, the NEWLINE rows and
# (type, text) tokens of 2.7's tokenize, or None when it gives up.
kOracle27 = r'''
import StringIO, tokenize
from lib2to3.pgen2 import grammar
kOpCodes = dict(grammar.opmap)
kOpCodes['->'] = 51
kOpCodes['@='] = 56
kOpCodes['...'] = 52
def Oracle27(data):
    if data.startswith(b'\xef\xbb\xbf'):
        data = data[3:]
    rows, toks = [], []
    try:
        for typ, s, start, _, _ in tokenize.generate_tokens(StringIO.StringIO(data).readline):
            if typ == tokenize.NEWLINE:
                rows.append(start[0] - 1)
            elif typ == tokenize.OP:
                # 2.7 reads `...` as three dots.
                if s == '.' and toks[-2:] == [(23, '.'), (23, '.')]:
                    toks[-2:] = [(52, '...')]
                else:
                    toks.append((kOpCodes.get(s, -1), s))
            elif typ == tokenize.COMMENT:
                toks.append((202, s))
            elif typ == tokenize.ERRORTOKEN:
                toks.append((201, s))
            elif typ in (tokenize.NAME, tokenize.NUMBER, tokenize.STRING):
                toks.append((typ, s))
    except tokenize.TokenError:
        return None
    return rows, toks
def Main(paths):
    out = []
    for path in paths:
        with open(path, 'rb') as f:
            out.append(Oracle27(f.read()))
    return out
'''

# Runs under Python 3.6: for each path read from stdin, the NEWLINE rows and
# the (kind, text) tokens, kind 0 for operators, or the error; marshalled for 2.7.
kOracle36 = r'''
import io, marshal, sys, token, tokenize
kinds = {tokenize.NAME: 1, tokenize.NUMBER: 2, tokenize.STRING: 3, tokenize.OP: 0,
         tokenize.COMMENT: 202, tokenize.ERRORTOKEN: 201, token.ASYNC: 1, token.AWAIT: 1}
out = []
for path in sys.stdin.read().split('\n'):
    with open(path, 'rb') as f:
        data = f.read()
    rows, toks, err = [], [], None
    try:
        enc = tokenize.detect_encoding(io.BytesIO(data).readline)[0]
        enc = 'utf-8' if enc == 'utf-8-sig' else enc
        for tok in tokenize.tokenize(io.BytesIO(data).readline):
            if tok.type == tokenize.NEWLINE:
                rows.append(tok.start[0] - 1)
            elif tok.type in kinds:
                toks.append((kinds[tok.type], tok.string.encode(enc)))
    except (tokenize.TokenError, SyntaxError, UnicodeError, LookupError) as e:
        err = str(e).encode('utf-8', 'replace')
    out.append((path.encode(), rows, toks, err))
sys.stdout.buffer.write(marshal.dumps(out, 2))
'''


def Oracle36(files):
    """What kOracle36 gives for each file, as (rows, typed tokens) or None; None without 3.6."""
    if not files or support.Interpreter('3.6') is None:
        return None
    return [None if err is not None else
            (rows, [(kOpCodes.get(support.s(s), -1) if kind == 0 else kind, s) for kind, s in toks])
            for _, rows, toks, err in marshal.loads(support.RunOracle('3.6', kOracle36, '\n'.join(files)))]


class StdlibTest(unittest.TestCase):
    """Each file of a standard library against that version's own tokenize."""

    def Check(self, version, oracle):
        files = support.CorpusFiles(version)
        self.assertTrue(files or version != '2.7', 'no 2.7 standard library found')
        oracles = oracle(files)
        if oracles is None:
            self.skipTest('Python %s is not installed' % version)
        self.assertEqual(len(oracles), len(files))
        stats = {'files': 0, 'tokens': 0, 'known': 0, 'gave_up': 0}
        for (path, data, logicals), found in zip(support.Corpus(files), oracles):
            CheckInvariants(self, data, logicals, path)
            if found is None:
                stats['gave_up'] += 1
                continue
            rows, toks = found
            ours = StatementEndRows(logicals)
            if data and data[-1:] not in (b'\n', b'\r') and len(ours) == len(rows) + 1:
                ours.pop()  # tokenize gives no NEWLINE when the text has no final line end
            self.assertEqual(ours, rows, '%s: logical-line boundaries differ' % path)
            if (version, os.path.relpath(support.s(path), support.StdlibDir(version))) in kKnownDifferent:
                stats['known'] += 1
                continue
            mine = TypedTokens(logicals)
            if mine != toks:
                first = next(i for i, (a, b) in enumerate(zip(mine + [None], toks + [None])) if a != b)
                self.fail('%s: token %d is %r, tokenize gives %r' % (
                    path, first, (mine + [None])[first], (toks + [None])[first]))
            stats['files'] += 1
            stats['tokens'] += len(toks)
        self.assertGreater(stats['files'], len(files) * 0.95, stats)

    def testAgainstTokenize27(self):
        self.Check('2.7', lambda files: support.Run27(kOracle27, files))

    def testAgainstTokenize36(self):
        self.Check('3.6', Oracle36)


if __name__ == '__main__':
    unittest.main()
