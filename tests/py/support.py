"""Shared helpers of the Python test suite: corpora and their walk, oracle interpreters,
sampling, token tables, assertion helpers."""

import glob
import json
import logging
import marshal
import os
import random
import shutil
import subprocess
import sys
import tempfile
import token
import unittest
from lib2to3.pgen2 import grammar

try:
    import StringIO             # 2.7: StringIO.StringIO takes byte strings
except ImportError:
    import io as StringIO       # 3: StringIO.StringIO is io.StringIO

# One name for the assertion on both: 2.7's unittest has only assertRaisesRegexp.
if not hasattr(unittest.TestCase, 'assertRaisesRegex'):
    unittest.TestCase.assertRaisesRegex = unittest.TestCase.assertRaisesRegexp

kRoot = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
kSanitized = bool(os.environ.get('TREELENS_SANITIZED'))
# Fewer fuzz rounds and smaller samples: under the sanitizers, or on request
# (the Python 3 pass of run-tests).
kQuick = kSanitized or bool(os.environ.get('TREELENS_QUICK'))
# The corpora are sampled: counts over a whole standard library do not apply.
kSampled = kSanitized or bool(os.environ.get('TREELENS_CORPUS_LIMIT'))
# The type name of decoded text in messages ('unicode' on 2.7, 'str' on 3),
# and the word the interpreter's argument parser uses for a byte string.
kUnicodeName = type(u'').__name__
kBytesArgWord = 'string' if sys.version_info[0] == 2 else 'bytes'
kPy3 = sys.version_info[0] >= 3


# The token numbering the analyzer gives the parser generator: token names by number,
# operator numbers by text.
kTokNumber2Name = dict(token.tok_name)
kTokNumber2Name.update({51: 'RARROW', 53: 'AWAIT', 54: 'ASYNC', 55: 'COLONEQUAL', 56: 'ATEQUAL',
                        60: 'MATCH', 61: 'CASE', 62: 'TYPE', 63: 'WITH_LPAR'})
kOpText2Number = dict(grammar.opmap)
kOpText2Number.update({'...': 52, '->': 51, ':=': 55, '@=': 56})  # 3's lib2to3 numbers ':=' apart


def b(text):
    """text as bytes: unicode encoded as UTF-8 (on 3, lone surrogates back to
    the bytes they stand for); bytes unchanged."""
    if isinstance(text, bytes):
        return text
    return text.encode('utf-8', 'surrogateescape') if kPy3 else text.encode('utf-8')


def s(text):
    """text as the interpreter's str, as the resolver and messages give names:
    bytes on 2.7 (unicode encoded as UTF-8), text on 3 (bytes decoded as
    UTF-8, each undecodable byte a lone surrogate)."""
    if kPy3:
        return text.decode('utf-8', 'surrogateescape') if isinstance(text, bytes) else text
    return text.encode('utf-8') if isinstance(text, type(u'')) else text


def ChildEnv(**extra):
    """The environment of a child process running the checkout from any folder."""
    env = dict(os.environ, PYTHONPATH=kRoot, **extra)
    env['TREELENS_BUILD_DIR'] = os.path.abspath(env.get('TREELENS_BUILD_DIR') or
                                                os.path.join(kRoot, 'build'))
    return env


def Raises(test, exc, func, *args, **kwargs):
    """Calls func; asserts it raises exc and returns the exception."""
    try:
        func(*args, **kwargs)
    except exc as e:
        return e
    test.fail('%s did not raise %s' % (func, getattr(exc, '__name__', exc)))


def Message(test, exc, func, *args, **kwargs):
    """The message of the exc that func raises (asserted)."""
    return str(Raises(test, exc, func, *args, **kwargs))


class LogRecords(logging.Handler):
    """A logging handler that keeps the records it is given."""

    def __init__(self):
        logging.Handler.__init__(self)
        self.records = []

    def emit(self, record):
        self.records.append(record)


def CaptureLog(test, level=None):
    """A LogRecords on the 'pysource' logger (at level, if given) until the test ends."""
    handler, logger = LogRecords(), logging.getLogger('pysource')
    logger.addHandler(handler)
    test.addCleanup(logger.removeHandler, handler)
    if level is not None:
        test.addCleanup(logger.setLevel, logger.level)
        logger.setLevel(level)
    return handler


def ResidentBytes():
    """This process's resident size (Linux)."""
    with open('/proc/self/statm') as f:
        return int(f.read().split()[1]) * os.sysconf('SC_PAGE_SIZE')


def CapsulePointer(capsule, name):
    """The address a native module's C API capsule holds."""
    import ctypes
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype, get.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    return get(capsule, name)


def Interpreter(version):
    """Path of the pyenv interpreter for 'X.Y', or None."""
    roots = [r for r in (os.environ.get('PYENV_ROOT'), os.path.expanduser('~/.pyenv'),
                         '/root/.pyenv') if r and os.path.isdir(r)]
    if not roots:
        return None
    found = sorted(glob.glob(os.path.join(roots[0], 'versions', version + '.*', 'bin',
                                          'python' + version)))
    return found[-1] if found else None


def StdlibDir(version):
    """Folder of the standard library of pyenv's Python X.Y, or None."""
    if version == '2.7' and not kPy3:
        return os.path.dirname(os.__file__)
    interp = Interpreter(version)
    if interp is None:
        return None
    lib = os.path.join(os.path.dirname(os.path.dirname(interp)), 'lib',
                       'python' + version)
    return lib if os.path.isdir(lib) else None


# The versions whose whole standard library the release pass reads; the others
# are sampled to kSampledFiles (all of them with TREELENS_CORPUS_FULL=1).
kFullCorpora = ('2.7', '3.8', '3.13')
kSampledFiles = 400


def FullCorpus(version):
    """Whether the suite reads all of this version's standard library."""
    return not kSanitized and (version in kFullCorpora or bool(os.environ.get('TREELENS_CORPUS_FULL')))


def _Walk(root, ext):
    """Sorted files under root whose names end with ext (site-packages left out)."""
    files = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d != 'site-packages')
        files.extend(os.path.join(dirpath, n) for n in sorted(filenames) if n.endswith(ext))
    return files


def CorpusFiles(version, limit=None, seed=1234):
    """Sorted .py files of a standard library; sampled down to `limit` files.

    The limit defaults to $TREELENS_CORPUS_LIMIT, or 150 under the sanitizer
    build, or all files of a FullCorpus version and kSampledFiles of another.
    """
    lib = StdlibDir(version)
    if lib is None:
        return []
    files = _Walk(lib, '.py')
    if limit is None:
        env = os.environ.get('TREELENS_CORPUS_LIMIT')
        if env:
            limit = int(env)
        elif kSanitized:
            limit = 150
        elif not FullCorpus(version):
            limit = kSampledFiles
    if limit is not None and len(files) > limit:
        files = sorted(random.Random(seed).sample(files, limit))
    return files


def StubFiles(limit=None, seed=1234):
    """Sorted typeshed .pyi files fetched by tools/fetch-stubs.sh, sampled down to `limit` files.

    The limit defaults to $TREELENS_STUB_LIMIT (0 for all), or 150 under the sanitizer build, or 1500.
    """
    root = os.environ.get('TREELENS_STUBS') or os.path.join(
        os.environ.get('XDG_CACHE_HOME') or os.path.expanduser('~/.cache'), 'treelens', 'stubs')
    files = _Walk(os.path.join(root, 'typeshed-fallback'), '.pyi')
    if limit is None:
        limit = int(os.environ.get('TREELENS_STUB_LIMIT') or (150 if kSanitized else 1500))
    if limit and len(files) > limit:
        files = sorted(random.Random(seed).sample(files, limit))
    return files


def CorpusTexts(files):
    """The corpus walk: (path, text) of each file, or of CorpusFiles(files) for a version 'X.Y'."""
    for path in CorpusFiles(files) if isinstance(files, str) else files:
        yield path, ReadBytes(path)


def Corpus(files, split=None):
    """(path, text, logicals) of each file of a corpus (see CorpusTexts), split by `split`
    (default: the host splitter)."""
    if split is None:
        from pysource.utils import GetLogicalsFromText as split
    for path, text in CorpusTexts(files):
        yield path, text, split(text)


def CorpusLogicals(files, split=None):
    """(path, logical) of every logical line of a corpus (see Corpus)."""
    for path, _, logicals in Corpus(files, split):
        for logical in logicals:
            yield path, logical


def InAsyncDef(logical):
    """The host's rule (pysource.utils.InAsyncDef): inside an async def body, at any depth."""
    from pysource.utils import InAsyncDef as rule
    return rule(logical)


def ReadBytes(path):
    with open(path, 'rb') as f:
        return f.read()


def StartOracle(version, script, stdin_data=None):
    """Starts `script` under Python X.Y, which reads all its stdin before it answers: the caller
    works on while it runs, then calls the function returned for its stdout bytes. None if X.Y is
    missing."""
    interp = Interpreter(version)
    if interp is None:
        return None
    proc = subprocess.Popen([interp, '-c', script], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if stdin_data is not None and not isinstance(stdin_data, bytes):
        stdin_data = stdin_data.encode('utf-8', 'surrogateescape')
    try:
        if stdin_data:
            proc.stdin.write(stdin_data)
        proc.stdin.close()
    except (IOError, OSError):     # it ended early: Finish() reports why
        pass
    proc.stdin = None              # (or communicate() would flush it)

    def Finish():
        out, err = proc.communicate()
        if proc.returncode != 0:
            raise AssertionError('oracle %s failed: %s' % (version, err[-2000:]))
        return out
    return Finish


def RunOracle(version, script, stdin_data=None):
    """Runs `script` under Python X.Y; returns its stdout bytes (or None if missing)."""
    finish = StartOracle(version, script, stdin_data)
    return None if finish is None else finish()


# Reads a JSON list of sources (bytes as latin-1 text) on stdin; prints the co_flags of
# each one that compiles, null for the others.
kCompileScript = r'''
import json, sys
out = []
for src in json.loads(sys.stdin.read()):
    try:
        out.append(compile(src.encode('latin-1'), '<s>', 'exec', 0, True).co_flags)
    except Exception:
        out.append(None)
sys.stdout.write(json.dumps(out))
'''
_gCompiled = {}


def CompileFlags(version, sources):
    """The co_flags of each source (bytes) that CPython X.Y compiles, None for the others;
    None without X.Y."""
    return OracleJson(version, kCompileScript, Latin1(list(sources)))


def CompiledFlags(version, paths):
    """{path: co_flags} of the paths CPython X.Y compiles, or None without it. The corpus
    tests that ask about one list of files share one child's answer."""
    key = (version, tuple(paths))
    if key not in _gCompiled:
        flags = CompileFlags(version, (ReadBytes(p) for p in paths))
        _gCompiled[key] = None if flags is None else dict(
            (p, f) for p, f in zip(paths, flags) if f is not None)
    return _gCompiled[key]


def OracleJson(version, script, payload):
    """Runs `script` under Python X.Y with `payload` as JSON on stdin; its JSON output, or None."""
    out = RunOracle(version, script, json.dumps(payload))
    return None if out is None else json.loads(out)


def Latin1(payload):
    """payload with each byte string as latin-1 text, through lists and tuples: how the
    corpus tests send source bytes to an oracle as JSON."""
    if isinstance(payload, bytes):
        return payload.decode('latin-1')
    if isinstance(payload, (list, tuple)):
        return [Latin1(x) for x in payload]
    return payload


def CorpusOrSkip(test, version, files=None, what='standard library'):
    """The files a corpus test reads (default CorpusFiles(version)); skips the test when
    there are none or no Python X.Y to judge them."""
    files = CorpusFiles(version) if files is None else files
    if not files or Interpreter(version) is None:
        test.skipTest('no Python %s %s' % (version, what))
    return files


def Report(test, summary, wrong, shown=20):
    """A corpus test's end: its counts on stderr, then no disagreement (the first `shown`)."""
    sys.stderr.write('\n%s\n' % summary)
    test.assertEqual(wrong[:shown], [], '\n'.join(str(w) for w in wrong[:shown]))


class FolderTestCase(unittest.TestCase):
    """A test with a scratch folder, self.tmp, and Write to put files in it."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def Write(self, rel, text=b'x = 1\n'):
        path = os.path.join(self.tmp, rel)
        if not os.path.isdir(os.path.dirname(path)):
            os.makedirs(os.path.dirname(path))
        with open(path, 'wb') as f:
            f.write(text)
        return path


def Run27(script, paths):
    """Main(paths) of a script that runs under 2.7: in this interpreter when it is 2.7, else
    in a 2.7 child (marshal format 0, whose strings 3 reads as bytes); None without 2.7."""
    if not kPy3:
        namespace = {'__name__': 'oracle'}
        exec(compile(script, 'oracle', 'exec'), namespace)
        return namespace['Main'](paths)
    out = RunOracle('2.7', script + '\nimport marshal, sys\n'
                    'sys.stdout.write(marshal.dumps(Main(sys.stdin.read().split("\\n")), 0))\n',
                    '\n'.join(paths))
    return None if out is None else marshal.loads(out)


def Analyzer(version):
    """The shared CPGenAnalyzerImpl of a language version ('2.7' to '3.8'), as the API makes it."""
    from pysource import analysis
    return analysis.GetAnalyzer(version, checks=False).Impl()


def AnalyzeLine(version, source, in_async_def=False):
    """(result, logical) of the first logical line of source analyzed under version."""
    from pysource import utils
    logical = utils.GetLogicalsFromText(source)[0]
    return Analyzer(version).AnalyzeSingleLogical(logical, in_async_def), logical
