"""The language server's round trip on a 10,000-line file: from writing a
didChange notification to reading the publishDiagnostics of that version.

The text and the edits are those of bench/document_bench.py (3.8
standard-library modules concatenated up to 10,000 lines; single characters
typed at random places and taken back), sent as UTF-16 ranges to
`python2.7 -m pysource.cli lsp` over pipes with the version set to 3.8. Beside
it, in this process on the same edits: the document's edit plus the protocol
diagnostics (lsp.Diagnostics: syntax errors and the resolver's, converted to
ranges), which is the server's work without the pipes and JSON, and a full
re-analysis (AnalyzeText, Resolve, Diagnostics), what a server without the
incremental document would do. Wall time for the round trip, CPU time in process;
p50 and p99.

Usage: TREELENS_BUILD_DIR=<build> python2.7 bench/lsp_bench.py [edits] [full samples]
"""

from __future__ import print_function

import json
import os
import select
import subprocess
import sys
import time

kRoot = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, kRoot)
sys.path.insert(0, os.path.join(kRoot, 'bench'))

import document_bench  # noqa: E402
from pysource import document, lsp  # noqa: E402

kVersion = document_bench.kVersion


def Position(text, offset):
    """The protocol position (UTF-16) of a byte offset."""
    start = text.rfind(b'\n', 0, offset) + 1
    head = text[start:offset].decode('utf-8', 'surrogateescape' if str is not bytes else 'replace')
    return {'line': text.count(b'\n', 0, offset),
            'character': len(head.encode('utf-16-le')) // 2}


class Server(object):

    def __init__(self):
        env = dict(os.environ, PYTHONPATH=kRoot)
        if 'TREELENS_BUILD_DIR' in env:
            env['TREELENS_BUILD_DIR'] = os.path.abspath(env['TREELENS_BUILD_DIR'])
        self.proc = subprocess.Popen([sys.executable, '-m', 'pysource.cli', 'lsp'],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.buffer = b''

    def Send(self, message):
        body = json.dumps(message).encode('utf-8')
        self.proc.stdin.write(('Content-Length: %d\r\n\r\n' % len(body)).encode('ascii') + body)
        self.proc.stdin.flush()

    def Read(self):
        fd = self.proc.stdout.fileno()
        while True:
            end = self.buffer.find(b'\r\n\r\n')
            if end >= 0:
                length = int(self.buffer[:end].split(b':')[1])
                if len(self.buffer) >= end + 4 + length:
                    body = self.buffer[end + 4:end + 4 + length]
                    self.buffer = self.buffer[end + 4 + length:]
                    return json.loads(body.decode('utf-8'))
            select.select([fd], [], [])
            data = os.read(fd, 1 << 20)
            if not data:
                sys.exit('the server ended')
            self.buffer += data

    def Diagnostics(self, version):
        while True:
            message = self.Read()
            if message.get('method') == 'textDocument/publishDiagnostics' and \
                    message['params'].get('version') == version:
                return message['params']['diagnostics']


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 400
    full_count = int(sys.argv[2]) if len(sys.argv) > 2 else 6
    text = document_bench.Text()
    edits = document_bench.Edits(text, count)
    print('%d lines, %d bytes, %d edits, version %s' % (text.count(b'\n'), len(text),
                                                        len(edits), kVersion))
    uri = 'file:///bench/module.py'
    server = Server()
    server.Send({'jsonrpc': '2.0', 'id': 1, 'method': 'initialize', 'params': {
        'capabilities': {}, 'initializationOptions': {'treelens': {'version': kVersion}}}})
    server.Read()
    server.Send({'jsonrpc': '2.0', 'method': 'initialized', 'params': {}})
    server.Send({'jsonrpc': '2.0', 'method': 'textDocument/didOpen', 'params': {'textDocument': {
        'uri': uri, 'languageId': 'python', 'version': 1, 'text': text.decode('utf-8')}}})
    server.Diagnostics(1)
    round_trips = []
    probe = text
    for version, (start, end, new) in enumerate(edits, 2):
        change = {'range': {'start': Position(probe, start), 'end': Position(probe, end)},
                  'text': new.decode('utf-8')}
        probe = probe[:start] + new + probe[end:]
        t = time.time()
        server.Send({'jsonrpc': '2.0', 'method': 'textDocument/didChange', 'params': {
            'textDocument': {'uri': uri, 'version': version}, 'contentChanges': [change]}})
        server.Diagnostics(version)
        round_trips.append(time.time() - t)
    server.Send({'jsonrpc': '2.0', 'id': 2, 'method': 'shutdown'})
    server.Send({'jsonrpc': '2.0', 'method': 'exit'})
    server.proc.wait()
    server_cpu = sum(os.times()[2:4])     # the server's CPU, opening the file included

    doc = document.Document(text, kVersion)
    lsp.Diagnostics(doc)
    in_process = []
    for start, end, new in edits:
        t = time.clock()
        doc.Edit(start, end, new)
        lsp.Diagnostics(doc)
        in_process.append(time.clock() - t)
    full = document_bench.FullRuns(text, edits[:full_count])

    print('%-44s %6s %11s %11s' % ('per edit', 'edits', 'p50 ms', 'p99 ms'))
    document_bench.Row('server: didChange -> diagnostics (wall)', round_trips)
    document_bench.Row('in process: edit + lsp.Diagnostics (CPU)', in_process)
    document_bench.Row('full: AnalyzeText + resolver (CPU)', full)
    print('server CPU per edit (mean, with start-up and the first analysis): %.1f ms'
          % (server_cpu * 1000 / len(edits)))


if __name__ == '__main__':
    main()
