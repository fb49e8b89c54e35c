"""The language server (treelens lsp), driven over pipes as editors drive it:
by a client written here, by Neovim's built-in client and by the node
packages vscode-jsonrpc and vscode-languageserver-protocol."""

from __future__ import absolute_import, division, print_function

import gc
import json
import os
import random
import select
import subprocess
import sys
import tempfile
import time
import unittest

from tests.py import support
from tests.py.support import ChildEnv

from pysource import document
from pysource import lsp

kUri = 'file:///work/sample.py'
kTimeout = float(os.environ.get("TREELENS_LSP_TIMEOUT") or 60)
kNodeModules = os.environ.get('TREELENS_NODE_MODULES') or os.path.join(
    os.environ.get('XDG_CACHE_HOME') or os.path.expanduser('~/.cache'), 'treelens', 'node',
    'node_modules')


def ServerCommand(script=False):
    """The command that starts the server: the interpreter running the tests
    (so that a sanitizer build's modules are the ones loaded), or with script
    and the release build the checkout's script, as an editor starts it."""
    build = os.environ.get('TREELENS_BUILD_DIR')
    if script and (not build or os.path.realpath(build) == os.path.realpath(
            os.path.join(support.kRoot, 'build'))):
        return [os.path.join(support.kRoot, 'treelens'), 'lsp']
    return [sys.executable, '-m', 'pysource.cli', 'lsp']


def Frame(message):
    body = message if isinstance(message, bytes) else json.dumps(message).encode('utf-8')
    return ('Content-Length: %d\r\n\r\n' % len(body)).encode('ascii') + body


class Session(object):
    """A server process and the messages it sent, closed at the end of the test given."""

    def __init__(self, test, options=None, initialize=True):
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(ServerCommand(), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.log, env=ChildEnv())
        test.addCleanup(self.Close)
        self.buffer = b''
        self.next_id = 0
        self.notes = []
        if initialize:
            params = {'processId': None, 'rootUri': None, 'capabilities': {
                'textDocument': {'documentSymbol': {'hierarchicalDocumentSymbolSupport': True}}}}
            if options is not None:
                params['initializationOptions'] = options
            self.capabilities = self.Request('initialize', params)['result']['capabilities']
            self.Notify('initialized', {})

    def Close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.log):
            stream.close()

    def SendRaw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def Notify(self, method, params):
        self.SendRaw(Frame({'jsonrpc': '2.0', 'method': method, 'params': params}))

    def Request(self, method, params=None):
        """The response (a dict with result or error) to a request."""
        self.next_id += 1
        message = {'jsonrpc': '2.0', 'id': self.next_id, 'method': method}
        if params is not None:
            message['params'] = params
        self.SendRaw(Frame(message))
        while True:
            message = self.Read()
            if 'method' not in message and message.get('id') == self.next_id:
                return message
            self.notes.append(message)

    def Read(self):
        deadline = time.time() + kTimeout
        fd = self.proc.stdout.fileno()
        while True:
            end = self.buffer.find(b'\r\n\r\n')
            if end >= 0:
                length = int(self.buffer[:end].split(b':')[1])
                if len(self.buffer) >= end + 4 + length:
                    body = self.buffer[end + 4:end + 4 + length]
                    self.buffer = self.buffer[end + 4 + length:]
                    return json.loads(body.decode('utf-8'))
            left = deadline - time.time()
            data = left > 0 and select.select([fd], [], [], left)[0] and os.read(fd, 1 << 16)
            if not data:
                self.log.seek(0)
                raise AssertionError('no message from the server in %d s, or it ended: %s' % (
                    kTimeout, self.log.read().decode('utf-8', 'replace')[-2000:]))
            self.buffer += data

    def Diagnostics(self, uri, version):
        """The diagnostics published for a document version (waits for them)."""
        while True:
            for note in self.notes:
                params = note.get('params') or {}
                if note.get('method') == 'textDocument/publishDiagnostics' and \
                        params.get('uri') == uri and params.get('version') == version:
                    self.notes = [n for n in self.notes if n is not note]
                    return params['diagnostics']
            self.notes.append(self.Read())

    def Open(self, text, uri=kUri, version=1):
        self.Notify('textDocument/didOpen', {'textDocument': {
            'uri': uri, 'languageId': 'python', 'version': version,
            'text': text.decode('utf-8') if isinstance(text, bytes) else text}})

    def Change(self, changes, uri=kUri, version=2):
        self.Notify('textDocument/didChange', {'textDocument': {'uri': uri, 'version': version},
                                               'contentChanges': changes})

    def Symbols(self, uri=kUri):
        return self.Request('textDocument/documentSymbol', {'textDocument': {'uri': uri}})

    def At(self, method, line, char, uri=kUri, **extra):
        params = {'textDocument': {'uri': uri}, 'position': {'line': line, 'character': char}}
        params.update(extra)
        return self.Request(method, params)


def Span(l1, c1, l2, c2):
    return {'start': {'line': l1, 'character': c1}, 'end': {'line': l2, 'character': c2}}


def Expected(text, version='auto'):
    """(diagnostics, symbols) of a fresh analysis of a text."""
    doc = document.Document(text if isinstance(text, bytes) else text.encode('utf-8'), version)
    return lsp.Diagnostics(doc), lsp.DocumentSymbols(doc)


# A file with non-ASCII names and an astral character before names, so that
# UTF-16 columns differ from bytes and code points.
kSample = u'''import os, sys
s = "\U0001f600\u00e9"; caf\u00e9 = os.sep + s
class Shape(object):
    def area(self):
        return caf\u00e9 + undefined_one

    def grow(self, by):
        unused = by
        return Shape()

def helper(x):
    return x.area()
'''


class SessionTest(unittest.TestCase):

    def test_diagnostics_queries_and_changes(self):
        s = Session(self)
        s.Open(kSample)
        got = s.Diagnostics(kUri, 1)
        table = [  # (code, range): columns in UTF-16 units
            ('F401', Span(0, 0, 0, 6)),                    # sys, at the import statement
            ('F821', Span(4, 22, 4, 35)),                 # undefined_one after cafe\u00e9
            ('F841', Span(7, 8, 7, 14)),
        ]
        self.assertEqual([(d.get('code'), d['range']) for d in got], table)
        self.assertEqual(got, Expected(kSample)[0])
        # An astral character before cafe\u00e9: 'cafe\u00e9' starts at UTF-16 column 11 on line 1.
        definition = s.At('textDocument/definition', 4, 17)['result']
        self.assertEqual(definition, [{'uri': kUri, 'range': Span(1, 11, 1, 15)}])
        refs = s.At('textDocument/references', 1, 11, context={'includeDeclaration': True})
        self.assertEqual([r['range'] for r in refs['result']],
                         [Span(1, 11, 1, 15), Span(4, 15, 4, 19)])
        refs = s.At('textDocument/references', 2, 7, context={'includeDeclaration': False})
        self.assertEqual([r['range'] for r in refs['result']], [Span(8, 15, 8, 20)])
        highlights = s.At('textDocument/documentHighlight', 10, 11)['result']
        self.assertEqual([(h['range'], h['kind']) for h in highlights],
                         [(Span(10, 11, 10, 12), 3), (Span(11, 11, 11, 12), 2)])
        symbols = s.Symbols()['result']
        self.assertEqual([(c['name'], c['kind'], [(m['name'], m['kind']) for m in c['children']])
                          for c in symbols],
                         [('Shape', 5, [('area', 6), ('grow', 6)]), ('helper', 12, [])])
        self.assertEqual(symbols[0]['range'], Span(2, 0, 8, 22))
        self.assertEqual(symbols[0]['selectionRange'], Span(2, 6, 2, 11))
        hover = s.At('textDocument/hover', 1, 22)['result']        # on os.sep's 'sep'
        self.assertIn('os.sep', hover['contents']['value'])
        self.assertEqual(hover['range'], Span(1, 18, 1, 24))
        hover = s.At('textDocument/hover', 1, 27)['result']        # the read of s
        self.assertIn(u"literal string: '\U0001f600\u00e9'", hover['contents']['value'])
        self.assertEqual(hover['range'], Span(1, 27, 1, 28))
        self.assertIsNone(s.At('textDocument/hover', 6, 0)['result'])
        text = kSample
        # Messages of (range, new text) changes, the later ones in the earlier ones' text:
        # how the server reads a range (test_document's random edits compare the rest).
        messages = [
            [(Span(1, 4, 1, 7), u'\U0001f601x')],           # inside the string, after an astral
            [(Span(4, 22, 4, 35), u'sys')],                  # the undefined name fixed
            [(Span(7, 8, 8, 0), u'')],                       # a deletion across lines
            [(Span(3, 4, 3, 400), u'def area(self  ):')],    # a character past the line's end
            [(Span(0, 0, 0, 0), u'import json\n'), (Span(1, 0, 1, 0), u'json.dumps(a\u00e9)\n')],
            [(Span(14, 0, 14, 0), u'print(undefined_two)\n')],    # at the line just past the last
        ]
        for version, changes in enumerate(messages, 2):
            s.Change([{'range': span, 'text': new} for span, new in changes], version=version)
            for span, new in changes:
                text = ApplyUtf16(text, span, new)
            self.assertEqual(s.Diagnostics(kUri, version), Expected(text)[0], (version, changes))
        self.assertEqual(s.Symbols()['result'], Expected(text)[1])
        s.Change([{'text': u'x = 1\n'}], version=21)            # the whole text
        self.assertEqual(s.Diagnostics(kUri, 21), [])
        s.Notify('textDocument/didClose', {'textDocument': {'uri': kUri}})
        self.assertEqual(s.Symbols()['error']['code'], -32602)

    def test_diagnostics_kept_between_publications(self):
        # The server keeps each published diagnostic for the next publication
        # while its line's bytes, column, code and message stay: an edit that
        # changes only what the line's characters count in UTF-16 units, or
        # only the line's number, gives it anew. (edit, [diagnostics' code and range])
        s = Session(self)
        text = u'x = "ab" + undefined_one\nundefined_one\n'
        s.Open(text)
        s.Diagnostics(kUri, 1)
        both = [('F821', Span(0, 11, 0, 24)), ('F821', Span(1, 0, 1, 13))]
        table = [
            ((Span(0, 5, 0, 7), u'\u00e9'), [('F821', Span(0, 10, 0, 23)), both[1]]),
            ((Span(0, 5, 0, 6), u'ab'), both),
            ((Span(0, 0, 0, 0), u'undefined_one\n'),
             [('F821', Span(0, 0, 0, 13)), ('F821', Span(1, 11, 1, 24)),
              ('F821', Span(2, 0, 2, 13))]),
            ((Span(0, 0, 1, 0), u''), both),
            # A syntax error, the same message at the same byte.
            ((Span(1, 0, 1, 13), u'"ab" + ('), [(None, Span(1, 8, 1, 8)), both[0]]),
            ((Span(1, 1, 1, 3), u'\u00e9'), [(None, Span(1, 7, 1, 7)), both[0]]),
            ((Span(1, 0, 1, 7), u'undefined_one'), both),
        ]
        for version, ((span, new), want) in enumerate(table, 2):
            s.Change([{'range': span, 'text': new}], version=version)
            text = ApplyUtf16(text, span, new)
            got = s.Diagnostics(kUri, version)
            self.assertEqual([(d.get('code'), d['range']) for d in got], want, (version, text))
            self.assertEqual(got, Expected(text)[0], (version, text))

    def test_language_version(self):
        legacy = u'x = 1\nprint "x"\nexec "y"\n'
        uris = ('file:///w/a.py', 'file:///w/b/c.py')
        # (settings sent, the versions of a.py and b/c.py then)
        table = [
            (None, ('3.8', '3.8')),                     # initializationOptions
            ({'treelens.version': '2.7'}, ('2.7', '2.7')),
            ({'treelens': {'version': '3.6', 'files': {'*/b/*.py': '2.7'}}}, ('3.6', '2.7')),
            ({'treelens': {'version': '9.9'}}, ('3.6', '2.7')),     # unknown: kept, logged
            ({'treelens': {'version': 'auto', 'files': {}}}, ('auto', 'auto')),
        ]
        s = Session(self, {'version': '3.8'})
        for uri in uris:
            s.Open(legacy, uri)
        for step, (settings, versions) in enumerate(table, 2):
            if settings is not None:
                s.Notify('workspace/didChangeConfiguration', {'settings': settings})
            for uri, version in zip(uris, versions):
                s.Change([], uri, version=step)
                self.assertEqual(s.Diagnostics(uri, step), Expected(legacy, version)[0],
                                 (settings, uri))
                hover = s.At('textDocument/hover', 0, 0, uri)['result']
                if version != 'auto':
                    self.assertIn('analysed as %s' % version, hover['contents']['value'])

    def test_lifecycle(self):
        s = Session(self)
        self.assertEqual(s.Request('initialize', {'capabilities': {}})['error']['code'], -32600)
        self.assertIsNone(s.Request('shutdown')['result'])
        self.assertEqual(s.Request('textDocument/hover', {})['error']['code'], -32600)
        s.Notify('exit', None)
        self.assertEqual(s.proc.wait(), 0)
        # Exit without shutdown, and the client gone: status 1.
        for act in (lambda t: t.Notify('exit', None), lambda t: t.proc.stdin.close()):
            t = Session(self)
            act(t)
            self.assertEqual(t.proc.wait(), 1)
        t = Session(self, initialize=False)
        self.assertEqual(t.Request('textDocument/documentSymbol', {})['error']['code'], -32002)


def ApplyUtf16(text, span, new):
    """A text (unicode) with a range in UTF-16 positions replaced (characters
    past a line's end mean its end)."""
    lines = text.split(u'\n')

    def Offset(position):
        line, char = position['line'], position['character']
        if line == len(lines):      # the line just past the last: the text's end
            return len(text)
        encoded = lines[line].encode('utf-16-le')[:2 * char]
        return sum(len(l) + 1 for l in lines[:line]) + len(encoded.decode('utf-16-le'))
    return text[:Offset(span['start'])] + new + text[Offset(span['end']):]


kDefinition = (b'{"jsonrpc": "2.0", "id": 7, "method": "textDocument/definition", "params": '
               b'{"textDocument": {"uri": "%s"}, "position": ')
# Bad messages and the error code of the response (None: no response).
kBadMessages = [
    (b'{"jsonrpc": "2.0", "id": 1, "method": "initialize"', -32700),
    (b'\xff\xfe{}', -32700),
    (b'[]', -32600),
    (b'17', -32600),
    (b'{"jsonrpc": "2.0", "id": 7}', -32600),                   # neither request nor response
    (b'{"jsonrpc": "2.0", "id": 7, "result": null}', None),     # a response: ignored
    (b'{"jsonrpc": "2.0", "id": [1], "method": "shutdown"}', -32600),
    (b'{"jsonrpc": "2.0", "id": 7, "method": 5}', -32600),
    (b'{"jsonrpc": "1.0", "id": 7, "method": "shutdown"}', -32600),
    (b'{"jsonrpc": "2.0", "id": 7, "method": "no/such"}', -32601),
    (b'{"jsonrpc": "2.0", "method": "no/such"}', None),
    (b'{"jsonrpc": "2.0", "method": "$/cancelRequest", "params": {"id": 3}}', None),
    (b'{"jsonrpc": "2.0", "id": 7, "method": "textDocument/hover", "params": 3}', -32602),
    (b'{"jsonrpc": "2.0", "id": 7, "method": "textDocument/hover", "params": {}}', -32602),
    (b'{"jsonrpc": "2.0", "id": 7, "method": "textDocument/documentSymbol", '
     b'"params": {"textDocument": {"uri": "file:///not/open.py"}}}', -32602),
    (kDefinition + b'{"line": 99, "character": 0}}}', -32602),
    (kDefinition + b'{"line": -1, "character": 0}}}', -32602),
    (kDefinition + b'{"line": 1, "character": "2"}}}', -32602),
    (kDefinition + b'{"line": true, "character": 2}}}', -32602),
    (b'{"jsonrpc": "2.0", "id": 7, "method": "textDocument/references", "params": '
     b'{"textDocument": {"uri": "%s"}, "position": {"line": 1, "character": 2}, '
     b'"context": {"includeDeclaration": "yes"}}}', -32602),
    (b'{"jsonrpc": "2.0", "method": "textDocument/didChange", "params": {"textDocument": '
     b'{"uri": "%s", "version": 9}, "contentChanges": [{"range": {"start": {"line": 50, '
     b'"character": 0}, "end": {"line": 50, "character": 0}}, "text": "x"}]}}', None),
    (b'{"jsonrpc": "2.0", "method": "textDocument/didChange", "params": {"textDocument": '
     b'{"uri": "%s", "version": 9}, "contentChanges": "x"}}', None),
    (b'{"jsonrpc": "2.0", "method": "textDocument/didClose", "params": {"textDocument": '
     b'{"uri": "file:///not/open.py"}}}', None),
]


class CollectorTest(unittest.TestCase):
    """The oldest generation is collected between messages, not inside one."""

    def test_collects_when_idle_or_long_owed(self):
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        self.addCleanup(os.close, write_end)
        server = lsp.Server(read_end, lambda data: None)
        enabled = gc.isenabled()
        self.addCleanup(lambda: gc.enable() if enabled else None)
        gc.enable()
        # (middle-generation collections owed, a message waiting, collected)
        table = [(0, False, False), (lsp.kIdleCollectAfter - 1, False, False),
                 (lsp.kIdleCollectAfter, False, True), (lsp.kIdleCollectAfter, True, False),
                 (lsp.kBusyCollectAfter, True, True)]
        for owed, waiting, collected in table:
            gc.collect()
            for _ in range(owed):
                gc.collect(1)
            server.reader.Waiting = lambda: waiting
            server.CollectOld()
            self.assertEqual(gc.get_count()[2] == 0, collected or owed == 0,
                             (owed, waiting, collected))


class BadInputTest(unittest.TestCase):

    def setUp(self):
        self.s = Session(self)
        self.s.Open(kSample)
        self.expected = Expected(kSample)

    def test_bad_messages_and_framing(self):
        s = self.s
        good = Frame({'jsonrpc': '2.0', 'method': 'textDocument/didChange', 'params': {
            'textDocument': {'uri': kUri, 'version': 3}, 'contentChanges': []}})
        # (bytes sent before a request, the error codes of the answers to them, their ids):
        # a bad message's answer has its id (or none), a framing error's has none.
        table = [(Frame(body.replace(b'%s', kUri.encode('ascii'))), [] if code is None else [code],
                  (7, 1, None)) for body, code in kBadMessages]
        table += [(junk, errors, (None,)) for junk, errors in [
            (b'Content-Len', []),                       # a header cut short: the next one counts
            (b'Content-Length: 1', []),
            (b'Content-Length: 5\r\n\r\n{"a":', [-32700]),  # too short: the rest is junk
            (b'Content-Length: 50\r\n\r\n{"jsonrpc": "2.0"', [-32700]),  # the next inside it
            (b'Content-Type: x\r\n\r\n', [-32700]),     # no Content-Length
            (b'Content-Length: -4\r\n\r\n', [-32700]),
            (b'Content-Length: 900\r\n\r\n{"jsonrpc": "2.0", "method": "initialized"}', []),
            (good.replace(b'Length: ', b'Length: 1'), []),  # too long, a whole message in it
            (good.replace(b'Length: ', b'Length: 2')[:-1], [-32700]),  # too long, cut short
            (b'Content-Length: 20\r\n\r\n\xff\xff', [-32700]),   # too long, junk
            (b'\r\n\r\n\r\n', [-32700]),
            (b'content-length:   2\r\nContent-Type: application/vscode-jsonrpc\r\n\r\n{}',
             [-32600]),
        ]]
        for data, errors, ids in table:
            s.SendRaw(data)
            # A request after it gets its answer; the bad message's comes first.
            self.assertEqual(s.Symbols()['result'], self.expected[1], data)
            answers = [n for n in s.notes if 'method' not in n]
            s.notes = [n for n in s.notes if 'method' in n]
            self.assertEqual([a['error']['code'] for a in answers], errors, data)
            self.assertTrue(all(a['id'] in ids for a in answers), data)
        s.Change([], version=10)        # the document is still the sample
        self.assertEqual(s.Diagnostics(kUri, 10), self.expected[0])

    def test_fuzz(self):
        """Random damage to a stream of messages: the server goes on, every
        request that arrives whole is answered, no document is lost."""
        s = self.s
        rnd = random.Random(int(os.environ.get('TREELENS_LSP_FUZZ_SEED') or 20261207))
        text = kSample
        # Damaged messages go to another document, which damage may change, so
        # that the first one changes only through the edits that must apply.
        other = 'file:///work/other.py'
        s.Open(kSample, other)
        messages = [
            {'jsonrpc': '2.0', 'method': 'textDocument/didChange', 'params': {
                'textDocument': {'uri': other, 'version': 2}, 'contentChanges': [
                    {'range': Span(3, 4, 3, 4), 'text': u'#'}]}},
            {'jsonrpc': '2.0', 'id': 1000, 'method': 'textDocument/hover', 'params': {
                'textDocument': {'uri': other}, 'position': {'line': 1, 'character': 11}}},
            {'jsonrpc': '2.0', 'id': 1001, 'method': 'textDocument/references', 'params': {
                'textDocument': {'uri': other}, 'position': {'line': 2, 'character': 7},
                'context': {'includeDeclaration': True}}},
        ]
        values = [None, True, -1, 10 ** 12, 1.5, u'', u'\ud800', [], {}, u'\U0001f600' * 3]
        sent_edits = 0
        must_answer = set()     # requests framed whole: each gets a response
        for round_ in range(300):
            message = json.loads(json.dumps(rnd.choice(messages)))
            damage = rnd.randrange(6)
            if damage == 0:         # a value of a wrong type or out of range
                if 'id' in message:
                    message['id'] = 5000 + round_
                    must_answer.add(message['id'])
                target = message['params']
                while isinstance(target, dict) and target:
                    key = rnd.choice(sorted(target))
                    if not isinstance(target[key], (dict, list)) or rnd.random() < 0.3:
                        target[key] = rnd.choice(values)
                        break
                    target = target[key]
                    if isinstance(target, list):
                        target = target[0] if target else {}
                data = Frame(message)
            elif damage == 1:       # bytes of the body changed
                body = bytearray(json.dumps(message).encode('utf-8'))
                for _ in range(rnd.randrange(1, 4)):
                    body[rnd.randrange(len(body))] = rnd.randrange(256)
                data = Frame(bytes(body))
            elif damage == 2:       # the frame cut short
                data = Frame(message)
                data = data[:rnd.randrange(1, len(data))]
            elif damage == 3:       # a Content-Length off by a little
                body = json.dumps(message).encode('utf-8')
                data = ('Content-Length: %d\r\n\r\n' % max(0, len(body) + rnd.choice(
                    (-3, -1, 1, 2)))).encode('ascii') + body
            elif damage == 4:       # junk between messages
                data = bytes(bytearray(rnd.randrange(256) for _ in range(rnd.randrange(1, 40))))
            else:                   # an edit that must apply
                line = rnd.randrange(len(text.split(u'\n')))
                new = rnd.choice([u'x', u'\u00e9', u'\U0001f600', u'(', u'\n', u'  '])
                sent_edits += 1
                message = {'jsonrpc': '2.0', 'method': 'textDocument/didChange', 'params': {
                    'textDocument': {'uri': kUri, 'version': 100 + round_},
                    'contentChanges': [{'range': Span(line, 0, line, 0), 'text': new}]}}
                data = Frame(message)
                text = ApplyUtf16(text, Span(line, 0, line, 0), new)
            s.SendRaw(data)
            if damage in (0, 2, 3, 4) or rnd.random() < 0.3:
                self.assertIn('result', s.Symbols())
                for note in s.notes:     # every answer is a well-formed response
                    if 'method' not in note:
                        self.assertTrue('result' in note or 'error' in note, note)
                        must_answer.discard(note.get('id'))
                self.assertEqual(must_answer, set())
                s.notes = []
        self.assertGreater(sent_edits, 20)
        s.Change([], version=9999)
        self.assertEqual(s.Diagnostics(kUri, 9999), Expected(text)[0])
        self.assertEqual(s.Symbols()['result'], Expected(text)[1])
        self.assertIn('result', s.Symbols(other))
        self.assertIsNone(s.proc.poll())


kNvim = '/usr/bin/nvim' if os.path.exists('/usr/bin/nvim') else None


class ClientTest(support.FolderTestCase):
    """A client script run in a folder of its own, writing what it got to out.json."""

    def setUp(self):
        support.FolderTestCase.setUp(self)
        self.out = os.path.join(self.tmp, 'out.json')

    def Run(self, argv, **env):
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=ChildEnv(**env), cwd=self.tmp)
        output = proc.communicate(b'')[0]
        self.assertEqual(proc.returncode, 0, output[-3000:])
        with open(self.out) as f:
            return json.load(f)


@unittest.skipIf(support.kSanitized, 'the clients run in the release pass (native code is the '
                 'same under every client)')
@unittest.skipIf(kNvim is None and not os.environ.get('CI'), 'Neovim (/usr/bin/nvim) not installed')
class NeovimTest(ClientTest):
    """Neovim's built-in client edits a real file through its buffer API."""

    def test_edits_through_the_buffer(self):
        path = self.Write('shapes.py', kSample.encode('utf-8'))
        script = os.path.join(support.kRoot, 'tests', 'py', 'lsp_nvim.lua')
        got = self.Run([kNvim or 'nvim', '--headless', '--clean', '-n', '-u', 'NONE',
                        '-c', 'luafile ' + script],
                       TREELENS_LSP_CMD=json.dumps(ServerCommand(script=True)),
                       TREELENS_LSP_FILE=path, TREELENS_LSP_OUT=self.out, HOME=self.tmp)
        self.assertEqual(got['errors'], [])
        names = ['open', 'set_lines insert', 'set_text across lines', 'set_lines append',
                 'set_lines delete']
        self.assertEqual([s['name'] for s in got['steps']], names)
        for step in got['steps']:
            self.assertEqual(step['diagnostics'], Expected(step['text'])[0], step['name'])
        self.assertEqual(got['steps'][-1]['text'],
                         kSample.replace(u's = ', u'caf\u00e9 = json.dumps(\n'
                                         u'missing_name)\ns = ', 1) +
                         u'class Later(object):\n    def method(self):\n        return Later\n')


kNode = '/usr/bin/node' if os.path.exists('/usr/bin/node') else None
kNodeReady = kNode is not None and all(
    os.path.isdir(os.path.join(kNodeModules, p))
    for p in ('vscode-jsonrpc', 'vscode-languageserver-protocol'))


@unittest.skipIf(support.kSanitized, 'the clients run in the release pass')
@unittest.skipIf(not kNodeReady and not os.environ.get('CI'),
                 'node and the npm packages vscode-jsonrpc and vscode-languageserver-protocol '
                 'are not installed in %s (.ci/run installs them; TREELENS_NODE_MODULES names '
                 'another folder)' % kNodeModules)
class NodeClientTest(ClientTest):
    """A scripted session of 1,000 edits over a standard-library file through
    the node client; every published diagnostic, and the symbols every 25
    edits, as a document given the same edits gives them."""

    kEdits = 1000
    kEvery = 25
    kInserts = [u'x', u' ', u'\n', u'(', u')', u'"""', u'\u00e9', u'\U0001f600', u'#', u':',
                u'    ', u'import os\n', u'def f(a):\n    return a + b\n', u'async ', u'=']

    def test_session(self):
        source = os.path.join(support.StdlibDir('3.8') or support.StdlibDir('2.7'), 'sched.py')
        text = support.ReadBytes(source)
        uri = 'file://' + source
        rnd = random.Random(7)
        # One version: under auto a line in error has every version tried.
        doc = document.Document(text, '3.8')
        edits, expected = [], {'diagnostics': [lsp.Diagnostics(doc)], 'symbols': []}
        for i in range(self.kEdits):
            start = rnd.randrange(len(doc.text) + 1)
            end = min(len(doc.text), start + rnd.choice((0, 0, 1, 3, 12, 40)))
            first, last = doc.PositionAt(start), doc.PositionAt(end)
            new = rnd.choice(self.kInserts) if rnd.random() < 0.7 or end == start else u''
            span = Span(first[0], first[1], last[0], last[1])
            doc.EditAt(first[0], first[1], last[0], last[1], new)
            edit = {'change': {'range': span, 'text': new}}
            expected['diagnostics'].append(lsp.Diagnostics(doc))
            if i % self.kEvery == 0:
                edit['symbols'] = True
                expected['symbols'].append(lsp.DocumentSymbols(doc))
            edits.append(edit)
        plan = os.path.join(self.tmp, 'plan.json')
        with open(plan, 'w') as f:
            json.dump({'cmd': ServerCommand(), 'uri': uri, 'version': '3.8',
                       'text': text.decode('utf-8'), 'edits': edits}, f)
        script = os.path.join(support.kRoot, 'tests', 'py', 'lsp_node_session.js')
        got = self.Run([kNode or 'node', script, plan, self.out], NODE_PATH=kNodeModules)
        self.assertEqual(got['exit'], 0)
        for key in ('diagnostics', 'symbols'):
            self.assertEqual(len(got[key]), len(expected[key]), key)
            for i, (a, b) in enumerate(zip(got[key], expected[key])):    # (no diff of the lists)
                self.assertEqual(a, b, (key, i))
