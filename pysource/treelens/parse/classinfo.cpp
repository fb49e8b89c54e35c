// CNodeClassInfo: the record of one grammar state and the head of its node free list.
#include "pysource/treelens/parse/parse.h"

#include "fieldpickle.h"
#include "pysource/treelens/host/host.h"

#include <structmember.h>

namespace treelens {

using tl::Ref;

namespace {

// Filled in and registered by initClassInfoType; the other functions in this file assume that has
// run.
PyTypeObject ClassInfoType;

ClassInfoObject *self(PyObject *O) { return reinterpret_cast<ClassInfoObject *>(O); }

void checkName(PyObject *Name) {
  if (Name != Py_None)
    tl::expectType(PyString_Check(Name), "bytes", Name);
}

// Arguments are parsed before the guard because a parsing failure already leaves the error set and
// only needs -1.
int info_init(PyObject *Self, PyObject *Args, PyObject *Kwds) {
  static const char *Keywords[] = {"cls", "nodetype", "name", nullptr};
  PyObject *Cls, *NodeType, *Name;
  if (!PyArg_ParseTupleAndKeywords(Args, Kwds, "OOO:CNodeClassInfo", const_cast<char **>(Keywords), &Cls,
                                   &NodeType, &Name))
    return -1;
  return tl::guard<int>(-1, [&] {
    // The state number accepts any Python integer and is then narrowed to int.
    long Type = PyInt_AsLong(NodeType);
    if (Type == -1 && PyErr_Occurred())
      throw tl::PyErrSet();
    checkName(Name);
    ClassInfoObject *I = self(Self);
    Py_INCREF(Cls);
    Py_XSETREF(I->Cls, Cls);
    I->NodeType = static_cast<int>(Type);
    // None is stored as a null Name; the fName getter maps null back to None.
    Py_XSETREF(I->Name, Name == Py_None ? nullptr : (Py_INCREF(Name), Name));
    // Calling __init__ again on an existing record releases the nodes held on its free list.
    drainFreeList(I);
    return 0;
  });
}

// FirstFree is visited so the collector sees the reference the record owns to the head of its free
// list.
int info_traverse(PyObject *Self, visitproc visit, void *arg) {
  ClassInfoObject *I = self(Self);
  Py_VISIT(I->Cls);
  Py_VISIT(I->Name);
  Py_VISIT(I->FirstFree);
  return 0;
}

int info_clear(PyObject *Self) {
  ClassInfoObject *I = self(Self);
  // The free list is drained first so its nodes are released along with the record's other
  // references.
  drainFreeList(I);
  Py_CLEAR(I->Cls);
  Py_CLEAR(I->Name);
  return 0;
}

// Returns a new reference, mapping null to None, as the getters require.
PyObject *orNone(PyObject *O) {
  O = O ? O : Py_None;
  Py_INCREF(O);
  return O;
}

PyObject *info_getCls(PyObject *Self, void *) { return orNone(self(Self)->Cls); }
PyObject *info_getNodeType(PyObject *Self, void *) { return PyInt_FromLong(self(Self)->NodeType); }
PyObject *info_getName(PyObject *Self, void *) { return orNone(self(Self)->Name); }
PyObject *info_getFirstFree(PyObject *Self, void *) {
  return orNone(reinterpret_cast<PyObject *>(self(Self)->FirstFree));
}

PyGetSetDef InfoGetSets[] = {
    {const_cast<char *>("fCls"), info_getCls, nullptr, const_cast<char *>("node class of the state"), nullptr},
    {const_cast<char *>("fNodeType"), info_getNodeType, nullptr,
     const_cast<char *>("state number: token type or grammar symbol number"), nullptr},
    {const_cast<char *>("fName"), info_getName, nullptr,
     const_cast<char *>("state name: grammar symbol or token name"), nullptr},
    {const_cast<char *>("fFirstFree"), info_getFirstFree, nullptr,
     const_cast<char *>("head of the state's free list of discarded nodes"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

} // namespace

PyTypeObject &classInfoType() { return ClassInfoType; }

// The record owns a reference to the head node and each listed node owns one to its successor. The
// loop unlinks nodes one by one and releases each, returning how many there were; for a list of
// three it returns 3 and leaves FreeCount at 0.
Py_ssize_t drainFreeList(ClassInfoObject *Info) {
  Py_ssize_t Count = 0;
  while (NodeObject *N = Info->FirstFree) {
    Info->FirstFree = N->NextFree; // takes over N's reference to its successor
    N->NextFree = nullptr;
    N->OnFreeList = false;
    Py_DECREF(N);
    ++Count;
  }
  Info->FreeCount = 0;
  return Count;
}

// Unpickled links can form a cycle: Brent's algorithm finds one in time
// linear in the list, with no memory.
Py_ssize_t freeListLength(ClassInfoObject *Info) {
  // Mark is the node saved at the start of each lap, and lap lengths double (1, 2, 4, ...). For
  // A->B->A: A is counted and becomes Mark, B is counted, then A is met again as the third node
  // and matches Mark, so the list is reported as cyclic.
  Py_ssize_t Count = 0, Power = 1, Lap = 0;
  NodeObject *Mark = Info->FirstFree;
  for (NodeObject *N = Info->FirstFree; N; N = N->NextFree) {
    ++Count;
    // Count > 1 skips the head itself, which Mark starts out as.
    if (Count > 1 && N == Mark)
      tl::raiseFormat(PyExc_ValueError, "the free list of state %d is cyclic", Info->NodeType);
    if (++Lap == Power) {
      Mark = N;
      Power *= 2;
      Lap = 0;
    }
  }
  return Count;
}

// tp_alloc zero-fills the object, so FirstFree starts null and a None Name stays null.
Ref newClassInfo(PyObject *Cls, int NodeType, PyObject *Name) {
  checkName(Name);
  Ref I = tl::require(ClassInfoType.tp_alloc(&ClassInfoType, 0));
  ClassInfoObject *Info = self(I.get());
  Py_INCREF(Cls);
  Info->Cls = Cls;
  Info->NodeType = NodeType;
  if (Name != Py_None) {
    Py_INCREF(Name);
    Info->Name = Name;
  }
  return I;
}

int initClassInfoType(PyObject *Module) {
  return tl::guard<int>(-1, [&] {
    tl::TypeDesc D("pysource.treelens.CNodeClassInfo", sizeof(ClassInfoObject),
                   "CNodeClassInfo(cls, nodetype, name)\n\n"
                   "Grammar state record: the node class to instantiate, the state number, the state name "
                   "and the head of the state's free list of discarded nodes.");
    D.attrs(nullptr, InfoGetSets).gc<info_clear>(info_traverse).make(info_init);
    tl::requireStatus(tl::defineType(Module, ClassInfoType, D));
    // The pickled fields match the getters; unpickling accepts only str for fName and only node
    // objects for fFirstFree.
    tl::registerPickle(ClassInfoType,
                       {{"fCls", tl::FieldKind::Object, offsetof(ClassInfoObject, Cls)},
                        {"fNodeType", tl::FieldKind::Int, offsetof(ClassInfoObject, NodeType)},
                        {"fName", tl::FieldKind::Object, offsetof(ClassInfoObject, Name), &PyString_Type},
                        {"fFirstFree", tl::FieldKind::Object, offsetof(ClassInfoObject, FirstFree),
                         &cnodeType()}},
                       host::Host.UnpickleFields);
    return 0;
  });
}

} // namespace treelens
