"""The incremental document: after every edit its analysis, diagnostics, plain-data
lines and what the language server publishes equal those of a fresh analysis."""

import bisect
import collections
import itertools
import os
import random
import re
import unittest

from tests.py import support

from pysource import analysis, document, lsp, resolver

# Edits in the release pass; the sanitizer pass and quick runs a tenth.
kEdits = int(os.environ.get('TREELENS_DOCUMENT_EDITS') or (10000 if support.kQuick else 100000))
kEditsPerDocument = 40
kFullViewEvery = 25


def Digest(result):
    """Everything a FileAnalysis holds, as plain data."""
    logicals = result.logicals
    index = dict((id(l), i) for i, l in enumerate(logicals))
    records = [(l.fFirstLine, l.fKind, l.fIndent, l.fLineText, l.GetDerivedInfo(),
                bool(l.fTruncated), index.get(id(l.fParentScope), -1 if l.fParentScope is None else -2))
               for l in logicals]
    errors = [None if e is None else (type(e).__name__, e.msg, e.lineno, e.offset, e.text,
                                      getattr(e, 'column', None), e.filename)
              for e in result.errors]
    return result.version, result.status, result.problem, records, errors


def Diagnostics(result):
    return resolver.Resolve(result).Diagnostics()


# ---- random edits

kSnippets = (b'x', b'a', b'1', b' ', b'\n', b'(', b')', b'[', b']', b'{', b'}', b':', b'"', b"'",
             b'"""', b"'''", b'#', b'\\', b'\t', b'    ', b'\r', b'\r\n', b',', b'=', b'.',
             b'async ', b'await ', b'def ', b'class ', b'return', b'yield ', b'print ',
             b'from __future__ import print_function\n', b'async def f():\n', b'\n    ',
             b'try:\n', b'else:\n', b'@d\n', b'lambda: 0', b'global x\n', b'nonlocal x\n',
             b'break\n', b'continue\n', b'\xc3\xa9', b'\xf0\x9f\x90\x8d', b'\xe9', b'# coding: latin-1\n')
kFuture = b'from __future__ import print_function\n'


def PositionsKept(doc):
    """Whether the document's lines (count, and each one's start) are those of its text."""
    starts = [0] + [m.end() for m in re.finditer(br'\r\n|\r|\n', doc.text)]
    return doc.LineCount() == len(starts) and \
        all(doc.LineBytes(i)[0] == at for i, at in enumerate(starts))


def RandomEdit(rnd, text, pastes):
    """(start, end, new bytes) of a random edit of text."""
    n = len(text)
    kind = rnd.random()
    at = rnd.randint(0, n)
    if kind < 0.35:                                  # one character in or out
        if rnd.random() < 0.5 and n:
            at = min(at, n - 1)
            return at, at + 1, b''
        return at, at, rnd.choice(kSnippets[:25])
    if kind < 0.55:                                  # a word or construct
        return at, at, rnd.choice(kSnippets)
    starts = [0] + [m.end() for m in re.finditer(b'\n', text)]
    line = rnd.randrange(len(starts))
    if kind < 0.65:                                  # indentation of a line
        s = starts[line]
        if text[s:s + 4] == b'    ' and rnd.random() < 0.6:
            return s, s + 4, b''
        return s, s, rnd.choice((b'    ', b'\t', b' '))
    if kind < 0.75:                                  # async before a def, or gone
        d = text.find(b'def ', at)
        if d < 0:
            d = text.find(b'def ')
        if d >= 6 and text[d - 6:d] == b'async ':
            return d - 6, d, b''
        if d >= 0:
            return d, d, b'async '
        return at, at, b'async def g():\n    await x\n'
    if kind < 0.8:                                   # the future import, in or out
        f = text.find(kFuture)
        if f >= 0:
            return f, f + len(kFuture), b''
        s = starts[min(line, rnd.randint(0, 2))]
        return s, s, kFuture
    if kind < 0.9:                                   # a deletion across lines
        last = min(len(starts) - 1, line + rnd.randint(1, 3))
        start = starts[line] + rnd.randint(0, 3)
        end = starts[last] + rnd.randint(0, 5)
        start, end = min(start, n), min(end, n)
        return min(start, end), max(start, end), b''
    paste = rnd.choice(pastes)                       # a pasted block
    return at, at, paste


def Windows(rnd, files, count):
    """Texts of a few lines cut from the files at top-level lines, and blocks to paste."""
    windows, pastes = [], []
    for path in files:
        lines = support.ReadBytes(path).splitlines(True)
        tops = [i for i, l in enumerate(lines) if l[:1].isalpha()]
        if not tops:
            continue
        for k in range(count):
            first = rnd.choice(tops)
            # A quarter longer: function and class bodies to edit inside.
            windows.append(b''.join(lines[first:first + (rnd.randint(2, 8) if k % 4 else
                                                         rnd.randint(12, 30))]))
            block = rnd.randrange(len(lines))
            pastes.append(b''.join(lines[block:block + rnd.randint(1, 4)]))
    return windows, pastes


class TestEquivalence(unittest.TestCase):
    """Random edit sequences, in windows of files and in whole modules: the document equals
    a fresh analysis after each edit."""

    def RunEdits(self, version, files, edits, seed):
        rnd = random.Random(seed)
        windows, pastes = Windows(rnd, files, 8)
        self.assertTrue(windows)
        done = differences = 0
        failures = []
        self.found = collections.Counter()
        while done < edits:
            text = rnd.choice(windows)
            doc = document.Document(text, version)
            history = []
            # Small windows make the split grow and fall into step inside the text.
            doc.kSplitWindow = rnd.choice((1, 16, 64, 4096))
            if rnd.random() < 0.5:
                doc.LineCount()         # the line starts are kept through the edits from now on
            for step in range(kEditsPerDocument):
                start, end, new = RandomEdit(rnd, doc.text, pastes)
                before = doc.text
                history.append((start, end, new))
                change = doc.Edit(start, end, new)
                done += 1
                fresh = analysis.AnalyzeText(doc.text, version)
                mine = doc.Analysis()
                same = Digest(mine) == Digest(fresh) and mine.SyntaxErrors() == fresh.SyntaxErrors()
                # The diagnostics are asked for after most edits, not all.
                if same and (rnd.random() < 0.75 or step % kFullViewEvery == 0):
                    self.found['compared'] += 1
                    same = doc.Diagnostics() == Diagnostics(fresh)
                if same and step % kFullViewEvery == 0:
                    same = (mine.Lines() == fresh.Lines() and
                            lsp.Diagnostics(doc) == lsp.Diagnostics(document.Document(doc.text, version)) and
                            doc.Resolution().Diagnostics() == Diagnostics(fresh))
                if same and change.version_changed:
                    same = doc.version == fresh.version
                if same and step % 8 == 7:
                    same = PositionsKept(doc)
                if not same:
                    differences += 1
                    if len(failures) < 3:
                        failures.append((version, before, (start, end, new), text, doc.kSplitWindow, history))
                    break
                if len(doc.text) > 4000:
                    break
            # How the diagnostics were found again (see Document's counters).
            for name in ('bodies_read', 'bodies_widened', 'headers_read', 'tops_read',
                         'tops_rebound', 'again', 'ends_moved'):
                self.found[name] += getattr(doc, '_' + name)
        return done, differences, failures

    def testRandomEdits(self):
        # 'auto' on a text with errors: every version's analysis on the fresh
        # side, the document's per-version errors on the other; a smaller share.
        plans = [('3.13', '3.13', 0.36), ('3.8', '3.8', 0.14), ('2.7', '2.7', 0.19), ('3.6', '3.6', 0.1),
                 ('3.11', '3.11', 0.165), ('auto', '3.8', 0.015), ('auto', '2.7', 0.015),
                 ('auto', '3.13', 0.015)]
        for n, (version, corpus, share) in enumerate(plans):
            files = support.CorpusFiles(corpus, limit=12, seed=77 + n)
            if not files:
                continue
            done, differences, failures = self.RunEdits(version, files, int(kEdits * share), 1000 + n)
            self.assertEqual(differences, 0, '%s on %s: %d edits, %d differences; %s; first: %r'
                             % (version, corpus, done, differences, sorted(self.found.items()),
                                failures[:1]))

    def testWholeFileEdits(self):
        # Deep scopes, splits that fall into step far from the end.
        rnd = random.Random(11)
        files = support.CorpusFiles('3.8', limit=40, seed=9)
        _, pastes = Windows(rnd, files, 2)
        texts = [t for t in (support.ReadBytes(f) for f in files) if 200 < t.count(b'\n') < 900]
        count, edits = (1, 20) if support.kSanitized else (3, 50)
        self.assertTrue(texts)
        for text in texts[:count]:
            doc = document.Document(text, '3.8')
            for step in range(edits):
                doc.Edit(*RandomEdit(rnd, doc.text, pastes))
                fresh = analysis.AnalyzeText(doc.text, '3.8')
                self.assertEqual(Digest(doc.Analysis()), Digest(fresh), (text[:40], step))
                self.assertEqual(doc.Diagnostics(), Diagnostics(fresh), (text[:40], step))

    def testTyping(self):
        # Characters and words typed at random places of whole modules and
        # taken back, the diagnostics asked for after most: most edits fall
        # inside one function or class body, which is read again alone.
        rnd = random.Random(23)
        count, edits = (1, 40) if support.kSanitized else (2, 80)
        for version in ('3.8', '2.7')[:count]:
            files = support.CorpusFiles(version, limit=40, seed=5)
            texts = [t for t in (support.ReadBytes(f) for f in files) if 300 < t.count(b'\n') < 700]
            self.assertTrue(texts)
            doc = document.Document(texts[0], version)
            doc.Diagnostics()
            asked = 0
            for step in range(edits):
                at = rnd.randint(0, len(doc.text))
                new = rnd.choice((b'x', b'_', b' ', b'.', b'(', b'os', b'self', b'\n', b'\n    y = x\n'))
                for start, end, new in ((at, at, new), (at, at + len(new), b'')):
                    doc.Edit(start, end, new)
                    if rnd.random() < 0.8:
                        asked += 1
                        fresh = analysis.AnalyzeText(doc.text, version)
                        self.assertEqual(doc.Diagnostics(), Diagnostics(fresh), (version, step))
            self.assertGreater(doc._bodies_read, asked // 3, version)

    def testMessagesThatNameALine(self):
        # An edit above a record whose message names a line of the file moves it.
        for text in (b"x = 1\ny = 'abc\n", b"x = 1\ny = (1,\n 2]\n"):
            doc = document.Document(text, '3.13')
            before = doc.Analysis().errors[-1].msg
            doc.Edit(0, 0, b'import os\n')
            self.assertNotEqual(doc.Analysis().errors[-1].msg, before)
            self.assertEqual(Digest(doc.Analysis()), Digest(analysis.AnalyzeText(doc.text, '3.13')))


class TestBodies(unittest.TestCase):
    """The resolver's diagnostics found again by reading one body."""

    kText = (b'import os\n'
             b'import sys as system\n'
             b'class C:\n'
             b'    attr = 1\n'
             b'    def f(self, a):\n'
             b'        x = os.sep\n'
             b'        return a\n'
             b'    def g(self):\n'
             b'        try:\n'
             b'            return q\n'
             b'        except NameError:\n'
             b'            pass\n'
             b'def h():\n'
             b'    y = 2  # noqa\n'
             b'    return 1\n'
             b'z = h()\n'
             b'def k(): pass\n'
             b'def k(): pass\n'
             b's = "text"  # comment\n'
             b'n = [system.path, 1]\n')

    def testCases(self):
        # How the diagnostics were found: (bodies read again, module-level records
        # found to give the same names, texts back to an earlier one, classes
        # read again with the records after them for their body's end moved, of
        # the bodies those read for a def or class header edited); a row checks
        # as many as it gives. Else the whole text was resolved again.
        body, top, again, whole = (1, 0, 0), (0, 1, 0), (0, 0, 1), (0, 0, 0, 0, 0)
        ends, header = (0, 0, 0, 1), (1, 0, 0, 0, 1)
        glob = (b'    return 1\n', b'    global q\n    q = 1\n    return 1\n')   # h's q global
        # (edits (old text, new text: its first occurrence; None: the diagnostics
        # asked for), how they were found again)
        cases = [
            ([(b'os.sep', b'os.sepx')], body),
            ([(b'os.sep', b'1')], body),                        # os unused: F401
            ([(b'os.sep', b'system.sep')], body),               # os unused, system used
            ([(b'    return 1\n', b'    w = 3\n\n    return 1\n')], body),   # lines after move
            ([(b'    y = 2', b'')], body),                      # and back
            ([glob], whole),
            # A body that binds a name declared global as before (the read in
            # g finds it): read again; bound otherwise or no longer: not.
            ([glob, None, (b'return 1', b'return q')], body),
            ([glob, None, (b'q = 1', b'import q')], whole),
            ([glob, None, (b'    q = 1\n', b'')], whole),
            ([(b'    return 1\n', b'    # type: (int) -> int\n    return 1\n')], whole),
            ([(b'attr = 1', b'attr = os')], body),              # a class body
            ([(b'return a', b'return a(')], body),              # a syntax error inside
            ([(b'z = h()', b'z = h(1)')], top),                 # the module's own lines
            # A def's header edited: read again with its body; a name
            # changed, the reads of either name resolved again.
            ([(b'def h():', b'def h(p):')], body),
            ([(b'def h():', b'def hh():')], body),              # h() undefined
            ([(b'def h():', b'def k():')], body),               # k redefined unused
            ([(b'return 1', b'return h'), None, (b'def h():', b'def hh():')], body),
            ([(b'class C:', b'class D:')], body),
            ([(b'def h():', b'def h(p=os):')], whole),          # reads otherwise outside
            ([(b'def h():', b'def  h():')], whole),             # the name moved
            ([(b'def k(): pass\n', b'def kk(): pass\n')], whole),  # a body on its line
            ([(b'return a', b'return b'), (b'return q', b'return os')], body),
            ([(b'        return a\n', b'')], body),
            # A star import in a function is an error in 3: the class is read again.
            ([(b'    def g(self):\n', b'    def g(self):\n        from m import *\n')], body),
            ([(b'    def g(self):', b'    def g(self):  # c')], header),
            # A method's header: read again with its body, unless it reads
            # otherwise outside or its name changed (the class is read).
            ([(b'def f(self, a)', b'def f(self, b)')], header),       # a undefined
            ([(b'def f(self, a)', b'def f(self, a=os)')], (1, 0, 0, 0, 0)),
            ([(b'def f(self, a)', b'def ff(self, a)')], (1, 0, 0, 0, 0)),
            ([(b'    def g(self):', b'    def g(self):  # noqa')], (1, 0, 0, 0, 0)),
            ([(b'    def g(self):', b'    def g(self):  # type: () -> q')], (1, 0, 0, 0, 0)),
            ([(b'def h():', b'def h():  # type: () -> q')], whole),
            # Comments and blank lines in a body read as module-level records.
            ([(b'    attr = 1\n', b'    attr = 1\n    # c\n\n'), None, (b'# c', b'# cc')],
             (0, 2, 0, 0)),
            ([(b'    attr = 1\n', b'    attr = 1\n    # c\n'), None, (b'# c', b'# noqa')],
             (1, 1, 0, 0)),
            # Records left the class for the module's level (typed at the
            # margin) or joined it again: the class read with the records
            # after it; the names bound there read again everywhere.
            ([(b'    def g(self):', b'c    def g(self):')], ends),
            ([(b'    def g(self):', b'c    def g(self):'), None,
              (b'c    def g', b'    def g')], (0, 0, 0, 2)),
            ([(b'return 1', b'return f'), None, (b'    def f(', b'x    def f(')],
             (1, 0, 0, 1)),                                         # f defined
            ([(b'    attr = 1', b'import system')], ends),       # system redefined
            ([(b'        x = os.sep\n', b'x = 2\n')], ends),
            ([(b'    return 1', b'c    return 1')], ends),         # a def's
            # An unused except target, local or the module's: F841 both (the
            # text resolved whole first: a binding on a line added since is
            # not read at the module's level).
            ([(b'x = os.sep\n', b'x = os.sep\n        try:\n            pass\n'
               b'        except OSError as err:\n            pass\n'),
              (b'z = h()', b'__all__ = h()'), None,
              (b'        x = os', b'c        x = os'), None, (b'c        x', b'        x')],
             (0, 0, 0, 2)),
            ([(b'    return 1', b'z = 1'), None, (b'z = 1', b'    return 1')], (0, 0, 0, 2)),
            ([(b'    y = 2', b'y = 2')], whole),                 # a noqa comment leaves
            ([(b'    def g(self):', b'from os import *')], whole),
            ([glob, None, (b'        x = os.sep', b'q = 2')], whole),     # q declared global
            ([(b'    def g(self):', b'__all__ = [q]')], whole),
            ([(b'    def g(self):', b'c    def g(self):  # noqa')], whole),
            ([(b'    def g(self):', b',\n    def g(self):')], whole),   # lines moved
            # Module-level records that give the same names: the diagnostics
            # stay, moved with their lines.
            ([(b'"text"', b'"texts"')], top),
            ([(b'# comment', b'# a comment')], top),
            ([(b'z = h()\n', b'\n\nz = h()\n')], top),         # the lines after move
            ([(b'n = [', b'\nn = [')], top),
            ([(b'"text"', b'"te\\\nxt"')], top),               # a record one line longer
            ([(b'z = h()', b'z = h( )')], top),
            ([(b'1]', b'2]'), (b'"text"', b'"t"')], top),
            ([(b'    return 1\n', b'    return 1\n# c\n')], top),   # past a body's end
            # Or that bind as before but read otherwise: read again.
            ([(b'n = [system', b'n = [os')], top),              # system unused
            ([(b'1]', b'q]')], top),                            # q undefined
            ([(b'1]', b'1]; os')], top),
            ([(b's = "text"', b'\ns = "te\\\nxt"'), (b'1]', b'1]; q')], top),
            ([(b'z = h()', b'z = h( )  # noqa'), None, (b'h( )', b'h(q)')], top),
            # Or that bind other names: the reads of those names resolved again.
            ([(b'import os', b'import  os')], top),             # a name moved on its line
            ([(b'import os', b'import ox')], top),              # os.sep undefined, ox unused
            ([(b'1]', b'1')], top),                             # a syntax error: n unbound
            ([(b'as system', b'as systems')], top),             # system.path undefined
            ([(b'z = h()', b'__all__ = h()')], whole),
            ([(b'z = h()', b'zz = h()'), None, (b'zz = h()', b'z = h()')], (0, 2, 0)),
            ([(b'return 1', b'return s'), None, (b's = "text"', b't = "text"')], (1, 1, 0)),
            ([(b'import sys', b'\nimport sys'), None, (b'return 1', b'return s'), None,
              (b'def h', b'\n\ndef h'), None, (b's = "text"', b't = "text"')], (1, 3, 0)),
            ([(b'y = 2  # noqa', b'y = s  # noqa'), None, (b's = "text"', b't = "text"')],
             (1, 0, 0)),                                            # the read's line may silence it
            # ... and those that do not, or may silence or type a line.
            ([(b'# comment', b'# noqa')], whole),
            ([(b'z = h()\n', b'# type: int\nz = h()\n')], whole),
            ([(b's = "text"', b'if s:')], whole),
            ([(b'z = h()', b'global z')], whole),
            # A method ended early by a record left of the class body's
            # indentation, and taken back: the method read with the records
            # after it and the next method (its indentation in error or no
            # longer); lines moved before, the class is read again, the
            # method's end having moved.
            ([(b'        return a', b' y      return a'), None,
              (b' y      return a', b'        return a')], (0, 0, 0, 2)),
            ([(b'    attr = 1\n', b'    attr = 1\n    ff = 1\n'), None,
              (b'        return a', b' y      return a'), None,
              (b' y      return a', b'        return a')], (3, 0, 0, 0)),
            # At the class body's: the method read with the records after it.
            ([(b'        return a', b'    y    return a'), None,
              (b'    y    return a', b'        return a')], (0, 0, 0, 2)),
            ([(b'        return a', b'    g = a')], (0, 0, 0, 1)),   # g redefined
            # f and g left the class and joined it again: g is a module-level
            # record no longer (it bounds the names of a record that leaves f).
            ([(b'    def f(self', b'c    def f(self'), None, (b'c    def f', b'    def f'), None,
              (b'        return a', b'    import os;     return a'), None,
              (b'    import os;     return a', b'        return a')], (0, 0, 0, 4)),
            ([(b'        return a', b'    def a(self): pass'), None,
              (b'    def a(self): pass', b'        return a')], (0, 0, 0, 2)),
            # A quote that swallows the lines after it, taken back: the
            # records after it analysed again stand for the old ones, so a
            # body there is read again after the next edit.
            ([(b'x = os', b"x = '''os"), None, (b"'''os", b'os'), None,
              (b'return q', b'return os')], (1, 0, 1)),
            # Lines moved apart in two bodies in turn, a read of k then
            # dropping its F811 (moved with the lines).
            ([(b'    return 1\n', b'    pass\n    return 1\n'), None,
              (b'        return a\n', b'        pass\n        pass\n        return a\n'),
              None] * 4 + [(b'    return 1\n', b'    return k()\n')], (9, 0, 0)),
            # An edit taken back: the diagnostics found before it.
            ([(b's = "text"', b'if s:'), None, (b'if s:', b's = "text"')], again),
            ([(b'def k(): pass\n', b'def kk(): pass\n'), None, (b'def kk', b'def k')], again),
        ]
        for edits, body in cases:
            self.Check(self.kText, edits, body)
        # A body on the header's line stays with the header, records indented
        # under it (in error) or not: the whole text is resolved again.
        for text in (b'class B: e(1)\n    y = 1\n', b'def f(): return e\n    y = 1\n'):
            self.Check(text, [(b'y = 1', b'y = 2')], whole)
        # The next method's header in error, at the end of the text: read
        # with the records that left the method before it, and taken back.
        text = b'import os\nclass C:\n    def f(self):\n        x = os\n        return x\n' \
               b'    def g(self):\n        return 1\n'
        self.Check(text, [(b'        return x', b' y      return x'), None,
                          (b' y      return x', b'        return x')], (0, 0, 0, 2))
        # Past so many line moves, the whole text is resolved again.
        doc = document.Document(self.kText, '3.8')
        doc.kMostMoves = 2
        doc.Diagnostics()
        for text in (b'    return 1\n', b'        return a\n', b'            return q\n') * 2:
            at = doc.text.index(text)
            doc.Edit(at, at, text[:len(text) - len(text.lstrip())] + b'pass\n')
            self.assertEqual(doc.Diagnostics(), Diagnostics(analysis.AnalyzeText(doc.text, '3.8')))
        self.assertEqual(doc._bodies_read, 5)      # the fourth edit found three moves

    def Check(self, text, edits, body):
        """Diagnostics after the edits (old text, new text: its first occurrence;
        None: the diagnostics asked for) and after one more; body: how they
        were found (see testCases)."""
        doc = document.Document(text, '3.8')
        doc.Diagnostics()
        for edit in edits:
            if edit is None:
                self.assertEqual(doc.Diagnostics(),
                                 Diagnostics(analysis.AnalyzeText(doc.text, '3.8')), edits)
                continue
            at = doc.text.index(edit[0])
            doc.Edit(at, at + len(edit[0]), edit[1])
        fresh = analysis.AnalyzeText(doc.text, '3.8')
        self.assertEqual(doc.Diagnostics(), Diagnostics(fresh), edits)
        found = (doc._bodies_read, doc._tops_read, doc._again, doc._ends_moved,
                 doc._headers_read)[:len(body)]
        self.assertEqual(found, body, (edits, found))
        # And the next edit, from the body's state.
        doc.Edit(len(doc.text), len(doc.text), b'def k(): pass\n')
        self.assertEqual(doc.Diagnostics(), Diagnostics(analysis.AnalyzeText(doc.text, '3.8')),
                         edits)


class TestChanges(unittest.TestCase):
    """What an edit reports and redoes."""

    def Check(self, doc):
        fresh = analysis.AnalyzeText(doc.text, doc._requested)
        self.assertEqual(Digest(doc.Analysis()), Digest(fresh))
        self.assertEqual(doc.Analysis().Lines(), fresh.Lines())
        self.assertEqual(doc.Resolution().Diagnostics(), Diagnostics(fresh))

    def testCases(self):
        body = b''.join(b'def f%d(x):\n    return x + %d\n\n' % (i, i) for i in range(30))
        methods = b'class C:\n' + b''.join(b'    def f%d(self):\n        return %d\n' % (i, i) for i in range(30))
        lines = b'def f():\n' + b''.join(b'    x%d = %d\n' % (i, i) for i in range(30)) + b'    return x0\n'
        quotes = b''.join(b'v%d = %d\n' % (i, i) for i in range(50))
        # (version, text, edit, first, removed, added, how many lines re-analysed at most)
        cases = [
            ('3.13', body, (0, 0, b'#'), 0, 1, 1, 2),
            ('3.13', body, (len(body), len(body), b'y = 1\n'), 90, 0, 1, 1),
            # A quote opened at the top swallows every later line, and closing it gives them back.
            ('3.13', body, (0, 0, b'"""\n'), 0, 90, 1, 1),
            ('3.13', body, (0, 0, b'class C:\n'), 0, 0, 1, 1),
            # Indenting a def puts the lines after it in another scope.
            ('3.13', body, (29, 29, b'    '), 3, 1, 1, 3),
            ('3.13', b'x = (\n1,\n2)\ny = 2\n', (4, 5, b''), 0, 1, 3, 3),
            # Lines under a def or class read as before in their new scopes are not analysed again:
            # a method renamed, and a line typed at the left margin of a method (the later
            # methods become functions; their lines stay as they were but the return under it).
            ('3.13', methods, (18, 18, b'z'), 1, 1, 1, 1),
            ('3.13', methods, (27, 27, b'z\n'), 2, 0, 1, 2),
            # A body's lines moved to the module's level: only the return is read again.
            ('3.13', lines, (9, 9, b'z\n'), 1, 0, 1, 2),
            # A quote opened mid-text, and closed (a list: edits in turn, the last one's change).
            ('3.13', quotes, (8, 8, b"'''"), 1, 49, 1, 1),
            ('3.13', quotes, [(8, 8, b"'''"), (8, 11, b'')], 1, 1, 49, 49),
        ]
        for version, text, edits, first, removed, added, most in cases:
            doc = document.Document(text, version)
            for start, end, new in edits if isinstance(edits, list) else [edits]:
                change = doc.Edit(start, end, new)
                self.Check(doc)
            self.assertEqual((change.first, change.removed, change.added), (first, removed, added),
                             (text[:20], edits))
            self.assertLessEqual(len(change.reanalysed), most)

    def testScopeWordsShowWhatAnalysisReadsOfScopes(self):
        # A record whose text holds none of the words is analysed alike in
        # every enclosing scope, so an edit that moves it to another scope
        # need not analyse it again.
        scopes = (b'def f():\n    pass\nasync def g():\n    pass\nclass C:\n    pass\n'
                  b'def h():\n    class D:\n        pass\n    async def k():\n        pass\n'
                  b'async def p():\n    def q():\n        pass\n    class E:\n        pass\n')
        for version in ('2.7', '3.6', '3.13'):
            analyzer = analysis.GetAnalyzer(version, True)
            heads = [None] + [l for l in analysis.AnalyzeText(scopes, version).logicals if l.fKind in (2, 3)]
            for path, text in support.CorpusTexts(support.CorpusFiles(version, 6 if support.kQuick else 20)):
                logicals = analysis.AnalyzeText(text, version).logicals
                impl = analyzer.Impl(not analyzer._py3 and analysis.UsesPrintFunction(logicals))
                for logical in logicals:
                    if document._kScopeWords.search(logical.fLineText):
                        continue
                    parent, seen = logical.fParentScope, set()
                    for head in heads:
                        logical.fParentScope = head
                        error = analyzer.AnalyzeLogical(impl, logical)
                        seen.add((logical.GetDerivedInfo(), None if error is None else error.msg))
                    logical.fParentScope = parent
                    self.assertEqual(len(seen), 1, (version, path, logical.fLineText))

    def testContext(self):
        # (version, text, edit): an edit elsewhere changes how a line is read;
        # each row with the split window as it is and of one byte.
        cases = [
            ('3.6', b'def f():\n    await x\n', (0, 0, b'async ')),          # await becomes a keyword
            ('3.6', b'async def f():\n    await x\n', (0, 6, b'')),
            ('3.6', b'async def f():\n    def g():\n        await x\n', (0, 6, b'')),
            ('3.13', b'def f():\n    class C:\n        def g():\n            nonlocal x\n', (0, 3, b'class')),
            ('2.7', b'x = 1\nprint(x, end="")\n', (0, 0, b'from __future__ import print_function\n')),
            ('2.7', b'from __future__ import print_function\nprint(1, end="")\n', (5, 6, b'X')),
            ('3.13', b'def f():\n    x = 1\nreturn x\n', (18, 18, b'    ')),    # return inside a def
            # A class become a def: its body, not read again, now binds a local never used.
            ('3.13', b'x = 0\nclass C:\n    y = 1\n    z = 2\n', (6, 11, b'def')),
            ('3.13', b'for x in y:\n    pass\nbreak\n', (21, 21, b'  ')),
            ('auto', b'x = 1\nprint x\n', (6, 13, b'print(x)')),                  # 2.7 to 3.13
            ('auto', b'x = 1\nprint(x)\n', (6, 14, b'print x')),
            ('auto', b'x = 1\nexec "x"\n', (0, 0, b'y = 2\n')),
            ('auto', b'x = 1\nexec "x"\n', (6, 10, b'eval')),
            # 3.12's f-strings: a field that holds the string's own quote.
            ('3.13', b'a = 1\nb = 2\n', (6, 6, b"x = f'{', '.join(y)}'\n")),
            ('3.11', b'a = 1\nb = 2\n', (6, 6, b"x = f'{', '.join(y)}'\n")),
            ('auto', b'a = 1\nb = 2\n', (6, 6, b"x = f'{', '.join(y)}'\n")),
            ('auto', b"a = 1\nx = f'{', '.join(y)}'\nb = 2\n", (6, 28, b'')),
            # The whole-file checks, kept between edits; [(old, new), ...]: edits
            # in turn, each of the first occurrence of old. A decorator whose
            # follower goes, a header that ends the file (2.7 names its error by
            # the file's length), a future import late or no longer, break
            # whose loop goes, indentation at the start of a run.
            ('3.13', b'@d\ndef f():\n    pass\nx = 1\n', [(b'def f():\n    pass\n', b''), (b'x = 1', b'class C: pass')]),
            ('3.13', b'x = 1\nif x:\n    y = 2\n', [(b'    y = 2\n', b''), (b'if x:\n', b'if x:\n# c\n\n'),
                                                   (b'# c\n', b'    y = 3\n')]),
            ('2.7', b'if x:\n    y = 2\n', [(b'    y = 2\n', b''), (b'if x:', b'z = 1\nif x:'), (b'z = 1\n', b'')]),
            ('2.7', b'x = 1\rif x:\n', [(b'\r', b'\n'), (b'\n', b'\r')]),
            # An unexpected indent takes a line's names, and gives them back.
            ('3.13', b'def f():\n    x = 1\n    y = 2\n', [(19, 19, b'  '), (19, 21, b'')]),
            # 2.7's error at the end of the file inside brackets: only on its first line.
            ('2.7', b'x = (1,', [(b'x', b'# c\nx'), (b'# c\n', b'')]),
            ('3.13', b'"""doc"""\nfrom __future__ import division\ndef f():\n    pass\nx = 1\n',
             [(b'x = 1\n', b'x = 1\nfrom __future__ import generators\n'), (b'def f():\n    pass\n', b''),
              (b'x = 1\n', b''), (b'"""doc"""\n', b'import os\n')]),
            ('3.13', b'for x in y:\n    def f(): pass\n    break\n', [(b'for x in y:', b'if x:'), (b'if x:', b'while x:')]),
            ('3.13', b'def f():\n    pass\ndef g():\n    pass\n', [(b'def g', b' def g'), (b' def g', b'def g'),
                                                                (b'    pass\ndef g', b'def g')]),
            # The encoding: a cookie edited, a byte that does not decode typed and removed.
            ('3.13', b'# coding: latin-1\nx = "\xe9"\ny = 1\n', [(b'latin-1', b'utf-8'), (b'utf-8', b'latin-1'),
                                                                (b'# coding: latin-1\n', b'')]),
            ('2.7', b'# coding: utf-8\nx = "\xc3\xa9"\n', [(b'# coding: utf-8\n', b''), (b'x', b'# coding: utf-8\nx')]),
            ('3.13', b'x = 1\ny = 2\nz = 3\n', [(b'y = 2', b'y = 2\xe9'), (b'\xe9', b''), (b'z', b'\xc3'),
                                               (b'\xc3', b'\xc3\xa9'), (b'x', b'\xe9x'), (b'\xe9', b'')]),
            ('2.7', b'x = 1\ny = 2\n', [(b'y', b'\xc3\xa9y'), (b'x', b'\xe9x'), (b'\xc3\xa9', b''), (b'\xe9', b'')]),
            # The match and except* passes: lines ended by \r alone hide the cases from them.
            ('3.13', b'match x:\r    case a: pass\r    case 1: pass\r', [(b'\r    case 1', b'\n    case 1'),
                                                                      (b'\n', b'\r')]),
            # Not source: a NUL byte typed and removed, a byte-order mark, one inside the text.
            ('3.13', b'x = 1\n', [(0, 0, b'\0'), (0, 1, b'')]),
            ('3.13', b'\xef\xbb\xbfx = 1\ny = 2\n', (3, 4, b'z')),
            ('3.13', b'x = 1\n\xef\xbb\xbfy = 2\nz = 3\n', (14, 15, b'w')),
            ('3.13', b'try:\n    pass\nexcept E:\n    pass\n', [(b'    pass\n', b'    pass\nexcept* F:\n    pass\n', 1),
                                                           (b'except* F', b'except F')]),
        ]
        for (version, text, edits), window in itertools.product(cases, (None, 1)):
            doc = document.Document(text, version)
            doc.kSplitWindow = window or doc.kSplitWindow
            if isinstance(edits, tuple):
                edits = [edits]
            for edit in edits:
                if len(edit) != 3 or isinstance(edit[2], int):
                    old, new, nth = (edit + (0,))[:3]
                    at = -1
                    for _ in range(nth + 1):
                        at = doc.text.index(old, at + 1)
                    edit = (at, at + len(old), new)
                before = doc.version
                change = doc.Edit(*edit)
                fresh = analysis.AnalyzeText(doc.text, version)
                self.assertEqual(doc.version, fresh.version)
                self.assertEqual(change.version_changed, before != fresh.version)
                self.Check(doc)

    def testChecksReadAroundTheEdit(self):
        # An edit in one method of a long class: the whole-file checks read
        # the records near it only; one that changes the state the methods'
        # checks start from (a class header become an if) reads them all.
        body = b''.join(b'    def f%d(self, x):\n        return x + %d\n\n' % (i, i) for i in range(200))
        text = b'"""doc"""\nclass C(object):\n' + body + b'from __future__ import division\n'
        doc = document.Document(text, '3.8')
        doc.Analysis()
        # (old, new, records read at most, whether the last line is in error after)
        cases = [
            (b'x + 100', b'x + 1000', 5, True),
            (b'    def f150', b'     def f150', 10, True),
            (b'     def f150', b'    def f150', 10, True),
            (b'"""doc"""\n', b'', 5, True),
            (b'class C(object):', b'if C:', 610, True),
        ]
        for old, new, most, late in cases:
            at = doc.text.index(old)
            doc.Edit(at, at + len(old), new)
            self.Check(doc)
            self.assertLessEqual(doc._checks.read, most, old)
            self.assertEqual(doc.Analysis().errors[-1] is not None, late, old)

    def testRecordStartsFollowEdits(self):
        # The record offsets kept in blocks (of 4 here) against a plain list, through random replacements.
        class Offsets(document._Offsets):
            kBlock = 4
        rnd = random.Random(7)
        plain = list(range(0, 400, 3))
        kept = Offsets(plain)
        for _ in range(400):
            lo = rnd.randint(0, len(plain))
            hi = rnd.randint(lo, min(len(plain), lo + 6))
            below = plain[lo - 1] + 1 if lo else 0
            values = list(range(below, below + 2 * rnd.randint(0, 5), 2))
            delta = rnd.randint(0, 12) + (values[-1] + 1 - plain[hi] if values and hi < len(plain) else 0)
            plain[lo:] = values + [x + delta for x in plain[hi:]]
            kept.Replace(lo, hi, values, delta)
            x = rnd.randint(-1, plain[-1] + 2 if plain else 3)
            self.assertEqual((list(kept), len(kept), kept.BisectLeft(x), kept.BisectRight(x)),
                             (plain, len(plain), bisect.bisect_left(plain, x), bisect.bisect_right(plain, x)))

    def testBadOrFailedEditsChangeNothing(self):
        # An edit refused, or one that fails before any record changes, leaves the
        # text and its line starts as they were, and the next edit goes through.
        doc = document.Document(b'a = 1\nb = 2\nc = 3\n', '3.13')
        before = [doc.PositionAt(o) for o in range(len(doc.text) + 1)]
        for args in ((-1, 0, b''), (0, 19, b''), (3, 2, b''), (0, 0, 5)):
            self.assertRaises((ValueError, TypeError), doc.Edit, *args)
        self.assertRaises(ValueError, doc.EditAt, 4, 0, 4, 0, u'y')
        self.assertRaises(ValueError, doc.EditAt, 0, 7, 0, 7, u'y')
        self.assertEqual(doc.text, b'a = 1\nb = 2\nc = 3\n')
        self.Check(doc)

        def Fail(*args):
            raise MemoryError
        doc._Resplit = Fail
        self.assertRaises(MemoryError, doc.Edit, 2, 8, b'\n\n\n')
        self.assertEqual([doc.PositionAt(o) for o in range(len(doc.text) + 1)], before)
        del doc._Resplit
        doc.Edit(2, 8, b'\n\n\n')
        self.assertTrue(PositionsKept(doc), doc.text)


class TestPositions(unittest.TestCase):
    """Lines and characters as the language server protocol counts them."""

    kText = u'a\U0001f40d = "\xe9"\r\nb = 1\rc\n\n'.encode('utf-8')

    def testOffsetsLinesAndEditAt(self):
        doc = document.Document(self.kText, '3.13')
        # (line, char, units, offset)
        cases = [
            (0, 0, 'utf-16', 0), (0, 1, 'utf-16', 1), (0, 3, 'utf-16', 5), (0, 1, 'codepoints', 1),
            (0, 2, 'codepoints', 5), (0, 7, 'utf-16', 9), (0, 9, 'utf-16', 12),
            (0, 8, 'codepoints', 12), (0, 12, 'bytes', 12),
            (1, 0, 'utf-16', 14), (1, 5, 'utf-16', 19), (2, 0, 'utf-16', 20), (2, 1, 'utf-16', 21),
            (3, 0, 'utf-16', 22), (4, 0, 'utf-16', 23),
        ]
        for line, char, units, offset in cases:
            self.assertEqual(doc.OffsetAt(line, char, units), offset, (line, char, units))
            self.assertEqual(doc.PositionAt(offset, units), (line, char), (offset, units))
        # Past a line's end (its line end excluded), past the last line, inside a surrogate pair.
        for line, char, units in ((0, 10, 'utf-16'), (0, 9, 'codepoints'), (0, 13, 'bytes'),
                                  (5, 0, 'utf-16'), (-1, 0, 'utf-16'), (0, -1, 'utf-16'),
                                  (0, 2, 'utf-16'), (4, 1, 'bytes'), (0, 0, 'utf-8')):
            self.assertRaises(ValueError, doc.OffsetAt, line, char, units)
        for offset in (-1, len(self.kText) + 1):
            self.assertRaises(ValueError, doc.PositionAt, offset)
        self.assertEqual([doc.LineBytes(i) for i in range(doc.LineCount())],
                         [(0, self.kText[:12]), (14, b'b = 1'), (20, b'c'), (22, b''), (23, b'')])
        for line, error in ((5, ValueError), (-1, ValueError), (True, TypeError),
                            ('0', TypeError)):
            self.assertRaises(error, doc.LineBytes, line)
        doc.EditAt(0, 3, 0, 3, u'\U0001f40d')           # after the snake, in UTF-16 units
        self.assertTrue(doc.text.startswith(u'a\U0001f40d\U0001f40d ='.encode('utf-8')))
        doc.EditAt(0, 1, 1, 0, b'')                      # across a CRLF
        self.assertTrue(doc.text.startswith(b'ab = 1\r'))
        fresh = analysis.AnalyzeText(doc.text, '3.13')
        self.assertEqual(Digest(doc.Analysis()), Digest(fresh))

    def testLineEndEdits(self):
        # (edit): applied in turn, the line starts kept through each (a
        # position is found from the text and its line starts alone).
        text = b'a\r\nb\rc\nd'
        edits = [
            (2, 2, b'x'),               # between \r and \n: the pair split, one line more
            (2, 3, b''),                # joined again
            (5, 5, b'\n'),              # after a lone \r: now \r\n, one line fewer
            (5, 6, b''),                # and back
            (3, 4, b'\r\n\r\n'),        # a letter becomes two line ends
            (1, 3, b''),                # a \r\n removed
            (0, 0, b'\n'),              # at the start
            (10, 10, b'\r'),            # at the end
            (1, 9, b'\xc3\xa9\r'),      # most of it, with a non-ASCII character
            (0, 0, b'\r'),              # \r before \n: the pair made at the start
        ]
        doc = document.Document(text, '3.13')
        doc.LineCount()
        for start, end, new in edits:
            doc.Edit(start, end, new)
            self.assertIsNotNone(doc._line_starts, (start, end, new))      # kept, not found again
            self.assertTrue(PositionsKept(doc), (doc.text, start, end, new))
        self.assertEqual(doc.text, b'\r\n\xc3\xa9\rd\r')
