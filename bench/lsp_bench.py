"""The language server's round trip on a 10,000-line file: from writing a
didChange notification to reading the publishDiagnostics of that version.

The text and the edits are those of bench/document_bench.py (3.8
standard-library modules concatenated up to 10,000 lines; single characters
typed at random places and taken back), sent as UTF-16 ranges to
`python2.7 -m pysource.cli lsp` over pipes with the version set to 3.8. For
the server: the wall time of each round trip and the server process's CPU
time in it (from /proc/PID/schedstat, where the kernel keeps it). Beside it,
in this process on the same edits, CPU time: the document's own work
(Document.Edit, Analysis(), Diagnostics()), the protocol diagnostics made
from it afterwards (lsp.Diagnostics: syntax errors and the resolver's,
converted to ranges, none kept from the edit before), and a full
re-analysis (AnalyzeText, Resolve, Diagnostics), what a server without the
incremental document would do. The server's CPU less the document's own
work on the same edit is its overhead (positions, JSON, reading and
writing); the round trip on a one-line file is that of the pipes and the
protocol alone. The first 200 changes are sent again 0.1 s apart, as typed:
the server then collects the garbage between changes. p50 and p99.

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
kPause = 0.1
kPaced = 200


def Position(text, offset):
    """The protocol position (UTF-16) of a byte offset."""
    start = text.rfind(b'\n', 0, offset) + 1
    head = text[start:offset].decode('utf-8', 'surrogateescape' if str is not bytes else 'replace')
    return {'line': text.count(b'\n', 0, offset),
            'character': len(head.encode('utf-16-le')) // 2}


def ServerCpu(pid):
    """The CPU seconds a process has run (None where the kernel does not say)."""
    try:
        with open('/proc/%d/schedstat' % pid) as f:
            return int(f.read().split()[0]) / 1e9
    except (IOError, OSError, ValueError, IndexError):
        return None


def RoundTrips(server, uri, changes, first_version, pause=0):
    """Wall seconds and the server's CPU seconds of each change's round trip,
    the next change sent pause seconds after the diagnostics came."""
    wall, cpu = [], []
    pid = server.proc.pid
    for version, change in enumerate(changes, first_version):
        if pause:
            time.sleep(pause)
        before = ServerCpu(pid)
        t = time.time()
        server.Notify('textDocument/didChange', {
            'textDocument': {'uri': uri, 'version': version}, 'contentChanges': [change]})
        server.Diagnostics(uri, version)
        wall.append(time.time() - t)
        if before is not None:
            cpu.append(ServerCpu(pid) - before)
    return wall, cpu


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
    changes = []
    probe = text
    for start, end, new in edits:
        changes.append({'range': {'start': Position(probe, start), 'end': Position(probe, end)},
                        'text': new.decode('utf-8')})
        probe = probe[:start] + new + probe[end:]
    round_trips, server_cpu = RoundTrips(server, uri, changes, 2)
    # At a typist's pace: the server collects the garbage between changes.
    paced = RoundTrips(server, uri, changes[:kPaced], 2 + len(changes), kPause)[0]
    # The protocol's own cost: the same round trip on a one-line file.
    small = 'file:///bench/small.py'
    server.Notify('textDocument/didOpen', {'textDocument': {
        'uri': small, 'languageId': 'python', 'version': 1, 'text': u'x = 1\n'}})
    server.Diagnostics(small, 1)
    typed = {'range': {'start': {'line': 0, 'character': 0}, 'end': {'line': 0, 'character': 0}},
             'text': u'y'}
    erased = {'range': {'start': {'line': 0, 'character': 0}, 'end': {'line': 0, 'character': 1}},
              'text': u''}
    small_trips = RoundTrips(server, small, [typed, erased] * 100, 2)[0]
    server.Request('shutdown')
    server.Notify('exit', None)
    server.proc.wait()
    server.Close()

    doc = document.Document(text, kVersion)
    lsp.Diagnostics(doc)
    own, protocol = [], []
    for start, end, new in edits:
        t = time.clock()
        doc.Edit(start, end, new)
        doc.Analysis()
        doc.Diagnostics()
        t1 = time.clock()
        lsp.Diagnostics(doc)
        own.append(t1 - t)
        protocol.append(time.clock() - t1)
    full = document_bench.FullRuns(text, edits[:full_count])

    print('%-48s %6s %11s %11s' % ('per edit', 'edits', 'p50 ms', 'p99 ms'))
    Row('server: didChange -> diagnostics (wall)', round_trips)
    if server_cpu:
        Row('server: its CPU in the round trip', server_cpu)
    Row('server: the same, %g s between changes (wall)' % kPause, paced)
    Row('server: the round trip on a one-line file (wall)', small_trips)
    Row('in process: Edit + Analysis + Diagnostics (CPU)', own)
    Row('in process: lsp.Diagnostics after it (CPU)', protocol)
    Row('full: AnalyzeText + resolver (CPU)', full)
    if server_cpu:
        overhead = [a - b for a, b in zip(server_cpu, own)]
        print('server overhead (its CPU less the document\'s own work on the same edit): '
              'p50 %.3f ms, mean %.3f ms' % (document_bench.Percentiles(overhead)[0],
                                            sum(overhead) * 1000 / len(overhead)))


def Row(name, samples):
    p50, p99 = document_bench.Percentiles(samples)
    print('%-48s %6d %11.3f %11.3f' % (name, len(samples), p50, p99))


if __name__ == '__main__':
    main()
