# Source globs of the native code, relative to the checkout. CMakeLists.txt
# includes this file and setup.py reads it, so the lists are said once.
# A *_RECURSE list is searched in subfolders too.
set(TLCOMMON_GLOBS native/common/*.cpp)
set(TOKCORE_GLOBS core/tokenize/*.cpp core/empty.cpp)
set(PGENCORE_GLOBS core/pgen/*.cpp core/empty.cpp)
set(FASTACCESS_GLOBS pysource/_fastaccess/*.cpp)
set(OPTPGEN_GLOBS pysource/optpgen/*.cpp)
set(TREELENS_GLOBS_RECURSE pysource/treelens/*.cpp)
# The engines each module links (setup.py compiles their sources into it).
set(FASTACCESS_LINKS tokcore)
set(OPTPGEN_LINKS pgencore)
set(TREELENS_LINKS tokcore)
