"""Editing a 10,000-line file: the incremental document beside a full
re-analysis and beside parso's diff parser, on the same edits.

The text is 3.8 standard-library modules (in path order, those without a
future import that analyse cleanly) concatenated up to 10,000 lines. The edits
are single characters at random places, each typed and then taken back (two
edits). For each edit, in this process, CPU time:

- document: Document.Edit, then the syntax errors (Analysis().SyntaxErrors())
  and the resolver's diagnostics (Diagnostics(): one function or class body
  read again where the edit allows, or module-level records found to give
  the same names as before, or the diagnostics of the text before the last
  whole resolution when an edit takes that back, else the whole text
  resolved); also the
  edit with the syntax errors alone, and that once more on a second document
  whose whole-file checks read every record afresh each time (what they kept
  of the records and of the text dropped); and the resolver's diagnostics
  found by resolving the whole text after each edit
  (Resolution().Diagnostics()), as the document did before;
- full: AnalyzeText of the whole new text, Resolve and Diagnostics (fewer
  samples: each takes seconds);
- parso (Debian python3-parso under /usr/bin/python3, a subprocess given the
  same edits): parse(code, diff_cache=True) of the new text, alone and with
  iter_errors (its syntax errors).

p50 and p99 of each, side by side.

Usage: TREELENS_BUILD_DIR=<build> python2.7 bench/document_bench.py [edits] [full samples]
"""

import json
import os
import random
import subprocess
import sys
import time

kRoot = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, kRoot)

from tests.py import support  # noqa: E402
from pysource import analysis, document, resolver  # noqa: E402

kLines = 10000
kVersion = '3.8'

kParsoScript = r'''
import json, os, sys, tempfile, time
import parso
data = json.loads(sys.stdin.read())
text = data['text'].encode('latin-1')
folder = tempfile.mkdtemp()
path = os.path.join(folder, 'bench_module.py')
grammar = parso.load_grammar(version='3.8')
grammar.parse(text.decode('utf-8'), diff_cache=True, path=path, cache=False, cache_path=folder)
parse, errors = [], []
for start, end, new in data['edits']:
    text = text[:start] + new.encode('latin-1') + text[end:]
    code = text.decode('utf-8')
    t = time.process_time()
    module = grammar.parse(code, diff_cache=True, path=path, cache=False, cache_path=folder)
    parse.append(time.process_time() - t)
    list(grammar.iter_errors(module))
    errors.append(time.process_time() - t)
print(json.dumps({'parse': parse, 'errors': errors}))
'''


def Text():
    lib = support.StdlibDir(kVersion)
    if lib is None:
        sys.exit('no Python %s standard library under pyenv' % kVersion)
    parts, lines = [], 0
    for path in sorted(os.path.join(lib, n) for n in os.listdir(lib) if n.endswith('.py')):
        text = support.ReadBytes(path)
        if b'__future__' in text or analysis.AnalyzeText(text, kVersion).status != analysis.kOk:
            continue
        parts.append(text if text.endswith(b'\n') else text + b'\n')
        lines += text.count(b'\n')
        if lines >= kLines:
            break
    text = b''.join(parts)
    return b''.join(text.splitlines(True)[:kLines])


def Edits(text, count, seed=5):
    """Pairs of edits: a character typed at a random place, then deleted."""
    rnd = random.Random(seed)
    edits = []
    for _ in range(count // 2):
        at = rnd.randint(0, len(text))
        # Not inside a UTF-8 sequence.
        while 0 < at < len(text) and 0x80 <= ord(text[at:at + 1]) < 0xc0:
            at -= 1
        c = rnd.choice(b'abcxyz_0 .,:([{')
        c = c if isinstance(c, bytes) else bytes(bytearray([c]))
        edits.append((at, at, c))
        edits.append((at, at + 1, b''))
    return edits


def Percentiles(samples):
    ordered = sorted(samples)
    pick = lambda p: ordered[min(len(ordered) - 1, int(p * len(ordered)))]
    return pick(0.5) * 1000, pick(0.99) * 1000


def FullRuns(text, edits):
    """CPU seconds of a full re-analysis (AnalyzeText, its syntax errors and the
    resolver's diagnostics) after each of the edits, applied in turn."""
    full = []
    for start, end, new in edits:
        text = text[:start] + new + text[end:]
        t = time.clock()
        result = analysis.AnalyzeText(text, kVersion)
        result.SyntaxErrors()
        resolver.Resolve(result).Diagnostics()
        full.append(time.clock() - t)
    return full


def Row(name, samples):
    p50, p99 = Percentiles(samples)
    print('%-44s %6d %11.3f %11.3f' % (name, len(samples), p50, p99))
    return p50, p99


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    full_count = int(sys.argv[2]) if len(sys.argv) > 2 else 6
    text = Text()
    edits = Edits(text, count)
    print('%d lines, %d bytes, %d edits, version %s' % (text.count(b'\n'), len(text), len(edits), kVersion))

    fresh = document.Document(text, kVersion)
    fresh.Analysis()
    fresh_errors = []
    for start, end, new in edits:
        t = time.clock()
        fresh.Edit(start, end, new)
        fresh._check_memo.clear()
        fresh._checks = analysis.filechecks.Incremental()
        fresh.Analysis().SyntaxErrors()
        fresh_errors.append(time.clock() - t)
    del fresh

    doc = document.Document(text, kVersion)
    doc.Analysis()
    doc.Diagnostics()
    edit_only, with_errors, with_all, reanalysed = [], [], [], []
    for i, (start, end, new) in enumerate(edits):
        t = time.clock()
        change = doc.Edit(start, end, new)
        edit_only.append(time.clock() - t)
        doc.Analysis().SyntaxErrors()
        with_errors.append(time.clock() - t)
        doc.Diagnostics()
        with_all.append(time.clock() - t)
        reanalysed.append(len(change.reanalysed))
    bodies, tops, again, ends = doc._bodies_read, doc._tops_read, doc._again, doc._ends_moved
    del doc

    whole = document.Document(text, kVersion)
    whole.Analysis()
    with_whole = []
    for start, end, new in edits:
        t = time.clock()
        whole.Edit(start, end, new)
        whole.Analysis().SyntaxErrors()
        whole.Resolution().Diagnostics()
        with_whole.append(time.clock() - t)
    del whole

    full = FullRuns(text, edits[:full_count])

    parso = None
    if os.path.exists('/usr/bin/python3'):
        payload = json.dumps({'text': text.decode('latin-1'),
                              'edits': [(s, e, n.decode('latin-1')) for s, e, n in edits]})
        proc = subprocess.Popen(['/usr/bin/python3', '-c', kParsoScript], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = proc.communicate(payload.encode('latin-1'))
        if proc.returncode == 0:
            parso = json.loads(out)
        else:
            print('parso failed: %s' % err[-500:])

    print('%-44s %6s %11s %11s' % ('CPU per edit', 'edits', 'p50 ms', 'p99 ms'))
    Row('document: edit', edit_only)
    Row('document: edit + syntax errors', with_errors)
    Row('  the same, checks reading every record', fresh_errors)
    doc50, doc99 = Row('document: edit + syntax errors + resolver', with_all)
    Row('  the same, the resolver over the whole text', with_whole)
    full50, full99 = Row('full: AnalyzeText + resolver', full)
    if parso:
        Row('parso: diff parse', parso['parse'])
        Row('parso: diff parse + iter_errors', parso['errors'])
    print('records re-analysed per edit: mean %.2f, max %d' % (
        float(sum(reanalysed)) / len(reanalysed), max(reanalysed)))
    share = lambda k: 100.0 * k / len(edits)
    print('resolver: one body read again after %d of %d edits (%.1f%%), module-level records '
          'found to give the same names after %d (%.1f%%), a def or class read with the records '
          'that left or joined its body after %d (%.1f%%), the text back to the one before the '
          'last whole resolution after %d (%.1f%%), the whole text resolved after the rest'
          % (bodies, len(edits), share(bodies), tops, share(tops), ends, share(ends), again,
             share(again)))
    print('full / document: p50 %.0fx, p99 %.0fx' % (full50 / doc50, full99 / doc99))


if __name__ == '__main__':
    main()
