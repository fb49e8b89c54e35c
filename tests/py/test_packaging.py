"""Installing treelens as a user does: a source archive of the checkout
installed with pip into a fresh prefix under 2.7 and a fresh venv under the
system's Python 3, then the installed command and package with the checkout
off the path; and the distributed run on a local Dask cluster from that venv.

Each install compiles the native modules (a minute or two); the Dask runs
take a sample of the 3.8 standard library. TREELENS_SKIP_INSTALL=1 skips.
"""

import glob
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import threading
import unittest

from tests.py import support

kSystemPython3 = '/usr/bin/python3'
kDaskSeconds = 900     # a Dask run that outlives this is killed and fails its test
_state = {}     # tmp, sdist, the installs made: name -> (python, treelens, env)


def _CleanEnv(**extra):
    """The environment of an installed program: no checkout on any path."""
    env = dict((k, v) for k, v in os.environ.items()
               if k not in ('PYTHONPATH', 'TREELENS_BUILD_DIR', 'PYTHONHOME'))
    env.update(extra)
    return env


def _Run(argv, cwd=None, env=None, stdin=None, timeout=None):
    # By default from a folder of its own: python -m and -c put the current
    # folder first on the path, and the checkout must stay off it. With a
    # timeout the run is a session of its own, killed whole (a Dask cluster's
    # processes with it) when time is up: status -9.
    cwd = cwd or _state.get('run')
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd,
                            env=env or _CleanEnv(), stdin=subprocess.PIPE,
                            preexec_fn=os.setsid if timeout else None)
    timer = threading.Timer(timeout, os.killpg, (proc.pid, signal.SIGKILL)) if timeout else None
    if timer:
        timer.start()
    try:
        out, err = proc.communicate(stdin)
    finally:
        if timer:
            timer.cancel()
    return proc.returncode, out, err


def setUpModule():
    if os.environ.get('TREELENS_SKIP_INSTALL'):
        raise unittest.SkipTest('TREELENS_SKIP_INSTALL is set')
    if support.kSanitized:
        raise unittest.SkipTest('installs build their own release modules')
    tmp = _state['tmp'] = tempfile.mkdtemp(prefix='treelens-install-')
    py2 = sys.executable
    status, out, err = _Run([py2, 'setup.py', '-q', 'egg_info', '--egg-base', tmp,
                             'sdist', '-d', tmp], cwd=support.kRoot)
    if status:
        raise AssertionError('sdist failed: %s' % err.decode('utf-8', 'replace'))
    _state['sdist'] = glob.glob(os.path.join(tmp, 'treelens-*.tar.gz'))[0]
    with tarfile.open(_state['sdist']) as archive:
        archive.extractall(tmp)
    # The archive's examples, in a folder of their own: python -m takes the
    # current folder's packages first, and the archive has pysource's sources.
    _state['run'] = os.path.join(tmp, 'run')
    shutil.copytree(os.path.join(_state['sdist'][:-len('.tar.gz')], 'examples'),
                    os.path.join(_state['run'], 'examples'))


def tearDownModule():
    if 'tmp' in _state:
        shutil.rmtree(_state['tmp'], ignore_errors=True)


def _Succeeded(name, run):
    if run[0]:
        raise AssertionError('%s install failed:\n%s'
                             % (name, run[2].decode('utf-8', 'replace')[-3000:]))


def _Install27():
    prefix = os.path.join(_state['tmp'], 'prefix27')
    _Succeeded('2.7 prefix', _Run([sys.executable, '-m', 'pip', 'install', '-q', '--no-index',
                                   '--no-build-isolation', '--no-use-pep517', '--prefix', prefix,
                                   _state['sdist']]))
    site = os.path.join(prefix, 'lib', 'python2.7', 'site-packages')
    return sys.executable, os.path.join(prefix, 'bin', 'treelens'), _CleanEnv(PYTHONPATH=site)


def _InstallVenv3():
    if not os.path.exists(kSystemPython3):
        raise unittest.SkipTest('%s is missing' % kSystemPython3)
    if _Run([kSystemPython3, '-c', 'import setuptools, venv, wheel, sysconfig, os; '
             'assert os.path.exists(sysconfig.get_paths()["include"] + "/Python.h")'])[0]:
        raise unittest.SkipTest('needs python3-setuptools, python3-venv, python3-wheel and '
                                'python3-dev')
    venv = os.path.join(_state['tmp'], 'venv3')
    _Succeeded('3 venv', _Run([kSystemPython3, '-m', 'venv', '--system-site-packages', venv]))
    python = os.path.join(venv, 'bin', 'python')
    _Succeeded('3 venv', _Run([python, '-m', 'pip', 'install', '-q', '--no-index',
                               '--no-build-isolation', _state['sdist']]))
    return python, os.path.join(venv, 'bin', 'treelens'), _CleanEnv()


def Installed(name):
    """(python, treelens, env) of an install, made on first use; what stopped
    it (SkipTest, a failure) raised again on each use."""
    if name not in _state:
        try:
            _state[name] = {'2.7 prefix': _Install27, '3 venv': _InstallVenv3}[name]()
        except (unittest.SkipTest, AssertionError) as e:
            _state[name] = e
    if isinstance(_state[name], Exception):
        raise _state[name]
    return _state[name]


class InstallTest(unittest.TestCase):

    def Check(self, name):
        import pysource
        python, treelens, env = Installed(name)
        expected = _Run([sys.executable, '-m', 'pysource.cli', '-q', 'examples'],
                        cwd=_state['run'], env=dict(os.environ, PYTHONPATH=support.kRoot))
        self.assertEqual(expected[0], 0, expected[2])
        cases = (
            # (argv, exit status, standard output)
            ([treelens, '--version'], 0, b'treelens %s\n' % pysource.__version__.encode()),
            ([treelens, '-q', 'examples'], 0, expected[1]),
            ([python, '-m', 'pysource.cli', '-q', 'examples'], 0, expected[1]),
            ([python, '-c', 'import pysource.treelens as t, pysource.config as c; '
              'print(t.__file__.startswith(%r)); print(c._kRoot == c._kPackage)'
              % os.path.dirname(os.path.dirname(treelens))], 0, b'True\nTrue\n'),
        )
        for argv, status, out in cases:
            got = _Run(argv, cwd=_state['run'], env=env)     # the checkout on no path
            self.assertEqual(got[:2], (status, out), (name, argv, got[2]))

    def testPip19PrefixUnder27(self):
        self.Check('2.7 prefix')

    def testVenvUnderSystemPython3(self):
        self.Check('3 venv')


def _FailedLine(path, problem):
    """The jsonl line of a file given up."""
    return (b'{"path": "%s", "version": null, "status": "failed", "problem": "%s"}\n'
            % (path.encode(), problem.encode()))


class DistributedTest(unittest.TestCase):
    """The Dask run from the Python 3 venv, against treelens -j 1 there."""

    def setUp(self):
        self.python, self.treelens, self.env = Installed('3 venv')
        if _Run([self.python, '-c', 'import distributed'])[0]:
            raise unittest.SkipTest('needs python3-distributed')
        self.files = support.CorpusFiles('3.8', limit=40, seed=7)
        if not self.files:
            raise unittest.SkipTest('no 3.8 standard library')

    def RunScript(self, name, script, files):
        """(status, out, err) of a Dask run by a script of the test's, jsonl over
        files; a file run as __main__, since the workers' processes import it again."""
        path = os.path.join(_state['tmp'], name)
        with open(path, 'w') as f:
            f.write(script)
        return _Run([self.python, path, '-q', '--format', 'jsonl'] + files, env=self.env,
                    timeout=kDaskSeconds)

    def testSameOutputAsOneProcess(self):
        expected = _Run([self.treelens, '-q', '--format', 'jsonl'] + self.files, env=self.env)
        got = _Run([self.python, '-m', 'pysource.distributed', '--local', '2', '--chunk-bytes',
                    '32768', '-q', '--format', 'jsonl'] + self.files, env=self.env)
        self.assertEqual(got[0], expected[0], got[2])
        self.assertTrue(got[1] == expected[1], 'the outputs differ')   # no diff of megabytes

    def testKilledWorkerLosesNothingAndAFileThatKillsIsReported(self):
        # One worker is killed as the first report comes back; poison.py kills
        # whichever worker takes it, every time. The cluster hands its workers
        # every task at once, so the tasks queued behind poison.py's share its
        # deaths, again and again.
        poison = os.path.join(_state['tmp'], 'poison.py')
        with open(poison, 'wb') as f:
            f.write(b'x = 1\n')
        files = self.files[:20] + [poison] + self.files[20:]
        script = r'''
import os, signal, sys
import dask
dask.config.set({"distributed.scheduler.allowed-failures": 1,
                 "distributed.scheduler.worker-saturation": float("inf")})
from distributed import Client, LocalCluster
from distributed.diagnostics.plugin import WorkerPlugin
from pysource import cli, distributed as tld

class Poison(WorkerPlugin):
    def setup(self, worker):
        from pysource import cli
        report = cli.ReportTask
        def Dying(task, options):
            path = task[0].decode() if isinstance(task[0], bytes) else task[0]
            if path.endswith("poison.py"):
                os.kill(os.getpid(), signal.SIGKILL)
            return report(task, options)
        cli.ReportTask = Dying

class KillingPool(tld.DaskPool):
    def Reports(self, tasks):
        for i, report in enumerate(tld.DaskPool.Reports(self, tasks)):
            if i == 0:
                try:
                    os.kill(victim, signal.SIGKILL)
                except OSError:     # poison.py killed it first
                    pass
            yield report

if __name__ == "__main__":
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                           dashboard_address=None, silence_logs=50)
    client = Client(cluster)
    client.register_worker_plugin(Poison())
    victim = sorted(client.run(os.getpid).values())[0]
    status = cli.Main(sys.argv[1:], pool_factory=lambda o: KillingPool(client, o, 16384, cluster))
    sys.stdout.flush()
    os._exit(status)
'''
        expected = _Run([self.treelens, '-q', '--format', 'jsonl'] + files, env=self.env)
        status, out, err = self.RunScript('killing_run.py', script, files)
        self.assertEqual(status, 2, err)
        record = _FailedLine(poison, 'every Dask worker that took it died (KilledWorker)')
        got = out.splitlines(True)
        failed = [i for i, line in enumerate(got) if line.startswith(record)]
        self.assertEqual(len(failed), 1, out[-2000:])
        i = failed[0]
        want = expected[1].splitlines(True)
        poisoned = [j for j, line in enumerate(want) if poison.encode() in line]
        got, want = got[:i] + got[i + 1:], want[:poisoned[0]] + want[poisoned[-1] + 1:]
        self.assertTrue(got == want, 'the outputs differ; only in the run: %r; only in -j 1: %r'
                        % (sorted(set(got) - set(want))[:3], sorted(set(want) - set(got))[:3]))
        self.assertIn(b'%s: error: every Dask worker that took it died (KilledWorker)\n'
                      % poison.encode(), err)

    def testOwnClusterWithoutWorkersEndsTheRun(self):
        # A local cluster whose workers are gone for good (here: it never had
        # any): the files waiting for them are reported failed, in order, and
        # the run ends instead of waiting for ever.
        files = self.files[:12]
        script = r'''
import os, sys
from distributed import Client, LocalCluster
from pysource import cli, distributed as tld

def Pool(options):
    pool = tld.DaskPool(client, options, 16384, cluster)
    pool.no_worker_seconds = 2
    return pool

if __name__ == "__main__":
    cluster = LocalCluster(n_workers=0, processes=True, dashboard_address=None, silence_logs=50)
    client = Client(cluster)
    status = cli.Main(sys.argv[1:], pool_factory=Pool)
    sys.stdout.flush()
    os._exit(status)
'''
        status, out, err = self.RunScript('no_worker_run.py', script, files)
        self.assertEqual(status, 2, err)
        self.assertEqual(out.splitlines(True),
                         [_FailedLine(name, 'no Dask worker was left to run it') for name in files])
