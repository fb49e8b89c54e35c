"""Syntax errors that only the whole file shows.

Each logical line is parsed and checked on its own; what CPython finds by
reading the file as a whole is checked here, over the records of one file:

- the source encoding: an unknown coding cookie, a byte-order mark with a
  cookie of another encoding, bytes the file's encoding does not decode
  (Python 3 reads a file without a cookie as UTF-8, Python 2 as ASCII);
- indentation, as CPython's tokenizer tracks it: "unexpected indent",
  "unindent does not match any outer indentation level", "expected an
  indented block", and under Python 3 the TabError of tabs and spaces that
  give different indentation at tab sizes 8 and 1;
- characters that cannot be in an identifier;
- a decorator that no def or class follows (at the end of the file too), and
  a block header that ends the file;
- with the checks after parsing: `from __future__` imports after other
  statements, `break` and `continue` with no loop around them in the file.

CPython stops at the first error of a file; here each record gets at most one
error, the one CPython would report first for that line: the file's encoding
and the tokenizer's errors before the line's own, a decorator's follower
before its parse error, and the compiler's errors only on lines with none.

Incremental keeps the checks of a text edited in place (an editor's
document) and finds them again only where an edit reaches.
"""

import bisect
import codecs
import re
import unicodedata
from pysource.compat import NativeStr, izip, unicode, xrange

from pysource import _fastaccess

kCommentKind, kBlankKind = 21, 22
_kName, _kString, _kComment, _kContinuation = 1, 3, 202, 203

_kCookie = re.compile(br'^[ \t\f]*#.*?coding[:=][ \t]*([-\w.]+)')
_kCommentOrBlank = re.compile(br'^[ \t\f]*(?:#.*)?(?:\r\n|\r|\n)?\Z')
_kBom = b'\xef\xbb\xbf'
_kNonAscii = re.compile(br'[\x80-\xff]')
_kPep263 = 'see http://python.org/dev/peps/pep-0263/ for details'

# Codecs of 2.7 that 3 no longer has.
_kPy27OnlyCodecs = frozenset([b'string_escape', b'unicode_internal'])

kFutureLate = 'from __future__ imports must occur at the beginning of the file'
kEof = 'unexpected EOF while parsing'

# Error ranks: an earlier phase of CPython wins on a line.
_kEncoding, _kIndent, _kLexer, _kParse, _kCompile = range(5)


class _Found(object):
    """The errors found so far, one per record, with their rank."""

    def __init__(self, logicals, errors, clear=True, cleared=None):
        self.logicals = logicals
        self.errors = errors        # a list, or a dict of the records checked
        self.ranks = {}
        self.clear = clear
        self.cleared = cleared      # the ids of the records cleared are added there
        self.count = 0              # errors given (or replaced)

    def Add(self, rank, index, error, before=None):
        """Gives record `index` the error unless it has one of an earlier phase.

        An error the analyzer found stays when rank is _kCompile; a lexer
        error replaces it only when it lies before it (`before`: (row, col)).
        """
        old = self.ranks.get(index)
        if old is not None and old <= rank:
            return
        current = self.errors[index]
        if old is None and current is not None:
            # The parser's and lexer's own errors on the line come first,
            # but for a lexer error further left.
            if rank == _kCompile:
                return
            if rank == _kParse and not _AfterParsing(current) and (before is None
                                                                   or _Where(current) <= before):
                return
            if rank == _kLexer and before is not None and _Where(current) < before:
                return
        self.ranks[index] = rank
        self.errors[index] = error
        self.count += 1
        if self.clear:
            _fastaccess.ClearLogicalDerivedInfo(self.logicals[index])
            if self.cleared is not None:
                self.cleared.add(id(self.logicals[index]))


def _AfterParsing(error):
    """Whether an analyzer's error is one of the checks after parsing (they carry a column)."""
    return hasattr(error, 'column')


def _Where(error):
    return (error.lineno or 1, getattr(error, 'column', None) or error.offset or 1)


def MakeError(logical, message, row, col, offset, cls=SyntaxError):
    """A SyntaxError (or subclass) at row (0-based, in the record) and byte
    column col (0-based) of a record; offset is CPython's."""
    lines = logical.fLineText.splitlines(True)
    text = lines[row] if 0 <= row < len(lines) else None
    error = cls(message, ('<string>', row + 1, offset, text))
    error.column = col + 1
    return error


def Check(version, logicals, errors, text, path=None, checks=True, clear=True, memo=None):
    """Sets errors[i] (None or a SyntaxError per record) where the file shows
    one; the records given an error lose their derived info, as a record
    with a syntax error does (not with clear=False: only the errors are wanted).

    memo: a dict the caller keeps between calls on records that live on (an
    editor's document): what the checks read of each record is kept there,
    keyed by the record's id, so a record is read once while it lives.
    The caller drops what it holds for records gone (see PruneMemo).
    Returns the indices of the records the checks gave an error."""
    if not logicals:
        return set()
    found = _Found(logicals, errors, clear)
    facts = _AllFacts(logicals, {} if memo is None else memo)
    encoding, bad = _Encoding(version, logicals, text, path)
    if bad is not None:
        found.Add(_kEncoding, *bad)
    statements = [i for i, f in enumerate(facts) if f is not None]
    _Passes(version, checks, _Gates(version, text), logicals, statements, facts, encoding, found, _kStart)
    return set(found.ranks)


# The state the passes carry from one statement to the next: the stack of
# indentation columns, the block headers around (for break and continue), the
# try statements around (for except*), whether future imports may still come
# (done, docstring seen, no statement yet). The match statements around and
# whether the statement before was a header or a decorator are not in it: a
# run of statements starts where they are none (see Incremental).
_kStart = (((0, 0),), (), (), (False, False, True))


def _Gates(version, text, which=3):
    """Whether the match and except* passes run: for the versions that have
    them, over a text that may need them (None: any text). which: 1 to read
    the text for the match pass only, 2 for except* only."""
    triple = _Triple(version)
    match = triple >= (3, 10) and (text is None or not which & 1 or
                                   bool(_kCaseLine.search(text) and _kMatchLine.search(text)))
    star = triple >= (3, 11) and (text is None or not which & 2 or bool(_kExceptStar.search(text)))
    return match, star


def _Passes(version, checks, gates, logicals, statements, facts, encoding, found, state, cuts=()):
    """Runs the passes over statements (indices of statement records, in
    order) from state. Returns (the state after them, gated: {index: 1 or 2}
    of the records the match (1) or except* (2) pass gave an error, the
    states before each statement of cuts (some of statements, in order))."""
    py3 = version != '2.7'
    indent, loops, stars, future = state
    snaps = [[], [], [], []]
    indent = _Indentation(py3, logicals, statements, facts, found, list(indent), cuts, snaps[0])
    _Identifiers(py3, logicals, statements, facts, encoding, found)
    _Decorators(py3, logicals, statements, facts, found)
    gated = {}
    if checks:
        errors = found.errors
        future = _FutureImports(version, logicals, statements, facts, found, future, cuts, snaps[3])
        loops = _Loops(version, logicals, statements, facts, errors, found, list(loops), cuts, snaps[1])
        for which in (1, 2):
            if not gates[which - 1]:
                continue
            before = set(found.ranks)
            if which == 1:
                _MatchCases(version, logicals, statements, errors, found)
            else:
                stars = _ExceptStars(logicals, statements, errors, found, [list(s) for s in stars], cuts,
                                     snaps[2])
            gated.update((i, which) for i in found.ranks if i not in before)
    # A pass that did not run keeps its state throughout.
    for k, kept, ran in ((1, loops, checks), (2, stars, checks and gates[1]), (3, future, checks)):
        if not ran:
            snaps[k] = [kept] * len(cuts)
    return (tuple(indent), tuple(loops), _Tuples(stars), future), gated, list(zip(*snaps))


def _Tuples(stack):
    return tuple(tuple(s) for s in stack)


def _Snapped(statements, cuts, snaps, state):
    """The statements in order; before each one of cuts (some of them, in
    order) appends state(), the pass's state at that point, to snaps."""
    if not cuts:
        return statements
    return _SnapEach(statements, cuts, snaps, state)


def _SnapEach(statements, cuts, snaps, state):
    cut_no, cut = 0, cuts[0]
    for index in statements:
        if index == cut:
            snaps.append(state())
            cut_no += 1
            cut = cuts[cut_no] if cut_no < len(cuts) else -1
        yield index


def PruneMemo(memo, logicals):
    """Drops from a Check memo the records no longer in logicals once it holds
    twice as many (a memo entry keeps its record alive, so its id stays its own)."""
    if len(memo) > 2 * len(logicals) + 64:
        live = set(id(l) for l in logicals)
        for key in [k for k in memo if k not in live]:
            del memo[key]


# ---- what the checks read of one record

# Of a statement record: indentation columns at tab sizes 8 and 1 and its
# bytes (of the first line), whether it is a block header, the index of its
# first significant token (None when it has none), its first two significant
# words, whether it holds a non-ASCII byte, whether it mentions break or
# continue, whether it is a `from __future__ import` (None: not one; else
# whether it holds a ';'), whether it is a docstring (Python 2, Python 3),
# the record's indentation and its first token.
_kCol, _kAlt, _kBytes, _kHeader, _kFirst, _kWords2, _kNonAsciiText, _kLoopWord, _kFuture, \
    _kDoc, _kIndentOf, _kToken0 = range(12)
# Of a comment or blank record: None, or (None, non-ASCII) in the memo.


def _RecordFacts(logical):
    if logical.fKind in (kCommentKind, kBlankKind):
        return None
    text = logical.fLineText
    col, alt, n = _IndentColumns(_FirstLine(logical))
    significant = _SignificantTokens(logical)
    header = bool(significant) and logical.GetTokenString(significant[-1]) == b':'
    words2 = [logical.GetTokenString(i) for i in significant[:2]]
    future = doc = None
    if words2[:1] == [b'from'] or (words2 and words2[0][:1] in b'\'"bBuUrRfF'):
        words = [logical.GetTokenString(i) for i in significant]
        if words[:3] == [b'from', b'__future__', b'import']:
            future = b';' in words
        doc = (_IsDocString(words, False), _IsDocString(words, True))
    return (col, alt, n, header, significant[0] if significant else None, words2,
            _kNonAscii.search(text) is not None, b'break' in text or b'continue' in text,
            future, doc, logical.fIndent, logical.GetTokenString(0) if logical.fTokenCount else b'')


def _Facts(logical, memo):
    """The facts of one record, from memo when there."""
    entry = memo.get(id(logical))
    if entry is None or entry[0] is not logical:
        entry = memo[id(logical)] = (logical, _RecordFacts(logical))
    return entry[1]


def _AllFacts(logicals, memo):
    """The facts of each record (None for comments and blank lines), from memo when there."""
    out = []
    append = out.append
    get = memo.get
    for logical in logicals:
        entry = get(id(logical))
        if entry is None or entry[0] is not logical:
            entry = memo[id(logical)] = (logical, _RecordFacts(logical))
        append(entry[1])
    return out


# ---- encoding

def _NormalName(name):
    """CPython's tokenizer's normal name of a cookie's encoding."""
    low = name[:12].lower().replace(b'_', b'-')
    if low == b'utf-8' or low.startswith(b'utf-8-'):
        return b'utf-8'
    for latin in (b'latin-1', b'iso-8859-1', b'iso-latin-1'):
        if low == latin or low.startswith(latin + b'-'):
            return b'iso-8859-1'
    return name


def _Cookie(text, start=0):
    """(line index 0 or 1, encoding name as written) of a coding cookie in
    the text from start, or None."""
    end = text.find(b'\n', start)
    first = text[start:] if end < 0 else text[start:end]
    m = _kCookie.match(first)
    if m:
        return 0, m.group(1)
    if end >= 0 and _kCommentOrBlank.match(first + b'\n'):
        stop = text.find(b'\n', end + 1)
        m = _kCookie.match(text[end + 1:] if stop < 0 else text[end + 1:stop])
        if m:
            return 1, m.group(1)
    return None


class _Lines(object):
    """Maps physical lines and text offsets of the file to records."""

    def __init__(self, logicals, start, starts=None):
        self.logicals = logicals
        self.start = start
        self._starts = starts

    @property
    def starts(self):
        if self._starts is None:
            self._starts = []
            pos = self.start
            for logical in self.logicals:
                self._starts.append(pos)
                pos += len(logical.fLineText)
        return self._starts

    def AtLine(self, line):
        """Index of the record that holds physical line `line` (0-based)."""
        best = 0
        for i, logical in enumerate(self.logicals):
            if logical.fFirstLine > line:
                break
            best = i
        return best

    def AtOffset(self, offset):
        return max(0, bisect.bisect_right(self.starts, offset) - 1)


def _Encoding(version, logicals, text, path, starts=None, first_bad=None):
    """(encoding, error): the file's encoding (normal name) when it decodes,
    else None, and (record index, SyntaxError) of the encoding's error or None.

    starts: the records' offsets in the text, when the caller has them;
    first_bad(text, py3): what _FirstBadByte gives (a caller that follows the
    text through edits knows it without reading the whole text)."""
    if text is None:
        return b'utf-8', None
    bom = text.startswith(_kBom)
    skip = len(_kBom) if bom else 0
    cookie = _Cookie(text, skip)
    lines = _Lines(logicals, skip, starts)
    if cookie is not None:
        row, name = cookie
        index = lines.AtLine(row)
        logical = logicals[index]
        where = row - logical.fFirstLine
        normal = _NormalName(name)
        try:
            codecs.lookup(normal.decode('latin-1'))
        except LookupError:
            # A codec of 2.7 that 3 lacks counts as a 2.7 host finds it: the
            # result does not depend on the host.
            if normal.lower().replace(b'-', b'_') not in _kPy27OnlyCodecs:
                return None, (index, MakeError(logical, 'unknown encoding: %s' % NativeStr(name),
                                               where, 0, 0))
        if bom and normal != b'utf-8':
            return None, (index, MakeError(logical, 'encoding problem: %s with BOM' % NativeStr(normal),
                                           where, 0, 0))
        if normal in (b'utf-8', b'iso-8859-1'):     # Latin-1 decodes every byte
            return normal, None
        try:
            text.decode(normal.decode('latin-1'))
        except UnicodeDecodeError as e:
            index = lines.AtOffset(e.start)
            message = str(e).replace("'utf8' codec", "'utf-8' codec")
            return None, (index, MakeError(logicals[index], message, 0, 0, 0))
        except Exception:       # a codec that fails otherwise: read as written
            return normal, None
        return normal, None
    if bom:
        return b'utf-8', None
    py3 = version != '2.7'
    bad = (first_bad or _FirstBadByte)(text, py3)
    if bad is None:
        return b'utf-8', None
    index = lines.AtOffset(bad)
    logical = logicals[index]
    line = text.count(b'\n', 0, bad) + 1
    name = path if path is not None else '<string>'
    if isinstance(name, unicode):
        name = name.encode('utf-8', 'replace')
    name = NativeStr(name)
    if py3:
        message = ("Non-UTF-8 code starting with '\\x%02x' in file %s on line %d, "
                   "but no encoding declared; %s" % (ord(text[bad:bad + 1]), name, line, _kPep263))
    else:
        message = ("Non-ASCII character '\\x%02x' in file %s on line %d, "
                   "but no encoding declared; %s" % (ord(text[bad:bad + 1]), name, line, _kPep263))
    row = line - 1 - logical.fFirstLine
    return None, (index, MakeError(logical, message, row, 0, None))


def _FirstBadByte(text, py3, start=0, stop=None):
    """Offset of the first byte of text[start:stop] that is not ASCII (Python
    2) or not UTF-8 (Python 3), or None."""
    try:
        text[start:stop].decode('utf-8' if py3 else 'ascii')
        return None
    except UnicodeDecodeError as e:
        return start + e.start


def _IsContinuation(text, i):
    return 0x80 <= ord(text[i:i + 1]) < 0xc0


def _MovedBadByte(old, new, start, end, inserted, bad, py3):
    """_FirstBadByte(new, py3) from bad, that of old, where new is old with
    old[start:end] replaced by `inserted` bytes: reads the bytes around the
    edit only (unless the edit removes the old bad byte)."""
    delta = inserted - (end - start)
    if not py3:
        if bad is not None and bad < start:
            return bad
        found = _FirstBadByte(new, False, start, start + inserted)
        if found is not None or bad is None:
            return found
        return bad + delta if bad >= end else _FirstBadByte(new, False, start + inserted)
    # The decoder judges a sequence by its first 4 bytes at most.
    if bad is not None and bad + 4 <= start:
        return bad
    # Decode again from a character boundary of old at or before start...
    if bad is not None and bad <= start:
        p = bad
    else:
        p = start
        while 0 < p < len(old) and start - p < 3 and _IsContinuation(old, p):
            p -= 1
    if bad is not None and bad < end:
        return _FirstBadByte(new, True, p)
    # ... to one at or after end, where new decodes as old did.
    r = end
    limit = len(old) if bad is None else bad
    while r < limit and _IsContinuation(old, r):
        r += 1
    stop = r + delta
    found = _FirstBadByte(new, True, p, stop)
    if found is None:
        return None if bad is None else bad + delta
    # A sequence cut at stop is bad in the whole text unless bytes that continue it follow.
    if found + 4 <= stop or stop == len(new) or not _IsContinuation(new, stop):
        return found
    return _FirstBadByte(new, True, p)


# ---- indentation

def _IndentColumns(line):
    """(columns at tab size 8, columns at tab size 1, bytes) of a line's indentation."""
    col = alt = 0
    n = 0
    for i in range(len(line)):
        c = line[i:i + 1]
        if c == b' ':
            col += 1
            alt += 1
        elif c == b'\t':
            col = (col // 8 + 1) * 8
            alt += 1
        elif c == b'\x0c':
            col = alt = 0
        else:
            break
        n += 1
    return col, alt, n


def _SignificantTokens(logical):
    """Indexes of the tokens other than comments and line-continuation backslashes."""
    return [i for i in range(logical.fTokenCount)
            if _fastaccess.GetLogicalTokenType(logical, i) not in (_kComment, _kContinuation)]


def _IsHeader(logical):
    """Whether a record is a block header whose body is on the lines after it."""
    for i in range(logical.fTokenCount - 1, -1, -1):
        code = _fastaccess.GetLogicalTokenType(logical, i)
        if code in (_kComment, _kContinuation):
            continue
        return logical.GetTokenString(i) == b':'
    return False


def _FirstLine(logical):
    return logical.fLineText.splitlines(True)[0] if logical.fLineText else b''


def _MoreThanOneLine(logicals):
    count = 0
    for logical in logicals:
        count += logical.fLineText.count(b'\n')
        if count > 1:
            return True
    return False


def _EndOfFile(py3, logicals, index, comment_message, found):
    """The error of a header or decorator that ends the file (comments aside)."""
    last = len(logicals) - 1
    while last > index and logicals[last].fKind == kBlankKind:
        last -= 1
    logical = logicals[last]
    if last == index:
        text, (row, col) = logical.fTokens[-1]
        end = col + len(text)
        message, cls = kEof, SyntaxError
        if not py3 and _MoreThanOneLine(logicals):
            # CPython 2 says so only for a one-line file.
            message, cls = comment_message
        found.Add(_kParse, index, MakeError(logical, message, row, end, end + 1, cls),
                  (row + 1, end + 1))
        return
    # CPython reaches the end of the file past the comments after it.
    comment = logical.GetTokenString(0) if logical.fTokenCount else b''
    col = len(logical.fLineText) - len(logical.fLineText.lstrip(b' \t\x0c')) + len(comment.rstrip(b'\r\n'))
    message, cls = (kEof, SyntaxError) if py3 else comment_message
    found.Add(_kParse, last, MakeError(logical, message, 0, col, col + 1, cls))


def _Indentation(py3, logicals, statements, facts, found, stack, cuts=(), snaps=None):
    """Indentation errors from the stack of (columns at tab size 8, at tab
    size 1) open; returns the stack after the statements, appends to snaps
    the stack before each statement of cuts."""
    header = None
    for index in _Snapped(statements, cuts, snaps, lambda: tuple(stack)):
        col, alt, n, is_header, first = facts[index][:5]
        top_col, top_alt = stack[-1]
        header_now, header = header, index if is_header else None
        if col == top_col and header_now is None and (not py3 or alt == top_alt):
            continue        # the common case: no error, the stack as it was
        logical = logicals[index]
        error = None
        if header_now is not None and col <= top_col:
            c = logical.fTokens[first][1][1] if first is not None else n
            error = MakeError(logical, 'expected an indented block', 0, c, c + 1, IndentationError)
        if col == top_col:
            if py3 and alt != top_alt:
                error = error or _TabError(logical, _FirstLine(logical))
        elif col > top_col:
            if header_now is None:
                error = MakeError(logical, 'unexpected indent', 0, max(n - 1, 0), n, IndentationError)
            elif py3 and alt <= top_alt:
                error = _TabError(logical, _FirstLine(logical))
            stack.append((col, alt))
        else:
            while len(stack) > 1 and col < stack[-1][0]:
                stack.pop()
            if col != stack[-1][0]:
                length = len(_FirstLine(logical).rstrip(b'\r\n')) + 1
                error = MakeError(logical, 'unindent does not match any outer indentation level',
                                  0, length - 1, length, IndentationError)
                stack.append((col, alt))
            elif py3 and alt != stack[-1][1]:
                error = _TabError(logical, _FirstLine(logical))
        if error is not None:
            found.Add(_kIndent, index, error)
    if header is not None:
        _EndOfFile(py3, logicals, header, ('expected an indented block', IndentationError), found)
    return stack


def _TabError(logical, line):
    length = len(line.rstrip(b'\r\n')) + 1
    return MakeError(logical, 'inconsistent use of tabs and spaces in indentation', 0, length - 1,
                     length, TabError)


# ---- identifiers

_kIdStart = frozenset(('Lu', 'Ll', 'Lt', 'Lm', 'Lo', 'Nl'))
_kIdContinue = _kIdStart | frozenset(('Mn', 'Mc', 'Nd', 'Pc'))
_kOtherStart = frozenset(u'\u2118\u212e\u309b\u309c')
_kOtherContinue = frozenset(u'\u00b7\u0387\u1369\u136a\u136b\u136c\u136d\u136e\u136f\u1370'
                            u'\u1371\u19da')


def _IdentifierChar(c, first):
    if c == u'_' or c in _kOtherStart:
        return True
    category = unicodedata.category(c)
    # Characters this interpreter's Unicode tables do not know may be letters
    # of a newer standard: never reject them.
    if category == 'Cn':
        return True
    if first:
        return category in _kIdStart
    return category in _kIdContinue or c in _kOtherContinue


def _BadIdentifier(name, encoding):
    """Whether a NAME token's text is not a valid Python 3 identifier."""
    try:
        chars = name.decode(encoding.decode('latin-1'))
    except (UnicodeDecodeError, LookupError):
        return False       # the encoding check reports it
    return not all(_IdentifierChar(c, i == 0) for i, c in enumerate(chars))


def _Identifiers(py3, logicals, statements, facts, encoding, found):
    if encoding is None:
        return
    for index in statements:
        if not facts[index][_kNonAsciiText]:
            continue
        logical = logicals[index]
        for i, (name, (row, col)) in enumerate(logical.fTokens):
            if _fastaccess.GetLogicalTokenType(logical, i) != _kName or not _kNonAscii.search(name):
                continue
            if not py3:
                c = col + _kNonAscii.search(name).start()
                found.Add(_kLexer, index, MakeError(logical, 'invalid syntax', row, c, c + 1),
                          (row + 1, c + 1))
                break
            if not _BadIdentifier(name, encoding):
                continue
            # CPython 3 places the error at the token's last character.
            last = len(name) - 1
            while last > 0 and 0x80 <= ord(name[last:last + 1]) < 0xc0:
                last -= 1
            line = logical.fLineText.splitlines(True)[row]
            chars = len(line[:col + len(name)].decode('utf-8', 'replace'))
            found.Add(_kLexer, index,
                      MakeError(logical, 'invalid character in identifier', row, col + last, chars),
                      (row + 1, col + 1))
            break


# ---- decorators

def _Decorators(py3, logicals, statements, facts, found):
    for k, index in enumerate(statements):
        if facts[index][_kWords2][:1] != [b'@']:
            continue
        if k + 1 == len(statements):
            _EndOfFile(py3, logicals, index, ('invalid syntax', SyntaxError), found)
            continue
        after = logicals[statements[k + 1]]
        after_facts = facts[statements[k + 1]]
        words = after_facts[_kWords2]
        if words[:1] in ([b'@'], [b'def'], [b'class']) or (py3 and words == [b'async', b'def']):
            continue
        row, col = after.fTokens[after_facts[_kFirst]][1] if words else (0, 0)
        found.Add(_kParse, statements[k + 1], MakeError(after, 'invalid syntax', row, col, col + 1),
                  (row + 1, col + 1))


# ---- after parsing

def _Triple(version):
    return tuple(int(p) for p in version.split('.'))


def _CompileOffset(version, col):
    """CPython's offset of an error of its compiler at a statement's 0-based column."""
    if version == '2.7':
        return None
    return col + 1 if _Triple(version) >= (3, 8) else col


def _Words(logical):
    return [logical.GetTokenString(i) for i in _SignificantTokens(logical)]


def _IsDocString(words, py3):
    if not words or any(w[:1] not in b'\'"bBuUrRfF' for w in words):
        return False
    for w in words:
        prefix = w[:len(w) - len(w.lstrip(b'bBuUrRfF'))].lower()
        if prefix == w or (py3 and (b'b' in prefix or b'f' in prefix)):
            return False
    return True


def _FutureImports(version, logicals, statements, facts, found, state, cuts=(), snaps=None):
    """CPython's rule: a module may start with a docstring and `from __future__`
    imports; a future import after anything else is an error. state: (done,
    docstring seen, no statement yet); returns it after the statements (and
    before each of cuts, in snaps)."""
    py3 = version != '2.7'
    done, seen_doc, first = state
    for index in _Snapped(statements, cuts, snaps, lambda: _FutureState(done, seen_doc, first)):
        fact = facts[index]
        future, doc = fact[_kFuture], fact[_kDoc]
        at_start, first = first, False
        if done and future is None:
            continue        # only a late future import matters from here on
        logical = logicals[index]
        if logical.fIndent != 0:
            continue
        if future is not None:
            if done:
                col = logical.fTokens[fact[_kFirst]][1][1]
                found.Add(_kCompile, index, MakeError(logical, kFutureLate, 0, col,
                                                      _CompileOffset(version, col)))
            elif future:
                done = True
            continue
        if not seen_doc and (at_start or not py3) and doc is not None and doc[py3]:
            seen_doc = True
            continue
        done = True
    return _FutureState(done, seen_doc, first)


def _FutureState(done, seen_doc, first):
    # Once done, the rest does not matter: the states after are alike.
    return (True, False, False) if done else (done, seen_doc, first)


_kLoopHeads = ([b'for'], [b'while'])


def _Head(words):
    """The leading keyword(s) of a record: ['async', 'for'] counts as 'for'."""
    if words[:1] == [b'async'] and len(words) > 1:
        return words[1]
    return words[0] if words else b''


def _Loops(version, logicals, statements, facts, errors, found, stack, cuts=(), snaps=None):
    """break and continue whose loop is not on their line and not around them.
    stack: (indent, head) of the headers around; returns it after the
    statements (and before each of cuts, in snaps)."""
    for index in _Snapped(statements, cuts, snaps, lambda: tuple(stack)):
        fact = facts[index]
        indent = fact[_kCol]
        while stack and stack[-1][0] >= indent:
            stack.pop()
        if indent and fact[_kLoopWord] and errors[index] is None:
            logical = logicals[index]
            _CheckLoop(version, logical, index, _Words(logical), stack, found)
        if fact[_kHeader]:
            stack.append((indent, _Head(fact[_kWords2])))
    return stack


def _CheckLoop(version, logical, index, words, stack, found):
    head = _Head(words)
    if head in (b'for', b'while', b'def', b'class'):
        return      # the line's own loop, or its own def: the line's checks judge it
    for i in _SignificantTokens(logical):
        word = logical.GetTokenString(i)
        if word in (b'break', b'continue') and _fastaccess.GetLogicalTokenType(logical, i) == _kName:
            break
    else:
        return
    message = None
    for _, outer in reversed(stack):
        if outer in (b'for', b'while'):
            return
        if outer == b'finally' and word == b'continue' and _Triple(version) < (3, 8):
            message = "'continue' not supported inside 'finally' clause"
            break
        if outer in (b'def', b'class'):
            break
    if message is None:
        message = "'break' outside loop" if word == b'break' else "'continue' not properly in loop"
    row, col = logical.fTokens[i][1]
    found.Add(_kCompile, index, MakeError(logical, message, row, col, _CompileOffset(version, col)))


# ---- match statements and except* (3.10, 3.11)

_kKeywordWords = frozenset([b'None', b'True', b'False'])
_kExceptStar = re.compile(br'except[ \t\f\\\r\n]*\*')
_kCaseLine = re.compile(br'(?m)^[ \t\f]*case\b')
_kMatchLine = re.compile(br'(?m)^[ \t\f]*match\b')


def _MatchCases(version, logicals, statements, errors, found):
    """A case whose pattern is a lone capture or `_` and has no guard matches
    everything: CPython rejects it when another case of its match follows."""
    stack = []      # [match indent, case indent, (index, error) of an irrefutable case]
    for index in statements:
        logical = logicals[index]
        indent = logical.fIndent
        while stack and stack[-1][0] >= indent:
            stack.pop()
        first = logical.GetTokenString(0) if logical.fTokenCount else b''
        if first not in (b'match', b'case') or errors[index] is not None:
            continue
        words = _Words(logical)
        if first == b'case' and stack and stack[-1][1] in (None, indent):
            top = stack[-1]
            top[1] = indent
            if top[2] is not None:
                found.Add(_kCompile, *top[2])
                top[2] = None
            if (len(words) > 2 and words[2] == b':' and words[1] not in _kKeywordWords
                    and re.match(br'[A-Za-z_][A-Za-z_0-9]*\Z', words[1])):
                i = _SignificantTokens(logical)[1]
                row, col = logical.fTokens[i][1]
                message = ('wildcard makes remaining patterns unreachable' if words[1] == b'_' else
                           "name capture '%s' makes remaining patterns unreachable" % NativeStr(words[1]))
                top[2] = (index, MakeError(logical, message, row, col, _CompileOffset(version, col)))
        elif first == b'match' and words[-1:] == [b':'] and len(words) > 2 and words[1] not in (b'=', b'.'):
            stack.append([indent, None, None])


def _ExceptStars(logicals, statements, errors, found, stack, cuts=(), snaps=None):
    """One try statement may not have both except and except* clauses.
    stack: [indent of a try, b'*' or b'' once a clause says which] of the try
    statements around; returns it after the statements (and before each of
    cuts, in snaps)."""
    for index in _Snapped(statements, cuts, snaps, lambda: _Tuples(stack)):
        logical = logicals[index]
        indent = logical.fIndent
        words = None
        first = logical.GetTokenString(0) if logical.fTokenCount else b''
        while stack and (stack[-1][0] > indent or (stack[-1][0] == indent and first not in (
                b'except', b'else', b'finally'))):
            stack.pop()
        if first == b'try':
            stack.append([indent, None])
        elif first == b'except' and stack and stack[-1][0] == indent and errors[index] is None:
            words = _Words(logical)
            star = b'*' if words[1:2] == [b'*'] else b''
            if stack[-1][1] is None:
                stack[-1][1] = star
            elif stack[-1][1] != star:
                row, col = logical.fTokens[0][1]
                found.Add(_kParse, index, MakeError(
                    logical, "cannot have both 'except' and 'except*' on the same 'try'", row, col, col + 1))
    return stack


# ---- a text edited in place

_kByte = [bytes(bytearray([i])) for i in range(4)]

class Incremental(object):
    """The checks of an editor's document, kept between its edits.

    The records are cut into runs at statements where the passes can start
    from a state of a few values (see _kStart): indented at most kRunIndent
    columns, not after a block header or a decorator, and with no match
    statement open around them. A run keeps the errors the checks gave its
    records and the state before and after it. After edits, Check reads
    again the runs that hold a record replaced or analysed again, and each
    run after one whose state no longer starts it as it did. The first byte
    that does not decode is followed through the edits' byte ranges.

    Check gives the errors Check(...) gives with clear=True; the caller
    tells of each edit (Edited) and keeps the records themselves: a record
    that stays is the same object, analysed again only when Edited says so.
    """

    kRunIndent = 4
    kMostRunsRead = 64     # runs read at once when a change of state carries on

    def __init__(self):
        self.text = None        # the text `bad` is for
        self.bad = None
        self.bad_py3 = None
        self.Reset()

    def Reset(self):
        """Forgets the runs: the next Check reads every record."""
        self.key = self.logicals = None
        self.heads = []             # the index of each run's first record; heads[0] is 0
        self.runs = []              # per run: (state before, state after, ((offset, error), ...)) or None
        self.marks = bytearray()    # per run: 1 when it gave errors
        self.gated = bytearray()    # per run: what _Passes says of the match and except* passes
        self.span = None            # (a, b): the records [a, b) replaced since the last Check
        self.touched = []           # records analysed again since then
        self.gates = None           # the passes' gates when the text turned one off
        self.encoding = None
        self.enc = None             # (record, error) of the encoding's error
        self.tail = False           # whether the last run is read again each time
        self.read = 0               # records the last Check read

    def Edited(self, old_text, text, start, end, inserted, first, removed, added, reanalysed):
        """Follows an edit: old_text[start:end] became `inserted` bytes of
        text; the records [first, first + removed) became [first, first +
        added); reanalysed: the records analysed again (new indices)."""
        if old_text is self.text and old_text is not None:
            self.bad = _MovedBadByte(old_text, text, start, end, inserted, self.bad, self.bad_py3)
            self.text = text
        heads = self.heads
        if not heads:
            return
        delta = added - removed
        k = bisect.bisect_left(heads, first)
        gone = bisect.bisect_left(heads, first + removed)
        if gone > k:
            for kept in (heads, self.runs, self.marks, self.gated):
                del kept[k:gone]
        if delta:
            heads[k:] = [h + delta for h in heads[k:]]
        if not heads or heads[0] != 0:
            heads.insert(0, 0)
            self.runs.insert(0, None)
            self.marks.insert(0, 0)
            self.gated.insert(0, 0)
        a, b = first, first + added
        if self.span is not None:
            old_a, old_b = self.span
            a = min(a, old_a if old_a < first else (old_a + delta if old_a >= first + removed else first))
            b = max(b, old_b if old_b <= first else (old_b + delta if old_b >= first + removed else b))
        self.span = (a, b)
        touched = [t if t < first else t + delta for t in self.touched
                   if not first <= t < first + removed]
        touched.extend(i for i in reanalysed if not first <= i < first + added)
        self.touched = touched
        if self.logicals is not None and len(touched) > 2 * len(self.logicals) + 256:
            self.Reset()        # many edits with no Check between: read every run again

    def _Bad(self, text, py3):
        if text is not self.text or py3 != self.bad_py3:
            self.text, self.bad_py3 = text, py3
            self.bad = _FirstBadByte(text, py3)
        return self.bad

    def Check(self, version, logicals, errors, text, path, checks, memo, starts=None, cleared=None,
              restore=None):
        """Sets errors (the analyzer's, one per record) as Check does.

        memo: as for Check; starts: the records' offsets in the text (or
        None); cleared: a set of the ids of the records whose derived info the
        checks dropped, kept by the caller and brought up to date here;
        restore(record): gives a record its derived info back once the checks
        no longer reject it."""
        if not logicals:
            self.Reset()
            return
        try:
            self._Check(version, logicals, errors, text, path, checks, {} if memo is None else memo, starts,
                        set() if cleared is None else cleared, restore)
        except BaseException:
            self.Reset()        # runs half read: none is kept
            raise

    def _Check(self, version, logicals, errors, text, path, checks, memo, starts, cleared, restore):
        self.read = 0
        encoding, enc = _Encoding(version, logicals, text, path, starts, self._Bad)
        allowed = _Gates(version, None)
        key = (version, bool(checks), path)
        full = key != self.key or logicals is not self.logicals or encoding != self.encoding
        if full:
            self.gates = None
        elif self.gates is not None and _Gates(version, text) != self.gates:
            full = True
            self.gates = None
        # The last record's error (the analyzer's at the end of the file), and
        # that of a header or decorator that ends the file, depend on more
        # than the last run's records: it is read again while there is one.
        tail = errors[-1] is not None or _EndsInHeader(logicals, memo)
        args = (version, checks, logicals, errors, memo, encoding, enc, cleared, restore)
        inputs = None
        if full:
            self.key, self.logicals, self.encoding = key, logicals, encoding
            facts = _AllFacts(logicals, memo)
            self.heads = self._Scan(logicals, memo, 0, len(logicals), facts=facts)[0]
            inputs = list(errors)
            self._Sweep(allowed, facts, *args)
        else:
            dirty = set()
            if self.span is not None:
                self._Rescan(logicals, memo, dirty)
            for t in self.touched:
                dirty.add(self._RunOf(t))
            old = self.enc
            # The encoding's error names the line of its byte: its run is read again.
            if old is not None and (enc is None or old[0] is not logicals[enc[0]]):
                try:
                    dirty.add(self._RunOf(logicals.index(old[0])))
                except ValueError:
                    pass        # gone, with its run
            if enc is not None:
                dirty.add(self._RunOf(enc[0]))
            if tail or self.tail:
                dirty.add(len(self.heads) - 1)
            self._Recompute(dirty, self.gates or allowed, *args)
        self.tail = tail
        self.span = None
        self.touched = []
        self.enc = None if enc is None else (logicals[enc[0]], enc[1])
        given = 0
        if self.gates is None:
            for value in (1, 2, 3):
                if self.gated.find(_kByte[value]) >= 0:
                    given |= value
        if given and _Gates(version, text, given) != allowed:
            # The text has none of the lines the full check looks for before
            # it runs a pass that gave errors here: the passes as it runs them.
            self.gates = _Gates(version, text)
            if inputs is not None:
                errors[:] = inputs
            self._Sweep(self.gates, None, *args)
        heads, runs, marks = self.heads, self.runs, self.marks
        k = marks.find(b'\x01')
        while k >= 0:
            h = heads[k]
            for offset, error in runs[k][2]:
                errors[h + offset] = error
            k = marks.find(b'\x01', k + 1)

    def _Sweep(self, gates, facts, version, checks, logicals, errors, memo, encoding, enc, cleared, restore):
        """Reads every run, in one pass over the records; errors: the
        analyzer's, given the checks' errors here."""
        n = len(logicals)
        self.read = n
        heads = self.heads
        if facts is None:
            facts = _AllFacts(logicals, memo)
        statements = [i for i, f in enumerate(facts) if f is not None]
        inputs = list(errors)
        found = _Found(logicals, errors, True, cleared)
        if enc is not None:
            found.Add(_kEncoding, *enc)
        after, gated, states = _Passes(version, checks, gates, logicals, statements, facts, encoding, found,
                                       _kStart, heads[1:])
        states = [_kStart] + states + [after]
        count = len(heads)
        adds = [[] for _ in heads]
        self.marks = bytearray(count)
        self.gated = bytearray(count)
        for i in found.ranks:
            k = bisect.bisect_right(heads, i) - 1
            adds[k].append((i - heads[k], errors[i]))
            self.marks[k] = 1
            self.gated[k] |= gated.get(i, 0)
        self.runs = [(states[k], states[k + 1], tuple(adds[k])) for k in xrange(count)]
        if len(cleared) > len(found.ranks):
            self._Restore(logicals, 0, n, found.ranks, inputs, cleared, restore)

    @staticmethod
    def _Restore(logicals, start, end, given, inputs, cleared, restore):
        """Gives the records of [start, end) the checks no longer reject their derived info back."""
        for i in xrange(start, end):
            if i not in given:
                record = logicals[i]
                if id(record) in cleared:
                    cleared.discard(id(record))
                    if inputs[i] is None and restore is not None:
                        restore(record)

    def _RunOf(self, index):
        return max(0, bisect.bisect_right(self.heads, index) - 1)

    def _Scan(self, logicals, memo, start, after, old=None, k=0, facts=None):
        """(heads, stop): the records from start (a head) that start runs, up
        to stop: the first head at or after `after` that old (heads kept,
        searched from old[k]) has too, or the end. facts: of every record,
        when the caller has them."""
        limit = self.kRunIndent
        heads = [start]
        prev = None             # the facts of the statement before
        matches = []            # the indentation of the match statements that may be open
        n = len(logicals)
        count = len(old) if old is not None else 0
        for i in xrange(start, n):
            fact = _Facts(logicals[i], memo) if facts is None else facts[i]
            if fact is None:
                continue
            indent = fact[_kIndentOf]
            while matches and matches[-1] >= indent:
                matches.pop()
            if (i != start and not matches and fact[_kCol] <= limit and indent <= limit
                    and (prev is None or not prev[_kHeader] and prev[_kWords2][:1] != [b'@'])):
                if i >= after:
                    while k < count and old[k] < i:
                        k += 1
                    if k < count and old[k] == i:
                        return heads, i
                heads.append(i)
            if fact[_kToken0] == b'match':
                matches.append(indent)
            prev = fact
        return heads, n

    def _Rescan(self, logicals, memo, dirty):
        """Finds the runs again around the records replaced; marks the runs
        whose records or extent changed."""
        a, b = self.span
        heads = self.heads
        k = self._RunOf(a - 1) if a > 0 else 0
        new, stop = self._Scan(logicals, memo, heads[k], b, heads, k + 1)
        hi = bisect.bisect_left(heads, stop)
        count = len(new)
        heads[k:hi] = new
        self.runs[k:hi] = [None] * count
        self.marks[k:hi] = bytearray(count)
        self.gated[k:hi] = bytearray(count)
        dirty.update(range(k, k + count))

    def _Recompute(self, dirty, gates, version, checks, logicals, errors, memo, encoding, enc, cleared,
                   restore):
        """Reads the runs in dirty again, and those after whose state changed.
        Once a change of state has carried over a few runs, the next ones are
        read together, twice as many each time it carries on (an indentation
        typed at the margin inside a class carries to the class's end):
        reading a run more than needed gives what it gave before, and each
        read has a cost of its own."""
        heads, runs = self.heads, self.runs
        count = len(heads)
        todo = sorted(dirty)
        j = 0
        k = -1
        carry = False           # whether run k + 1 starts from another state than it did
        batch = 1
        while True:
            if carry:
                first = k + 1
                carried += 1
                if carried > 4:
                    batch = min(2 * batch, self.kMostRunsRead)
            else:
                while j < len(todo) and todo[j] <= k:
                    j += 1
                if j == len(todo):
                    break
                first = todo[j]
                batch = 1
                carried = 0
            k = min(first + batch, count) - 1       # runs [first, k] are read
            h = heads[first]
            end = heads[k + 1] if k + 1 < count else len(logicals)
            self.read += end - h
            state = runs[first - 1][1] if first else _kStart
            local = dict(izip(xrange(h, end), errors[h:end]))
            facts = {}
            statements = []
            known = memo.get
            for i in xrange(h, end):
                record = logicals[i]
                entry = known(id(record))
                f = entry[1] if entry is not None and entry[0] is record else _Facts(record, memo)
                if f is not None:
                    facts[i] = f
                    statements.append(i)
            found = _Found(logicals, local, True, cleared)
            if enc is not None and h <= enc[0] < end:
                found.Add(_kEncoding, *enc)
            after, gated, states = _Passes(version, checks, gates, logicals, statements, facts, encoding,
                                           found, state, heads[first + 1:k + 1])
            states = [state] + states + [after]
            given = found.ranks
            self._Restore(logicals, h, end, given, local, cleared, restore)
            kept = [[] for _ in xrange(first, k + 1)]
            for i in given:
                kept[bisect.bisect_right(heads, i, first, k + 1) - 1 - first].append(i)
            for r in xrange(first, k + 1):
                mine, start = kept[r - first], heads[r]
                runs[r] = (states[r - first], states[r - first + 1],
                           tuple((i - start, local[i]) for i in mine))
                self.marks[r] = 1 if mine else 0
                value = 0
                for i in mine:
                    value |= gated.get(i, 0)
                self.gated[r] = value
            carry = k + 1 < count and (runs[k + 1] is None or runs[k + 1][0] != after)


def _EndsInHeader(logicals, memo):
    """Whether the last statement is a block header or a decorator (its error
    depends on the records after it, and under 2.7 on the file's length)."""
    i = len(logicals) - 1
    while i >= 0:
        facts = _Facts(logicals[i], memo)
        if facts is not None:
            return facts[_kHeader] or facts[_kWords2][:1] == [b'@']
        i -= 1
    return False
