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


def TypedTokens(logicals):
    """(type, text) of every token but continuation backslashes; a token's text alone must
    type as it does in its logical (only a backslash differs, by its context)."""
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


# Runs under Python 2.7 and 3.6: for each path read from stdin, the NEWLINE rows and
# the (kind, text) tokens of that version's tokenize, kind 0 for operators, or None
# where it gives up; marshalled in format 0, whose strings 3 reads as bytes.
kOracle = r'''
import io, marshal, sys, token, tokenize
py2 = sys.version_info[0] == 2
kinds = {tokenize.NAME: 1, tokenize.NUMBER: 2, tokenize.STRING: 3, tokenize.OP: 0,
         tokenize.COMMENT: 202, tokenize.ERRORTOKEN: 201}
kinds.update((getattr(token, n), 1) for n in ('ASYNC', 'AWAIT') if hasattr(token, n))
gives_up = (tokenize.TokenError,) + (() if py2 else (SyntaxError, UnicodeError, LookupError))
out = []
for path in sys.stdin.read().split('\n'):
    with open(path, 'rb') as f:
        data = f.read()
    rows, toks = [], []
    try:
        if py2:
            bom = 3 if data.startswith(b'\xef\xbb\xbf') else 0
            enc, tokens = None, tokenize.generate_tokens(io.BytesIO(data[bom:]).readline)
        else:
            enc = tokenize.detect_encoding(io.BytesIO(data).readline)[0]
            enc = 'utf-8' if enc == 'utf-8-sig' else enc
            tokens = tokenize.tokenize(io.BytesIO(data).readline)
        for tok in tokens:
            s = tok[1] if py2 else tok[1].encode(enc)
            if tok[0] == tokenize.NEWLINE:
                rows.append(tok[2][0] - 1)
            elif py2 and s == b'.' and toks[-2:] == [(0, b'.'), (0, b'.')]:
                toks[-2:] = [(0, b'...')]  # 2.7 reads `...` as three dots
            elif tok[0] in kinds:
                toks.append((kinds[tok[0]], s))
        out.append((rows, toks))
    except gives_up:
        out.append(None)
(sys.stdout if py2 else sys.stdout.buffer).write(marshal.dumps(out, 0))
'''


def Oracle(version, files):
    """What kOracle gives for each file under Python X.Y, operators numbered; None without X.Y."""
    out = support.RunOracle(version, kOracle, '\n'.join(files)) if files else None
    if out is None:
        return None
    number = lambda kind, s: kOpCodes.get(support.s(s), -1) if kind == 0 else kind
    return [None if found is None else (found[0], [(number(kind, s), s) for kind, s in found[1]])
            for found in marshal.loads(out)]


class StdlibTest(unittest.TestCase):
    """Each file of a standard library against that version's own tokenize."""

    def Check(self, version):
        files = support.CorpusFiles(version)
        self.assertTrue(files or version != '2.7', 'no 2.7 standard library found')
        oracles = Oracle(version, files)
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
            # The last row of each statement (not comment or blank) logical, 0-based.
            ours = [L.fFirstLine + len(L.fLineText.splitlines(True)) - 1
                    for L in logicals if L.fKind not in (21, 22)]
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
        self.Check('2.7')

    def testAgainstTokenize36(self):
        self.Check('3.6')
