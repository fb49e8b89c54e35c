"""An editable source document whose analysis follows its edits.

    from pysource import document

    doc = document.Document(b'import os\\nx = os.sep\\n')
    change = doc.Edit(0, 0, b'import sys\\n')          # byte offsets, end exclusive
    change = doc.EditAt(1, 0, 1, 0, u'y = 1\\n')         # 0-based lines, UTF-16 units
    doc.Analysis().SyntaxErrors()                      # as analysis.AnalyzeText(doc.text)
    doc.Resolution().Diagnostics()                     # as resolver.Resolve(doc.Analysis())
    doc.Diagnostics()                                  # the same, found again per function body

Positions given as (line, character) count lines from 0, ended by \\n, \\r\\n
or \\r, and characters in UTF-16 code units (as the language server protocol
does), code points or bytes. A byte that is not part of a UTF-8 sequence
counts as one character.
"""

import bisect
import itertools
import re

from pysource import _fastaccess
from pysource import analysis
from pysource import utils
from pysource.compat import izip, long, unicode, xrange

kUtf16, kCodepoints, kBytes = 'utf-16', 'codepoints', 'bytes'
kUnits = (kUtf16, kCodepoints, kBytes)

_kLineEnd = re.compile(br'\r\n|\r|\n')
_kNonAscii = re.compile(br'[\x80-\xff]')
_kBom = b'\xef\xbb\xbf'
_kQuiet = (analysis.kCommentKind, analysis.kBlankKind)
# What a record's analysis reads of its enclosing def and class (see _Context)
# shows only through these words (return, yield, await outside a def or an
# async def; async and await as keywords inside one before 3.7; nonlocal,
# global, import * and exec by scope kind) or inside an f-string: a record
# whose text holds none of them is analysed alike in every scope. Words in
# strings and comments match too, which only costs an analysis.
_kScopeWords = re.compile(br'\b(?:return|yield|await|async|nonlocal|global|import|exec|lambda)\b'
                          br'|(?<![A-Za-z0-9_])[rRbBuU]?[fF][rRbB]?[\'"]')
_kScopeKinds = (1, 2)           # class, def
# In an error message that depends on where its record is.
_kNamesLine = re.compile(r' on line |\(detected at line ')


def _Starts(text, logicals, offset=0):
    """The byte offset in the text of each record (offset added); the first
    follows a UTF-8 byte-order mark, which no record holds."""
    at = offset + (len(_kBom) if offset == 0 and text.startswith(_kBom) else 0)
    starts = []
    for l in logicals:
        starts.append(at)
        at += len(l.fLineText)
    return starts


class _Offsets(object):
    """Sorted offsets kept in blocks, each with a shift added to its entries:
    after an edit the offsets past it move by changing one number per block
    instead of every entry."""

    kBlock = 256

    def __init__(self, values=()):
        values = list(values)
        block = self.kBlock
        self._blocks = [values[i:i + block] for i in range(0, len(values), block)]
        self._shifts = [0] * len(self._blocks)
        self._Count()

    def _Count(self):
        self._ends, total = [], 0
        for b in self._blocks:
            total += len(b)
            self._ends.append(total)
        self._n = total

    def __len__(self):
        return self._n

    def _Locate(self, i):
        j = bisect.bisect_right(self._ends, i)
        return j, i - (self._ends[j - 1] if j else 0)

    def __getitem__(self, i):
        if not 0 <= i < self._n:
            raise IndexError('offset index out of range')
        j, k = self._Locate(i)
        return self._blocks[j][k] + self._shifts[j]

    def _Bisect(self, x, find):
        firsts = [b[0] + s for b, s in izip(self._blocks, self._shifts)]
        j = find(firsts, x) - 1
        if j < 0:
            return 0
        return (self._ends[j - 1] if j else 0) + find(self._blocks[j], x - self._shifts[j])

    def BisectLeft(self, x):
        """How many offsets are below x."""
        return self._Bisect(x, bisect.bisect_left)

    def BisectRight(self, x):
        """How many offsets are at most x."""
        return self._Bisect(x, bisect.bisect_right)

    def Replace(self, lo, hi, values, delta):
        """Offsets [lo, hi) become values; those from hi on move by delta."""
        blocks, shifts = self._blocks, self._shifts
        if not blocks:
            self.__init__(values)
            return
        last = len(blocks) - 1
        j0 = self._Locate(lo)[0] if lo < self._n else last
        j1 = max(j0, self._Locate(hi - 1)[0] if lo < hi <= self._n else j0)
        base = self._ends[j0 - 1] if j0 else 0
        flat = []
        for j in range(j0, j1 + 1):
            shift = shifts[j]
            flat.extend(v + shift for v in blocks[j])
        a, b = lo - base, hi - base
        flat = flat[:a] + list(values) + [v + delta for v in flat[b:]]
        block = self.kBlock
        pieces = [flat[i:i + block] for i in range(0, len(flat), block)]
        blocks[j0:j1 + 1] = pieces
        shifts[j0:j1 + 1] = [0] * len(pieces)
        for j in range(j0 + len(pieces), len(blocks)):
            shifts[j] += delta
        self._Count()
        if len(blocks) > 2 * (self._n // block) + 8:
            self.__init__(list(self))      # the partial blocks edits left, merged

    def __iter__(self):
        for b, s in izip(self._blocks, self._shifts):
            for v in b:
                yield v + s


class _SplitTwoWays(Exception):
    """An edit under 'auto' made an f-string that 3.12 lexes otherwise."""


class Change(object):
    """What one edit changed, in logical lines.

    The old lines [first, first + removed) became the new lines [first,
    first + added); reanalysed: the indices (new numbering) of the logical
    lines analysed again, those replaced and those whose context changed in
    a way their analysis reads; rescoped: the indices of the lines whose
    enclosing def or class changed (their analysis read again or not);
    version_changed: 'auto' settled on another version (everything was redone).
    """

    __slots__ = ('first', 'removed', 'added', 'reanalysed', 'version_changed', 'rescoped')

    def __init__(self, first, removed, added, reanalysed, version_changed=False, rescoped=()):
        self.first = first
        self.removed = removed
        self.added = added
        self.reanalysed = reanalysed
        self.version_changed = version_changed
        self.rescoped = rescoped

    def __repr__(self):
        return '<Change first=%d removed=%d added=%d reanalysed=%d%s>' % (
            self.first, self.removed, self.added, len(self.reanalysed),
            ' version changed' if self.version_changed else '')


def _Utf8Length(lead):
    """The length of the UTF-8 sequence a byte value starts (1 for a byte that starts none)."""
    if lead < 0xc2:
        return 1
    if lead < 0xe0:
        return 2
    if lead < 0xf0:
        return 3
    if lead < 0xf5:
        return 4
    return 1


def _Characters(line):
    """(byte offset, byte length) of each character of a line's bytes, in
    order; each byte of a malformed sequence is a character of its own."""
    out = []
    i, n = 0, len(line)
    data = bytearray(line)
    while i < n:
        size = _Utf8Length(data[i])
        if size > 1:
            tail = data[i + 1:i + size]
            if len(tail) != size - 1 or any(b & 0xc0 != 0x80 for b in tail):
                size = 1
            else:
                try:
                    line[i:i + size].decode('utf-8')
                except UnicodeDecodeError:
                    size = 1
        out.append((i, size))
        i += size
    return out


def _CheckUnits(units):
    if units not in kUnits:
        raise ValueError('unknown units %r (expected one of %s)' % (units, ', '.join(kUnits)))


class _NoErrors(object):
    """The errors of a text without any."""

    def __getitem__(self, i):
        return None


def _ErrorIds(logicals, errors):
    """The ids of the records in error."""
    if not errors:
        return set()
    return set(id(l) for l, e in izip(logicals, errors) if e is not None)


def _Context(parent, parent_of):
    """What the analysis of a record reads of its enclosing def and class
    records, given the innermost (parent_of gives each one's parent): its
    kind and whether it is an async def, whether a def encloses it, and
    whether any enclosing def is async. None at the top level. A record whose
    chain changes but keeps this is analysed as before."""
    if parent is None:
        return None
    async_first = parent.fKind == 2 and utils.StartsAsyncDef(parent)
    def_beyond, any_async = False, async_first
    scope, seen = parent_of(parent), set()
    while scope is not None and id(scope) not in seen:
        seen.add(id(scope))
        if scope.fKind == 2:
            def_beyond = True
            any_async = any_async or utils.StartsAsyncDef(scope)
        scope = parent_of(scope)
    return parent.fKind, async_first, def_beyond, any_async


def _Redone(names, redone):
    """What a reading of the resolver's gave: None when it refused before
    changing the module (names stay usable), False when it failed, else
    (the diagnostics read, those that went, those that came)."""
    if redone is False:
        names.spoiled = False
        return None
    return redone or False


def _Before(diagnostics, record):
    """The diagnostics (sorted) on the lines before a record's first."""
    return diagnostics[:bisect.bisect_left(diagnostics, (record.fFirstLine + 1,))]


def _Without(diagnostics, went):
    """The list diagnostics, each of went taken out of it; None when one of
    them is not there (the reading that gave went is not to be trusted)."""
    for d in went:
        try:
            diagnostics.remove(d)
        except ValueError:
            return None
    return diagnostics


def _OpenAfter(record):
    """(indent, record) of the defs and classes open after a statement
    record, outermost first: its own when it opens one, and its enclosing."""
    chain = [record] if record.fKind in _kScopeKinds else []
    scope = record.fParentScope
    while scope is not None:
        chain.append(scope)
        scope = scope.fParentScope
    return [(s.fIndent, s) for s in reversed(chain)]


def _BodyEnd(logicals, h):
    """The index after the body of the def or class record at h: the next
    record that is not a comment or blank line and is indented no deeper."""
    indent = logicals[h].fIndent
    n = len(logicals)
    i = h + 1
    while i < n and (logicals[i].fKind in _kQuiet or logicals[i].fIndent > indent):
        i += 1
    return i


class _Names(object):
    """The resolver's module of an earlier state of a document, its
    diagnostics (found when first asked), the records and the ids of those
    in error then, the first line of the last record, and since then: the
    records changed ([a, b) of the current ones, or None) and how many were
    added less those removed; the text then; spoiled: the module was changed
    by a reading that failed halfway."""

    def __init__(self, module, logicals, result, text):
        self.module = module
        self.diagnostics = None
        self.spoiled = False
        self.Reset(logicals, _ErrorIds(logicals, result.errors), text)

    def Take(self, logicals, errors, text, diagnostics):
        """The state a successful reading brought: its records, errors, text and diagnostics."""
        self.Reset(logicals, errors, text)
        self.diagnostics = diagnostics
        self.spoiled = False

    def Reset(self, logicals, errors, text):
        self.text = text
        self.logicals = list(logicals)
        self.errors = errors
        self.last_line = logicals[-1].fFirstLine if logicals else 0
        self.dirty = None
        self.delta = 0

    def Note(self, change):
        """Widens the records changed by one edit's Change."""
        f, removed, added = change.first, change.removed, change.added
        if self.dirty is None:
            a, b = f, f + added
        else:
            a, b = self.dirty
            if b >= f + removed:
                b += added - removed
            elif b > f:
                b = f + added
            a, b = min(a, f), max(b, f + added)
        if added or removed:
            b = max(b, f + max(added, 1))     # a removal changes the record after it
        for moved in (change.reanalysed, change.rescoped):
            if moved:
                a, b = min(a, moved[0]), max(b, moved[-1] + 1)
        self.delta += added - removed
        if a < b or self.dirty is not None:
            self.dirty = (a, b)


class Document(object):
    """A source text (bytes) and its analysis, kept up to date through edits.

    version: a version of analysis.kVersions or 'auto' (settled again after
    each edit); path and checks: as for analysis.AnalyzeText. The records of
    Analysis() are the document's own: they move with the next edit, so a
    FileAnalysis is good until then. One thread at a time may use a document
    (the analyzers themselves may be shared).
    """

    # Bytes split again at first after an edit; doubled until the split is
    # back in step with the old one.
    kSplitWindow = 4096
    # Line moves noted since the whole resolve past which the whole text is
    # resolved again: reads that report otherwise walk those since they
    # were read.
    kMostMoves = 1000

    def __init__(self, text, version=analysis.kAuto, path=None, checks=True):
        if isinstance(text, unicode):
            text = text.encode('utf-8')
        elif not isinstance(text, bytes):
            raise TypeError('Expected bytes, got %.200s' % type(text).__name__)
        if version != analysis.kAuto and version not in analysis.kGrammars:
            raise ValueError('unknown version %r (expected one of %s or auto)'
                             % (version, ', '.join(analysis.kVersions)))
        self._requested = version
        # The lexing of f-strings: a version's own; 'auto' splits as the
        # versions before 3.12 do, and reads a text whose f-strings 3.12 lexes
        # otherwise whole (see _Rebuild).
        self._fstrings312 = version != analysis.kAuto and analysis.LexesFStrings312(version)
        self.path = path
        self.checks = bool(checks)
        self.text = text
        self.version = None
        self._line_starts = None
        # What the whole-file checks read of each record, kept while it lives,
        # and their errors, kept between edits.
        self._check_memo = {}
        self._checks = analysis.filechecks.Incremental()
        # The resolver's module and diagnostics of an earlier state, and what
        # changed since (see Diagnostics).
        self._names = None
        self._bodies_read = 0       # times Diagnostics read one body again (for tests)
        self._bodies_widened = 0    # of those, a class's read for a body whose end moved
        self._headers_read = 0      # of those, a def or class whose header was edited
        self._tops_read = 0         # times it read the module-level records changed alone
        self._tops_rebound = 0      # of those, records that bound other names
        self._ends_moved = 0        # times it read a def or class whose body's end moved
        self._saved = None          # the names given up last (see _Again)
        self._again = 0             # times a text came back to theirs
        self._Rebuild()

    # ---- the whole text at once

    def _Rebuild(self):
        """Splits and analyses the whole text (the first time, after a version
        change, or for a text that is not Python source)."""
        text = self.text
        self._result = self._resolution = None
        self._witnesses = {}
        self._cleared = set()
        # 'auto' on a text with errors: per version, {record id: analyzer
        # error}, the count of errors, the ids of records to analyse again,
        # [whether 2.7 read the text with print_function].
        self._auto = None
        logicals, differs = self._Split(text)
        if b'\0' in text or differs:
            # Not Python source, or 'auto' on a text its versions split two
            # ways: analysed whole, as AnalyzeText does, on every edit.
            self._logicals, self._starts, self._base = [], _Offsets(), []
            self._result = analysis.AnalyzeText(text, self._requested, self.path, self.checks)
            self.version = self._result.version
            return
        self._logicals = logicals
        self._starts = _Offsets(_Starts(text, logicals))
        base = None
        if self._requested == analysis.kAuto:
            version, base = self._Settle(logicals)
        else:
            version = self._requested
        self.version = version
        self._analyzer = analysis.GetAnalyzer(version, self.checks)
        self._print_function = not self._analyzer._py3 and analysis.UsesPrintFunction(logicals)
        self._impl = self._analyzer.Impl(self._print_function)
        if base is None:
            analyze = self._analyzer.AnalyzeLogical
            base = [analyze(self._impl, l) for l in logicals]
        self._base = base

    def _Split(self, text):
        """(records, differs) of a text as the document splits it; differs: 'auto'
        would split it otherwise for 3.12 and later."""
        if self._requested == analysis.kAuto:
            return utils.GetLogicalsNoting(text)
        return utils.GetLogicalsFromText(text, self._fstrings312), False

    def _Settle(self, logicals):
        """(version, base errors or None) for 'auto', as analysis._AnalyzeAuto
        chooses it; remembers, for each newer version, a record it rejects."""
        text, path, checks = self.text, self.path, self.checks
        failed = None
        for version in analysis.kAutoOrder:
            analyzer = analysis.GetAnalyzer(version, checks)
            impl = analyzer.ImplFor(logicals)
            if failed is not None and analyzer.AnalyzeLogical(impl, failed) is not None:
                self._witnesses[version] = failed
                continue
            errors = analyzer.Analyze(logicals, True, impl)
            if errors and errors[-1] is not None:
                failed = self._witnesses[version] = logicals[len(errors) - 1]
                continue
            final = list(errors)
            analysis.filechecks.Check(version, logicals, final, text, path, checks,
                                      memo=self._check_memo)
            if any(e is not None for e in final):
                self._witnesses[version] = None
                continue
            return version, errors
        self._witnesses = {}
        version = analysis._AnalyzeAuto(logicals, checks, text, path)[0]
        return version, None

    # ---- the analysis

    def Analysis(self):
        """The analysis.FileAnalysis of the current text, equal to
        analysis.AnalyzeText(text, version, path, checks)."""
        if self._result is None:
            self._result = self._Finish()
        return self._result

    def _Finish(self):
        logicals = self._logicals
        errors = self._FinalErrors()
        failed = errors.count(None) != len(errors)
        if failed:
            py3 = analysis.kGrammars[self.version][2]
            path = self.path
            for i in itertools.compress(xrange(len(errors)), errors):     # the records in error
                errors[i] = analysis._InFile(path, logicals[i], errors[i], py3)
        return analysis.FileAnalysis(self.path, self.version, logicals, errors,
                                     analysis.kSyntaxError if failed else analysis.kOk)

    def _FinalErrors(self):
        """The records' errors once the end of the file and the whole-file
        checks have had their say; records those checks no longer reject
        get their derived info back."""
        logicals, errors = self._logicals, list(self._base)
        if self.checks and errors and errors[-1] is not None:
            self._analyzer._EndOfFile(logicals, errors)
        memo = self._check_memo
        analysis.filechecks.PruneMemo(memo, logicals)
        analyze, impl = self._analyzer.AnalyzeLogical, self._impl
        # _cleared: the records whose derived info the checks dropped.
        self._checks.Check(self.version, logicals, errors, self.text, self.path, self.checks, memo,
                           self._starts, self._cleared, lambda l: analyze(impl, l))
        return errors

    def Resolution(self):
        """The resolver's Module for the current text (computed once per edit,
        when asked; good until the next edit, which may change it in place)."""
        if self._resolution is None:
            from pysource import resolver
            result = self.Analysis()
            self._resolution = resolver.Resolve(result)
            self._names = _Names(self._resolution, self._logicals, result, self.text)
        return self._resolution

    def Diagnostics(self):
        """The resolver's diagnostics of the current text, equal to
        Resolution().Diagnostics(). After edits inside one function or class
        body (of a def or class at the top level or in classes only) that
        leave the lines outside it as they were, the body alone is read and
        resolved again and the other diagnostics are kept, moved by the lines
        added; when the body could change what the rest reports (a global
        declaration, a body on the header's line, ...) or the edits reach
        further, the whole text is resolved again, unless the records
        changed lie at the module's level and open no scope or clause, or
        are comments and blank lines (see _ReadTop), a def or class whose
        header was edited in place is read again with its body, records
        left a body for the scope around it or joined it from there (see
        _ReadLeft), or the text is back to one resolved before (see
        _Again)."""
        names = self._names
        if names is not None and names.dirty is not None:
            if not self._Reresolve(names):
                self._names = names = self._Again(names)
        if names is None:
            self.Resolution()
            names = self._names
        if names.diagnostics is None:
            names.diagnostics = names.module.Diagnostics()
        return list(names.diagnostics)

    def _Reresolve(self, names):
        """Brings names up to date by reading the function or class body the
        edits since it was made fall in again; False when that cannot be done."""
        logicals, old = self._logicals, names.logicals
        a, b = names.dirty
        n = len(logicals)
        if not logicals or not old or not 0 <= a < b <= n or names.diagnostics is None or \
                names.module.MovesNoted() > self.kMostMoves:
            return False
        # The outermost def around the first record changed whose enclosing
        # scopes are classes, else the outermost class; or the first class
        # around that def whose body holds all the records changed (edits in
        # two methods of one class).
        chain = []
        scope = logicals[a].fParentScope
        while scope is not None:
            chain.append(scope)
            scope = scope.fParentScope
        silenced = self._Silencer()
        if chain and all(l.fKind in _kQuiet for l in logicals[a:b]) and \
                all(l.fKind in _kQuiet for l in old[a:b - names.delta]):
            # Comments and blank lines alone, in a body: they read and bind
            # nothing wherever they are (see _ReadTop), unless they silence
            # or type a line (the body is read again).
            if self._ReadTop(names, silenced):
                return True
        left = self._ReadLeft(names, silenced)
        if left is not None:
            return left
        if logicals[a].fKind in _kScopeKinds and a < len(old) and old[a] is not logicals[a] and \
                all(s.fKind == 1 for s in chain):
            # A def or class header edited in place, its enclosing scopes
            # classes, no line moved: read again with its body.
            h, was = a, old[a]
            e = _BodyEnd(logicals, h)
            if not (names.delta or b > e or was.fKind != logicals[h].fKind or
                    was.fParentScope is not logicals[h].fParentScope or _BodyEnd(old, h) != e or
                    logicals[-1].fFirstLine != names.last_line or
                    was.fLineText.count(b'\n') != logicals[h].fLineText.count(b'\n')):
                done = self._ReadScope(names, h, e, was, False, silenced)
                # Refused before the module changed: a class around it is read.
                if done is not None or not chain:
                    return bool(done)
            elif not chain:
                return False
        if not chain:
            return self._ReadTop(names, silenced)
        k = len(chain) - 1
        while k > 0 and chain[k].fKind != 2:
            k -= 1
        if chain[k].fKind != 2:
            k = len(chain) - 1
        # A body whose end moved (an edit took back one that ended a
        # method early) leaves the class around it to read.
        h = a
        inside = widened = False
        for unit in chain[k:]:
            widened = inside
            try:
                h = logicals.index(unit, 0, h)
            except ValueError:
                return False
            e = _BodyEnd(logicals, h)
            if b > e:
                continue
            inside = True
            if h < len(old) and old[h] is unit and _BodyEnd(old, h) == e - names.delta:
                break
        else:
            return False if inside else self._ReadTop(names, silenced)
        return bool(self._ReadScope(names, h, e, None, widened, silenced))

    def _ReadScope(self, names, h, e, was, widened, silenced):
        """Reads the def or class record at h again with its body (records
        h+1 to e-1): its header edited in place (was: the record it replaced),
        or its body alone (was None). True when done; None when refused
        before the module changed; False otherwise."""
        logicals, old = self._logicals, names.logicals
        n = len(logicals)
        old_e = e - names.delta
        result = self.Analysis()
        errors = result.errors or _NoErrors()
        found = _ErrorIds(logicals, result.errors)
        if found or names.errors:
            if found - set(id(l) for l in logicals[h + 1:e]) != \
                    names.errors - set(id(l) for l in old[h + 1:old_e]):
                return None
        move = None
        if e < n:
            delta = logicals[-1].fFirstLine - names.last_line
            after = logicals[e].fFirstLine + 1 - delta       # where the old body ended
            move = (after, delta)
        names.spoiled = True
        if was is None:
            redone = _Redone(names, names.module.ReadBodyAgain(logicals, errors, h, e, move))
        else:
            redone = _Redone(names, names.module.HeaderAgain(logicals, errors, h, e, was, silenced))
        if not redone:
            return redone
        body, went, came = redone
        # The diagnostics before the body stay, those after it move.
        kept = names.diagnostics
        diagnostics = _Before(kept, logicals[h + 1]) + body
        if move is not None:
            after, delta = move
            tail = kept[bisect.bisect_left(kept, (after,)):]
            if delta:
                from pysource import resolver
                moved = lambda l: l + delta if l >= after else l
                tail = [(line + delta, col, code, resolver.MovedMessage(message, moved))
                        for line, col, code, message in tail]
            diagnostics += tail
        if went or came:
            # The module's names the body reads otherwise now.
            if _Without(diagnostics, went) is None:
                return False
            diagnostics = sorted(diagnostics + came)
        names.Take(logicals, found, self.text, diagnostics)
        self._bodies_read += 1
        self._bodies_widened += widened
        self._headers_read += was is not None
        return True

    def _ReadLeft(self, names, silenced):
        """Brings names up to date when the end of a def or class body moved,
        no line moved: records left it for the scope around (a line typed at
        the margin, or left of the body, inside it) or joined it from there
        (that taken back). The def or class is read again with its new body,
        the records after it into the scope around (see
        resolver.Module.BodyEndMoved). True when done; None when refused
        before the module changed; False otherwise."""
        logicals, old = self._logicals, names.logicals
        a, b = names.dirty
        if names.delta or logicals[-1].fFirstLine != names.last_line or \
                not 0 < a < b <= len(old):
            return None
        # A record in place of another with another def or class around.
        if not any(x is not y and x.fParentScope is not y.fParentScope
                   for x, y in izip(old[a:b], logicals[a:b])):
            return None
        # The defs and classes around record a-1, innermost first: the first
        # whose body's end moved, all the records changed inside it, and the
        # records read into the scope around there now and before.
        j, indent = a - 1, None
        while True:
            l = logicals[j]
            if l.fKind not in _kQuiet and (indent is None or l.fIndent < indent):
                indent = l.fIndent
                ends = l.fKind in _kScopeKinds and old[j] is l and self._EndMoved(names, j)
                if ends:
                    h, (m, was, e) = j, ends
                    break
                if not indent:
                    return None
            j -= 1
            if j < 0:
                return None
        lines = lambda l: (l.fFirstLine, utils.LineBreaks(l))
        if any(lines(x) != lines(y) for x, y in izip(old[a:b], logicals[a:b])):
            return None
        result = self.Analysis()
        errors = result.errors or _NoErrors()
        found = _ErrorIds(logicals, result.errors)
        around = logicals[h].fParentScope
        while found or names.errors:
            if found - set(id(l) for l in logicals[h + 1:e]) == \
                    names.errors - set(id(l) for l in old[h + 1:e]):
                break
            # The next def or class (its decorators first), its header's
            # indentation no longer or again one of those open (in error or
            # not), is read with them.
            j = e
            while j < len(logicals) and logicals[j] is old[j] and (
                    logicals[j].fKind in _kQuiet or logicals[j].fLineText.lstrip()[:1] == b'@'):
                j += 1
            if j >= len(logicals) or logicals[j] is not old[j] or \
                    logicals[j].fKind not in _kScopeKinds or logicals[j].fParentScope is not around:
                return None
            e, end = _BodyEnd(logicals, j), _BodyEnd(old, j)
            if e != end:
                return None
        names.spoiled = True
        redone = _Redone(names, names.module.BodyEndMoved(logicals, errors, h, m, was, e, silenced))
        if not redone:
            return redone
        body, went, came = redone
        # The diagnostics at the lines of records h+1 to e-1 are found again.
        kept = names.diagnostics
        diagnostics = _Before(kept, logicals[h + 1]) + body
        if e < len(logicals):
            diagnostics += kept[len(_Before(kept, logicals[e])):]
        if _Without(diagnostics, went) is None:
            return False
        names.Take(logicals, found, self.text, sorted(diagnostics + came))
        self._ends_moved += 1
        return True

    def _EndMoved(self, names, h):
        """(its body's end now, before, the later of them) for the def or
        class record at h when its body's end moved, the records changed lie
        inside it and those after its body lie in the scope around it now and
        before; else None."""
        logicals, old = self._logicals, names.logicals
        m, was = _BodyEnd(logicals, h), _BodyEnd(old, h)
        e = max(m, was)
        if m == was or names.dirty[1] > e:
            return None
        around = logicals[h].fParentScope
        region = set(id(l) for l in logicals[m:e])
        if any(l.fKind not in _kQuiet and l.fParentScope is not around and
               id(l.fParentScope) not in region for l in logicals[m:e]):
            return None
        if around is not None and any(l.fKind not in _kQuiet and l.fIndent <= around.fIndent
                                      for l in old[was:e]):
            return None
        return m, was, e

    def _Again(self, names):
        """When the text is again the one the names given up last were for
        (an edit taken back): those names, brought up to date; else None.
        Keeps the names given up now (unless spoiled) for the same."""
        saved, self._saved = self._saved, None if names.spoiled else names
        if saved is None or saved.text != self.text or \
                saved.module.MovesNoted() > self.kMostMoves:
            return None
        logicals, was = self._logicals, saved.logicals
        if len(was) == len(logicals):
            # Records analysed again since stand for those of the same text
            # the module knows, so that their bodies can be read again.
            saved.module.Renew([(o, l) for o, l in izip(was, logicals) if o is not l and
                                o.fFirstLine == l.fFirstLine and o.fLineText == l.fLineText])
        saved.Reset(logicals, _ErrorIds(logicals, self.Analysis().errors), self.text)
        self._again += 1
        return saved

    def _ReadTop(self, names, silenced):
        """Brings names up to date when the records changed since lie at the
        module's level and, read alone, give what the records they replaced
        gave (edits in strings, comments, blank lines): the diagnostics stay,
        those of records that moved move with them; or give the same but for
        what they read or bind (see resolver.Module.ReadsAgain; silenced: see
        _Silencer). False otherwise."""
        logicals, old = self._logicals, names.logicals
        a, b = names.dirty
        old_b = b - names.delta
        if not a < len(logicals) or not a <= old_b <= len(old):
            return False
        module = names.module
        if self.version == '2.7' and module.PrintIsFunction() != self._print_function:
            return False
        result = self.Analysis()
        found = _ErrorIds(logicals, result.errors)
        if found or names.errors:
            if found - set(id(l) for l in logicals[a:b]) != \
                    names.errors - set(id(l) for l in old[a:old_b]):
                return False
        errors = result.errors or _NoErrors()
        was = module.TopNames(old[a:old_b], [True if id(l) in names.errors else None
                                             for l in old[a:old_b]])
        if was is None:
            return False
        now = module.TopNames(logicals[a:b], [errors[i] for i in range(a, b)])
        # The records that read otherwise or bind otherwise are read again.
        if now is None or len(now) != len(was) or \
                any(x[1:4] != y[1:4] or x[5:-2] != y[5:-2] for x, y in izip(was, now)):
            return False
        quiet = _kQuiet
        pairs = list(izip((l for l in old[a:old_b] if l.fKind not in quiet),
                          (i for i in range(a, b) if logicals[i].fKind not in quiet)))
        # Where the lines moved: from each record on (lines as the module last
        # knew them), and after the records.
        start = logicals[a].fFirstLine + 1
        span = lambda records: sum(utils.LineBreaks(l) for l in records)
        points = [(start + x[0], y[0] - x[0]) for x, y in izip(was, now)]
        if b < len(logicals):
            points.append((start + span(old[a:old_b]), span(logicals[a:b]) - span(old[a:old_b])))
        moves, total = [], 0
        for at, delta in points:
            if delta != total:
                moves.append((at + total, delta - total))
                total = delta
        diagnostics = names.diagnostics
        changed = [(o, logicals[i], errors[i], start + y[0], start + x[0], x[-1], x[5], y[-2],
                    x[4] != y[4])
                   for (o, i), x, y in izip(pairs, was, now) if x[-2:] != y[-2:] or x[4] != y[4]]
        pairs = [(o, logicals[i]) for o, i in pairs]
        came = ()
        if changed:
            names.spoiled = True
            redone = module.ReadsAgain(changed, pairs, moves, silenced)
            if redone is None:
                return False
            went, came = redone
            diagnostics = _Without(list(diagnostics), went)
            if diagnostics is None:
                return False
        else:
            module.TopsMoved(pairs, moves)
        if moves:
            from pysource import resolver
            froms = [at for at, _ in points]
            shifts = [delta for _, delta in points]

            def Moved(line):
                k = bisect.bisect_right(froms, line)
                return line + shifts[k - 1] if k else line
            diagnostics = [(Moved(line), col, code, resolver.MovedMessage(message, Moved))
                           for line, col, code, message in diagnostics]
        if came:
            diagnostics = sorted(diagnostics + came)
        names.Take(logicals, found, self.text, diagnostics)
        self._tops_read += 1
        self._tops_rebound += any(x[-1] for x in changed)
        return True

    def _Silencer(self):
        """What tells whether a 1-based line of the text may hold a noqa
        comment: its record does (the line starts are not asked for, which
        would have every later edit keep them). The records' first lines are
        listed when first asked, once per update."""
        logicals, firsts = self._logicals, []

        def Silenced(line):
            if not firsts:
                firsts.extend(l.fFirstLine for l in logicals)
            k = bisect.bisect_right(firsts, line - 1) - 1
            return k < 0 or b'noqa' in logicals[k].fLineText.lower()
        return Silenced

    # ---- edits

    def Edit(self, start, end, new_bytes):
        """Replaces text[start:end] with new_bytes (unicode is encoded as
        UTF-8) and brings the analysis up to date; returns a Change.
        Offsets out of range raise ValueError and change nothing."""
        if isinstance(new_bytes, unicode):
            new_bytes = new_bytes.encode('utf-8')
        elif not isinstance(new_bytes, bytes):
            raise TypeError('Expected bytes, got %.200s' % type(new_bytes).__name__)
        for name, value in (('start', start), ('end', end)):
            if not isinstance(value, (int, long)) or isinstance(value, bool):
                raise TypeError('%s must be an integer, not %.200s' % (name, type(value).__name__))
        if not 0 <= start <= end <= len(self.text):
            raise ValueError('edit range [%d, %d) outside the text (%d bytes)'
                             % (start, end, len(self.text)))
        return self._Replace(start, end, new_bytes)

    def EditAt(self, start_line, start_char, end_line, end_char, new_text, units=kUtf16):
        """Edit with (line, character) positions, 0-based, characters counted in units."""
        start = self.OffsetAt(start_line, start_char, units)
        end = self.OffsetAt(end_line, end_char, units)
        if end < start:
            raise ValueError('edit range ends before it starts')
        return self.Edit(start, end, new_bytes=new_text)

    def _Replace(self, start, end, new_bytes):
        names, self._names = self._names, None
        change = self._ReplaceText(start, end, new_bytes)
        if names is not None and not change.version_changed:
            names.Note(change)
            self._names = names
        return change

    def _ReplaceText(self, start, end, new_bytes):
        old_text, old_logicals, old_version = self.text, self._logicals, self.version
        old_state = self._result, self._resolution
        self.text = old_text[:start] + new_bytes + old_text[end:]
        undo = self._EditLineStarts(start, end, len(new_bytes))
        self._result = self._resolution = None
        if not old_logicals or b'\0' in new_bytes:
            old_n = len(old_logicals)
            self._Rebuild()
            n = len(self._logicals)
            return Change(0, old_n, n, list(range(n)), self.version != old_version)
        self._moved = False
        try:
            first, removed, added, reanalysed, gone, rescoped = self._Resplit(start, end, len(new_bytes))
        except _SplitTwoWays:
            old_n = len(old_logicals)
            self._Rebuild()
            return Change(0, old_n, len(self._logicals), list(range(len(self._logicals))),
                          self.version != old_version)
        except Exception:
            if not self._moved:
                # Failed before the records changed (a text too large to split): nothing changes.
                self.text = old_text
                self._result, self._resolution = old_state
                undo()
            else:
                # The analysis failed halfway: the text is analysed whole, or raises again.
                self._Rebuild()
            raise
        self._cleared -= gone
        self._checks.Edited(old_text, self.text, start, end, len(new_bytes), first, removed, added,
                            reanalysed)
        if self._requested == analysis.kAuto:
            self._Track(reanalysed, gone)
            if not self._Kept(reanalysed, gone):
                best = self._Choose()
                # The checks run again, over every record: the records analysed
                # again under the version in use got back derived info the
                # checks may drop.
                self._checks.Reset()
                self._result = None
                if best != self.version:
                    self._Redo(best)
                    return Change(first, removed, added, list(range(len(self._logicals))), True)
        return Change(first, removed, added, reanalysed, False, rescoped)

    # ---- 'auto' on a text that some version rejects

    def _Track(self, reanalysed, gone):
        """Notes which records each version's errors must be found again for."""
        if self._auto is None:
            return
        errors, counts, pending = self._auto[:3]
        for version, found in errors.items():
            for key in gone:
                if found.pop(key, None) is not None:
                    counts[version] -= 1
        pending -= gone
        live = self._logicals
        pending.update(id(live[i]) for i in reanalysed)

    def _Choose(self):
        """The version 'auto' settles on, as analysis._AnalyzeAuto chooses it:
        the fewest records in error, the newest on a tie (so the newest
        without one). Each version's analyzer errors per record are kept and
        found again only for the records an edit changed; the whole-file
        checks run for the versions that could still win."""
        logicals, current = self._logicals, self.version
        if self._auto is None:
            self._auto = ({v: {} for v in analysis.kAutoOrder}, dict.fromkeys(analysis.kAutoOrder, 0),
                          set(id(l) for l in logicals), [None])
        errors, counts, pending, print_function = self._auto
        uses = analysis.UsesPrintFunction(logicals)
        todo = [l for l in logicals if id(l) in pending]
        # The version in use last: the records keep its derived info.
        for version in [v for v in analysis.kAutoOrder if v != current] + [current]:
            analyzer = analysis.GetAnalyzer(version, self.checks)
            impl = analyzer.Impl(uses)
            found, count = errors[version], counts[version]
            # 2.7 reads every record again when print_function came or went,
            # and then the version in use must too.
            again = print_function[0] != uses and version in ('2.7', current)
            records = logicals if again else todo
            for l in records:
                error = analyzer.AnalyzeLogical(impl, l)
                was = found.get(id(l))
                count += (error is not None) - (was is not None)
                found[id(l)] = error
            counts[version] = count
        print_function[0] = uses
        pending.clear()
        order = analysis.kAutoOrder.index
        best, fewest = current, self._ErrorCount(current)
        for version in analysis.kAutoOrder:
            if version == current:
                continue
            newer = order(version) < order(best)
            # The whole-file checks only add errors: the analyzer's count bounds the total.
            if counts[version] > fewest or (counts[version] == fewest and not newer):
                continue
            count = self._ErrorCount(version)
            if count < fewest or (count == fewest and newer):
                best, fewest = version, count
        return best

    def _ErrorCount(self, version):
        """The records in error under a version, the whole-file checks included
        (which then leave the records' derived info alone)."""
        logicals, found = self._logicals, self._auto[0][version]
        errors = [found[id(l)] for l in logicals]
        if self.checks and errors and errors[-1] is not None:
            analysis.GetAnalyzer(version, self.checks)._EndOfFile(logicals, errors)
        analysis.filechecks.Check(version, logicals, errors, self.text, self.path, self.checks,
                                  clear=False, memo=self._check_memo)
        return len(errors) - errors.count(None)

    def _Redo(self, version):
        """Analyses every record again under another version."""
        self.version = version
        self._result = self._resolution = None
        self._witnesses = {}
        self._cleared = set()
        self._analyzer = analysis.GetAnalyzer(version, self.checks)
        self._print_function = not self._analyzer._py3 and analysis.UsesPrintFunction(self._logicals)
        self._impl = self._analyzer.Impl(self._print_function)
        analyze = self._analyzer.AnalyzeLogical
        self._base = [analyze(self._impl, l) for l in self._logicals]

    def _Kept(self, reanalysed, gone):
        """Whether 'auto' still settles on the version in use: it rejects no
        line, and each newer version still rejects the record it rejected."""
        if self._base.count(None) != len(self._base):
            return False
        live = self._logicals
        changed = set(id(live[i]) for i in reanalysed) | gone
        for version in analysis.kAutoOrder:
            if version == self.version:
                break
            witness = self._witnesses.get(version)
            if witness is None or id(witness) in changed:
                return False
        self._result = self._Finish()
        return self._result.status == analysis.kOk

    def _Resplit(self, start, end, inserted):
        """Splits again from the record before the edit until the split falls
        into step with the old one; analyses the new records and those whose
        enclosing scopes changed. Returns (first, removed, added, reanalysed,
        the ids of the records dropped, rescoped: see Change)."""
        text, logicals, starts = self.text, self._logicals, self._starts
        delta = inserted - (end - start)
        n = len(logicals)
        f = max(0, starts.BisectRight(start) - 1 - 1)
        # The splitter takes a byte-order mark at the start of what it splits.
        while f and text.startswith(_kBom, starts[f]):
            f -= 1
        split_from = starts[f] if f else 0
        edit_end = start + inserted           # in the new text
        size = max(self.kSplitWindow, 2 * (edit_end - split_from))
        while True:
            stop = min(len(text), split_from + size)
            chunk, differs = self._Split(text[split_from:stop])
            if differs:
                raise _SplitTwoWays()
            chunk_starts = _Starts(text[split_from:stop], chunk, split_from)
            j = k = None
            # A boundary counts once the splitter has read the whole first
            # line after it (to end a line in brackets it looks at the next
            # line's first word): a record after it ends inside the window.
            # At the end of the text every boundary counts.
            last = len(chunk) if stop == len(text) else len(chunk) - 2
            for i in range(1, last + 1):
                at = chunk_starts[i] if i < len(chunk) else len(text)
                if at < edit_end:
                    continue
                old_at = at - delta
                if i == len(chunk):
                    j, k = n, i
                    break
                o = starts.BisectLeft(old_at)
                if o < n and starts[o] == old_at and o >= f:
                    j, k = o, i
                    break
            if j is None and stop == len(text):
                j, k = n, len(chunk)          # nothing left after the edit
            if j is not None:
                break
            size *= 2
        self._moved = True
        new = chunk[:k]
        base_line = logicals[f].fFirstLine if f else 0
        # Records whose text did not change stay, with their analysis.
        p = 0
        while p < k and f + p < j and new[p].fLineText == logicals[f + p].fLineText:
            p += 1
        q = 0
        while q < k - p and q < j - f - p and new[k - 1 - q].fLineText == logicals[j - 1 - q].fLineText:
            q += 1
        fresh = new[p:k - q]
        # How far the records kept after the edit move (before the new ones are moved).
        line_delta = 0
        if q:
            line_delta = new[k - q].fFirstLine + base_line - logicals[j - q].fFirstLine
        elif j < n:
            line_delta = chunk[k].fFirstLine + base_line - logicals[j].fFirstLine
        _fastaccess.ShiftLogicalLines(fresh, 0, base_line)
        gone = set(id(l) for l in logicals[f + p:j - q])
        lo, hi = f + p, j - q
        logicals[lo:hi] = fresh
        starts.Replace(lo, hi, chunk_starts[p:k - q], delta)
        self._base[lo:hi] = [None] * len(fresh)
        _fastaccess.ShiftLogicalLines(logicals, lo + len(fresh), line_delta)
        changed = set(range(lo, lo + len(fresh)))
        analyse, rescoped = self._Reparent(lo, lo + len(fresh))
        changed.update(analyse)
        moved = lo + len(fresh)
        tail = self._base[moved:]
        if line_delta and tail.count(None) != len(tail):
            # A bracket error names the line of its opening bracket, an
            # unterminated string the line where the lexer gave up.
            changed.update(moved + i for i, e in enumerate(tail)
                           if e is not None and _kNamesLine.search(e.msg))
        if not self._analyzer._py3:
            print_function = analysis.UsesPrintFunction(logicals)
            if print_function != self._print_function:
                self._print_function = print_function
                self._impl = self._analyzer.Impl(print_function)
                changed = set(range(len(logicals)))
        analyze, impl, base = self._analyzer.AnalyzeLogical, self._impl, self._base
        reanalysed = sorted(changed)
        for i in reanalysed:
            base[i] = analyze(impl, logicals[i])
        return lo, hi - lo, len(fresh), reanalysed, gone, rescoped

    def _Reparent(self, lo, hi):
        """Gives the records from the run of comments and blank lines before
        lo onwards their enclosing def or class as the splitter does, until
        the scopes open fall into step with the old ones after hi. Returns
        (to analyse, rescoped) as _ContextChanged gives them."""
        logicals = self._logicals
        a = lo
        while a > 0 and logicals[a - 1].fKind in _kQuiet:
            a -= 1
        stack = _OpenAfter(logicals[a - 1]) if a > 0 else []   # (indent, record) of the defs and classes open
        changed_ids = set(id(l) for l in logicals[lo:hi])
        changed = []
        pending = []        # (index, depth, candidate) of comments and blank lines
        old_parent = {}

        def Assign(i, parent):
            record = logicals[i]
            was = record.fParentScope
            if was is not parent:
                old_parent[id(record)] = was
                record.fParentScope = parent
            if was is not parent or (parent is not None and id(parent) in changed_ids):
                changed_ids.add(id(record))
                changed.append(i)

        def Resolve(depth):
            common = stack[depth - 1][1] if depth else None
            for i, d, candidate in pending:
                Assign(i, candidate if d > depth else common)
            del pending[:]

        n = len(logicals)
        quiet = _kQuiet
        i = a - 1
        while i + 1 < n:
            i += 1
            record = logicals[i]
            indent = record.fIndent
            if record.fKind in quiet:
                depth = 0
                while depth < len(stack) and stack[depth][0] < indent:
                    depth += 1
                pending.append((i, depth, stack[depth - 1][1] if depth else None))
                continue
            while stack and stack[-1][0] >= indent:
                stack.pop()
            Resolve(len(stack))
            Assign(i, stack[-1][1] if stack else None)
            if record.fKind in _kScopeKinds:
                stack.append((indent, record))
                if i >= hi and id(record) in changed_ids:
                    # A def or class after the edit that moved: its body keeps
                    # its own parents and moves with it, up to its last
                    # statement (comments after that go by what follows).
                    last = k = i
                    while k + 1 < n:
                        inner = logicals[k + 1]
                        if inner.fKind not in quiet:
                            if inner.fIndent <= indent:
                                break
                            last = k + 1
                        k += 1
                    if last > i:
                        changed.append((i + 1, last + 1, record))
                        changed_ids.update(id(l) for l in logicals[i + 1:last + 1])
                        i = last
                        stack = _OpenAfter(logicals[last])
                    continue
            if i >= hi and id(record) not in changed_ids:
                # In step when the scopes open are the old ones.
                old = []
                scope = record if record.fKind in _kScopeKinds else \
                    old_parent.get(id(record), record.fParentScope)
                while scope is not None:
                    old.append(scope)
                    scope = old_parent.get(id(scope), scope.fParentScope)
                if len(old) == len(stack) and all(s is o for (_, s), o in zip(stack, reversed(old))):
                    return self._ContextChanged(logicals, changed, lo, hi, old_parent)
        Resolve(0)
        return self._ContextChanged(logicals, changed, lo, hi, old_parent)

    @staticmethod
    def _ContextChanged(logicals, changed, lo, hi, old_parent):
        """(to analyse, rescoped): of changed, the records outside [lo, hi)
        (their chain of enclosing scopes changed) whose _Context changed too,
        those of them whose text shows that context, and those in [lo, hi).
        An item (start, end, record) of changed stands for the body [start,
        end) of that def or class record, its parents unchanged: when the
        record's _Context as a parent stays, so do those of every scope
        inside it."""
        before_of = lambda r: old_parent.get(id(r), r.fParentScope)
        now_of = lambda r: r.fParentScope
        now, before = {}, {}        # id of a scope: its _Context now, before
        moved = {}                  # id of a scope kept as a parent: whether its _Context changed

        def Of(parent, memo, parent_of):
            key = id(parent)
            if key not in memo:
                memo[key] = _Context(parent, parent_of)
            return memo[key]

        def Each():
            for item in changed:
                if item.__class__ is not tuple:
                    yield item
                    continue
                start, end, record = item
                key = id(record)
                if key not in moved:
                    moved[key] = Of(record, now, now_of) != Of(record, before, before_of)
                if moved[key]:
                    for i in xrange(start, end):
                        yield i

        analyse, rescoped = [], []
        search, was_of = _kScopeWords.search, old_parent.get
        for i in Each():
            if lo <= i < hi:
                analyse.append(i)
                continue
            record = logicals[i]
            parent = record.fParentScope
            was = was_of(id(record), parent)
            if was is parent:
                # The common case: a body whose scope stays, with that scope moved.
                key = id(parent)
                if key not in moved:
                    moved[key] = Of(parent, now, now_of) != Of(parent, before, before_of)
                if not moved[key]:
                    continue
            elif Of(parent, now, now_of) == Of(was, before, before_of):
                continue
            rescoped.append(i)
            if search(record.fLineText):
                analyse.append(i)
        return analyse, rescoped

    # ---- positions

    def _LineStarts(self):
        """The byte offset at which each line starts, as _Offsets."""
        if self._line_starts is None:
            self._line_starts = _Offsets([0] + [m.end() for m in _kLineEnd.finditer(self.text)])
        return self._line_starts

    def _EditLineStarts(self, start, end, inserted):
        """Moves the line starts, if kept, to the new text (old text[start:end]
        became inserted bytes; self.text is the new text); returns what moves
        them back. The starts before the edit stay, those after it move by
        the length change, and only the edited span is scanned again: a line
        starts at p when byte p - 1 is \n, or \r not followed by \n at p."""
        starts = self._line_starts
        if starts is None:
            return lambda: None
        lo = starts.BisectLeft(max(start, 1))       # the first start at or after the edit
        hi = starts.BisectRight(end)                # the first after the old span
        stop = start + inserted                     # the last position scanned (new text)
        mid = [m.end() for m in _kLineEnd.finditer(self.text, max(start, 1) - 1, stop + 1)
               if m.end() <= stop]
        old = [starts[i] for i in range(lo, hi)]
        delta = inserted - (end - start)
        starts.Replace(lo, hi, mid, delta)
        return lambda: starts.Replace(lo, lo + len(mid), old, -delta)

    def _LineBytes(self, line):
        """(start offset, content bytes without the line end) of a 0-based line."""
        starts = self._LineStarts()
        start = starts[line]
        end = starts[line + 1] if line + 1 < len(starts) else len(self.text)
        content = self.text[start:end]
        return start, content.rstrip(b'\r\n') if content.endswith((b'\r', b'\n')) else content

    def LineCount(self):
        """The number of lines (a text ending with a line end has an empty last line)."""
        return len(self._LineStarts())

    def LineBytes(self, line):
        """(start offset, bytes without the line end) of a 0-based line;
        ValueError when the line does not exist."""
        if not isinstance(line, (int, long)) or isinstance(line, bool):
            raise TypeError('line must be an integer, not %.200s' % type(line).__name__)
        count = len(self._LineStarts())
        if not 0 <= line < count:
            raise ValueError('line %d outside the text (%d lines)' % (line, count))
        return self._LineBytes(line)

    def OffsetAt(self, line, char, units=kUtf16):
        """The byte offset of a (line, character) position; ValueError when
        the line does not exist, the character lies past the line's end (its
        line end excluded) or inside a character."""
        _CheckUnits(units)
        for name, value in (('line', line), ('character', char)):
            if not isinstance(value, (int, long)) or isinstance(value, bool):
                raise TypeError('%s must be an integer, not %.200s' % (name, type(value).__name__))
        if not 0 <= line < self.LineCount():
            raise ValueError('line %d outside the text (%d lines)' % (line, self.LineCount()))
        if char < 0:
            raise ValueError('negative character %d' % char)
        start, content = self._LineBytes(line)
        if units == kBytes or not _kNonAscii.search(content):
            if char > len(content):
                raise ValueError('character %d past the end of line %d (%d)' % (char, line, len(content)))
            return start + char
        count = 0
        for offset, size in _Characters(content):
            if count == char:
                return start + offset
            count += 2 if size == 4 and units == kUtf16 else 1
            if count > char:
                raise ValueError('character %d of line %d is inside a character' % (char, line))
        if count == char:
            return start + len(content)
        raise ValueError('character %d past the end of line %d (%d)' % (char, line, count))

    def PositionAt(self, offset, units=kUtf16):
        """The (line, character) of a byte offset, 0-based; ValueError when it
        lies outside the text. An offset inside a character or a line end
        gives that character's or line end's start."""
        _CheckUnits(units)
        if not isinstance(offset, (int, long)) or isinstance(offset, bool):
            raise TypeError('offset must be an integer, not %.200s' % type(offset).__name__)
        if not 0 <= offset <= len(self.text):
            raise ValueError('offset %d outside the text (%d bytes)' % (offset, len(self.text)))
        line = self._LineStarts().BisectRight(offset) - 1
        start, content = self._LineBytes(line)
        column = min(offset - start, len(content))
        if units == kBytes or not _kNonAscii.search(content[:column]):
            return line, column
        count = 0
        for at, size in _Characters(content):
            if at + size > column:
                break
            count += 2 if size == 4 and units == kUtf16 else 1
        return line, count
