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

import os
import sys
import time

kRoot = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, kRoot)
sys.path.insert(0, os.path.join(kRoot, 'bench'))

import document_bench  # noqa: E402
from tests.py import test_lsp  # noqa: E402  (its client session)
from pysource import document, lsp  # noqa: E402

kVersion = document_bench.kVersion


def Position(text, offset):
    """The protocol position (UTF-16) of a byte offset."""
    start = text.rfind(b'\n', 0, offset) + 1
    head = text[start:offset].decode('utf-8', 'surrogateescape' if str is not bytes else 'replace')
    return {'line': text.count(b'\n', 0, offset),
            'character': len(head.encode('utf-16-le')) // 2}


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 400
    full_count = int(sys.argv[2]) if len(sys.argv) > 2 else 6
    text = document_bench.Text()
    edits = document_bench.Edits(text, count)
    print('%d lines, %d bytes, %d edits, version %s' % (text.count(b'\n'), len(text),
                                                        len(edits), kVersion))
    uri = 'file:///bench/module.py'
    server = test_lsp.Session({'treelens': {'version': kVersion}})
    server.Notify('textDocument/didOpen', {'textDocument': {
        'uri': uri, 'languageId': 'python', 'version': 1, 'text': text.decode('utf-8')}})
    server.Diagnostics(uri, 1)
    round_trips = []
    probe = text
    for version, (start, end, new) in enumerate(edits, 2):
        change = {'range': {'start': Position(probe, start), 'end': Position(probe, end)},
                  'text': new.decode('utf-8')}
        probe = probe[:start] + new + probe[end:]
        t = time.time()
        server.Notify('textDocument/didChange', {
            'textDocument': {'uri': uri, 'version': version}, 'contentChanges': [change]})
        server.Diagnostics(uri, version)
        round_trips.append(time.time() - t)
    server.Request('shutdown')
    server.Notify('exit', None)
    server.proc.wait()
    server.Close()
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
