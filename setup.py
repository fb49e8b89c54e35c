"""Builds and installs treelens: the pysource package with its native modules
(compiled by the host's C++17 compiler; no CMake needed), the grammar files,
the loomutils and parsetools packages and the `treelens` command.

    pip install .                        (with a package index)
    pip install --no-build-isolation .   (offline: setuptools and wheel installed)
"""

import fnmatch
import multiprocessing
import os
import re
import types
from multiprocessing.pool import ThreadPool

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

kHere = os.path.dirname(os.path.abspath(__file__))


def _Read(relative):
    with open(os.path.join(kHere, relative)) as f:
        return f.read()


def _Version():
    return re.search(r"^__version__ = '([^']+)'", _Read('pysource/__init__.py'), re.M).group(1)


def _SourceLists():
    """NAME -> sorted source paths, from the globs CMake also reads."""
    lists = {}
    for name, globs in re.findall(r'^set\((\w+_GLOBS\w*)\s+([^)]*)\)', _Read('cmake/NativeSources.cmake'),
                                  re.M):
        recurse = name.endswith('_RECURSE')
        found = set()
        for pattern in globs.split():
            folder, base = os.path.split(pattern)
            top = os.path.join(kHere, folder)
            walk = os.walk(top) if recurse else [(top, [], os.listdir(top))]
            for dirpath, _, files in walk:
                for f in fnmatch.filter(files, base):
                    found.add(os.path.relpath(os.path.join(dirpath, f), kHere))
        lists[name.replace('_GLOBS', '').replace('_RECURSE', '')] = sorted(found)
    return lists


def _Links():
    """MODULE -> the engines it links (tokcore, pgencore), as CMake links them."""
    return dict((name.replace('_LINKS', ''), value.split()) for name, value in
                re.findall(r'^set\((\w+_LINKS)\s+([^)]*)\)', _Read('cmake/NativeSources.cmake'), re.M))


def _Extensions():
    src, links = _SourceLists(), _Links()
    common = src['TLCOMMON']
    modules = []
    for name, key in (('pysource._fastaccess', 'FASTACCESS'), ('pysource.optpgen', 'OPTPGEN'),
                      ('pysource.treelens', 'TREELENS')):
        sources = list(src[key])
        for engine in links.get(key, []):
            sources += [p for p in src[engine.upper()] if p not in sources]
        modules.append((name, sources))
    return [Extension(name, sources + common, language='c++',
                      include_dirs=['.', 'core', 'native/common'],
                      extra_compile_args=['-std=c++17', '-fvisibility=hidden',
                                          '-fvisibility-inlines-hidden', '-fno-strict-aliasing'])
            for name, sources in modules]


def _Jobs():
    try:
        return max(1, int(os.environ.get('TREELENS_BUILD_JOBS') or multiprocessing.cpu_count()))
    except (ValueError, NotImplementedError):
        return 1


def _ParallelCompile(self, sources, output_dir=None, macros=None, include_dirs=None, debug=0,
                     extra_preargs=None, extra_postargs=None, depends=None):
    """CCompiler.compile over a pool of threads (one compiler process each):
    the build compiles some forty C++ files."""
    macros, objects, extra_postargs, pp_opts, build = self._setup_compile(
        output_dir, macros, include_dirs, sources, depends, extra_postargs)
    cc_args = self._get_cc_args(pp_opts, debug, extra_preargs)

    def One(obj):
        if obj in build:
            src, ext = build[obj]
            self._compile(obj, src, ext, cc_args, extra_postargs, pp_opts)

    pool = ThreadPool(_Jobs())
    try:
        pool.map(One, objects)
    finally:
        pool.close()
    return objects


class BuildExt(build_ext):
    """Compiles in parallel and drops the C-only warning flag Python's build
    configuration passes."""

    def build_extensions(self):
        for attr in ('compiler_so', 'compiler'):
            flags = getattr(self.compiler, attr, None)
            if flags and '-Wstrict-prototypes' in flags:
                flags.remove('-Wstrict-prototypes')
        self.compiler.compile = types.MethodType(_ParallelCompile, self.compiler)
        build_ext.build_extensions(self)


class BuildPy(build_py):
    """Puts resources/pgen-grammars inside the installed pysource package,
    where pysource.config looks when there is no checkout around it."""

    def run(self):
        build_py.run(self)
        target = os.path.join(self.build_lib, 'pysource', 'resources', 'pgen-grammars')
        self.mkpath(target)
        folder = os.path.join(kHere, 'resources', 'pgen-grammars')
        for name in sorted(os.listdir(folder)):
            self.copy_file(os.path.join(folder, name), os.path.join(target, name))


setup(
    name='treelens',
    version=_Version(),
    description='What each logical line of Python source defines, reads and fails on',
    long_description=_Read('README.md'),
    long_description_content_type='text/markdown',
    packages=['pysource', 'loomutils', 'parsetools'],
    ext_modules=_Extensions(),
    cmdclass={'build_ext': BuildExt, 'build_py': BuildPy},
    entry_points={'console_scripts': ['treelens = pysource.cli:Run']},
    python_requires='>=2.7',
    zip_safe=False,
)
