"""A language server over standard input and output (`treelens lsp`).

Speaks the language server protocol (JSON-RPC 2.0 framed by Content-Length
headers): incremental text sync, diagnostics published after each change
(syntax errors, the checks after parsing, the whole-file checks and the
resolver's F-codes), document symbols, definition, references, document
highlights and hover. Positions are UTF-16 code units. The language version
is the setting `treelens.version` ('auto' by default), given as
initializationOptions or through workspace/didChangeConfiguration, with
per-file overrides in `treelens.files` (a glob of the file's path or URI ->
version; the longest matching pattern wins):

    {"treelens": {"version": "3.8", "files": {"*/legacy/*.py": "2.7"}}}

One message is handled at a time; diagnostics are published once no further
message is waiting, and before any request is answered, so a burst of changes
gets one publication carrying the last version. Broken input (a header without
Content-Length, a length that does not match the body, bytes that are not
JSON) gets a ParseError and reading resumes at the next header; no message
ends the server but `exit`.
"""

from __future__ import absolute_import, division, print_function

import errno
import fnmatch
import gc
import json
import os
import re
import select
import sys
import traceback

from pysource import analysis
from pysource import document

try:
    _kText = unicode
    _kInts = (int, long)
except NameError:                       # Python 3
    _kText = str
    _kInts = (int,)

try:
    from urllib import unquote as _Unquote
except ImportError:                     # Python 3
    from urllib.parse import unquote_to_bytes as _Unquote

# JSON-RPC and protocol error codes.
kParseError = -32700
kInvalidRequest = -32600
kMethodNotFound = -32601
kInvalidParams = -32602
kInternalError = -32603
kServerNotInitialized = -32002
kRequestFailed = -32803

kSeverityError, kSeverityWarning = 1, 2
kTagUnnecessary = 1
kSymbolClass, kSymbolMethod, kSymbolFunction = 5, 6, 12
kHighlightRead, kHighlightWrite = 2, 3
kLogError, kLogWarning, kLogInfo = 1, 2, 3

# A header block longer than this holds no message: it is dropped.
kMaxHeaderBytes = 64 * 1024
# A message body larger than this is refused (its bytes are skipped).
kMaxBodyBytes = analysis.kMaxSourceBytes * 4 + 1024 * 1024
# Seconds without input after which a body shorter than its Content-Length is
# looked at again (a length that was too large).
kStallSeconds = 0.25

# The collector's oldest generation is collected by the loop when no message
# waits (after this many collections of the middle one, the collector's own
# default), not inside whichever allocation tips it over: on a large file a
# full collection takes tens of milliseconds that a change would wait for.
# A client that never pauses gets one after kBusyCollectAfter, so that the
# garbage cycles it leaves are bounded.
kIdleCollectAfter = 10
kBusyCollectAfter = 1000

kHeaderName = b'content-length'
_kHeaderEnd = re.compile(br'\r?\n\r?\n')
_kContentLength = re.compile(br'content-length[ \t]*:[ \t]*', re.I)
_kHeaderValue = re.compile(br'[^\r\n]*')
_kIdentifier = re.compile(br'[A-Za-z0-9_\x80-\xff]+')
_kNonAscii = re.compile(br'[\x80-\xff]')
_kWarnings = ('F401', 'F403', 'F405', 'F811', 'F841')
_kUnnecessary = ('F401', 'F841')


class RpcError(Exception):
    """An error response: code and message."""

    def __init__(self, code, message):
        Exception.__init__(self, message)
        self.code = code
        self.message = message


def _Invalid(message, *args):
    return RpcError(kInvalidParams, message % args if args else message)


# ---- Reading framed messages


class Reader(object):
    """Framed messages from a file descriptor, read as bytes.

    Next() gives (body, None) for a message, (None, problem) for bytes that
    hold none (answered with a ParseError), and None at the end of input.
    A body shorter than its Content-Length claims is noticed when the input
    stalls: a complete JSON value followed by the next header is taken as the
    message, otherwise reading resumes at that header."""

    def __init__(self, fd, stall=kStallSeconds):
        self.fd = fd
        self.stall = stall
        self.buffer = b''
        self.eof = False

    def _Fill(self, timeout=None):
        """Reads what is there; False when nothing came within timeout."""
        if self.eof:
            return False
        if timeout is not None:
            try:
                ready = select.select([self.fd], [], [], timeout)[0]
            except (OSError, select.error, ValueError):
                ready = [self.fd]
            if not ready:
                return False
        while True:
            try:
                data = os.read(self.fd, 1 << 16)
                break
            except OSError as e:
                if e.errno == errno.EINTR:
                    continue
                data = b''
                break
        if data:
            self.buffer += data
        else:
            self.eof = True
        return True

    def Waiting(self):
        """Whether another message is already buffered or input is ready."""
        if _kHeaderEnd.search(self.buffer):
            return True
        if self.eof:
            return False
        try:
            return bool(select.select([self.fd], [], [], 0)[0])
        except (OSError, select.error, ValueError):
            return False

    def Next(self):
        while True:
            end = _kHeaderEnd.search(self.buffer)
            if end is None:
                if self.eof:
                    rest, self.buffer = self.buffer, b''
                    return (None, 'input ended inside a header') if rest.strip() else None
                if len(self.buffer) > kMaxHeaderBytes:
                    at = self._HeaderStart(self.buffer, 1)
                    self.buffer = self.buffer[at:] if at >= 0 else self.buffer[-64:]
                    return None, 'a header longer than %d bytes' % kMaxHeaderBytes
                self._Fill()
                continue
            header = self.buffer[:end.start()]
            lengths = list(_kContentLength.finditer(header))
            if not lengths:
                self.buffer = self.buffer[end.end():]
                return None, 'a header without Content-Length'
            # The last one counts: what precedes it is a message cut short.
            value = _kHeaderValue.match(header, lengths[-1].end()).group().strip()
            if not value.isdigit() or int(value) > kMaxBodyBytes:
                self.buffer = self.buffer[end.end():]
                return None, 'a bad Content-Length: %r' % value[:40]
            return self._Body(end.end(), int(value))

    def _Body(self, start, length):
        while len(self.buffer) - start < length:
            if self.eof or not self._Fill(self.stall):
                found = self._Salvage(start)
                if found is not None:
                    return found
                if self.eof:
                    self.buffer = b''
                    return None, 'input ended inside a message'
                self._Fill()
        body = self.buffer[start:start + length]
        self.buffer = self.buffer[start + length:]
        return body, None

    def _Salvage(self, start):
        """A body whose Content-Length was too large: the JSON value it starts
        with when the next header follows it, or else the bytes up to that
        header as a problem. None while neither can be told."""
        partial = self.buffer[start:]
        next_header = self._HeaderStart(partial, 0)
        try:
            text = partial.decode('utf-8')
            stripped = text.lstrip()
            value_end = json.JSONDecoder().raw_decode(stripped)[1]
            end = len(text) - len(stripped) + value_end
            end = len(text[:end].encode('utf-8'))
        except (ValueError, UnicodeError):
            end = None
        if end is not None and (self.eof or not partial[end:].strip() or
                                next_header >= end):
            self.buffer = partial[end:]
            return partial[:end], None
        if next_header >= 0:
            self.buffer = partial[next_header:]
            return None, 'a Content-Length larger than the message'
        return None

    def Recover(self, body):
        """A body that is not one JSON value: the value it starts with when
        the Content-Length was too large (what follows it is read again), or
        None; a header inside the body (the Content-Length was too small and
        the next message began within it) is read again from there."""
        try:
            text = body.decode('utf-8')
            stripped = text.lstrip()
            value, end = json.JSONDecoder().raw_decode(stripped)
            end = len(text[:len(text) - len(stripped) + end].encode('utf-8'))
        except (ValueError, UnicodeError):
            at = self._HeaderStart(body, 0)
            if at < 0:
                # A header cut by the body's end: its start is read again (a
                # few bytes that are not one are skipped as junk before a header).
                tail = body[-len(kHeaderName):].lower()
                at = len(body)
                for size in range(len(tail), 0, -1):
                    if kHeaderName.startswith(tail[-size:]):
                        at -= size
                        break
            self.buffer = body[at:] + self.buffer
            return None
        self.buffer = body[end:] + self.buffer
        return value

    @staticmethod
    def _HeaderStart(data, begin):
        m = _kContentLength.search(data, begin)
        return m.start() if m else -1


# ---- Positions


def _Bytes(text):
    """The UTF-8 bytes of a protocol string (lone surrogates kept as WTF-8)."""
    if isinstance(text, bytes):
        return text
    try:
        return text.encode('utf-8')
    except UnicodeError:
        return text.encode('utf-8', 'surrogatepass')


def _Str(data):
    """Protocol text for analysis bytes."""
    if isinstance(data, bytes):
        return data.decode('utf-8', 'replace')
    return data


def _Int(value, what):
    if not isinstance(value, _kInts) or isinstance(value, bool):
        raise _Invalid('%s must be an integer', what)
    return value


def _Dict(value, what):
    if not isinstance(value, dict):
        raise _Invalid('%s must be an object', what)
    return value


def _String(value, what):
    if not isinstance(value, _kText) and not isinstance(value, str):
        raise _Invalid('%s must be a string', what)
    return value


class _Open(object):
    """An open document: the protocol's uri and version, the analysed text."""

    __slots__ = ('uri', 'path', 'version', 'doc', 'requested', 'published')

    def __init__(self, uri, path, version, doc, requested):
        self.uri = uri
        self.path = path
        self.version = version
        self.doc = doc
        self.requested = requested      # the language version asked for
        self.published = {}             # the diagnostics last published, by key


def LineEnd(doc, line):
    """The byte offset of the end of a 0-based line (its line end excluded)."""
    start, content = doc.LineBytes(line)
    return start + len(content)


def OffsetOf(doc, position, what='position', lenient=False):
    """The byte offset of a protocol position ({line, character}, UTF-16). A
    character past the line's end means its end; a line past the text is an
    InvalidParams error (lenient: the line just past the last is the text's end)."""
    position = _Dict(position, what)
    line = _Int(position.get('line'), what + '.line')
    char = _Int(position.get('character'), what + '.character')
    if line < 0 or char < 0:
        raise _Invalid('%s (%d, %d) is negative', what, line, char)
    count = doc.LineCount()
    if line >= count:
        if lenient and line == count:
            return len(doc.text)
        raise _Invalid('%s line %d is outside the text (%d lines)', what, line, count)
    try:
        return doc.OffsetAt(line, char, document.kUtf16)
    except ValueError:
        pass
    end = LineEnd(doc, line)
    if doc.PositionAt(end, document.kUtf16)[1] <= char:
        return end
    # Inside a surrogate pair: the character's start.
    return doc.OffsetAt(line, char - 1, document.kUtf16)


def _Row(doc, line):
    """The 0-based line of a 1-based one, kept inside the text."""
    return min(max(line - 1, 0), doc.LineCount() - 1)


def _Character(doc, start, content, at):
    """The UTF-16 character of byte at of a line (its start offset and bytes)."""
    if _kNonAscii.search(content, 0, at) is None:
        return at
    return doc.PositionAt(start + at, document.kUtf16)[1]


def Position(doc, line, column):
    """The protocol position of a 1-based line and byte column."""
    row = _Row(doc, line)
    start, content = doc.LineBytes(row)
    at = min(max(column - 1, 0), len(content))
    return {'line': row, 'character': _Character(doc, start, content, at)}


def NameRange(doc, line, column, name=None):
    """The range of the name at a 1-based line and byte column (name: its
    bytes when known; else the identifier there, at least one character)."""
    row = _Row(doc, line)
    start, content = doc.LineBytes(row)
    return _NameRange(doc, row, start, content, column, name)


def _NameRange(doc, row, start, content, column, name):
    """NameRange on a line given by its number, start offset and bytes."""
    end = len(content)
    at = min(max(column - 1, 0), end)
    if name and content[at:at + len(name)] == name:
        stop = at + len(name)
    else:
        m = _kIdentifier.match(content, at)
        stop = m.end() if m else min(at + 1, end)
        while stop < end and 0x80 <= ord(content[stop:stop + 1]) < 0xc0:
            stop += 1
    return {'start': {'line': row, 'character': _Character(doc, start, content, at)},
            'end': {'line': row, 'character': _Character(doc, start, content, stop)}}


def _LineRange(doc, first, last):
    """The range over 1-based lines first to last, both whole."""
    count = doc.LineCount()
    first = min(max(first - 1, 0), count - 1)
    last = min(max(last - 1, first), count - 1)
    return {'start': {'line': first, 'character': 0},
            'end': Position(doc, last + 1, 1 << 30)}


def _Quoted(message):
    m = re.search(r"'([^']*)'", message)
    return _Bytes(m.group(1)) if m else None


# ---- What the server answers


def Diagnostics(doc):
    """The protocol diagnostics of a document: syntax errors, then the resolver's."""
    return [entry[0] for entry in _DiagnosticEntries(doc, {}, {})]


def _DiagnosticEntries(doc, earlier, kept):
    """The diagnostics of a document as [item, its JSON or None]. An entry of
    earlier whose key (what its item depends on: the line's number and bytes,
    the column, code and message) comes again is taken as it is; kept gets
    the key of each entry."""
    result = doc.Analysis()
    if result.status in (analysis.kUnreadable, analysis.kFailed):
        return [[{'range': {'start': {'line': 0, 'character': 0},
                            'end': {'line': 0, 'character': 0}},
                  'severity': kSeverityError, 'source': 'treelens',
                  'message': _Str(result.problem or result.status)}, None]]
    found = doc.Diagnostics()
    if result.status != analysis.kOk:
        found = [(line, column, None, message)
                 for line, column, message in result.SyntaxErrors()] + found
    out = []
    for line, column, code, message in found:
        row = _Row(doc, line)
        start, content = doc.LineBytes(row)
        key = (row, column, code, message, content)
        entry = earlier.get(key)
        if entry is None:
            entry = [_Diagnostic(doc, row, start, content, column, code, message), None]
        kept[key] = entry
        out.append(entry)
    return out


def _Diagnostic(doc, row, start, content, column, code, message):
    """The protocol diagnostic of a syntax error (code None) or a resolver's."""
    if code is None:
        return {'range': _NameRange(doc, row, start, content, column, None),
                'severity': kSeverityError, 'source': 'treelens', 'message': _Str(message)}
    name = _Quoted(message) if code in ('F821', 'F841', 'F405') else None
    item = {'range': _NameRange(doc, row, start, content, column, name),
            'severity': kSeverityWarning if code in _kWarnings else kSeverityError,
            'code': code, 'source': 'treelens', 'message': _Str(message)}
    if code in _kUnnecessary:
        item['tags'] = [kTagUnnecessary]
    return item


def _SymbolScopes(scope):
    """The def and class scopes directly under a scope (through type-parameter
    and other scopes that are not defs or classes)."""
    for child in scope.children:
        if child.kind in ('function', 'class'):
            yield child
        else:
            for inner in _SymbolScopes(child):
                yield inner


def DocumentSymbols(doc, hierarchical=True, uri=None):
    """Nested DocumentSymbols of the defs and classes (or flat SymbolInformation)."""
    module = doc.Resolution()

    def Symbol(scope, in_class):
        name = _Str(scope.name)
        binding = scope.binding
        if binding is not None:
            selection = NameRange(doc, binding.line, binding.col, scope.name)
        else:
            selection = NameRange(doc, scope.line, 1)
        kind = kSymbolClass if scope.kind == 'class' else \
            kSymbolMethod if in_class else kSymbolFunction
        return {'name': name or '?', 'kind': kind,
                'range': _LineRange(doc, scope.decorated_line, scope.end_line),
                'selectionRange': selection,
                'children': [Symbol(c, scope.kind == 'class') for c in _SymbolScopes(scope)]}

    symbols = [Symbol(s, False) for s in _SymbolScopes(module.module)]
    if hierarchical:
        return symbols
    flat = []

    def Flatten(items, container):
        for item in items:
            entry = {'name': item['name'], 'kind': item['kind'],
                     'location': {'uri': uri, 'range': item['range']}}
            if container is not None:
                entry['containerName'] = container
            flat.append(entry)
            Flatten(item['children'], item['name'])
    Flatten(symbols, None)
    return flat


def _Located(doc, offset):
    """(1-based line, 1-based byte column) of a byte offset."""
    line, column = doc.PositionAt(offset, document.kBytes)
    return line + 1, column + 1


def _Bindings(module, line, column):
    """(the binding or reference at a position, the bindings it stands for)."""
    item = module.NameAt(line, column)
    if item is None and column > 1:
        item = module.NameAt(line, column - 1)      # just after a name
        column -= 1
    if item is None:
        return None, []
    return item, module.DefinitionsAt(line, column)


def Definition(doc, uri, offset):
    module = doc.Resolution()
    line, column = _Located(doc, offset)
    found = _Bindings(module, line, column)[1]
    return [{'uri': uri, 'range': NameRange(doc, b.line, b.col, b.name)} for b in found]


def _Occurrences(doc, offset):
    """[(line, col, name, is_binding)] of the name at offset: its bindings and their reads."""
    module = doc.Resolution()
    line, column = _Located(doc, offset)
    item, bindings = _Bindings(module, line, column)
    seen = set()
    out = []
    for b in bindings:
        for at in [(b.line, b.col, b.name, True)] + \
                [(r.line, r.col, r.name, False) for r in module.ReferencesOf(b)
                 if not r.string]:
            if at[:2] not in seen:
                seen.add(at[:2])
                out.append(at)
    out.sort()
    return out


def References(doc, uri, offset, declarations):
    return [{'uri': uri, 'range': NameRange(doc, l, c, n)}
            for l, c, n, binding in _Occurrences(doc, offset) if declarations or not binding]


def Highlights(doc, offset):
    return [{'range': NameRange(doc, l, c, n),
             'kind': kHighlightWrite if binding else kHighlightRead}
            for l, c, n, binding in _Occurrences(doc, offset)]


_kInfoNames = (
    (b':h:', 'hint'), (b':y:', 'inferred hint'), (b':S:', 'annotated'),
    (b':i:', 'import'), (b':f:', 'from import'), (b':a:', 'import as'),
    (b':r:', 'called with'), (b':l:', 'literal'), (b':d:', 'decorated by'),
    (b':t:', 'type parameter'), (b':w:', 'bound in an expression at token'),
    (b':c:', 'class'), (b':F:', 'function'), (b':m:', 'method'), (b':I:', 'instance of'))


def _InfoText(info):
    for prefix, name in _kInfoNames:
        if info.startswith(prefix):
            return '%s %s' % (name, _Str(info[len(prefix):])) if len(info) > len(prefix) \
                else name
    if info.startswith(b':'):
        return _Str(info)
    return '= ' + _Str(info)


def _LogicalAt(result, line):
    """The index of the logical line that holds a 1-based line, or None."""
    logicals = result.logicals
    lo, hi = 0, len(logicals)
    while lo < hi:
        mid = (lo + hi) // 2
        if logicals[mid].fFirstLine + 1 <= line:
            lo = mid + 1
        else:
            hi = mid
    return lo - 1 if lo else None


def _RecordedFor(result, line, names):
    """(name, info) of what the logical line holding `line` records for names."""
    index = _LogicalAt(result, line)
    if index is None:
        return []
    view = analysis.LineView(result.logicals[index], result.errors[index]
                             if result.errors else None)
    return [(n, i) for n, i in view['equivs'] + view['arg_equivs'] if n in names]


def Hover(doc, offset):
    """What the lines record for the name at offset: its equivalences and
    hints on this line and where it is bound. None when no name is there."""
    result = doc.Analysis()
    module = doc.Resolution()
    line, column = _Located(doc, offset)
    index = _LogicalAt(result, line)
    if index is None:
        return None
    logical = result.logicals[index]
    error = result.errors[index] if result.errors else None
    view = analysis.LineView(logical, error)
    # The dotted read that covers the position most narrowly (`os.path` on `path`).
    name = None
    for read, at in zip(view['reads'] + view['defines'], view['reads_at'] + view['defines_at']):
        if at is not None and at[0] == line and at[1] <= column < at[1] + len(read):
            if name is None or len(read) < len(name[0]):
                name = (read, at)
    item, bindings = _Bindings(module, line, column)
    if name is None and item is None:
        return None
    text = name[0] if name is not None else item.name
    start = name[1] if name is not None else (item.line, item.col)
    lines = ['```python', _Str(text), '```']
    recorded = _RecordedFor(result, line, (text,))
    for b in bindings:
        what = b.kind + (' ' + _Str(b.qualified) if b.qualified else '')
        lines.append('%s, line %d' % (what, b.line))
        if b.line != line:
            recorded += [p for p in _RecordedFor(result, b.line, (b.name,)) if p not in recorded]
    if item is not None and not bindings:
        lines.append(getattr(item, 'resolution', None) or item.kind)
    for n, info in recorded:
        lines.append('- `%s` %s' % (_Str(n), _InfoText(info)))
    lines.append('(analysed as %s)' % doc.version)
    return {'contents': {'kind': 'markdown', 'value': '\n'.join(lines)},
            'range': NameRange(doc, start[0], start[1], text)}


# ---- Settings


def _Section(settings):
    """The treelens section of a settings object: {'treelens': {...}},
    {'treelens.version': ...} or the section itself."""
    if not isinstance(settings, dict):
        return {}
    if isinstance(settings.get('treelens'), dict):
        return settings['treelens']
    flat = dict((k[len('treelens.'):], v) for k, v in settings.items()
                if isinstance(k, (str, _kText)) and k.startswith('treelens.'))
    return flat or settings


def _Version(value):
    if value == analysis.kAuto or value in analysis.kVersions:
        return str(value)
    return None


def _Path(uri):
    """The file path of a file: URI (native str), or the URI itself."""
    if uri.startswith('file://'):
        path = _Unquote(_Bytes(uri[len('file://'):]))
        if str is bytes:
            return path
        return path.decode('utf-8', 'surrogateescape')
    return str(uri) if str is bytes and isinstance(uri, _kText) and not \
        any(ord(c) > 127 for c in uri) else uri


# ---- The server


class Server(object):
    """The protocol state: open documents, settings, lifecycle."""

    def __init__(self, in_fd, write, log=None):
        self.reader = Reader(in_fd)
        self.write = write
        self.log = log or (lambda text: None)
        self.docs = {}
        self.dirty = []
        self.initialized = False
        self.shut_down = False
        self.exit_code = None
        self.version = analysis.kAuto
        self.files = {}
        self.hierarchical = True
        self.requests = {
            'initialize': self.Initialize,
            'shutdown': self.Shutdown,
            'textDocument/documentSymbol': self.DocumentSymbol,
            'textDocument/definition': self.Definition,
            'textDocument/references': self.References,
            'textDocument/documentHighlight': self.DocumentHighlight,
            'textDocument/hover': self.Hover,
        }
        self.notifications = {
            'initialized': lambda params: None,
            'exit': self.Exit,
            'textDocument/didOpen': self.DidOpen,
            'textDocument/didChange': self.DidChange,
            'textDocument/didClose': self.DidClose,
            'textDocument/didSave': lambda params: None,
            'workspace/didChangeConfiguration': self.DidChangeConfiguration,
        }

    # -- the loop

    def Run(self):
        """Serves until exit or the end of input; the process's exit status."""
        thresholds = gc.get_threshold()
        gc.set_threshold(thresholds[0], thresholds[1], 1 << 30)
        try:
            return self._Serve()
        finally:
            gc.set_threshold(*thresholds)

    def _Serve(self):
        while self.exit_code is None:
            found = self.reader.Next()
            if found is None:
                self.log('input ended without exit')
                return 1
            body, problem = found
            if problem is not None:
                self.log('bad input: %s' % problem)
                self.Respond(None, error=RpcError(kParseError, 'Parse error: %s' % problem))
            else:
                self.Handle(body)
            if self.dirty and not self.reader.Waiting():
                self.Publish()
            self.CollectOld()
        return self.exit_code

    def CollectOld(self):
        """Collects the oldest generation when it is due and no message waits."""
        owed = gc.get_count()[2]
        if gc.isenabled() and (owed >= kBusyCollectAfter or
                               owed >= kIdleCollectAfter and not self.reader.Waiting()):
            gc.collect()

    def Send(self, message):
        self.SendBody(_Json(message))

    def SendBody(self, body):
        """Sends a message's JSON text (ASCII)."""
        if not isinstance(body, bytes):
            body = body.encode('ascii')
        self.write(b'Content-Length: ' + str(len(body)).encode('ascii') + b'\r\n\r\n' + body)

    def Respond(self, id_, result=None, error=None):
        message = {'jsonrpc': '2.0', 'id': id_}
        if error is not None:
            message['error'] = {'code': error.code, 'message': error.message}
        else:
            message['result'] = result
        self.Send(message)

    def Notify(self, method, params):
        self.Send({'jsonrpc': '2.0', 'method': method, 'params': params})

    def LogMessage(self, kind, text):
        self.log(text)
        self.Notify('window/logMessage', {'type': kind, 'message': text})

    def Handle(self, body):
        try:
            message = json.loads(body.decode('utf-8'))
        except (ValueError, UnicodeError) as e:
            message = self.reader.Recover(body)
            if message is None:
                return self.Respond(None, error=RpcError(kParseError, 'Parse error: %s' % e))
        if not isinstance(message, dict):
            return self.Respond(None, error=RpcError(
                kInvalidRequest, 'Invalid request: a message is a JSON object'))
        has_id = 'id' in message
        id_ = message.get('id')
        if has_id and (id_ is None or isinstance(id_, bool) or
                       not isinstance(id_, _kInts + (_kText, str))):
            return self.Respond(None, error=RpcError(
                kInvalidRequest, 'Invalid request: id must be an integer or a string'))
        method = message.get('method')
        if 'method' not in message:
            if has_id and ('result' in message or 'error' in message):
                return None         # a response: the server sends no requests
            error = RpcError(kInvalidRequest, 'Invalid request: no method')
        elif not isinstance(method, (_kText, str)):
            error = RpcError(kInvalidRequest, 'Invalid request: method must be a string')
        elif message.get('jsonrpc') != '2.0':
            error = RpcError(kInvalidRequest, 'Invalid request: jsonrpc must be "2.0"')
        elif message.get('params') is not None and not isinstance(message['params'],
                                                                   (dict, list)):
            error = RpcError(kInvalidParams, 'params must be an object or an array')
        else:
            error = None
        if error is not None:
            if has_id:
                self.Respond(id_, error=error)
            elif not isinstance(method, (_kText, str)):
                self.Respond(None, error=error)     # not even a notification
            else:
                self.log(error.message)
            return None
        params = message.get('params')
        if has_id:
            return self.Request(id_, method, params)
        return self.Notification(method, params)

    def Request(self, id_, method, params):
        handler = self.requests.get(method)
        if self.dirty:
            self.Publish()      # what a request sees has been published first
        try:
            if handler is None:
                raise RpcError(kMethodNotFound, 'Method not found: %s' % method)
            if self.shut_down:
                raise RpcError(kInvalidRequest, 'the server has been shut down')
            if not self.initialized and method != 'initialize':
                raise RpcError(kServerNotInitialized, 'the server is not initialized')
            result = handler({} if params is None else params)
        except RpcError as e:
            return self.Respond(id_, error=e)
        except MemoryError:
            return self.Respond(id_, error=RpcError(kRequestFailed, 'out of memory'))
        except Exception as e:
            self.log(traceback.format_exc())
            return self.Respond(id_, error=RpcError(kInternalError, 'Internal error: %s' % e))
        self.Respond(id_, result)

    def Notification(self, method, params):
        handler = self.notifications.get(method)
        if handler is None:
            return None         # unknown notifications ($/...) are ignored
        if method != 'exit' and (not self.initialized or self.shut_down):
            return None
        try:
            handler({} if params is None else params)
        except RpcError as e:
            self.LogMessage(kLogError, '%s: %s' % (method, e.message))
        except Exception as e:
            self.log(traceback.format_exc())
            self.LogMessage(kLogError, '%s failed: %s' % (method, e))

    # -- lifecycle

    def Initialize(self, params):
        params = _Dict(params, 'params')
        if self.initialized:
            raise RpcError(kInvalidRequest, 'initialize was already received')
        options = params.get('initializationOptions')
        if options is not None:
            self.Configure(options)
        caps = params.get('capabilities')
        symbols = ((caps or {}).get('textDocument') or {}).get('documentSymbol') \
            if isinstance(caps, dict) else None
        if isinstance(symbols, dict):
            self.hierarchical = bool(symbols.get('hierarchicalDocumentSymbolSupport'))
        self.initialized = True
        return {
            'capabilities': {
                'positionEncoding': 'utf-16',
                'textDocumentSync': {'openClose': True, 'change': 2},
                'documentSymbolProvider': True,
                'definitionProvider': True,
                'referencesProvider': True,
                'documentHighlightProvider': True,
                'hoverProvider': True,
            },
            'serverInfo': {'name': 'treelens'},
        }

    def Shutdown(self, params):
        self.shut_down = True
        return None

    def Exit(self, params):
        self.exit_code = 0 if self.shut_down else 1

    # -- settings

    def Configure(self, settings):
        section = _Section(settings)
        changed = False
        if 'version' in section:
            version = _Version(section['version'])
            if version is None:
                self.LogMessage(kLogWarning, 'treelens.version: unknown version %r (expected %s '
                                'or auto)' % (section['version'], ', '.join(analysis.kVersions)))
            elif version != self.version:
                self.version, changed = version, True
        if 'files' in section:
            files = section['files']
            table = {}
            if isinstance(files, dict):
                for pattern, value in files.items():
                    version = _Version(value)
                    if isinstance(pattern, (_kText, str)) and version is not None:
                        table[pattern] = version
                    else:
                        self.LogMessage(kLogWarning, 'treelens.files: ignored %r: %r'
                                        % (pattern, value))
            else:
                self.LogMessage(kLogWarning, 'treelens.files must be an object')
            if table != self.files:
                self.files, changed = table, True
        return changed

    def VersionFor(self, uri, path):
        best = None
        for pattern, version in self.files.items():
            if pattern == uri or fnmatch.fnmatchcase(uri, pattern) or (
                    isinstance(path, (_kText, str)) and fnmatch.fnmatchcase(path, pattern)):
                if best is None or len(pattern) > len(best[0]):
                    best = (pattern, version)
        return best[1] if best else self.version

    def DidChangeConfiguration(self, params):
        settings = _Dict(params, 'params').get('settings')
        if settings is None or not self.Configure(settings):
            return
        for uri, opened in sorted(self.docs.items()):
            if self.VersionFor(uri, opened.path) != opened.requested:
                self.Reopen(opened, opened.doc.text)
                self.MarkDirty(uri)

    # -- documents

    def Reopen(self, opened, text):
        """Analyses a text afresh as the document's, with its language version."""
        opened.requested = self.VersionFor(opened.uri, opened.path)
        opened.doc = document.Document(text, version=opened.requested, path=opened.path)

    def MarkDirty(self, uri):
        if uri not in self.dirty:
            self.dirty.append(uri)

    def Publish(self):
        dirty, self.dirty = self.dirty, []
        for uri in dirty:
            opened = self.docs.get(uri)
            if opened is None:
                continue
            kept = {}
            try:
                entries = _DiagnosticEntries(opened.doc, opened.published, kept)
                for entry in entries:
                    if entry[1] is None:
                        entry[1] = _Json(entry[0])
            except Exception as e:
                self.log(traceback.format_exc())
                self.LogMessage(kLogError, 'diagnostics of %s failed: %s' % (uri, e))
                continue
            # The items are kept as JSON text between publications: most come again.
            opened.published = kept
            params = {'uri': uri}
            if opened.version is not None:
                params['version'] = opened.version
            self.SendBody('{"jsonrpc":"2.0","method":"textDocument/publishDiagnostics",'
                          '"params":%s,"diagnostics":[%s]}}'
                          % (_Json(params)[:-1], ','.join(e[1] for e in entries)))

    def _TextDocument(self, params):
        item = _Dict(_Dict(params, 'params').get('textDocument'), 'textDocument')
        return item, _String(item.get('uri'), 'textDocument.uri')

    def Opened(self, params):
        uri = self._TextDocument(params)[1]
        opened = self.docs.get(uri)
        if opened is None:
            raise _Invalid('document not open: %s', uri)
        return opened

    def DidOpen(self, params):
        item, uri = self._TextDocument(params)
        text = _Bytes(_String(item.get('text'), 'textDocument.text'))
        version = item.get('version')
        if version is not None:
            _Int(version, 'textDocument.version')
        opened = _Open(uri, _Path(uri), version, None, None)
        self.Reopen(opened, text)
        self.docs[uri] = opened
        self.MarkDirty(uri)

    def DidClose(self, params):
        uri = self._TextDocument(params)[1]
        if self.docs.pop(uri, None) is None:
            raise _Invalid('document not open: %s', uri)
        if uri in self.dirty:
            self.dirty.remove(uri)
        self.Notify('textDocument/publishDiagnostics', {'uri': uri, 'diagnostics': []})

    def DidChange(self, params):
        opened = self.Opened(params)
        version = _Dict(params, 'params')['textDocument'].get('version')
        if version is not None:
            _Int(version, 'textDocument.version')
        changes = params.get('contentChanges')
        if not isinstance(changes, list):
            raise _Invalid('contentChanges must be an array')
        self.MarkDirty(opened.uri)
        try:
            for i, change in enumerate(changes):
                self.Apply(opened, _Dict(change, 'contentChanges[%d]' % i), i)
        finally:
            # The client numbers its versions; later changes build on this one.
            opened.version = version

    def Apply(self, opened, change, index):
        what = 'contentChanges[%d]' % index
        text = _Bytes(_String(change.get('text'), what + '.text'))
        doc = opened.doc
        if 'range' not in change:
            return self.Reopen(opened, text)
        span = _Dict(change['range'], what + '.range')
        start = OffsetOf(doc, span.get('start'), what + '.range.start', lenient=True)
        end = OffsetOf(doc, span.get('end'), what + '.range.end', lenient=True)
        if end < start:
            raise _Invalid('%s.range ends before it starts', what)
        old = doc.text
        try:
            doc.Edit(start, end, text)
        except Exception:
            # The text is what counts: analyse it afresh.
            self.log(traceback.format_exc())
            self.Reopen(opened, old[:start] + text + old[end:])

    # -- requests on a document

    def _At(self, params):
        opened = self.Opened(params)
        offset = OffsetOf(opened.doc, params.get('position'), 'position')
        return opened, offset

    def DocumentSymbol(self, params):
        opened = self.Opened(params)
        return DocumentSymbols(opened.doc, self.hierarchical, opened.uri)

    def Definition(self, params):
        opened, offset = self._At(params)
        return Definition(opened.doc, opened.uri, offset)

    def References(self, params):
        opened, offset = self._At(params)
        context = params.get('context')
        declarations = True
        if context is not None:
            declarations = _Dict(context, 'context').get('includeDeclaration', False)
            if not isinstance(declarations, bool):
                raise _Invalid('context.includeDeclaration must be a boolean')
        return References(opened.doc, opened.uri, offset, declarations)

    def DocumentHighlight(self, params):
        opened, offset = self._At(params)
        return Highlights(opened.doc, offset)

    def Hover(self, params):
        opened, offset = self._At(params)
        return Hover(opened.doc, offset)


def _Json(value):
    """The JSON text of a value, ASCII, without spaces."""
    return json.dumps(value, ensure_ascii=True, separators=(',', ':'))


def _Writer(fd):
    def Write(data):
        view = memoryview(data)
        while len(view):
            try:
                written = os.write(fd, view)
            except OSError as e:
                if e.errno == errno.EINTR:
                    continue
                raise
            view = view[written:]
    return Write


def Main(argv=(), stdin=None, stdout=None, stderr=None):
    """Serves the protocol on standard input and output; the exit status.
    Standard output is kept for the protocol alone: whatever else writes to
    it (a note from the analyzer) goes to standard error."""
    if argv:
        sys.stderr.write('usage: treelens lsp  (the language server on standard input and '
                         'output; it takes no arguments)\n')
        return 2
    in_fd = stdin.fileno() if stdin is not None and hasattr(stdin, 'fileno') else 0
    out_fd = os.dup(stdout.fileno() if stdout is not None and hasattr(stdout, 'fileno') else 1)
    try:
        os.dup2(2, 1)
    except OSError:
        pass
    sys.stdout = sys.stderr

    def Log(text):
        try:
            sys.stderr.write('treelens lsp: %s\n' % text)
            sys.stderr.flush()
        except Exception:
            pass        # a closed standard error loses the log, not the session

    server = Server(in_fd, _Writer(out_fd), Log)
    try:
        return server.Run()
    except KeyboardInterrupt:
        return 130
    except OSError as e:
        if e.errno == errno.EPIPE:
            return 1            # the client has gone
        raise
