# Chooses the interpreter the native modules are built for.
#
# -DTREELENS_PYTHON=<path> (or $TREELENS_PYTHON) names any CPython 2.7 or 3.8+;
# its sysconfig gives the headers and the extension suffix. Without it, the
# CPython 2.7 search of FindPython27.cmake applies. Sets TREELENS_PY_EXECUTABLE,
# TREELENS_PY_VERSION (X.Y), TREELENS_PY_INCLUDE_DIR, TREELENS_PY_EXT_SUFFIX.

if(NOT TREELENS_PYTHON AND DEFINED ENV{TREELENS_PYTHON})
  set(TREELENS_PYTHON "$ENV{TREELENS_PYTHON}")
endif()

if(TREELENS_PYTHON)
  execute_process(
    COMMAND "${TREELENS_PYTHON}" -c "import sys, sysconfig; v = sys.version_info; sys.stdout.write('%d.%d;%s;%s' % (v[0], v[1], sysconfig.get_paths()['include'], sysconfig.get_config_var('EXT_SUFFIX') or '.so'))"
    OUTPUT_VARIABLE _out RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "TREELENS_PYTHON=${TREELENS_PYTHON} does not run: ${_err}")
  endif()
  list(GET _out 0 TREELENS_PY_VERSION)
  list(GET _out 1 TREELENS_PY_INCLUDE_DIR)
  list(GET _out 2 TREELENS_PY_EXT_SUFFIX)
  if(NOT EXISTS "${TREELENS_PY_INCLUDE_DIR}/Python.h")
    message(FATAL_ERROR "${TREELENS_PYTHON} has no headers at ${TREELENS_PY_INCLUDE_DIR}")
  endif()
  if(NOT TREELENS_PY_VERSION STREQUAL "2.7" AND TREELENS_PY_VERSION VERSION_LESS "3.8")
    message(FATAL_ERROR "${TREELENS_PYTHON} is Python ${TREELENS_PY_VERSION}; 2.7 or 3.8+ is needed")
  endif()
  set(TREELENS_PY_EXECUTABLE "${TREELENS_PYTHON}")
  message(STATUS "Python ${TREELENS_PY_VERSION}: ${TREELENS_PY_EXECUTABLE} (headers ${TREELENS_PY_INCLUDE_DIR}, suffix ${TREELENS_PY_EXT_SUFFIX})")
else()
  include(FindPython27)
  set(TREELENS_PY_EXECUTABLE "${PYTHON27_EXECUTABLE}")
  set(TREELENS_PY_VERSION "2.7")
  set(TREELENS_PY_INCLUDE_DIR "${PYTHON27_INCLUDE_DIR}")
  set(TREELENS_PY_EXT_SUFFIX ".so")
endif()
