// CNode, CExpression and the node class tree: layout, base operations and the Python surface.
#include "pysource/treelens/nodes/node.h"

#include "fieldpickle.h"
#include "pysource/treelens/host/host.h"
#include "pysource/treelens/nodes/classtable.h"

#include <structmember.h>

#include <cstring>

namespace treelens {

using tl::Ref;

// Interned method names that initNodeTypes fills in. The override checks in the node* and expr*
// callers look these names up, so those callers must run only after initNodeTypes has succeeded.
NodeMethodNames NodeNames;

// One entry per NodeClass, filled in row order by initNodeTypes. Each entry holds the Python type,
// the native ops table, and a bitmask made of the class's own bit plus the bits of all its bases.
NodeTypeObject NodeTypes[static_cast<int>(NodeClass::Count)];

namespace {

// Fallback ops tables for the CNode and CExpression rows when a row supplies none. The
// Python-visible methods below call through these tables with qualified names.
const NodeOps BaseNodeOps;
const ExpressionOps BaseExpressionOps;

/// Raises the conversion error of a list item or field that is not a CNode.
[[noreturn]] void raiseNotNode(PyObject *O) {
  tl::raiseFormat(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(O)->tp_name,
                  cnodeType().tp_name);
}

/// Borrowed child I of N with Python's negative indexing; Py_None when N has
/// no children or I is not below the count.
PyObject *childAt(NodeObject *N, Py_ssize_t I) {
  // A leaf has no children, so it yields None for any index, even a negative one.
  if (!N->Children)
    return Py_None;
  Py_ssize_t Count = PyList_GET_SIZE(N->Children);
  // The upper bound is checked before a negative index is adjusted. With Count 3, an index of 3
  // gives None, -1 becomes 2, and -4 becomes -1 and raises IndexError.
  if (I >= Count)
    return Py_None;
  if (I < 0) {
    I += Count;
    if (I < 0)
      tl::raise(PyExc_IndexError, "list index out of range");
  }
  PyObject *C = PyList_GET_ITEM(N->Children, I);
  // Every list item must be a CNode; anything else raises TypeError instead of being returned.
  if (!isNode(C))
    raiseNotNode(C);
  return C;
}

// Identical objects are equal. Two exact byte strings are compared by length and bytes. Other
// pairs fall back to Python equality, and an error from that comparison is rethrown as PyErrSet.
bool textEquals(PyObject *A, PyObject *B) {
  if (A == B)
    return true;
  if (PyString_CheckExact(A) && PyString_CheckExact(B))
    return PyString_GET_SIZE(A) == PyString_GET_SIZE(B) &&
           std::memcmp(PyString_AS_STRING(A), PyString_AS_STRING(B), PyString_GET_SIZE(A)) == 0;
  // A nonterminal child has no text: None against a plain string is unequal
  // without the interpreter's slow mixed-type comparison.
  if ((A == Py_None && PyString_CheckExact(B)) || (B == Py_None && PyString_CheckExact(A)))
    return false;
  int R = PyObject_RichCompareBool(A, B, Py_EQ);
  if (R < 0)
    throw tl::PyErrSet();
  return R != 0;
}

/// Reports the pending exception as unraisable from the named operation.
void writeUnraisable(const char *Where) {
  // PyErr_WriteUnraisable prints and clears the pending error; the name only labels the report.
  PyObject *Name = TLStr_FromString(Where);
  PyErr_WriteUnraisable(Name ? Name : Py_None);
  Py_XDECREF(Name);
}

} // namespace

// Checked downcast: any non-CNode raises the same TypeError that list items get.
NodeObject *asNode(PyObject *O) {
  if (!isNode(O))
    raiseNotNode(O);
  return reinterpret_cast<NodeObject *>(O);
}

// ---- Native implementations (slots 1 to 7) ----

Py_ssize_t NodeOps::getChildCount(NodeObject *N) const {
  // A leaf, with no children list, counts as 0.
  return N->Children ? PyList_GET_SIZE(N->Children) : 0;
}

PyObject *NodeOps::getChildText(NodeObject *N, Py_ssize_t I) const {
  // The guard turns a thrown error into the nullptr fallback with the Python error left set, and
  // borrowedResult rethrows it. The result is borrowed from the child.
  return tl::guard<PyObject *>(nullptr, [&] {
    PyObject *C = childAt(N, I);
    // An index past the end yields None, and so does an interior child, whose Text is null.
    if (C == Py_None)
      return Py_None;
    PyObject *T = reinterpret_cast<NodeObject *>(C)->Text;
    return T ? T : Py_None;
  });
}

PyObject *NodeOps::getChild(NodeObject *N, Py_ssize_t I) const {
  return tl::guard<PyObject *>(nullptr, [&] { return childAt(N, I); });
}

PyObject *NodeOps::getStateName(NodeObject *N) const {
  // A missing class info raises the AttributeError that reading fName on None would raise in
  // Python.
  if (!N->ClsInfo) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'fName'");
    return nullptr;
  }
  return N->ClsInfo->Name ? N->ClsInfo->Name : Py_None;
}

// A boolean result cannot carry an error, so any failure during the scan is reported as unraisable
// and the answer is false. A null Text compares as None, so passing None matches an interior
// child.
bool NodeOps::doesChildTextMatch(NodeObject *N, PyObject *Text) const {
  if (!N->Children)
    return false;
  int R = tl::guard<int>(-1, [&] {
    // The size is read again on each pass because textEquals may run Python equality code, and
    // that code could shrink the list.
    for (Py_ssize_t I = 0; I < PyList_GET_SIZE(N->Children); ++I) {
      PyObject *C = PyList_GET_ITEM(N->Children, I);
      if (!isNode(C))
        raiseNotNode(C);
      PyObject *T = reinterpret_cast<NodeObject *>(C)->Text;
      if (textEquals(T ? T : Py_None, Text))
        return 1;
    }
    return 0;
  });
  if (R < 0) {
    writeUnraisable("pysource.treelens.CNode._DoesChildTextMatch");
    return false;
  }
  return R != 0;
}

// A bare CExpression has no unpackable sub expressions: it returns None for every index and a
// count of 0.
PyObject *ExpressionOps::getSubExpr(NodeObject *, Py_ssize_t) const { return Py_None; }

Py_ssize_t ExpressionOps::getSubExprCount(NodeObject *) const { return 0; }

// ---- Native callers honouring Python overrides ----

namespace {

// Non-expressions raise TypeError. The static_cast relies on each CExpression row carrying an
// ExpressionOps table, either BaseExpressionOps or one inherited from its base row.
const ExpressionOps *exprOps(NodeObject *N) {
  if (!isNodeOf(reinterpret_cast<PyObject *>(N), NodeClass::CExpression))
    tl::raiseFormat(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(N)->tp_name,
                    nodeType(NodeClass::CExpression).tp_name);
  return static_cast<const ExpressionOps *>(opsOf(N));
}

// Converts a Python int result; -1 with an error pending becomes PyErrSet.
Py_ssize_t sizeResult(Ref R) {
  Py_ssize_t V = PyInt_AsSsize_t(R.get());
  if (V == -1 && PyErr_Occurred())
    throw tl::PyErrSet();
  return V;
}

// Builds the Python int index passed to an overriding method; a failed allocation throws.
Ref indexArg(Py_ssize_t I) { return tl::require(PyInt_FromSsize_t(I)); }

// Native ops return borrowed pointers and return nullptr only with an error set.
Ref borrowedResult(PyObject *R) {
  if (!R)
    throw tl::PyErrSet();
  return Ref::borrow(R);
}

} // namespace

// If a Python subclass overrides GetChildCount, that method is called; otherwise the native ops
// run. Errors from the override cannot reach callers of this function, so they are reported as
// unraisable and the count becomes 0. A plain -1 returned with no error passes through.
Py_ssize_t nodeGetChildCount(NodeObject *N) {
  PyObject *Self = reinterpret_cast<PyObject *>(N);
  if (!tl::pythonOverride(Self, NodeNames.GetChildCount))
    return opsOf(N)->getChildCount(N);
  Py_ssize_t R = tl::guard<Py_ssize_t>(-1, [&] {
    return sizeResult(tl::callMethod(Self, NodeNames.GetChildCount));
  });
  if (R == -1 && PyErr_Occurred()) {
    writeUnraisable("pysource.treelens.CNode.GetChildCount");
    return 0;
  }
  return R;
}

// Unlike the count and match callers, this caller and the ones below let failures escape as
// exceptions.
Ref nodeGetChildText(NodeObject *N, Py_ssize_t I) {
  PyObject *Self = reinterpret_cast<PyObject *>(N);
  if (tl::pythonOverride(Self, NodeNames.GetChildText))
    return tl::callMethod(Self, NodeNames.GetChildText, indexArg(I).get());
  return borrowedResult(opsOf(N)->getChildText(N, I));
}

Ref nodeGetChild(NodeObject *N, Py_ssize_t I) {
  PyObject *Self = reinterpret_cast<PyObject *>(N);
  if (tl::pythonOverride(Self, NodeNames.GetChild))
    return tl::callMethod(Self, NodeNames.GetChild, indexArg(I).get());
  return borrowedResult(opsOf(N)->getChild(N, I));
}

Ref nodeGetStateName(NodeObject *N) {
  PyObject *Self = reinterpret_cast<PyObject *>(N);
  if (tl::pythonOverride(Self, NodeNames.GetStateName))
    return tl::callMethod(Self, NodeNames.GetStateName);
  return borrowedResult(opsOf(N)->getStateName(N));
}

// The override's result counts by truthiness. A failure is reported as unraisable and yields
// false, matching the native version.
bool nodeDoesChildTextMatch(NodeObject *N, PyObject *Text) {
  PyObject *Self = reinterpret_cast<PyObject *>(N);
  if (!tl::pythonOverride(Self, NodeNames.DoesChildTextMatch))
    return opsOf(N)->doesChildTextMatch(N, Text);
  int R = tl::guard<int>(-1, [&] {
    Ref V = tl::callMethod(Self, NodeNames.DoesChildTextMatch, Text);
    return tl::requireStatus(PyObject_IsTrue(V.get()));
  });
  if (R < 0) {
    writeUnraisable("pysource.treelens.CNode._DoesChildTextMatch");
    return false;
  }
  return R != 0;
}

Ref exprGetSubExpr(NodeObject *N, Py_ssize_t I) {
  PyObject *Self = reinterpret_cast<PyObject *>(N);
  if (tl::pythonOverride(Self, NodeNames.GetSubExpr))
    return tl::callMethod(Self, NodeNames.GetSubExpr, indexArg(I).get());
  return borrowedResult(exprOps(N)->getSubExpr(N, I));
}

Py_ssize_t exprGetSubExprCount(NodeObject *N) {
  PyObject *Self = reinterpret_cast<PyObject *>(N);
  if (tl::pythonOverride(Self, NodeNames.GetSubExprCount))
    return sizeResult(tl::callMethod(Self, NodeNames.GetSubExprCount));
  // The native count may signal an error by returning -1 with an exception set.
  Py_ssize_t R = exprOps(N)->getSubExprCount(N);
  if (R == -1 && PyErr_Occurred())
    throw tl::PyErrSet();
  return R;
}

// ---- Python surface ----

namespace {

NodeObject *self(PyObject *O) { return reinterpret_cast<NodeObject *>(O); }

// Accepts int, long or any object with __index__. A value outside the Py_ssize_t range raises
// OverflowError instead of being clipped.
Py_ssize_t indexFromPython(PyObject *Arg) {
  if (!PyInt_Check(Arg) && !PyLong_Check(Arg) && !PyIndex_Check(Arg))
    tl::raiseFormat(PyExc_TypeError, "an integer is required");
  Py_ssize_t I = PyNumber_AsSsize_t(Arg, PyExc_OverflowError);
  if (I == -1 && PyErr_Occurred())
    throw tl::PyErrSet();
  return I;
}

// Python methods must return new references; nullptr is passed through so an error propagates.
PyObject *newRef(PyObject *O) {
  if (O)
    Py_INCREF(O);
  return O;
}

PyObject *node_GetChildCount(PyObject *Self, PyObject *) {
  // The qualified call skips virtual dispatch, so the Python-level base method always runs the
  // base implementation, never the ops table of the node's own type.
  return PyInt_FromSsize_t(BaseNodeOps.NodeOps::getChildCount(self(Self)));
}

PyObject *node_GetChildText(PyObject *Self, PyObject *Arg) {
  return tl::guard<PyObject *>(nullptr, [&] {
    return newRef(BaseNodeOps.NodeOps::getChildText(self(Self), indexFromPython(Arg)));
  });
}

PyObject *node_GetChild(PyObject *Self, PyObject *Arg) {
  return tl::guard<PyObject *>(nullptr, [&] {
    return newRef(BaseNodeOps.NodeOps::getChild(self(Self), indexFromPython(Arg)));
  });
}

PyObject *node_GetStateName(PyObject *Self, PyObject *) {
  return newRef(BaseNodeOps.NodeOps::getStateName(self(Self)));
}

PyObject *node_DoesChildTextMatch(PyObject *Self, PyObject *Text) {
  // Only None or a byte string (including subclasses) is accepted as the text argument.
  if (Text != Py_None && !PyString_Check(Text)) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 "text", PyString_Type.tp_name, Py_TYPE(Text)->tp_name);
    return nullptr;
  }
  // doesChildTextMatch never fails outward, so this always returns a bool.
  return PyBool_FromLong(BaseNodeOps.NodeOps::doesChildTextMatch(self(Self), Text));
}

PyObject *expr_GetSubExpr(PyObject *Self, PyObject *Arg) {
  return tl::guard<PyObject *>(nullptr, [&] {
    return newRef(BaseExpressionOps.ExpressionOps::getSubExpr(self(Self), indexFromPython(Arg)));
  });
}

PyObject *expr_GetSubExprCount(PyObject *Self, PyObject *) {
  // An error from the count surfaces here as -1 with an exception set.
  Py_ssize_t R = BaseExpressionOps.ExpressionOps::getSubExprCount(self(Self));
  if (R == -1 && PyErr_Occurred())
    return nullptr;
  return PyInt_FromSsize_t(R);
}

// Installed only on the CNode type; subclasses reach these methods by inheritance.
PyMethodDef NodeMethods[] = {
    {"GetChildCount", node_GetChildCount, METH_NOARGS,
     "GetChildCount() -> int: number of children, 0 for a leaf"},
    {"GetChildText", node_GetChildText, METH_O,
     "GetChildText(i) -> bytes or None: text of child i (None for an interior child or i past the end)"},
    {"GetChild", node_GetChild, METH_O, "GetChild(i) -> CNode or None: child i, None past the end"},
    {"GetStateName", node_GetStateName, METH_NOARGS, "GetStateName() -> bytes: grammar state name"},
    {"_DoesChildTextMatch", node_DoesChildTextMatch, METH_O,
     "_DoesChildTextMatch(text) -> bool: whether some child's fText equals text"},
    {nullptr, nullptr, 0, nullptr}};

// Installed only on the CExpression type and inherited by its subclasses.
PyMethodDef ExpressionMethods[] = {
    {"GetSubExpr", expr_GetSubExpr, METH_O,
     "GetSubExpr(i) -> CExpression or None: the i'th sub expression that can be syntactically unpacked"},
    {"GetSubExprCount", expr_GetSubExprCount, METH_NOARGS,
     "GetSubExprCount() -> int: number of sub expressions that can be syntactically unpacked"},
    {nullptr, nullptr, 0, nullptr}};

// The fields are read-only because no setters are given. A null field reads as None.
PyObject *node_getChildren(PyObject *Self, void *) {
  return newRef(self(Self)->Children ? self(Self)->Children : Py_None);
}
PyObject *node_getText(PyObject *Self, void *) {
  return newRef(self(Self)->Text ? self(Self)->Text : Py_None);
}
PyObject *node_getContext(PyObject *Self, void *) {
  return newRef(self(Self)->Context ? self(Self)->Context : Py_None);
}
PyObject *node_getClsInfo(PyObject *Self, void *) {
  PyObject *I = reinterpret_cast<PyObject *>(self(Self)->ClsInfo);
  return newRef(I ? I : Py_None);
}
PyObject *node_getNextFree(PyObject *Self, void *) {
  PyObject *I = reinterpret_cast<PyObject *>(self(Self)->NextFree);
  return newRef(I ? I : Py_None);
}

PyGetSetDef NodeGetSets[] = {
    {const_cast<char *>("fChildren"), node_getChildren, nullptr,
     const_cast<char *>("children in source order, None for a leaf"), nullptr},
    {const_cast<char *>("fText"), node_getText, nullptr,
     const_cast<char *>("token text of a leaf, None for an interior node"), nullptr},
    {const_cast<char *>("fContext"), node_getContext, nullptr,
     const_cast<char *>("parse context: the token index"), nullptr},
    {const_cast<char *>("fClsInfo"), node_getClsInfo, nullptr,
     const_cast<char *>("CNodeClassInfo of the node's grammar state"), nullptr},
    {const_cast<char *>("fNextFree"), node_getNextFree, nullptr,
     const_cast<char *>("next node on the free list while discarded"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Takes a single cls_info argument. Text, Children, Context and NextFree are cleared first, so
// re-initialising a node leaves it empty; a type error on cls_info still leaves those fields
// cleared.
int node_init(PyObject *Self, PyObject *Args, PyObject *Kwds) {
  static const char *Keywords[] = {"cls_info", nullptr};
  PyObject *Info;
  if (!PyArg_ParseTupleAndKeywords(Args, Kwds, "O:CNode", const_cast<char **>(Keywords), &Info))
    return -1;
  NodeObject *N = self(Self);
  Py_CLEAR(N->Text);
  Py_CLEAR(N->Children);
  Py_CLEAR(N->Context);
  Py_CLEAR(N->NextFree);
  // cls_info must be None or a CNodeClassInfo instance.
  if (Info != Py_None && !PyObject_TypeCheck(Info, &classInfoType())) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(Info)->tp_name,
                 classInfoType().tp_name);
    return -1;
  }
  // The new reference is taken before the old one is dropped, so passing the node's current info
  // cannot free it part way through.
  ClassInfoObject *Old = N->ClsInfo;
  N->ClsInfo = Info == Py_None ? nullptr : reinterpret_cast<ClassInfoObject *>(Info);
  Py_XINCREF(N->ClsInfo);
  Py_XDECREF(Old);
  return 0;
}

using NodeFields = tl::OwnedFields<&NodeObject::Children, &NodeObject::Text, &NodeObject::Context,
                                   &NodeObject::ClsInfo, &NodeObject::NextFree>;
// GC traversal and clearing cover all five owned fields. nodeDealloc also uses node_clear to
// release them.
constexpr traverseproc node_traverse = NodeFields::traverse;
constexpr inquiry node_clear = NodeFields::clear;


// Produces "<type str>: <state name>". The name comes through nodeGetStateName, so a Python
// override of GetStateName shows up here.
PyObject *node_repr(PyObject *Self) {
  return tl::guard<PyObject *>(nullptr, [&] {
    Ref Cls = tl::require(PyObject_Str(reinterpret_cast<PyObject *>(Py_TYPE(Self))));
    Ref Name = tl::require(tl::bytesStr(nodeGetStateName(self(Self)).get()));
    return TLStr_FromFormat("%s: %s", tl::strText(Cls.get()), PyString_AS_STRING(Name.get()));
  });
}

} // namespace

// A free list is a chain through NextFree; the trashcan keeps releasing a
// long chain from recursing deeply.
void nodeDealloc(PyObject *Self) {
  // Untracking before clearing keeps the collector from visiting a node whose fields are being
  // released.
  PyObject_GC_UnTrack(Self);
  TL_TRASHCAN_BEGIN(Self, nodeDealloc)
  node_clear(Self);
  // The node is freed through its actual type's tp_free, which may belong to a subclass.
  Py_TYPE(Self)->tp_free(Self);
  TL_TRASHCAN_END(Self)
}

// The new node holds its own reference to Info, which may be null. An allocation failure throws
// PyErrSet.
NodeObject *allocNode(PyTypeObject *T, ClassInfoObject *Info) {
  NodeObject *N = reinterpret_cast<NodeObject *>(T->tp_alloc(T, 0));
  if (!N)
    throw tl::PyErrSet();
  Py_XINCREF(Info);
  N->ClsInfo = Info;
  return N;
}

// Rows must list each base before its subclasses, because ops tables and bitmasks are copied from
// NodeTypes[Row.Base].
int initNodeTypes(PyObject *Module) {
  return tl::guard<int>(-1, [&] {
    NodeNames = {tl::internName("GetChildCount"), tl::internName("GetChildText"),
                 tl::internName("GetChild"),      tl::internName("GetStateName"),
                 tl::internName("_DoesChildTextMatch"), tl::internName("GetSubExpr"),
                 tl::internName("GetSubExprCount")};
    for (const NodeClassRow &Row : nodeClassRows()) {
      NodeTypeObject &NT = NodeTypes[static_cast<int>(Row.Class)];
      bool Root = Row.Class == NodeClass::CNode;
      const NodeOps *Ops = Row.Ops;
      // Ops resolution: the row's own table, else the CNode or CExpression default, else the table
      // inherited from the base row.
      if (!Ops && Root)
        Ops = &BaseNodeOps;
      if (!Ops && Row.Class == NodeClass::CExpression)
        Ops = &BaseExpressionOps;
      if (!Ops)
        Ops = NodeTypes[static_cast<int>(Row.Base)].Ops;
      NT.Ops = Ops;
      // The mask holds one bit per class, so a class's mask covers every ancestor. If classes 0
      // and 3 were root and child, the child's mask would be 0b1001. The 64-bit mask caps
      // NodeClass at 64 entries.
      NT.Classes = (uint64_t{1} << static_cast<int>(Row.Class)) |
                   (Root ? 0 : NodeTypes[static_cast<int>(Row.Base)].Classes);
      PyMethodDef *Methods = Row.Methods;
      if (Root)
        Methods = NodeMethods;
      else if (Row.Class == NodeClass::CExpression)
        Methods = ExpressionMethods;
      tl::TypeDesc D(Row.QualName, sizeof(NodeObject), Row.Doc);
      D.Base = Root ? nullptr : &nodeType(Row.Base);
      // Rows marked Final get no BASETYPE flag, so Python code cannot subclass them.
      D.Flags = Py_TPFLAGS_DEFAULT | (Row.Final ? 0 : Py_TPFLAGS_BASETYPE);
      D.Methods = Methods;
      // Only the root type gets the getsets, GC hooks, init and repr; subclasses inherit them
      // through their bases.
      if (Root) {
        D.GetSets = NodeGetSets;
        D.gc(nodeDealloc, node_traverse, node_clear).make(node_init);
        D.Repr = node_repr;
      }
      tl::requireStatus(tl::readyType(NT.Type, D));
      // kSupportedRules is built from the row's null-terminated rule list. The root and
      // CExpression always get a list, possibly empty, so every subclass can find one by
      // inheritance.
      if (Row.Rules || Root || Row.Class == NodeClass::CExpression) {
        Ref Rules = tl::require(PyList_New(0));
        for (const char *const *R = Row.Rules; R && *R; ++R)
          tl::requireStatus(PyList_Append(Rules.get(), tl::require(PyString_FromString(*R)).get()));
        tl::requireStatus(PyDict_SetItemString(NT.Type.tp_dict, "kSupportedRules", Rules.get()));
        // Changing tp_dict after the type is ready needs PyType_Modified so cached attribute
        // lookups are invalidated.
        PyType_Modified(&NT.Type);
      }
      tl::requireStatus(tl::addType(Module, Row.Name, NT.Type));
    }
    PyTypeObject &Info = classInfoType();
    // Pickling saves and restores CNode's five fields by offset, each checked against the listed
    // type; fContext has no type check.
    tl::registerPickle(cnodeType(),
                       {{"fChildren", tl::FieldKind::Object, offsetof(NodeObject, Children), &PyList_Type},
                        {"fText", tl::FieldKind::Object, offsetof(NodeObject, Text), &PyString_Type},
                        {"fContext", tl::FieldKind::Object, offsetof(NodeObject, Context)},
                        {"fClsInfo", tl::FieldKind::Object, offsetof(NodeObject, ClsInfo), &Info},
                        {"fNextFree", tl::FieldKind::Object, offsetof(NodeObject, NextFree), &cnodeType()}},
                       host::Host.UnpickleFields);
    return 0;
  });
}

} // namespace treelens
