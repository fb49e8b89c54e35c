"""The command line, run as a new user runs it: a subprocess over files, folders and stdin."""

import io
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

from pysource.compat import Bchr
from tests.py import support
from tests.py.support import ChildEnv, b

from pysource import cli, settings


def Treelens(*argv, **kw):
    """(exit status, stdout, stderr) of the command line."""
    proc = subprocess.Popen([sys.executable, '-m', 'pysource.cli'] + list(argv),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=kw.get('cwd'), env=ChildEnv())
    out, err = proc.communicate(kw.get('stdin', b''))
    return proc.returncode, out, err


def Lossless(text):
    """The bytes of a JSON text: lone U+DC80..U+DCFF are the bytes that were not UTF-8."""
    parts = re.split(u'((?<![\ud800-\udbff])[\udc80-\udcff])', text)
    return b''.join(Bchr(ord(p) - 0xDC00) if i % 2 else p.encode('utf-8')
                    for i, p in enumerate(parts))


def WaitUntilReadingStdin(pid):
    """Returns once the process waits in a read of its standard input, as /proc/PID/syscall
    shows it (read is 0 on x86-64, 63 on arm64), or after 3 s where that cannot be read."""
    deadline = time.time() + 120
    while time.time() < deadline:
        try:
            with open('/proc/%d/syscall' % pid) as f:
                if f.read().split()[:2] in (['0', '0x0'], ['63', '0x0']):
                    return
        except (IOError, OSError):
            time.sleep(3)
            return
        time.sleep(0.05)


class CliTest(support.FolderTestCase):

    def testTextFormatAndExitStatuses(self):
        good = b(self.Write('good.py', b'import os\n\nx = y\n'))
        bad = b(self.Write('bad.py', b'x = 1\nif x\n'))
        status, out, err = Treelens(good)
        self.assertEqual(status, 0, err)
        self.assertEqual(out, good + b': version 3.13\n' + good + b':1: [stmt] import os\n    defines: os\n    equivs: os = '
                         b':i:os\n' + good + b':3: [stmt] x = y\n    defines: x\n    reads: y\n'
                         b'    equivs: x = y\n')
        self.assertEqual(err, b'1 files, 3 logical lines, 0 syntax errors, %s seconds\n'
                         % re.search(br'[0-9.]+ seconds', err).group().split()[0])
        status, out, err = Treelens('-q', good, bad)
        self.assertEqual((status, err), (1, b''))
        self.assertIn(bad + b':2: [stmt] if x\n    error: 2:5: invalid syntax\n', out)
        import pysource
        self.assertEqual(Treelens('--version'),
                         (0, b('treelens %s\n' % pysource.__version__), b''))
        for argv in (['--bogus', good], ['-j', '0', good], ['--lang', '3.14', good], []):
            status, out, err = Treelens(*argv)
            self.assertEqual((status, out), (2, b''), argv)
            self.assertIn(b'usage: treelens', err)

    def testErrorsOnlyStdinAndUnreadablePaths(self):
        # A missing file, a binary file and a dangling link do not stop the others.
        binary = b(self.Write('bin.py', b'x = 1\n\x7fELF\x00\x01\n'))
        os.symlink(os.path.join(self.tmp, 'none'), os.path.join(self.tmp, 'link.py'))
        bad = b(self.Write('d/bad.py', b'def f(:\n    pass\n'))
        status, out, err = Treelens('--errors-only', '-q', '--lang', '3.6', 'missing.py', binary,
                                    '-', self.tmp,
                                    '--stdin-filename', 'in.py', stdin=b'\n\nprint x\n')
        self.assertEqual(status, 2)
        self.assertEqual(out, b"in.py:3:7: Missing parentheses in call to 'print'. Did you mean print(x)?\n" +
                         bad + b':1:7: invalid syntax\n')
        self.assertEqual(err.splitlines(), [
            b'missing.py: error: cannot read: No such file or directory',
            binary + b': error: not Python source: NUL byte at line 2, column 5',
            binary + b': error: not Python source: NUL byte at line 2, column 5',
            b(os.path.join(self.tmp, 'link.py')) + b': error: cannot read: No such file or directory'])
        status, out, err = Treelens('--errors-only', '--lang', '2.7', '-', stdin=b'print x\n')
        self.assertEqual((status, out), (0, b''))
        # CPython's checks after parsing, unless switched off.
        for flags, expected in (((), (1, b'-:2:1: can\'t assign to function call\n')), (('--no-checks',), (0, b''))):
            status, out, err = Treelens('--errors-only', '--lang', '3.6', '-', *flags, stdin=b'x = 1\nf() = x\n')
            self.assertEqual((status, out), expected, flags)

    def testJsonRoundTripsEveryText(self):
        texts = {'latin1.py': b'# -*- coding: latin-1 -*-\ns = "caf\xe9"\r\nt = "\xed\xa0\x80"\n',
                 'utf8.py': b'\xef\xbb\xbfs = "\xf0\x9f\x98\x80\xe2\x82\xac"\nu"\\u00e9"\n',
                 'empty.py': b'',
                 'long.py': b'x = [' + b'1, ' * 350000 + b']\n',
                 'mixed.py': b'if x:\r\ty = (1,\\\n 2)\r# c\n\n'}
        paths = dict((name, self.Write(name, text)) for name, text in texts.items())
        status, out, err = Treelens('--format', 'json', '-q', self.tmp)
        self.assertEqual(status, 0, err)
        files = json.loads(out)['files']
        self.assertEqual([f['path'] for f in files], [paths[n] for n in sorted(texts)])
        status, jsonl, err = Treelens('--format', 'jsonl', '-q', self.tmp)
        lines = [json.loads(line) for line in jsonl.splitlines()]
        for name, text in texts.items():
            entry = [f for f in files if f['path'] == paths[name]][0]
            self.assertEqual((entry['status'], entry['version'], entry['problem']),
                             ('ok', '3.13', None), name)
            bom = 3 if text.startswith(b'\xef\xbb\xbf') else 0
            self.assertEqual(b''.join(Lossless(l['text']) for l in entry['lines']), text[bom:], name)
            self.assertEqual([l for l in lines if l['path'] == paths[name]],
                             [dict(l, path=paths[name], version='3.13') for l in entry['lines']]
                             or [{'path': paths[name], 'version': '3.13', 'status': 'ok',
                                  'problem': None}])
        line = [f for f in files if f['path'] == paths['latin1.py']][0]['lines'][1]
        self.assertEqual((line['defines'], line['reads'], line['equivs'], line['error']),
                         (['s'], [], [['s', u':l:string: \'caf\udce9\'']], None))
        self.assertEqual(sorted(line), ['arg_equivs', 'args', 'bases', 'defines', 'defines_at',
                                        'equivs', 'error', 'kind', 'line', 'reads', 'reads_at',
                                        'text', 'truncated'])

    def testSymlinkLoopAndMixedVersions(self):
        self.Write('pkg/old.py', b'print "x"\n')
        self.Write('pkg/new.py', b'print(f"{x}")\n')
        self.Write('pkg/sub/notes.txt', b'')
        os.symlink('..', os.path.join(self.tmp, 'pkg', 'sub', 'up'))
        os.symlink('..', os.path.join(self.tmp, 'pkg', 'up'))
        status, out, err = Treelens('--format', 'jsonl', '-q', 'pkg', cwd=self.tmp)
        self.assertEqual(status, 0, err)
        self.assertEqual([(l['path'], l['version']) for l in map(json.loads, out.splitlines())],
                         [('pkg/new.py', '3.13'), ('pkg/old.py', '2.7'), ('pkg/sub/up', None),
                          ('pkg/up', None)])
        self.assertEqual(err, b'pkg/sub/up: note: symlink loop: folder already being searched, '
                         b'not followed\npkg/up: note: symlink to outside the folders searched, '
                         b'not followed\n')
        status, out, err = Treelens('--format', 'jsonl', '-q', '--follow-external-links', 'pkg',
                                    cwd=self.tmp)
        self.assertIn(b'{"path": "pkg/up/pkg", "version": null, "status": "skipped", ', out)

    def testParallelOutputIsIdentical(self):
        lib = support.StdlibDir('2.7')
        some = [os.path.join(lib, 'json'), os.path.join(lib, 'email')]
        # The whole library in its own version (auto would try every newer one first), a part with auto.
        for fmt, options in (('jsonl', ['--lang', '2.7'] + (some if support.kQuick else [lib])),
                             ('text', some)):
            one = Treelens('-q', '--format', fmt, *options)
            two = Treelens('-q', '-j', '2', '--format', fmt, *options)
            self.assertEqual(one[0], two[0], fmt)
            self.assertTrue(one[1] == two[1], fmt)   # (no diff of megabytes)
            self.assertGreater(len(one[1]), 100000, fmt)

    def testEveryFileHasARecordOnItsOwnLines(self):
        self.Write('empty.py', b'')
        self.Write('bin.py', b'\0')
        self.Write('new\nline.py', b'x = 1\ns = "\xc3\xa9\xc3\xa9" +  = 2\n')
        self.Write('old.py', b'print "x"\ny = 1\nx = (\n')
        names = ['bin.py', 'empty.py', 'new\nline.py', 'old.py']
        paths = [os.path.join(self.tmp, n) for n in names]
        escaped = [b(p).replace(b'\n', b'\\n') for p in paths]
        unreadable = {'path': paths[0], 'version': None, 'status': 'unreadable',
                      'problem': 'not Python source: NUL byte at line 1, column 1'}
        # --format, --errors-only: what the output holds
        cases = [('jsonl', False, [
                     unreadable,
                     {'path': paths[1], 'version': '3.13', 'status': 'ok', 'problem': None},
                     (paths[2], 1, None), (paths[2], 2, (13, 15)),
                     (paths[3], 1, None), (paths[3], 2, None), (paths[3], 3, (6, 6))]),
                 ('jsonl', True, [unreadable, (paths[2], 2, (13, 15)), (paths[3], 3, (6, 6))]),
                 ('text', True, [escaped[2] + b':2:13: invalid syntax', escaped[3] + b':3:6: invalid syntax']),
                 ('text', False, [escaped[1] + b': version 3.13', escaped[2] + b': version 3.13',
                                  escaped[2] + b':1: [stmt] x = 1', b'    defines: x',
                                  b'    equivs: x = :l:int: 1',
                                  escaped[2] + b':2: [stmt] s = "\xc3\xa9\xc3\xa9" +  = 2',
                                  b'    error: 2:13: invalid syntax', escaped[3] + b': version 2.7',
                                  escaped[3] + b':2: [stmt] y = 1', b'    defines: y',
                                  b'    equivs: y = :l:int: 1', escaped[3] + b':3: [stmt] x = (',
                                  b'    error: 3:6: invalid syntax'])]
        for fmt, errors_only, wanted in cases:
            status, out, err = Treelens('-q', '--format', fmt, self.tmp,
                                        *(['--errors-only'] if errors_only else []))
            self.assertEqual(status, 2, err)
            self.assertEqual(err, escaped[0] + b': error: not Python source: NUL byte at line 1, column 1\n')
            if fmt == 'text':
                self.assertEqual(out.splitlines(), wanted)
                continue
            records = [json.loads(line) for line in out.splitlines()]
            got = [r if 'line' not in r else (r['path'], r['line'], r['error'] and (
                r['error']['column'], r['error']['byte_column'])) for r in records]
            self.assertEqual(got, wanted, (fmt, errors_only))

    def testDeadWorkersFilesFailTheRestIsDone(self):
        for name in ('a.py', 'die.py', 'm.py', 'oom.py', 'z.py'):
            self.Write('src/' + name, b'x = 1\n')
        script = self.Write('run.py', b"""
import os, signal, sys
from pysource import analysis, cli
report, analyze = cli.ReportTask, analysis.AnalyzeText
def Dying(task, options):
    if task[0].endswith('die.py'):
        os.kill(os.getpid(), signal.SIGKILL)
    return report(task, options)
def Exhausted(text, version, path, checks):
    if path.endswith('oom.py'):
        raise MemoryError
    return analyze(text, version, path, checks)
cli.ReportTask, analysis.AnalyzeText = Dying, Exhausted
sys.exit(cli.Main(sys.argv[1:]))
""")
        proc = subprocess.Popen([sys.executable, script, '-q', '-j', '2', '--format', 'jsonl',
                                 os.path.join(self.tmp, 'src')], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=ChildEnv())
        watchdog = threading.Timer(120, proc.kill)      # a hung run fails, not hangs the suite
        watchdog.start()
        out, err = proc.communicate()
        watchdog.cancel()
        self.assertEqual(proc.returncode, 2, err)
        got = [(os.path.basename(r['path']), r.get('status', 'line')) for r in map(json.loads, out.splitlines())]
        self.assertEqual(got, [('a.py', 'line'), ('die.py', 'failed'), ('m.py', 'line'),
                               ('oom.py', 'failed'), ('z.py', 'line')])
        self.assertEqual([line.split(b': ', 1)[1] for line in err.splitlines()],
                         [b'error: the worker process analyzing it died (killed by signal 9)',
                          b'error: out of memory'])

    def testBrokenStreamsEndWithOneLineAndStatus2(self):
        big = self.Write('big.py', b'x = y\n' * 20000)
        good = self.Write('good.py', b'x = 1\n')
        cli_ = '"%s" -m pysource.cli' % sys.executable
        # shell command, exit status, standard error
        cases = [('%s -q %s > /dev/full' % (cli_, big), 2,
                  b'treelens: cannot write the output: No space left on device\n'),
                 ('%s -q %s >&-' % (cli_, good), 2,
                  b'treelens: cannot write the output: Bad file descriptor\n'),
                 ('%s -q - <&-' % cli_, 2, b'-: error: cannot read standard input: Bad file descriptor\n'),
                 ('%s %s 2>/dev/full' % (cli_, good), 2, None),
                 ('%s %s 2>&-' % (cli_, good), 2, None),
                 ('%s -q %s 2>&- && echo clean >&2' % (cli_, good), 0, b'clean\n'),
                 # The reader went away: quietly.
                 ('%s -q -j 2 %s %s | head -c 10 > /dev/null; exit ${PIPESTATUS[0]}' % (cli_, big, big),
                  2, b'')]
        env = ChildEnv()
        for command, wanted, wanted_err in cases:
            proc = subprocess.Popen(['bash', '-c', '( %s ) 2>&1 >/dev/null' % command if wanted_err is None
                                     else command], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=env)
            out, err = proc.communicate()
            self.assertEqual(proc.returncode, wanted, (command, err))
            if wanted_err is not None:
                self.assertEqual(err, wanted_err, command)
            self.assertNotIn(b'Traceback', out + err)
        # An interrupt while standard input is read. A run in the background ignores SIGINT,
        # which a child would keep: it gets the default back.
        proc = subprocess.Popen([sys.executable, '-m', 'pysource.cli', '-q', '-'], env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        proc.stdin.write(b'x = 1\n')
        proc.stdin.flush()
        WaitUntilReadingStdin(proc.pid)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate()
        self.assertEqual((proc.returncode, err), (130, b'treelens: interrupted\n'))

    def testJsonlIsByteIdenticalUnderBothHosts(self):
        # Files of the 2.7, 3.8 and 3.13 standard libraries, sampled, under the other host:
        # a Python 3 build beside a 2.7 run and the reverse.
        other = 3 if sys.version_info[0] == 2 else 2
        interp = subprocess.Popen([os.path.join(support.kRoot, 'tools/find-python%d.sh' % other)],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE).communicate()[0]
        build = os.environ.get('TREELENS_PY%d_BUILD_DIR' % other) or os.path.join(
            support.kRoot, 'build-py3' if other == 3 else 'build')
        interp = interp.decode('utf-8').strip()
        if not interp or not os.path.isdir(os.path.join(build, 'pysource')):
            raise unittest.SkipTest('the other host is not built')
        paths = []
        for version in ('2.7', '3.8', '3.13'):
            paths.extend(support.CorpusFiles(version, limit=6, seed=7))
        if not paths:
            raise unittest.SkipTest('no standard library found')
        status, here, err = Treelens('--format', 'jsonl', '-q', *paths)
        proc = subprocess.Popen([interp, '-W', 'ignore', '-m', 'pysource.cli', '--format', 'jsonl',
                                 '-q'] + paths, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=ChildEnv(TREELENS_BUILD_DIR=build))
        there, there_err = proc.communicate()
        self.assertEqual((status, err), (proc.returncode, there_err))
        self.assertEqual(here.splitlines(), there.splitlines())

    def testDrawnOnlyOnATerminalAfterAMoment(self):
        now = [100.0]
        for tty, elapsed, drawn in ((True, 0.1, False), (True, 2.0, True), (False, 2.0, False)):
            stream = support.StringIO.StringIO()
            stream.isatty = lambda: tty
            progress = cli.Progress(4, stream, lambda: now[0])
            now[0] += elapsed
            progress.Update(2)
            bar = '\r[' + '#' * 15 + '.' * 15 + '] 2/4 files'
            self.assertEqual(stream.getvalue().startswith(bar), drawn, (tty, elapsed))
            progress.Close()
            self.assertEqual(stream.getvalue().endswith(' \r'), drawn)


class SettingsTest(support.FolderTestCase):
    """--exclude, .gitignore files and the [treelens] section of a project's
    configuration, run in this process."""

    # (.gitignore text, path relative to its folder, is a folder, ignored)
    kGitignoreCases = (
        ('*.py', 'a.py', False, True),
        ('*.py', 'sub/a.py', False, True),          # a name without / matches at any depth
        ('/a.py', 'sub/a.py', False, False),        # a leading / anchors
        ('sub/a.py', 'sub/a.py', False, True),      # so does a / in the middle
        ('sub/a.py', 'x/sub/a.py', False, False),
        ('gen/', 'gen', True, True),                # a trailing / matches folders only
        ('gen/', 'gen', False, False),
        ('*.py\n!keep.py', 'keep.py', False, False),  # negation, the last rule wins
        ('!keep.py\n*.py', 'keep.py', False, True),
        ('**/build', 'a/b/build', True, True),
        ('**/build', 'build', True, True),
        ('a/**/z.py', 'a/z.py', False, True),
        ('a/**/z.py', 'a/b/c/z.py', False, True),
        ('a/**', 'a/b/c.py', False, True),
        ('a/*.py', 'a/b/c.py', False, False),       # * stops at /
        ('t?st_[0-9].py', 'test_1.py', False, True),
        ('t?st_[!0-9].py', 'test_1.py', False, False),
        ('# *.py\n\n', 'a.py', False, False),
        ('\\#x.py', '#x.py', False, True),
        ('a.py   ', 'a.py', False, True),            # trailing spaces dropped
    )

    # (exclude patterns, path relative to the folder given, is a folder, excluded)
    kExcludeCases = (
        (['gen'], 'gen', True, True),
        (['gen'], 'src/gen', True, True),           # the base name
        (['src/gen'], 'src/gen', True, True),       # the relative path
        (['*/gen'], 'gen', True, False),
        (['*_pb2.py'], 'a/b/x_pb2.py', False, True),
        (['gen/'], 'gen', False, False),            # a trailing / for folders only
        (['./setup.py'], 'setup.py', False, True),
        (['a*'], 'b/c.py', False, False),
    )

    def Run(self, *argv):
        """(exit status, the files reported, standard output, standard error) of a run."""
        out, err = io.BytesIO(), support.StringIO.StringIO()    # standard error is text on 3
        usage = support.StringIO.StringIO()
        saved, sys.stderr = sys.stderr, usage     # where argparse writes a usage error
        try:
            status = cli.Main(['-q', '--format', 'jsonl'] + list(argv), io.BytesIO(), out, err)
        except SystemExit as e:
            status = e.code
        finally:
            sys.stderr = saved
        found = sorted(set(os.path.relpath(json.loads(l)['path'], self.tmp)
                           for l in out.getvalue().splitlines()))
        return status, found, out.getvalue(), b(err.getvalue()) + b(usage.getvalue())

    def testGitignoreAndExcludePatterns(self):
        for text, path, is_dir, ignored in self.kGitignoreCases:
            got = settings._GitignoreMatch(settings.ParseGitignore(text), path, is_dir)
            self.assertEqual(bool(got), ignored, (text, path, is_dir))
        for patterns, path, is_dir, excluded in self.kExcludeCases:
            self.assertEqual(settings.Excluded(patterns, path, is_dir), excluded,
                             (patterns, path, is_dir))

    def testFolderWalkOptionsAndConfiguration(self):
        for rel in ('proj/src/a.py', 'proj/src/gen/b.py', 'proj/src/keep/c.py',
                    'proj/src/keep/c_test.py', 'proj/docs/conf.py', 'proj/.git/x.py'):
            self.Write(rel)
        self.Write('proj/src/.gitignore', b'gen/\n*_test.py\n')
        self.Write('proj/.gitignore', b'/docs\n')
        src, proj = os.path.join(self.tmp, 'proj/src'), os.path.join(self.tmp, 'proj')
        every = ['proj/src/a.py', 'proj/src/gen/b.py', 'proj/src/keep/c.py',
                 'proj/src/keep/c_test.py']
        named = os.path.join(src, 'keep/c_test.py')
        kept = ['proj/src/a.py', 'proj/src/keep/c.py']
        cases = (
            # (configuration file, its text, arguments, files reported)
            (None, None, [src], kept),
            (None, None, ['--no-gitignore', src], every),
            (None, None, ['--no-gitignore', '--exclude', 'keep', '--exclude=gen/*.py', src],
             ['proj/src/a.py']),
            (None, None, ['--no-gitignore', '--exclude', '*/a.py', src], every),  # relative to src
            (None, None, ['--no-gitignore', '--exclude', 'keep,gen', src], ['proj/src/a.py']),
            (None, None, [named], ['proj/src/keep/c_test.py']),     # named: always read
            (None, None, [proj], kept),
            ('proj/setup.cfg', b'[treelens]\nexclude = keep\ngitignore = false\n', [src],
             ['proj/src/a.py', 'proj/src/gen/b.py']),
            ('proj/setup.cfg', b'[treelens]\nexclude = keep\n', ['--exclude', 'a.py', src],
             ['proj/src/keep/c.py']),                               # the command line wins
            ('proj/setup.cfg', b'[treelens]\nexclude = keep\n', ['--extend-exclude=a.py', src],
             []),
            ('proj/setup.cfg', b'[treelens]\nexclude = keep\n', ['--no-config', src], kept),
            ('proj/tox.ini', b'[treelens]\nextend-exclude =\n  a.py\n  keep\n', [src], []),
            ('proj/setup.cfg', b'[other]\nexclude = a.py\n', [src], kept),
        )
        for config, text, argv, files in cases:
            if config:
                self.Write(config, text)
            status, found, _, err = self.Run(*argv)
            self.assertEqual((status, found), (0, files), (config, text, argv, err))
            if config:
                os.remove(os.path.join(self.tmp, config))
        # .gitignore files above the folder given count only in a git work tree.
        self.Write('proj/.gitignore', b'src/keep/\n')
        self.assertEqual(self.Run(src)[1], ['proj/src/a.py'])
        shutil.rmtree(os.path.join(self.tmp, 'proj/.git'))
        self.assertEqual(self.Run(src)[1], kept)

    def testConfigurationValues(self):
        path = self.Write('proj/a.py', b'import os\nprint "x"\n')
        cases = (
            # (setup.cfg text, arguments, exit status, standard output or error holds)
            (b'[treelens]\nlang = 2.7\n', [], 0, b'"version": "2.7"'),
            (b'[treelens]\nlang = 2.7\n', ['--lang', '3.8'], 1, b'"version": "3.8"'),
            (b'[treelens]\ncheck = yes\nselect = F4\n', [], 1, b'"code": "F401"'),
            (b'[treelens]\ncheck = yes\nignore = F401\n', [], 0, b'"version": "2.7"'),
            (b'[treelens]\nlang = 4.0\n', [], 2, b"lang: not a version: '4.0'"),
            (b'[treelens]\nbogus = 1\n', [], 2, b"unknown option 'bogus'"),
            (b'[treelens]\ncheck = maybe\n', [], 2, b"check: not true or false"),
            (b'[treelens]\nselect = F4!\n', [], 2, b"select: not a diagnostic code"),
            (b'[treelens\n', [], 2, b'cannot read'),
        )
        for text, argv, status, holds in cases:
            self.Write('proj/setup.cfg', text)
            got, _, out, err = self.Run(*(argv + [path]))
            self.assertEqual(got, status, (text, argv, err))
            self.assertIn(holds, out + err, (text, argv))
