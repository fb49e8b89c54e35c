// CLogger: a small logger that forwards to the `logging` logger "pysource".
#include "pysource/_fastaccess/internal.h"

#include "typedesc.h"

namespace fastaccess {

using tl::guard;
using tl::Ref;
using tl::require;

// Only the header is set here; initLoggerType fills in the rest through readyType before the type
// is used.
PyTypeObject LoggerType = {PyVarObject_HEAD_INIT(nullptr, 0)};

namespace {

// Logger stays null until logger_init succeeds, and again after logger_clear; forward then raises
// RuntimeError and the logger attribute reads as None.
struct LoggerObject {
  PyObject_HEAD
  PyObject *Logger; ///< the logging.Logger, owned
};

LoggerObject *logself(PyObject *O) { return reinterpret_cast<LoggerObject *>(O); }

// CLogger(name=None): logs to "pysource", or to "pysource.<name>".
int logger_init(PyObject *O, PyObject *Args, PyObject *Kwds) {
  return guard(-1, [&] {
    static const char *Names[] = {"name", nullptr};
    const char *Name = nullptr;
    // "z" takes a str or None; an empty name is treated like None and logs to "pysource" itself.
    if (!PyArg_ParseTupleAndKeywords(Args, Kwds, "|z:CLogger", const_cast<char **>(Names), &Name))
      return -1;
    Ref Logging = require(PyImport_ImportModule("logging"));
    Ref Full = Name && *Name ? require(TLStr_FromFormat("pysource.%s", Name))
                             : require(TLStr_FromString("pysource"));
    Ref Logger = require(PyObject_CallMethod(Logging.get(), const_cast<char *>("getLogger"),
                                             const_cast<char *>("O"), Full.get()));
    // Calling __init__ again replaces the logger, and the old one is released only after the new
    // one is stored.
    Py_XSETREF(logself(O)->Logger, Logger.release());
    return 0;
  });
}

// The held logger may refer back to this object, so the collector must be able to see it and break
// such a cycle.
int logger_traverse(PyObject *O, visitproc visit, void *arg) {
  Py_VISIT(logself(O)->Logger);
  return 0;
}

int logger_clear(PyObject *O) {
  Py_CLEAR(logself(O)->Logger);
  return 0;
}

void logger_dealloc(PyObject *O) {
  // Untracking first keeps the collector from visiting the object while its field is being
  // cleared.
  PyObject_GC_UnTrack(O);
  logger_clear(O);
  Py_TYPE(O)->tp_free(O);
}

/// Calls the logger's method Name with the same arguments.
template <const char *Name> PyObject *forward(PyObject *O, PyObject *Args, PyObject *Kwds) {
  // The method is looked up on every call, so a rebound method on the logger takes effect;
  // positional and keyword arguments pass through unchanged.
  return guard<PyObject *>(nullptr, [&] {
    if (!logself(O)->Logger)
      tl::raise(PyExc_RuntimeError, msg::LoggerUnset);
    Ref Method = require(PyObject_GetAttrString(logself(O)->Logger, Name));
    return require(PyObject_Call(Method.get(), Args, Kwds)).release();
  });
}

// Each array's address is the template argument, so every forward<N> instance looks up its own
// method name.
constexpr char kDebug[] = "debug";
constexpr char kInfo[] = "info";
constexpr char kWarning[] = "warning";
constexpr char kError[] = "error";
constexpr char kException[] = "exception";
constexpr char kLog[] = "log";

// forward takes keywords, so it is cast through a plain function pointer to PyCFunction, and
// METH_KEYWORDS makes the interpreter call it with all three arguments.
#define TL_FORWARD(N, Doc)                                                                        \
  {N, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(forward<N>)),             \
   METH_VARARGS | METH_KEYWORDS, Doc}

PyMethodDef Methods[] = {
    TL_FORWARD(kDebug, "debug(msg, *args)"),
    TL_FORWARD(kInfo, "info(msg, *args)"),
    TL_FORWARD(kWarning, "warning(msg, *args)"),
    TL_FORWARD(kError, "error(msg, *args)"),
    TL_FORWARD(kException, "exception(msg, *args): error with the current traceback"),
    TL_FORWARD(kLog, "log(level, msg, *args)"),
    {nullptr, nullptr, 0, nullptr}};

PyObject *get_logger(PyObject *O, void *) {
  PyObject *L = logself(O)->Logger ? logself(O)->Logger : Py_None;
  Py_INCREF(L);
  return L;
}

PyGetSetDef GetSets[] = {{const_cast<char *>("logger"), get_logger, nullptr,
                          const_cast<char *>("the logging.Logger written to"), nullptr},
                         {nullptr, nullptr, nullptr, nullptr, nullptr}};

} // namespace

int initLoggerType() {
  tl::TypeDesc D("pysource._fastaccess.CLogger", sizeof(LoggerObject),
                 "CLogger(name=None)\n\n"
                 "Writes to the logging logger \"pysource\" (or \"pysource.<name>\"), so a\n"
                 "host redirects the native modules' messages with logging's own tools.");
  // Registering traverse and clear makes CLogger a collected type, and logger_init becomes its
  // __init__.
  D.attrs(Methods, GetSets).gc(logger_dealloc, logger_traverse, logger_clear).make(logger_init);
  return tl::readyType(LoggerType, D);
}

} // namespace fastaccess
