// One source for CPython 2.7 and 3.8+: the 2.7 names the native modules use,
// mapped onto their 3.x equivalents, plus the few helpers whose behaviour
// differs between the two.
//
// Texts (token texts, keyword lists, derived info) are byte strings on both:
// PyString_* means bytes. Identifiers the interpreter itself reads (attribute
// and module names, repr() and str() results, messages) are the native str
// type: TLStr_*.
#ifndef TREELENS_COMMON_PYCOMPAT_H
#define TREELENS_COMMON_PYCOMPAT_H

// Lengths of "#" formats are Py_ssize_t (3.10 and later accept nothing else).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

// 3.11 and later no longer take Py_SIZE as an lvalue; before 3.9 there is no setter.
#ifndef Py_SET_SIZE
#define Py_SET_SIZE(Ob, Size) (Py_SIZE(Ob) = (Size))
#endif

#if PY_MAJOR_VERSION >= 3
#define TL_PY3 1

// Py_BuildValue format of a byte string with its length.
#define TL_BYTES_LEN_FMT "y#"
#define TL_BYTES_FMT "y"

#define PyString_Type PyBytes_Type
#define PyString_Check PyBytes_Check
#define PyString_CheckExact PyBytes_CheckExact
#define PyString_AS_STRING PyBytes_AS_STRING
#define PyString_GET_SIZE PyBytes_GET_SIZE
#define PyString_AsString PyBytes_AsString
#define PyString_FromString PyBytes_FromString
#define PyString_FromStringAndSize PyBytes_FromStringAndSize
#define PyString_FromFormat PyBytes_FromFormat
#define PyString_Concat PyBytes_Concat

// 2.7's int is a C long: an int of 3 counts as one when it fits, so the
// branches for 2.7's long still take the others.
inline bool tlIntFitsLong(PyObject *O) {
  if (!PyLong_Check(O))
    return false;
  int Overflow = 0;
  PyLong_AsLongAndOverflow(O, &Overflow);
  return Overflow == 0;
}
#define PyInt_Check tlIntFitsLong
#define PyInt_FromLong PyLong_FromLong
#define PyInt_FromSsize_t PyLong_FromSsize_t
#define PyInt_FromSize_t PyLong_FromSize_t
#define PyInt_AsLong PyLong_AsLong
#define PyInt_AS_LONG PyLong_AsLong
#define PyInt_AsSsize_t PyLong_AsSsize_t
#define PyNumber_Int PyNumber_Long

// Flags that only mean something to 2.7, where a type without them lacks the slot.
#define Py_TPFLAGS_HAVE_ITER 0
#define Py_TPFLAGS_HAVE_RICHCOMPARE 0
#define Py_TPFLAGS_HAVE_WEAKREFS 0

#define TLStr_Check PyUnicode_Check
#define TLStr_FromString PyUnicode_FromString
#define TLStr_FromStringAndSize PyUnicode_FromStringAndSize
#define TLStr_FromFormat PyUnicode_FromFormat
#define TLStr_InternFromString PyUnicode_InternFromString
#define TLStr_AsUTF8 PyUnicode_AsUTF8

// Deallocation guard against deep recursion on chains of containers.
#define TL_TRASHCAN_BEGIN(Op, Dealloc) Py_TRASHCAN_BEGIN(Op, Dealloc)
#define TL_TRASHCAN_END(Op) Py_TRASHCAN_END

#else

#define TL_BYTES_LEN_FMT "s#"
#define TL_BYTES_FMT "s"

#define TLStr_Check PyString_Check
#define TLStr_FromString PyString_FromString
#define TLStr_FromStringAndSize PyString_FromStringAndSize
#define TLStr_FromFormat PyString_FromFormat
#define TLStr_InternFromString PyString_InternFromString
#define TLStr_AsUTF8 PyString_AsString

#define TL_TRASHCAN_BEGIN(Op, Dealloc) Py_TRASHCAN_SAFE_BEGIN(Op)
#define TL_TRASHCAN_END(Op) Py_TRASHCAN_SAFE_END(Op)

#endif

// The module's init function: void initNAME() on 2.7, PyObject *PyInit_NAME() on 3.
#ifdef TL_PY3
#define TL_MODULE_INIT(Name) extern "C" __attribute__((visibility("default"))) PyObject *PyInit_##Name()
#else
#define TL_MODULE_INIT(Name) extern "C" __attribute__((visibility("default"))) void init##Name()
#endif

// Leaves an init function: the module (a new reference) on 3, or NULL after
// dropping it when Failed; nothing on 2.7, where sys.modules owns the module.
#ifdef TL_PY3
#define TL_MODULE_RETURN(M, Failed)                                                                \
  do {                                                                                             \
    if (Failed) {                                                                                  \
      Py_XDECREF(M);                                                                               \
      return nullptr;                                                                              \
    }                                                                                              \
    return M;                                                                                      \
  } while (0)
#else
#define TL_MODULE_RETURN(M, Failed)                                                                \
  do {                                                                                             \
    (void)(Failed);                                                                                \
    return;                                                                                        \
  } while (0)
#endif

namespace tl {

/// Creates a module object: a borrowed reference on 2.7 (sys.modules holds
/// it), a new one on 3. nullptr with an exception on failure.
inline PyObject *createModule(const char *Name, PyMethodDef *Methods, const char *Doc) {
#ifdef TL_PY3
  // The definition outlives the module; one per init call, which runs once per process.
  PyModuleDef *Def = new PyModuleDef{PyModuleDef_HEAD_INIT, Name, Doc, -1, Methods,
                                     nullptr, nullptr, nullptr, nullptr};
  return PyModule_Create(Def);
#else
  return Py_InitModule3(Name, Methods, Doc);
#endif
}

/// Non-zero when the interpreter runs with -O (assert statements off).
inline int optimizeFlag() {
#if defined(TL_PY3) && PY_VERSION_HEX >= 0x030C0000
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return Py_OptimizeFlag;
#pragma GCC diagnostic pop
#else
  return Py_OptimizeFlag;
#endif
}

/// Gives a fresh object of a free list its first reference, as allocation
/// would (the type's reference included where the interpreter keeps one).
inline void reviveObject(PyObject *O, PyTypeObject *T) {
#ifdef TL_PY3
  PyObject_Init(O, T);
#else
  (void)T;
  _Py_NewReference(O);
#endif
}

/// str(O) as bytes: O itself for a byte string, else str() (UTF-8 on 3).
/// nullptr with an exception on failure.
inline PyObject *bytesStr(PyObject *O) {
#ifdef TL_PY3
  if (PyBytes_Check(O)) {
    Py_INCREF(O);
    return O;
  }
  PyObject *S = PyObject_Str(O);
  if (!S)
    return nullptr;
  PyObject *B = PyUnicode_AsUTF8String(S);
  Py_DECREF(S);
  return B;
#else
  return PyObject_Str(O);
#endif
}

/// A SyntaxError's message: the native str. Messages are built as bytes
/// (they quote source text); on 3 they are decoded as UTF-8, each byte that
/// is not valid UTF-8 a lone surrogate. New reference; nullptr on failure.
inline PyObject *messageOf(PyObject *Msg) {
#ifdef TL_PY3
  if (PyBytes_Check(Msg))
    return PyUnicode_DecodeUTF8(PyBytes_AS_STRING(Msg), PyBytes_GET_SIZE(Msg), "surrogateescape");
#endif
  Py_INCREF(Msg);
  return Msg;
}

/// Text of a native str (a message, a repr) for formatting into another;
/// empty after clearing the error when it has none.
inline const char *strText(PyObject *S) {
  const char *T = TLStr_AsUTF8(S);
  if (!T) {
    PyErr_Clear();
    return "";
  }
  return T;
}

/// Swaps the exception being handled (what sys.exc_info() reports) with
/// (Type, Value, Tb); the references change owners both ways.
inline void swapHandledException(PyObject *&Type, PyObject *&Value, PyObject *&Tb) {
#ifdef TL_PY3
  PyObject *OldType, *OldValue, *OldTb;
  PyErr_GetExcInfo(&OldType, &OldValue, &OldTb);
  if (Value && Tb && PyExceptionInstance_Check(Value))
    PyException_SetTraceback(Value, Tb);
  PyErr_SetExcInfo(Type, Value, Tb);
#else
  PyThreadState *TS = PyThreadState_GET();
  PyObject *OldType = TS->exc_type, *OldValue = TS->exc_value, *OldTb = TS->exc_traceback;
  TS->exc_type = Type;
  TS->exc_value = Value;
  TS->exc_traceback = Tb;
#endif
  Type = OldType;
  Value = OldValue;
  Tb = OldTb;
}

#ifdef TL_PY3
/// Table of interned byte strings (3 interns only str): text -> the same text.
/// Bounded; when full it starts over, which only loses sharing.
inline PyObject *&bytesInternTable() {
  static PyObject *Table = nullptr;
  return Table;
}
#endif

/// True when O (bytes) is the interned copy of its text.
inline bool isInternedBytes(PyObject *O) {
#ifdef TL_PY3
  PyObject *Table = bytesInternTable();
  return Table && PyDict_GetItem(Table, O) == O;
#else
  return PyString_CHECK_INTERNED(O);
#endif
}

/// Replaces *P (bytes, owned) by the interned copy of its text. Never raises.
inline void internBytesInPlace(PyObject **P) {
#ifdef TL_PY3
  PyObject *&Table = bytesInternTable();
  if (Table && PyDict_GET_SIZE(Table) >= (1 << 17))
    PyDict_Clear(Table);
  if (!Table && !(Table = PyDict_New())) {
    PyErr_Clear();
    return;
  }
  PyObject *Found = PyDict_SetDefault(Table, *P, *P); // borrowed
  if (!Found) {
    PyErr_Clear();
    return;
  }
  if (Found != *P) {
    Py_INCREF(Found);
    Py_SETREF(*P, Found);
  }
#else
  PyString_InternInPlace(P);
#endif
}

} // namespace tl

#endif
