// A small slot-table API for defining Python 2.7 types from C++.
#ifndef TREELENS_COMMON_TYPEDESC_H
#define TREELENS_COMMON_TYPEDESC_H

#include "pyref.h"

namespace tl {

/// tp_dealloc of a GC type whose tp_clear releases every field it owns.
template <inquiry Clear> void gcDealloc(PyObject *Self) {
  PyObject_GC_UnTrack(Self);
  Clear(Self);
  Py_TYPE(Self)->tp_free(Self);
}

/// The class a pointer to member belongs to.
template <typename M> struct MemberClass;
template <typename C, typename V> struct MemberClass<V C::*> {
  using Type = C;
};

/// The object fields an instance owns, as pointers to members, said once for
/// the collector's slots: traverse visits them in order and clear releases them.
template <auto... Fields> struct OwnedFields {
  template <auto F> static auto *&field(PyObject *Self) {
    return reinterpret_cast<typename MemberClass<decltype(F)>::Type *>(Self)->*F;
  }
  static int traverse(PyObject *Self, visitproc Visit, void *Arg) {
    int R = 0;
    ((R = R ? R : field<Fields>(Self) ? Visit(reinterpret_cast<PyObject *>(field<Fields>(Self)), Arg) : 0), ...);
    return R;
  }
  static int clear(PyObject *Self) {
    (release(field<Fields>(Self)), ...);
    return 0;
  }

private:
  /// Py_CLEAR: the field is null before the reference goes.
  template <typename T> static void release(T *&Field) {
    if (T *Old = Field) {
      Field = nullptr;
      Py_DECREF(reinterpret_cast<PyObject *>(Old));
    }
  }
};

/// Named fields of a static type; readyType copies them and readies it.
struct TypeDesc {
  const char *Name = nullptr;
  const char *Doc = nullptr;
  Py_ssize_t Size = 0;
  PyTypeObject *Base = nullptr;
  long Flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  PyMethodDef *Methods = nullptr;
  PyGetSetDef *GetSets = nullptr;
  PyMemberDef *Members = nullptr;
  destructor Dealloc = nullptr;
  traverseproc Traverse = nullptr;
  inquiry Clear = nullptr;
  initproc Init = nullptr;
  newfunc New = nullptr;
  reprfunc Repr = nullptr;
  reprfunc Str = nullptr;
  getiterfunc Iter = nullptr;
  iternextfunc IterNext = nullptr;
  richcmpfunc RichCompare = nullptr;
  Py_ssize_t WeakListOffset = 0;

  TypeDesc() = default;
  /// What every type has: its dotted name, instance size and docstring.
  TypeDesc(const char *Name, Py_ssize_t Size, const char *Doc) : Name(Name), Doc(Doc), Size(Size) {}
  /// The attribute tables (nullptr for none).
  TypeDesc &attrs(PyMethodDef *M, PyGetSetDef *G = nullptr, PyMemberDef *Mem = nullptr) {
    Methods = M;
    GetSets = G;
    Members = Mem;
    return *this;
  }
  /// The collector's slots: TraverseFn visits and ClearFn releases what an
  /// instance owns, DeallocFn frees it.
  TypeDesc &gc(destructor DeallocFn, traverseproc TraverseFn, inquiry ClearFn) {
    Dealloc = DeallocFn;
    Traverse = TraverseFn;
    Clear = ClearFn;
    return *this;
  }
  /// The same, freeing with gcDealloc<ClearFn>.
  template <inquiry ClearFn> TypeDesc &gc(traverseproc TraverseFn) {
    return gc(gcDealloc<ClearFn>, TraverseFn, ClearFn);
  }
  /// Instances made by NewFn and set up by InitFn.
  TypeDesc &make(initproc InitFn, newfunc NewFn = PyType_GenericNew) {
    Init = InitFn;
    New = NewFn;
    return *this;
  }
};

/// Fills T from D and calls PyType_Ready; -1 with an exception on failure.
TL_HIDDEN int readyType(PyTypeObject &T, const TypeDesc &D);

/// Adds a readied type to a module under its short name; -1 on failure.
TL_HIDDEN int addType(PyObject *Module, const char *Name, PyTypeObject &T);

/// readyType, then addType under the last part of D's dotted name.
TL_HIDDEN int defineType(PyObject *Module, PyTypeObject &T, const TypeDesc &D);

} // namespace tl

#endif
