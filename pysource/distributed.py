"""The command line's analysis spread over a Dask distributed cluster.

    python3 -m pysource.distributed --scheduler tcp://HOST:8786 [treelens options] PATH...
    python3 -m pysource.distributed --scheduler-file FILE [treelens options] PATH...
    python3 -m pysource.distributed --local N [treelens options] PATH...

The output is byte for byte that of `treelens -j 1` with the same options
(any --format; jsonl is the one meant for large runs), in the same order, and
so is the exit status. This process walks the folders and reads the files;
the workers get the sources with their tasks, so they need no access to the
files, only pysource importable (installed, or on PYTHONPATH) under the same
Python as this process. Files go in chunks of about --chunk-bytes of source.
A worker that dies has its chunks run again elsewhere (Dask's scheduler
reschedules them); a chunk whose workers keep dying is split and its files
run one by one, a file whose workers die again runs once more with nothing
else on the cluster, and a file that kills its workers even then is reported
as failed (`path: error: ...`, exit status 2) while the others are analysed.
--local N starts a cluster of N single-threaded worker processes on this
machine for the run. A worker whose restart fails (a loaded machine can time
it out) is not started again: once the run's own cluster has had no worker
for no_worker_seconds while chunks wait, their files are reported as failed
and the run ends, where it would otherwise wait for ever.
"""

from __future__ import absolute_import, print_function

import argparse
import collections
import logging
import os
import shutil
import sys
import tempfile
import time

from pysource import analysis
from pysource import cli

kDefaultChunkBytes = 256 * 1024
kMaxChunkFiles = 200
kInFlightPerWorker = 4      # chunks queued per worker: keeps workers busy, memory bounded
kNoWorkerSeconds = 120      # an own cluster without a worker this long gives its chunks up
kPollSeconds = 0.05         # how often a wait looks for a finished chunk (and, each second, workers)
kNoWorker = 'no Dask worker was left to run it'


def AnalyzeChunk(chunk, options):
    """Worker side: the reports (cli.Report tuples) of a chunk's tasks, each
    (path, status, problem, text)."""
    reports = []
    # The analyzer prints a line when a walk hits its limits; the report
    # notes it already, and a local worker's standard output is the run's.
    saved, sys.stdout = sys.stdout, cli._Discard()
    try:
        for task in chunk:
            try:
                reports.append(cli.ReportTask(task, options))
            except Exception as e:      # a file's failure is its own, not the chunk's
                reports.append(_Failed(task[0], 'the analysis raised %s: %s'
                                       % (type(e).__name__, e), options))
    finally:
        sys.stdout = saved
    return reports


def _Why(error):
    """A task's failure in one line: workers that died, or the exception."""
    if type(error).__name__ == 'KilledWorker':
        return 'every Dask worker that took it died (KilledWorker)'
    first = (str(error).splitlines() or [''])[0][:200]
    return 'its Dask task failed (%s: %s)' % (type(error).__name__, first)


def _Failed(path, why, options):
    return cli.Report(analysis.FileAnalysis(path, status=analysis.kFailed, problem=why), options)


class DaskPool(object):
    """Reports a run's tasks on a Dask cluster, in the order of the tasks
    (the pool interface of cli.WorkerPool)."""

    def __init__(self, client, options, chunk_bytes=kDefaultChunkBytes, cluster=None):
        self.client = client
        self.cluster = cluster
        self.options = options
        self.chunk_bytes = chunk_bytes
        self.no_worker_seconds = kNoWorkerSeconds

    def _Workers(self):
        return len(self.client.scheduler_info().get('workers', {}))

    def _Next(self, running):
        """The next finished future, or None when the run's own cluster has had
        no worker for no_worker_seconds. A user's cluster (no cluster given)
        may be scaled from nothing, so that wait is Dask's: for ever."""
        if self.cluster is None:
            return next(running)
        looked = without = None
        while not running.has_ready():
            now = time.time()
            if looked is None or now - looked >= 1:
                looked = now
                if self._Workers():
                    without = None
                elif without is None:
                    without = now
                elif now - without >= self.no_worker_seconds:
                    return None
            time.sleep(kPollSeconds)
        return next(running)

    def _Chunks(self, tasks):
        """Yields (first task's index, [task]) with the sources read here;
        a task that needs no analysis (or whose file cannot be read) is a
        chunk of its own with text None, reported without the cluster."""
        chunk, first, size = [], 0, 0
        for index, (path, status, problem, text) in enumerate(tasks):
            if problem is None and text is None:
                text, problem = analysis.ReadSource(path)
                if problem is not None:
                    status = analysis.kUnreadable
            if problem is not None:
                if chunk:
                    yield first, chunk
                    chunk, size = [], 0
                yield index, [(path, status, problem, None)]
                continue
            if not chunk:
                first = index
            chunk.append((path, status, problem, text))
            size += len(text)
            if size >= self.chunk_bytes or len(chunk) >= kMaxChunkFiles:
                yield first, chunk
                chunk, size = [], 0
        if chunk:
            yield first, chunk

    def Reports(self, tasks):
        from distributed import as_completed
        workers = max(1, self._Workers())
        window = kInFlightPerWorker * workers
        chunks = self._Chunks(tasks)
        done = {}               # task index -> report
        parts = {}              # future -> (task index, chunk)
        following = 0
        running = as_completed()
        again = set()           # the lone tasks given a second run after KilledWorker
        suspects = collections.deque()  # those waiting for it
        given_up = []           # not empty once the run's own cluster has no worker left

        def GiveUp(first, chunk):
            for offset, task in enumerate(chunk):
                done[first + offset] = _Failed(task[0], kNoWorker, self.options)

        def Submit(first, chunk):
            if given_up:
                GiveUp(first, chunk)
                return
            future = self.client.submit(AnalyzeChunk, chunk, self.options, pure=False,
                                        retries=1)
            parts[future] = (first, chunk)
            running.add(future)

        def Fill():
            # A lone task charged with workers' deaths runs again with nothing
            # else on the cluster, so the deaths of its second run are its own:
            # new chunks wait until the suspects have run, one at a time.
            while suspects and not parts:
                Submit(*suspects.popleft())
            if suspects or any(first in again for first, _ in parts.values()):
                return
            while len(parts) < window:
                for first, chunk in chunks:
                    if chunk[0][2] is not None:         # nothing to analyse
                        done[first] = cli.ReportTask(chunk[0], self.options)
                        continue
                    Submit(first, chunk)
                    break
                else:
                    return

        Fill()      # after each Fill, chunks are running or all tasks are done
        while True:
            while following in done:
                yield done.pop(following)
                following += 1
            if not parts:
                break
            future = self._Next(running)
            if future is None:
                given_up.append(True)
                for future, (first, chunk) in parts.items():
                    future.release()
                    GiveUp(first, chunk)
                parts.clear()
                Fill()          # the chunks not sent yet, given up as they come
                continue
            first, chunk = parts.pop(future)
            try:
                reports = future.result()
            except Exception as e:
                if len(chunk) > 1:
                    for offset, task in enumerate(chunk):
                        Submit(first + offset, [task])
                elif type(e).__name__ == 'KilledWorker' and first not in again:
                    # A cluster that queues tasks on a worker beyond the one
                    # it runs (Dask's default) charges a task the deaths of
                    # the one before it: run alone once more, a file that
                    # kills is given up again and an innocent one is not.
                    again.add(first)
                    suspects.append((first, chunk))
                else:
                    done[first] = _Failed(chunk[0][0], _Why(e), self.options)
            else:
                for offset, report in enumerate(reports):
                    done[first + offset] = report
            future.release()
            Fill()

    def Close(self):
        self.client.close()
        if self.cluster is not None:
            self.cluster.close()
            scratch = getattr(self.cluster, 'treelens_scratch', None)
            if scratch:
                shutil.rmtree(scratch, ignore_errors=True)

    Kill = Close


def _ParseArgs(argv):
    parser = argparse.ArgumentParser(
        prog='python3 -m pysource.distributed', add_help=False,
        usage='%(prog)s (--scheduler ADDRESS | --scheduler-file FILE | --local N) '
        '[--chunk-bytes N] [treelens options] PATH...',
        description='Runs treelens over a Dask distributed cluster; its other options and its '
        'output are those of treelens (see treelens --help).')
    where = parser.add_mutually_exclusive_group()
    where.add_argument('--scheduler', metavar='ADDRESS',
                       help="the cluster's scheduler, as tcp://host:8786")
    where.add_argument('--scheduler-file', metavar='FILE',
                       help='the scheduler file the cluster wrote (dask scheduler '
                       '--scheduler-file)')
    where.add_argument('--local', type=int, metavar='N',
                       help='start N worker processes on this machine for the run')
    parser.add_argument('--chunk-bytes', type=int, default=kDefaultChunkBytes, metavar='N',
                        help='bytes of source per task (default %d)' % kDefaultChunkBytes)
    parser.add_argument('-h', '--help', action='store_true')
    args, rest = parser.parse_known_args(argv)
    if args.help:
        parser.print_help()
        parser.exit(0)
    if args.scheduler is None and args.scheduler_file is None and args.local is None:
        parser.error('one of --scheduler, --scheduler-file and --local is needed')
    if args.local is not None and args.local < 1:
        parser.error('--local must be at least 1')
    if args.chunk_bytes < 1:
        parser.error('--chunk-bytes must be at least 1')
    return args, rest


def Connect(args):
    """(client, the cluster started for the run or None)."""
    from distributed import Client, LocalCluster
    # What goes wrong reaches the output as a file's failure; Dask's own log
    # lines (a worker lost, a task rescheduled) would only blur standard error.
    logging.getLogger('distributed').setLevel(logging.CRITICAL)
    if args.local is not None:
        # The worker processes log nothing, and the first ones have the null
        # device as standard error: their log lines and the tracebacks some
        # Dask versions print as a worker closes stay out of the run's.
        os.environ['DASK_LOGGING__DISTRIBUTED'] = 'critical'
        # The workers' scratch folder is the run's own (a killed worker leaves
        # its lock files behind).
        scratch = tempfile.mkdtemp(prefix='treelens-dask-')
        # A worker is given only the task it runs: a task queued behind one
        # whose file kills the worker would count that death as its own, and
        # two of them make Dask give it up (KilledWorker) with nothing wrong.
        import dask
        dask.config.set({'distributed.scheduler.worker-saturation': 1.0})
        saved = os.dup(2)
        null = os.open(os.devnull, os.O_WRONLY)
        try:
            os.dup2(null, 2)
            cluster = LocalCluster(n_workers=args.local, threads_per_worker=1, processes=True,
                                   dashboard_address=None, silence_logs=logging.CRITICAL,
                                   local_directory=scratch)
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            os.close(null)
        cluster.treelens_scratch = scratch
        return Client(cluster), cluster
    if args.scheduler_file is not None:
        return Client(scheduler_file=args.scheduler_file), None
    return Client(args.scheduler), None


def Main(argv=None):
    args, rest = _ParseArgs(sys.argv[1:] if argv is None else argv)
    try:
        import distributed  # noqa: F401
    except ImportError as e:
        sys.stderr.write('treelens: the distributed run needs Dask distributed: %s\n' % e)
        return cli.kExitProblem
    try:
        client, cluster = Connect(args)
    except (OSError, IOError, ValueError) as e:
        sys.stderr.write('treelens: cannot reach the cluster: %s\n' % e)
        return cli.kExitProblem
    return cli.Main(rest, pool_factory=lambda options: DaskPool(client, options,
                                                                args.chunk_bytes, cluster))


if __name__ == '__main__':
    # Through the module's own name, so that the tasks refer to
    # pysource.distributed.AnalyzeChunk, not to __main__.
    from pysource import distributed as _module
    status = _module.Main()
    sys.stdout.flush()
    os._exit(status)
