"""pysource: the host package of the treelens analysis engine.

The native modules (_fastaccess, optpgen, treelens) are built into
``<build>/pysource``; that folder is put first on this package's path. The
build folder is $TREELENS_BUILD_DIR when set, else, in a checkout, ``build``
beside this package. An installed package holds its native modules itself.
"""

import os as _os

# The release; setup.py reads it from here.
__version__ = '0.1.0'

_root = _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__)))
_build = _os.environ.get('TREELENS_BUILD_DIR')
if not _build and _os.path.isfile(_os.path.join(_root, 'CMakeLists.txt')):
    _build = _os.path.join(_root, 'build')    # a checkout; an installed package has its modules
_native = None
if _build:
    _native = _os.path.join(_os.path.abspath(_build), 'pysource')
    if _os.path.isdir(_native) and _native not in __path__:
        __path__.insert(0, _native)
del _os, _root, _build, _native
