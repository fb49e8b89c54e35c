// CNodeWalker and CDispatchWalker: the walk driver with its limits, the dispatch by node class,
// the busy mark and the reset on every exit path, and the Python surface of both classes.
#include "pysource/treelens/walker/walker.h"

#include "fieldpickle.h"
#include "override.h"
#include "pysource/treelens/host/host.h"
#include "pysource/treelens/nodes/nodehelp.h"
#include "pysource/treelens/nodes/totext.h"
#include "pysource/treelens/walker/methods.h"
#include "pysource/treelens/walker/walkerimpl.h"
#include "typedesc.h"

#include <structmember.h>

#include <cstdint>

namespace treelens {
namespace walker {

namespace {

PyTypeObject NodeWalkerType;
PyTypeObject DispatchWalkerType;

const char kBusy[] = "Only one logical may be walked at a time";
const char kTooManyVisits[] = "Maximum number of calls to _VisitNode exceeded";
const char kTooDeep[] = "Maximum recurse count in _VisitNode exceeded";

PyObject *WalkName, *VisitNodeName;

NW *self(PyObject *O) { return reinterpret_cast<NW *>(O); }
DispatchWalkerObject *dself(PyObject *O) { return reinterpret_cast<DispatchWalkerObject *>(O); }

// ---- Dispatch by node class ----

/// The handler rows of the symbol walker, in the order their classes are tested.
enum Row : unsigned char {
  // Rows share their order with RowClasses, and a class that matches more than one entry takes the
  // earliest one, so moving a row changes which handler runs. RowOther doubles as the number of
  // tested classes.
  RowWithItem,
  RowImportNames,
  RowFromImport,
  RowExprStmt,
  RowForStmt,
  RowFuncdef,
  RowReturn,
  RowClassdef,
  RowLambda,
  RowGlobal,
  RowNonlocal,
  RowPower,
  RowAtomExpr,
  RowNameLiteral,
  RowCompFor,
  RowDecorator,
  RowDottedName,
  RowExceptClause,
  RowYield,
  RowNamedExpr,
  RowUsedArgument,
  RowCaseBlock,
  RowPattern,
  RowTypeParams,
  RowTypeAlias,
  RowOther
};

// Indexed by Row, so entry R must be the class of row R; a class added here needs its row at the
// same position and a case in dispatch.
const C RowClasses[RowOther] = {C::CWithItem,   C::CImportNamesStmt, C::CFromImportStmt, C::CExprStmt,
                                C::CForStmt,    C::CFuncdefStmt,     C::CReturnStmt,     C::CClassdefStmt,
                                C::CLambdaExpr, C::CGlobalStmt,      C::CNonlocalStmt,   C::CPower,
                                C::CAtomExpr,   C::CNameLiteral,     C::CCompForNode,    C::CSingleDecorator,
                                C::CDottedName, C::CExceptClause,    C::CYieldExpr,      C::CNamedExpr,
                                C::CSingleUsedArgumentNode, C::CCaseBlock, C::CPattern, C::CTypeParams,
                                C::CTypeAliasStmt};

/// The row of each native node class, so that a node of a native class costs
/// one table read; instances of Python subclasses take the class tests.
Row RowOfClass[static_cast<int>(C::Count)];

void initRows() {
  for (int I = 0; I < static_cast<int>(C::Count); ++I) {
    RowOfClass[I] = RowOther;
    for (int R = 0; R < RowOther; ++R)
      if (PyType_IsSubtype(&nodeType(static_cast<C>(I)), &nodeType(RowClasses[R]))) {
        RowOfClass[I] = static_cast<Row>(R);
        break;
      }
  }
}

// A static (non-heap) type is taken as one of the native node types, which lie in one array of
// NodeTypeObject starting at CNode's type. Its row is found from its index there: a type at First
// + 3 * sizeof(NodeTypeObject) reads RowOfClass[3]. A static type outside that array yields
// RowOther. Heap types, that is Python subclasses, are tested class by class in row order.
Row rowOf(PyObject *O) {
  PyTypeObject *T = Py_TYPE(O);
  if (!(T->tp_flags & Py_TPFLAGS_HEAPTYPE)) {
    auto First = reinterpret_cast<std::uintptr_t>(&nodeType(C::CNode));
    // The subtraction wraps for a type below First, so the address comparison and the range check
    // together must pass before the index is trusted.
    auto Offset = reinterpret_cast<std::uintptr_t>(T) - First;
    if (reinterpret_cast<std::uintptr_t>(T) >= First && Offset % sizeof(NodeTypeObject) == 0 &&
        Offset / sizeof(NodeTypeObject) < static_cast<std::uintptr_t>(C::Count))
      return RowOfClass[Offset / sizeof(NodeTypeObject)];
    return RowOther;
  }
  for (int R = 0; R < RowOther; ++R)
    if (isNodeOf(O, RowClasses[R]))
      return static_cast<Row>(R);
  return RowOther;
}

// RowNameLiteral passes None, None and -1 as the atom, the trailers and the trailer index.
// RowOther walks the children through visitNode, so unknown classes still count against the
// limits.
void dispatch(NW *W, PyObject *Node) {
  switch (rowOf(Node)) {
  case RowWithItem: return visitWithItem(W, Node);
  case RowImportNames: return visitImportNames(W, Node);
  case RowFromImport: return visitFromImport(W, Node);
  case RowExprStmt: return visitExprStmt(W, Node);
  case RowForStmt: return visitForStmt(W, Node);
  case RowFuncdef: return visitFuncdef(W, Node);
  case RowReturn: return visitReturn(W, Node);
  case RowClassdef: return visitClassdef(W, Node);
  case RowLambda: return visitLambdaExpr(W, Node);
  case RowGlobal: return visitGlobalStmt(W, Node);
  case RowNonlocal: return visitNonlocalStmt(W, Node);
  case RowPower: return visitPower(W, Node);
  case RowAtomExpr: return visitAtomExpr(W, Node);
  case RowNameLiteral: return visitNameLiteral(W, Node, Py_None, Py_None, -1);
  case RowCompFor: return visitCompForNode(W, Node);
  case RowDecorator: return visitSingleDecorator(W, Node);
  case RowDottedName: return visitDottedName(W, Node);
  case RowExceptClause: return visitExceptClause(W, Node);
  case RowYield: return visitYield(W, Node);
  case RowNamedExpr: return visitNamedExpr(W, Node);
  case RowUsedArgument: return visitUsedArgument(W, Node);
  case RowCaseBlock: return visitCaseBlock(W, Node);
  case RowPattern: return visitPattern(W, Node);
  case RowTypeParams: return visitTypeParams(W, Node);
  case RowTypeAlias: return visitTypeAlias(W, Node);
  case RowOther: return visitChildren(W, Node);
  }
}

/// Calls Body with the pending exception set aside, then puts it back.
template <class F> void keepingError(F &&Body) {
  // Body runs with no pending exception, and the saved one is restored afterwards. PyErr_Restore
  // first clears any error Body left set, so that error is lost. Body must not throw, or the
  // fetched exception is never restored.
  PyObject *Type, *Value, *Tb;
  PyErr_Fetch(&Type, &Value, &Tb);
  Body();
  PyErr_Restore(Type, Value, Tb);
}

/// Visits the children of N in order through Visit, reading the list length
/// again before each step and holding each child while it is visited.
template <class F> void eachChild(PyObject *Node, F &&Visit) {
  // Mirrors the AttributeError that reading fChildren on None gives in Python.
  if (Node == Py_None)
    tl::raise(PyExc_AttributeError, "None has no attribute named: fChildren");
  if (!isNode(Node))
    raiseCannotConvert(Node, cnodeType());
  // The list is held so that a visit which replaces Node's Children cannot free it mid-loop. A
  // leaf (null Children) visits nothing.
  Ref Children = Ref::borrow(node(Node)->Children);
  if (!Children)
    return;
  // The size is re-read each step: items removed during a visit end the loop early rather than
  // reading past the end, and appended items are visited too.
  for (Py_ssize_t I = 0; I < PyList_GET_SIZE(Children.get()); ++I) {
    // Held so that a child removed from the list by its own visit stays alive until its visit
    // returns.
    Ref Child = Ref::borrow(PyList_GET_ITEM(Children.get(), I));
    Visit(Child.get());
  }
}

/// One C recursion level, so that a walker with raised limits still cannot
/// overflow the stack on a deep or cyclic tree.
struct CLevel {
  // Entering past the interpreter's recursion limit sets a RuntimeError, which both Walk entries
  // absorb as they absorb their own limits.
  CLevel() {
    if (Py_EnterRecursiveCall(const_cast<char *>(" in _VisitNode")))
      throw tl::PyErrSet();
  }
  ~CLevel() { Py_LeaveRecursiveCall(); }
  // Copying would leave the recursion level twice, once per copy.
  CLevel(const CLevel &) = delete;
};

} // namespace

// ---- CNodeWalker ----

void visitNode(NW *W, PyObject *Node) {
  // The visit limit is tested before the depth limit. For example, with MaxVisits at 1000 the
  // 1001st call raises. VisitCount stays raised after the throw, and Walk's reset zeroes both
  // counters.
  if (++W->VisitCount > W->MaxVisits)
    tl::raise(PyExc_RuntimeError, kTooManyVisits);
  if (++W->RecurseCount > W->MaxRecurseCount)
    tl::raise(PyExc_RuntimeError, kTooDeep);
  // Undoes this level's depth increment on every exit from here on, including exceptions thrown by
  // the handler.
  struct Leave {
    NW *W;
    ~Leave() { --W->RecurseCount; }
  } Leaving{W};
  // Taken after the walker's own limits, so a depth within MaxRecurseCount can still stop at the
  // interpreter's recursion limit.
  CLevel Level;
  // Holds the node while its handler runs, since a handler can run Python code that drops the last
  // other reference.
  Ref Keep = Ref::borrow(Node);
  dispatch(W, Node);
}

// Used as the RowOther handler and as _VisitChildren; each child goes through visitNode and is
// counted against the limits.
void visitChildren(NW *W, PyObject *Node) {
  eachChild(Node, [&](PyObject *Child) { visitNode(W, Child); });
}

// Consumes the pending exception and prints "RuntimeError raised in CNodeWalker.Walk: " plus its
// repr to sys.stdout. The CDispatchWalker walk uses the same text. On return no error is pending,
// so the caller carries on as after a success.
void reportWalkRuntimeError() {
  PyObject *Type, *Value, *Tb;
  PyErr_Fetch(&Type, &Value, &Tb);
  PyErr_NormalizeException(&Type, &Value, &Tb);
  // These take over the fetched references so they are released on every return; Value is still
  // read below while it is held.
  Ref Keep[] = {Ref::steal(Type), Ref::steal(Value), Ref::steal(Tb)};
  Ref Repr = Ref::steal(PyObject_Repr(Value ? Value : Py_None));
  Ref Line = Repr ? Ref::steal(TLStr_FromFormat("RuntimeError raised in CNodeWalker.Walk: %s",
                                                 tl::strText(Repr.get())))
                  : Ref();
  // PySys_GetObject gives a borrowed reference; it is held while writing, because writing can run
  // Python code that rebinds sys.stdout.
  PyObject *Out = PySys_GetObject(const_cast<char *>("stdout"));
  if (Line && Out && Out != Py_None) {
    Ref KeepOut = Ref::borrow(Out);
    if (PyFile_WriteObject(Line.get(), Out, Py_PRINT_RAW) == 0)
      PyFile_WriteString("\n", Out);
  }
  // A failed repr or a failed write is reported as unraisable, named by the Walk name, and
  // cleared, so nothing is left pending.
  if (PyErr_Occurred())
    PyErr_WriteUnraisable(WalkName);
}

namespace {

/// Marks a record whose walk stopped at a limit (or another RuntimeError):
/// what it holds is what the walk recorded up to there.
void markTruncated(PyObject *Logical) {
  // Only the host's logical line type has the flags field; any other record is left unchanged.
  if (Logical && PyObject_TypeCheck(Logical, host::Host.LogicalLineType))
    reinterpret_cast<host::LogicalLineObject *>(Logical)->Flags |= fastaccess::kFlagTruncated;
}

/// Back to idle: no logical, counters 0, name dicts empty.
void resetNodeWalker(NW *W) {
  // The record is detached before its reference is dropped, so code run by that decref sees an
  // idle walker. Clearing errors are discarded, and keepingError keeps the walk's own exception
  // for the rethrow in nodeWalkerWalk.
  keepingError([&] {
    PyObject *Logical = W->Logical;
    W->Logical = nullptr;
    W->VisitCount = 0;
    W->RecurseCount = 0;
    if (W->LoadedNames && PyDict_Check(W->LoadedNames))
      PyDict_Clear(W->LoadedNames);
    if (W->StoredNames && PyDict_Check(W->StoredNames))
      PyDict_Clear(W->StoredNames);
    // The order lists are emptied in place rather than replaced, so anyone still holding them sees
    // them empty.
    for (PyObject *Order : {W->LoadedOrder, W->StoredOrder})
      if (Order && PyList_Check(Order) && PyList_GET_SIZE(Order))
        PyList_SetSlice(Order, 0, PyList_GET_SIZE(Order), nullptr);
    if (PyErr_Occurred())
      PyErr_Clear();
    Py_XDECREF(Logical);
  });
}

// The busy test comes before the None test, so even Walk(None, ...) on a busy walker raises. A
// None node returns with no state touched. Visited records that the visit finished. If a
// RuntimeError then comes from processNamesFound, it is not run again. If the RuntimeError came
// from the visit, processNamesFound runs once on the partial names. Should that also fail, its
// error is rethrown.
void nodeWalkerWalk(NW *W, PyObject *Node, PyObject *Logical) {
  if (W->Logical)
    tl::raise(PyExc_ValueError, kBusy);
  if (Node == Py_None)
    return;
  // The walker and node are held for the whole walk, since handlers can run Python code that drops
  // the last outside references to them.
  Ref KeepWalker = Ref::borrow(reinterpret_cast<PyObject *>(W));
  Ref KeepNode = Ref::borrow(Node);
  // W owns this reference to the record until resetNodeWalker drops it; a non-null Logical is also
  // the busy mark.
  Py_INCREF(Logical);
  W->Logical = Logical;
  // Each walk starts in load context with bindings not local to a sub-expression, whatever a
  // previous walk left.
  W->LoadNameContext = true;
  W->StoreWithinSubExpr = false;
  bool Visited = false;
  bool Ok = tl::guard<bool>(false, [&] {
    visitNode(W, Node);
    Visited = true;
    processNamesFound(W, Node);
    return true;
  });
  // Only RuntimeError is absorbed, from the visit or recursion limits or a handler. Any other
  // exception propagates after the reset.
  if (!Ok && PyErr_ExceptionMatches(PyExc_RuntimeError)) {
    reportWalkRuntimeError();
    markTruncated(Logical);
    // The names met before the limit are recorded all the same.
    Ok = Visited || tl::guard<bool>(false, [&] {
      processNamesFound(W, Node);
      return true;
    });
  }
  // The reset runs on both paths and keeps the pending exception, so the walker is idle again
  // before any rethrow.
  resetNodeWalker(W);
  if (!Ok)
    throw tl::PyErrSet();
}

} // namespace

// The C entry to the symbol walker; it checks the type and has no Python override lookup.
void walk(PyObject *Walker, PyObject *Node, PyObject *Logical) {
  if (!PyObject_TypeCheck(Walker, &NodeWalkerType))
    raiseCannotConvert(Walker, NodeWalkerType);
  nodeWalkerWalk(self(Walker), Node, Logical);
}

// ---- CDispatchWalker ----

namespace {

// NodeStack can be replaced through unpickling, so its type is checked before the PyList_GET_
// macros are used on it.
PyObject *nodeStack(DispatchWalkerObject *W) {
  if (!W->NodeStack || !PyList_Check(W->NodeStack))
    tl::raise(PyExc_TypeError, "CDispatchWalker._fNodeStack is not a list");
  return W->NodeStack;
}

// Emptied in place so that the list object stays the one exposed as _fNodeStack.
void emptyNodeStack(DispatchWalkerObject *W) {
  if (W->NodeStack && PyList_Check(W->NodeStack) && PyList_GET_SIZE(W->NodeStack))
    PyList_SetSlice(W->NodeStack, 0, PyList_GET_SIZE(W->NodeStack), nullptr);
}

// As resetNodeWalker: the record is detached before its decref, errors from emptying the stack are
// dropped, and the walk's exception is kept.
void resetDispatchWalker(DispatchWalkerObject *W) {
  keepingError([&] {
    PyObject *Logical = W->Logical;
    W->Logical = nullptr;
    W->VisitCount = 0;
    W->RecurseCount = 0;
    emptyNodeStack(W);
    if (PyErr_Occurred())
      PyErr_Clear();
    Py_XDECREF(Logical);
  });
}

/// Runs the dispatch entry of Node's exact class; true when its children are to be visited.
bool runHandler(DispatchWalkerObject *W, PyObject *Node) {
  // The text matches the AttributeError that calling .get on a None dispatch dict gives in Python.
  if (!W->DispatchDict)
    tl::raise(PyExc_AttributeError, "'NoneType' object has no attribute 'get'");
  Ref Dict = Ref::borrow(W->DispatchDict);
  // The key is the node's exact type, so an entry for a base class does not cover its subclasses.
  // PyDict_GetItem gives a borrowed reference and hides lookup errors. The entry is held because
  // the handler it calls can remove it from the dict.
  Ref Entry = Ref::borrow(PyDict_GetItem(Dict.get(), reinterpret_cast<PyObject *>(Py_TYPE(Node))));
  // False skips the node's children without calling anything. A missing entry or None visits the
  // children with no handler. Otherwise Entry(walker, node) is called, and the truth of its
  // result, as tl::isTrue reads it, decides whether the children are visited.
  if (Entry.get() == Py_False)
    return false;
  if (!Entry || Entry.get() == Py_None)
    return true;
  Ref Result = tl::require(
      PyObject_CallFunctionObjArgs(Entry.get(), reinterpret_cast<PyObject *>(W), Node, nullptr));
  return tl::isTrue(Result.get());
}

// Depth here is the length of NodeStack, not RecurseCount, which this walker never raises. The
// push comes first and the check follows it. For example, with MaxRecurseCount at 50, the 51st
// nested push is popped again and raises.
void dispatchVisitNodeBase(DispatchWalkerObject *W, PyObject *Node) {
  if (!isNode(Node))
    raiseCannotConvert(Node, cnodeType());
  if (++W->VisitCount > W->MaxVisits)
    tl::raise(PyExc_RuntimeError, kTooManyVisits);
  Ref Stack = Ref::borrow(nodeStack(W));
  tl::requireStatus(PyList_Append(Stack.get(), Node));
  if (PyList_GET_SIZE(Stack.get()) > W->MaxRecurseCount) {
    // Taken off again, so that the visits being unwound still find themselves
    // innermost and the limit is reported rather than a stack out of step.
    tl::requireStatus(PyList_SetSlice(Stack.get(), PyList_GET_SIZE(Stack.get()) - 1, PyList_GET_SIZE(Stack.get()), nullptr));
    tl::raise(PyExc_RuntimeError, kTooDeep);
  }
  Ref KeepWalker = Ref::borrow(reinterpret_cast<PyObject *>(W));
  Ref KeepNode = Ref::borrow(Node);
  // The handler and the children run inside guard, so the pop below happens whether they succeed
  // or throw; CLevel sits inside so it is left before the pop.
  bool Ok = tl::guard<bool>(false, [&] {
    CLevel Level;
    if (runHandler(W, Node))
      eachChild(Node, [&](PyObject *Child) { dispatchVisitNode(reinterpret_cast<PyObject *>(W), Child); });
    return true;
  });
  // The node must still be the innermost entry; a handler that rearranged the
  // stack gets an AssertionError rather than a corrupted walk.
  PyObject *Now = W->NodeStack;
  // A missing or non-list stack counts as size 0, which fails the in-step test.
  Py_ssize_t Size = Now && PyList_Check(Now) ? PyList_GET_SIZE(Now) : 0;
  bool InStep = Size > 0 && PyList_GET_ITEM(Now, Size - 1) == Node;
  // The out-of-step test is skipped when Python runs with -O. Even then, the top entry is popped
  // whatever it is.
  if (!InStep && tl::optimizeFlag() == 0) {
    PyErr_SetString(PyExc_AssertionError, "CDispatchWalker node stack out of step with the visit");
    throw tl::PyErrSet();
  }
  if (Size > 0)
    keepingError([&] {
      if (PyList_SetSlice(Now, Size - 1, Size, nullptr) < 0)
        PyErr_Clear();
    });
  if (!Ok)
    throw tl::PyErrSet();
}

} // namespace

// A Python subclass's _VisitNode override receives every node, including each child visited from
// the base; the override reaches the base again through dispatch_VisitNode.
void dispatchVisitNode(PyObject *W, PyObject *Node) {
  if (tl::pythonOverride(W, VisitNodeName)) {
    tl::callMethod(W, VisitNodeName, Node);
    return;
  }
  dispatchVisitNodeBase(dself(W), Node);
}

// Unlike CNodeWalker, the node must be a node, and None raises here. The stack is emptied before
// the first visit. An absorbed RuntimeError counts as success, and there is no name processing
// afterwards.
void dispatchWalkBase(DispatchWalkerObject *W, PyObject *Node, PyObject *Logical) {
  if (!isNode(Node))
    raiseCannotConvert(Node, cnodeType());
  if (W->Logical)
    tl::raise(PyExc_ValueError, kBusy);
  Ref KeepWalker = Ref::borrow(reinterpret_cast<PyObject *>(W));
  Ref KeepNode = Ref::borrow(Node);
  Py_INCREF(Logical);
  W->Logical = Logical;
  emptyNodeStack(W);
  bool Ok = tl::guard<bool>(false, [&] {
    dispatchVisitNode(reinterpret_cast<PyObject *>(W), Node);
    return true;
  });
  if (!Ok && PyErr_ExceptionMatches(PyExc_RuntimeError)) {
    reportWalkRuntimeError();
    markTruncated(Logical);
    Ok = true;
  }
  resetDispatchWalker(W);
  if (!Ok)
    throw tl::PyErrSet();
}

// The C entry for CDispatchWalker; a Python override of Walk replaces the base walk entirely.
void dispatchWalk(PyObject *W, PyObject *Node, PyObject *Logical) {
  if (!PyObject_TypeCheck(W, &DispatchWalkerType))
    raiseCannotConvert(W, DispatchWalkerType);
  if (tl::pythonOverride(W, WalkName)) {
    tl::callMethod(W, WalkName, Node, Logical);
    return;
  }
  dispatchWalkBase(dself(W), Node, Logical);
}

// The dict must be a dict or None (stored as null). The new stack is created before either field
// changes, so a failed allocation leaves both as they were.
void dispatchWalkerSetUp(DispatchWalkerObject *W, PyObject *DispatchDict) {
  if (DispatchDict != Py_None)
    tl::expectType(PyDict_Check(DispatchDict), "dict", DispatchDict);
  if (W->Logical)
    tl::raise(PyExc_RuntimeError, "CDispatchWalker cannot be re-initialised while it walks");
  Ref Stack = tl::require(PyList_New(0));
  Py_XSETREF(W->DispatchDict, DispatchDict == Py_None ? nullptr : (Py_INCREF(DispatchDict), DispatchDict));
  Py_XSETREF(W->NodeStack, Stack.release());
  startCounts(W);
}

using DW = DispatchWalkerObject;
using DispatchWalkerFields = tl::OwnedFields<&DW::Logical, &DW::DispatchDict, &DW::NodeStack>;

// The GC walks and clears the three object fields this type owns: the record, the dict and the
// stack.
int dispatchWalkerTraverse(PyObject *Self, visitproc Visit, void *Arg) {
  return DispatchWalkerFields::traverse(Self, Visit, Arg);
}

int dispatchWalkerClear(PyObject *Self) { return DispatchWalkerFields::clear(Self); }

// Accessors for code outside this file; the type objects themselves stay file-local.
PyTypeObject &nodeWalkerType() { return NodeWalkerType; }
PyTypeObject &dispatchWalkerType() { return DispatchWalkerType; }

// ---- Python surface ----

namespace {

// Both dicts and the converter are built before any field is replaced, so a failure leaves the old
// state whole. IncludeExprText is set first because it supplies all three converter options.
int nodeWalkerInit(PyObject *Self, PyObject *Args, PyObject *Kwds) {
  return tl::guard<int>(-1, [&] {
    if (PyTuple_GET_SIZE(Args) != 0 || (Kwds && PyDict_Size(Kwds) != 0))
      tl::raise(PyExc_TypeError, "CNodeWalker() takes no arguments");
    NW *W = self(Self);
    if (W->Logical)
      tl::raise(PyExc_RuntimeError, "CNodeWalker cannot be re-initialised while it walks");
    Ref Loaded = tl::require(PyDict_New());
    Ref Stored = tl::require(PyDict_New());
    W->IncludeExprText = true;
    Ref ToText = newNodeToTextConverter(W->IncludeExprText, W->IncludeExprText, W->IncludeExprText);
    W->LoadNameContext = true;
    W->StoreWithinSubExpr = false;
    Py_XSETREF(W->LoadedNames, Loaded.release());
    Py_XSETREF(W->StoredNames, Stored.release());
    startCounts(W);
    Py_XSETREF(W->ToText, ToText.release());
    return 0;
  });
}

using NodeWalkerFields = tl::OwnedFields<&NW::Logical, &NW::LoadedNames, &NW::StoredNames, &NW::ToText,
                                         &NW::LoadedOrder, &NW::StoredOrder>;

// The dispatch dict is the only argument, positional or by keyword, and dispatchWalkerSetUp checks
// it.
int dispatchWalkerInit(PyObject *Self, PyObject *Args, PyObject *Kwds) {
  return tl::guard<int>(-1, [&] {
    static const char *Keywords[] = {"dispatch_dict", nullptr};
    PyObject *Dict;
    if (!PyArg_ParseTupleAndKeywords(Args, Kwds, "O:CDispatchWalker", const_cast<char **>(Keywords), &Dict))
      throw tl::PyErrSet();
    dispatchWalkerSetUp(dself(Self), Dict);
    return 0;
  });
}

using OpObject = NW;
Ref done() { return opDone(); }

// An omitted optional argument arrives as null and counts as false.
bool flag(PyObject *O) { return O && tl::isTrue(O); }

// Each body reads the walker as W and its parsed arguments as X. Walk here calls nodeWalkerWalk
// directly, with no lookup for a Python override.
PyMethodDef NodeWalkerMethods[] = {
    TL_OP("Walk", "OO", TL_KEYWORDS("node", "logical"),
          "Walk(node, logical): records what the tree of one logical line defines and uses",
          nodeWalkerWalk(W, X[0], X[1]);
          return done()),
    TL_OP("_ProcessNamesFound", "O", TL_KEYWORDS("node"), "_ProcessNamesFound(node): records the names collected",
          processNamesFound(W, X[0]);
          return done()),
    TL_NODE_OP("_VisitChildren", visitChildren, "_VisitChildren(node): visits each child in order"),
    TL_OP("_RaiseIfNotInstance", "OO", TL_KEYWORDS("node", "cls"),
          "_RaiseIfNotInstance(node, cls): ValueError unless node is an instance of cls",
          (void)W; if (!tl::requireStatus(PyObject_IsInstance(X[0], X[1]))) {
            // Both reprs are taken before formatting; a failing repr propagates instead of the
            // ValueError.
            Ref ClsRepr = tl::require(PyObject_Repr(X[1]));
            Ref NodeRepr = tl::require(PyObject_Repr(X[0]));
            tl::raiseFormat(PyExc_ValueError, "Node is not a %s: %s", tl::strText(ClsRepr.get()),
                            tl::strText(NodeRepr.get()));
          } return done()),
    TL_NODE_OP("_VisitNode", visitNode, "_VisitNode(node): visits one node through its handler"),
    TL_OP("_VisitStoreContextNode", "O|O", TL_KEYWORDS("node", "within_sub_expr"),
          "_VisitStoreContextNode(node, within_sub_expr=False): visits node in store context",
          visitStoreContextNode(W, X[0], flag(X[1]));
          return done()),
    TL_NODE_OP("_VisitLoadContextNode", visitLoadContextNode, "_VisitLoadContextNode(node): visits node in load context"),
    TL_NODE_OP("_VisitCompForNode", visitCompForNode, "_VisitCompForNode(node): a comprehension for clause"),
    TL_OP("_VisitNameLiteral", "OOOO", TL_KEYWORDS("node", "atom_node", "all_trailers", "trailer_i"),
          "_VisitNameLiteral(node, atom_node, all_trailers, trailer_i): records one name leaf",
          visitNameLiteral(W, X[0], X[1], X[2], indexArg(X[3]));
          return done()),
    TL_NODE_OP("_VisitDottedName", visitDottedName, "_VisitDottedName(node): reads each prefix of a dotted name"),
    TL_OP("_ProcessLoadName", "O", TL_KEYWORDS("name"), "_ProcessLoadName(name): records name as read",
          processLoadName(W, X[0]);
          return done()),
    TL_NODE_OP("_VisitImportNames", visitImportNames, "_VisitImportNames(node): an import statement"),
    TL_NODE_OP("_VisitFromImport", visitFromImport, "_VisitFromImport(node): a from-import statement"),
    TL_NODE_OP("_VisitExprStmt", visitExprStmt, "_VisitExprStmt(node): an expression statement"),
    TL_NODE_OP("_VisitFuncdef", visitFuncdef, "_VisitFuncdef(node): a def header"),
    TL_NODE_OP("_VisitLambdaExpr", visitLambdaExpr, "_VisitLambdaExpr(node): a lambda"),
    TL_OP("_ProcessLambdaDefiningArgList", "O", TL_KEYWORDS("arg_list"),
          "_ProcessLambdaDefiningArgList(arg_list): lambda parameters as sub-expression bindings",
          processLambdaDefiningArgList(W, X[0]);
          return done()),
    TL_NODE_OP("_VisitGlobalStmt", visitGlobalStmt, "_VisitGlobalStmt(node): a global statement"),
    TL_NODE_OP("_VisitNonlocalStmt", visitNonlocalStmt, "_VisitNonlocalStmt(node): a nonlocal statement"),
    TL_NODE_OP("_VisitParameters", visitParameters, "_VisitParameters(node): the parameters of a def"),
    TL_OP("_ProcessDefiningArgList", "O", TL_KEYWORDS("arg_list"),
          "_ProcessDefiningArgList(arg_list): argument names and their equivalences",
          processDefiningArgList(W, X[0]);
          return done()),
    TL_NODE_OP("_VisitAssignment", visitAssignment, "_VisitAssignment(node): plain and chained assignment"),
    TL_NODE_OP("_VisitForStmt", visitForStmt, "_VisitForStmt(node): a for statement"),
    TL_OP("_ProcessTargets", "OO", TL_KEYWORDS("lhs", "rhs"),
          "_ProcessTargets(lhs, rhs): records assignment targets, unpacking sequences",
          processTargets(W, X[0], X[1]);
          return done()),
    TL_NODE_OP("_VisitAugAssign", visitAugAssign, "_VisitAugAssign(node): augmented assignment"),
    TL_NODE_OP("_VisitAnnotatedAssign", visitAnnotatedAssign, "_VisitAnnotatedAssign(node): annotated assignment"),
    TL_OP("_VisitReturn", "O", TL_KEYWORDS("return_stmt"), "_VisitReturn(return_stmt): a return statement",
          visitReturn(W, X[0]);
          return done()),
    TL_OP("_VisitYield", "O", TL_KEYWORDS("yield_expr"), "_VisitYield(yield_expr): a yield expression",
          visitYield(W, X[0]);
          return done()),
    TL_NODE_OP("_VisitPower", visitPower, "_VisitPower(node): an atom with trailers and exponent"),
    TL_NODE_OP("_VisitAtomExpr", visitAtomExpr, "_VisitAtomExpr(node): an atom with trailers"),
    TL_OP("_VisitAtomPlusTrailers", "OO", TL_KEYWORDS("atom_node", "all_trailers"),
          "_VisitAtomPlusTrailers(atom_node, all_trailers): names, subscripts and calls of a primary",
          visitAtomPlusTrailers(W, X[0], X[1]);
          return done()),
    TL_OP("_VisitCall", "OOO", TL_KEYWORDS("atom", "prev_trailers", "arglist"),
          "_VisitCall(atom, prev_trailers, arglist): one call", visitCall(W, X[0], X[1], X[2]);
          return done()),
    TL_OP("_ProcessFunctionCall", "OO", TL_KEYWORDS("func_name", "arg_list"),
          "_ProcessFunctionCall(func_name, arg_list): reads the arguments and records the call",
          processFunctionCall(W, X[0], X[1]);
          return done()),
    TL_NODE_OP("_VisitSingleDecorator", visitSingleDecorator, "_VisitSingleDecorator(node): a decorator"),
    TL_OP("_ProcessIsInstanceCall", "O", TL_KEYWORDS("arg_list"), "Record equivs for an isinstance call",
          processIsInstanceCall(W, X[0]);
          return done()),
    TL_OP("_VisitClassdef", "O", TL_KEYWORDS("classdef_node"), "_VisitClassdef(classdef_node): base classes",
          visitClassdef(W, X[0]);
          return done()),
    TL_OP("_VisitExceptClause", "O", TL_KEYWORDS("exc_clause"), "_VisitExceptClause(exc_clause): an except clause",
          visitExceptClause(W, X[0]);
          return done()),
    TL_OP("_AppendEquivNode", "OO", TL_KEYWORDS("name_node", "equiv_node"),
          "_AppendEquivNode(name_node, equiv_node): records one assignment target",
          appendEquivNode(W, X[0], X[1]);
          return done()),
    TL_OP("_AppendSubscriptedEquivNode", "OOO", TL_KEYWORDS("name_node", "equiv_node", "subscript"),
          "_AppendSubscriptedEquivNode(name_node, equiv_node, subscript): a target taking an element type",
          appendSubscriptedEquivNode(W, X[0], X[1], indexArg(X[2]));
          return done()),
    TL_OP("_AddNodeInfoStr", "OO", TL_KEYWORDS("name_node", "istr"),
          "_AddNodeInfoStr(name_node, istr): records one info for the node's text",
          addNodeInfoStr(W, X[0], X[1]);
          return done()),
    TL_OP("_TypeEquivForNode", "O|O", TL_KEYWORDS("node", "extra"),
          "_TypeEquivForNode(node) -> info bytes or None", return typeEquivForNode(W, X[0], X[1])),
    {nullptr, nullptr, 0, nullptr}};

// Calls the base walk, not dispatchWalk, so an override that calls the inherited Walk does not
// loop back into itself.
PyObject *dispatch_Walk(PyObject *Self, PyObject *Args, PyObject *Kwds) {
  return tl::guard<PyObject *>(nullptr, [&] {
    static const char *Keywords[] = {"node", "logical", nullptr};
    PyObject *Node, *Logical;
    if (!PyArg_ParseTupleAndKeywords(Args, Kwds, "OO:Walk", const_cast<char **>(Keywords), &Node, &Logical))
      throw tl::PyErrSet();
    dispatchWalkBase(dself(Self), Node, Logical);
    Py_RETURN_NONE;
  });
}

// Likewise calls the base visit directly, so an overriding _VisitNode can delegate to the
// inherited one; children still go through dispatchVisitNode and so through the override.
PyObject *dispatch_VisitNode(PyObject *Self, PyObject *Args, PyObject *Kwds) {
  return tl::guard<PyObject *>(nullptr, [&] {
    static const char *Keywords[] = {"node", nullptr};
    PyObject *Node;
    if (!PyArg_ParseTupleAndKeywords(Args, Kwds, "O:_VisitNode", const_cast<char **>(Keywords), &Node))
      throw tl::PyErrSet();
    dispatchVisitNodeBase(dself(Self), Node);
    Py_RETURN_NONE;
  });
}

PyMethodDef DispatchWalkerMethods[] = {
    {"Walk", tl::kwFunction(dispatch_Walk), METH_VARARGS | METH_KEYWORDS,
     "Walk(node, logical): visits the tree, calling the dispatch entry of each node's exact class"},
    {"_VisitNode", tl::kwFunction(dispatch_VisitNode), METH_VARARGS | METH_KEYWORDS,
     "_VisitNode(node): runs the node's handler and, unless it says no, visits the children"},
    {nullptr, nullptr, 0, nullptr}};

// Every member is READONLY from Python; the fields change only through init, the walk and
// unpickling.
#define TL_MEMBER(Name, Type, Struct, Field, Doc)                                                          \
  {const_cast<char *>(Name), Type, offsetof(Struct, Field), READONLY, const_cast<char *>(Doc)}

// T_BOOL reads a single char, so bool fields must be one byte wide for the members to read them
// correctly.
static_assert(sizeof(bool) == sizeof(char), "bool members are read as T_BOOL");

PyMemberDef NodeWalkerMembers[] = {
    TL_MEMBER("_fLogical", T_OBJECT, NW, Logical, "the record being walked; None while idle"),
    TL_MEMBER("_fLoadNameContext", T_BOOL, NW, LoadNameContext, "names met are read"),
    TL_MEMBER("_fStoreWithinSubExpr", T_BOOL, NW, StoreWithinSubExpr, "bindings are local to an expression"),
    TL_MEMBER("_fLoadedNames", T_OBJECT, NW, LoadedNames, "names read in this walk"),
    TL_MEMBER("_fStoredNames", T_OBJECT, NW, StoredNames, "names bound in sub-expressions in this walk"),
    TL_MEMBER("_fVisitCount", T_INT, NW, VisitCount, "visits in this walk"),
    TL_MEMBER("_fRecurseCount", T_INT, NW, RecurseCount, "current nesting depth"),
    TL_MEMBER("_fMaxVisits", T_INT, NW, MaxVisits, "visit limit per walk"),
    TL_MEMBER("_fMaxRecurseCount", T_INT, NW, MaxRecurseCount, "nesting limit"),
    TL_MEMBER("_fToText", T_OBJECT, NW, ToText, "the converter that renders nodes for the handlers"),
    TL_MEMBER("_fIncludeExprText", T_BOOL, NW, IncludeExprText, "the converter's options"),
    {nullptr, 0, 0, 0, nullptr}};

// Counters and limits are exposed read-only; the depth that is checked is the length of
// _fNodeStack.
PyMemberDef DispatchWalkerMembers[] = {
    TL_MEMBER("_fLogical", T_OBJECT, DispatchWalkerObject, Logical, "the record being walked; None while idle"),
    TL_MEMBER("_fDispatchDict", T_OBJECT, DispatchWalkerObject, DispatchDict, "node class -> handler or False"),
    TL_MEMBER("_fVisitCount", T_INT, DispatchWalkerObject, VisitCount, "visits in this walk"),
    TL_MEMBER("_fRecurseCount", T_INT, DispatchWalkerObject, RecurseCount, "reset by Walk"),
    TL_MEMBER("_fMaxVisits", T_INT, DispatchWalkerObject, MaxVisits, "visit limit per walk"),
    TL_MEMBER("_fMaxRecurseCount", T_INT, DispatchWalkerObject, MaxRecurseCount, "depth limit"),
    TL_MEMBER("_fNodeStack", T_OBJECT, DispatchWalkerObject, NodeStack, "nodes whose visit is in progress"),
    {nullptr, 0, 0, 0, nullptr}};

} // namespace

// The pickled fields of CDispatchWalker; the type entries make unpickling accept only a dict for
// the dispatch dict and a list for the stack.
std::vector<tl::FieldSpec> dispatchWalkerFields() {
  using F = tl::FieldKind;
  using DW = DispatchWalkerObject;
  return {{"_fLogical", F::Object, offsetof(DW, Logical)},
          {"_fDispatchDict", F::Object, offsetof(DW, DispatchDict), &PyDict_Type},
          {"_fVisitCount", F::Int, offsetof(DW, VisitCount)},
          {"_fRecurseCount", F::Int, offsetof(DW, RecurseCount)},
          {"_fMaxVisits", F::Int, offsetof(DW, MaxVisits)},
          {"_fMaxRecurseCount", F::Int, offsetof(DW, MaxRecurseCount)},
          {"_fNodeStack", F::Object, offsetof(DW, NodeStack), &PyList_Type}};
}

// The names are interned and the rows built before either type is defined, so no walk can run with
// an empty RowOfClass.
int initWalkerTypes(PyObject *Module) {
  return tl::guard<int>(-1, [&] {
    WalkName = tl::internName("Walk");
    VisitNodeName = tl::internName("_VisitNode");
    initWalkerConstants();
    initRows();
    using F = tl::FieldKind;

    tl::TypeDesc D("pysource.treelens.CNodeWalker", sizeof(NW),
                   "CNodeWalker()\n\n"
                   "Symbol walker: visits the tree of one logical line and records the names it defines and uses.");
    // Without Py_TPFLAGS_BASETYPE, CNodeWalker cannot be subclassed, which is why its Walk makes
    // no override lookup.
    D.Flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    D.attrs(NodeWalkerMethods, nullptr, NodeWalkerMembers).gc<NodeWalkerFields::clear>(NodeWalkerFields::traverse);
    D.make(nodeWalkerInit);
    tl::requireStatus(tl::defineType(Module, NodeWalkerType, D));
    tl::registerPickle(NodeWalkerType,
                       {{"_fLogical", F::Object, offsetof(NW, Logical)},
                        {"_fLoadNameContext", F::Bool, offsetof(NW, LoadNameContext)},
                        {"_fStoreWithinSubExpr", F::Bool, offsetof(NW, StoreWithinSubExpr)},
                        {"_fLoadedNames", F::Object, offsetof(NW, LoadedNames), &PyDict_Type},
                        {"_fStoredNames", F::Object, offsetof(NW, StoredNames), &PyDict_Type},
                        {"_fVisitCount", F::Int, offsetof(NW, VisitCount)},
                        {"_fRecurseCount", F::Int, offsetof(NW, RecurseCount)},
                        {"_fMaxVisits", F::Int, offsetof(NW, MaxVisits)},
                        {"_fMaxRecurseCount", F::Int, offsetof(NW, MaxRecurseCount)},
                        {"_fToText", F::Object, offsetof(NW, ToText), &nodeToTextConverterType()},
                        {"_fIncludeExprText", F::Bool, offsetof(NW, IncludeExprText)}},
                       host::Host.UnpickleFields);

    tl::TypeDesc DD("pysource.treelens.CDispatchWalker", sizeof(DispatchWalkerObject),
                    "CDispatchWalker(dispatch_dict)\n\n"
                    "Walker that calls the handler its dispatch dict gives for each node's exact class.");
    // CDispatchWalker can be subclassed, so Walk and _VisitNode are looked up for Python overrides
    // through the interned names.
    DD.Flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    DD.attrs(DispatchWalkerMethods, nullptr, DispatchWalkerMembers).gc<dispatchWalkerClear>(dispatchWalkerTraverse);
    DD.make(dispatchWalkerInit);
    tl::requireStatus(tl::defineType(Module, DispatchWalkerType, DD));
    tl::registerPickle(DispatchWalkerType, dispatchWalkerFields(), host::Host.UnpickleFields);
    return 0;
  });
}

} // namespace walker
} // namespace treelens
