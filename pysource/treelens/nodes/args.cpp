// Argument lists: parameter and argument node accessors, and the CArgInfo lists of definitions and calls.
#include "pysource/treelens/nodes/args.h"

#include "pysource/treelens/nodes/nodehelp.h"

namespace treelens {

using tl::Ref;
using namespace nodehelp;
using C = NodeClass;

namespace {

// Interned method names that a Python subclass may override. The native callers look each one up
// on the node's class before falling back to the C++ slot.
struct ArgNames {
  PyObject *GetNestedListNode, *GetName, *GetTypeExpr, *GetPrefix, *GetValue, *IsUnparenthesizedGenExpr;
};

// Built on the first call and kept for the life of the process. The function-local static defers
// the interning until a caller first needs a name.
const ArgNames &names() {
  static const ArgNames Names = {
      tl::internName("GetNestedListNode"), tl::internName("GetName"),
      tl::internName("GetTypeExpr"),       tl::internName("GetPrefix"),
      tl::internName("GetValue"),          tl::internName("IsUnparenthesizedGenExpr")};
  return Names;
}

// Shared, stateless ops instances. argsClassOps hands out their addresses for the class table, and
// the Python methods below call them directly.
const ParameterDefOps TheParameterDefOps;
const UsedArgumentOps TheUsedArgumentOps;

// True when the node's class defines a Python override of Name.
inline bool overridden(NodeObject *N, PyObject *Name) { return tl::pythonOverride(obj(N), Name) != nullptr; }

} // namespace

// ---- CFunctionParameterDef ----

// fpdef: NAME | '(' fplist ')'      tfpdef: NAME [':' test]
Ref ParameterDefOps::getNestedListNode(NodeObject *N) const {
  // A 2.7 tuple parameter such as (a, b) has exactly three children, '(', fplist and ')', and the
  // fplist is returned. A plain NAME or an annotated tfpdef gives None.
  if (nodeGetChildCount(N) == 3 && childTextIs(N, 0, "("))
    return ref(childAt(N, 1));
  return none();
}

Ref ParameterDefOps::getName(NodeObject *N) const {
  // Goes through paramGetNestedListNode, so a Python override of GetNestedListNode also decides
  // whether there is a name.
  if (paramGetNestedListNode(N).get() != Py_None)
    return none();
  return nodeGetChild(N, 0);
}

Ref ParameterDefOps::getTypeExpr(NodeObject *N) const {
  // For x: int the children are NAME, ':' and the test, so child 2 is the annotation. A bare NAME
  // or a tuple parameter gives None.
  if (nodeGetChildCount(N) == 3 && childTextIs(N, 1, ":"))
    return ref(childAt(N, 2));
  return none();
}

// ---- CSingleUsedArgumentNode ----

// argument: test [comp_for] | test '=' test | '*' test | '**' test
Ref UsedArgumentOps::getPrefix(NodeObject *N) const {
  // For *args the first child's text is '*', and that text object itself is returned. A keyword or
  // positional argument starts with an expression and gives None.
  Ref First = nodeGetChildText(N, 0);
  if (textIs(First.get(), "*") || textIs(First.get(), "**"))
    return First;
  return none();
}

Ref UsedArgumentOps::getName(NodeObject *N) const {
  // key=val has the children key, '=' and val, so child 0 is the keyword name.
  if (childTextIs(N, 1, "="))
    return ref(childAt(N, 0));
  return none();
}

Ref UsedArgumentOps::getValue(NodeObject *N) const {
  if (childTextIs(N, 1, "="))
    return ref(childAt(N, 2));
  // When the argument is not a keyword argument, the whole node is the value. That includes the
  // prefix for *args, and the whole generator argument for x for x in y.
  return ref(N);
}

bool UsedArgumentOps::isUnparenthesizedGenExpr(NodeObject *N) const {
  return neverRaises("pysource.treelens.CSingleUsedArgumentNode.IsUnparenthesizedGenExpr", false, [&] {
    // The node is test comp_for: two children with a comprehension clause second, as in f(x for x
    // in y).
    return nodeGetChildCount(N) == 2 && isNodeOf(obj(childAt(N, 1)), C::CCompForNode);
  });
}

// ---- Native callers ----

namespace {

// The ops are fetched before the override check, so whatever opsAs does with a node of another
// class happens even when a Python override exists. The override's return value is passed through
// as is.
template <class OpsT, class F> Ref dispatchRef(NodeObject *N, NodeClass Cls, PyObject *Name, F &&Slot) {
  const OpsT *O = opsAs<OpsT>(N, Cls);
  if (overridden(N, Name))
    return tl::callMethod(obj(N), Name);
  return Slot(O);
}

} // namespace

Ref paramGetNestedListNode(NodeObject *N) {
  return dispatchRef<ParameterDefOps>(N, C::CFunctionParameterDef, names().GetNestedListNode,
                                      [&](const ParameterDefOps *O) { return O->getNestedListNode(N); });
}

Ref paramGetName(NodeObject *N) {
  return dispatchRef<ParameterDefOps>(N, C::CFunctionParameterDef, names().GetName,
                                      [&](const ParameterDefOps *O) { return O->getName(N); });
}

Ref paramGetTypeExpr(NodeObject *N) {
  return dispatchRef<ParameterDefOps>(N, C::CFunctionParameterDef, names().GetTypeExpr,
                                      [&](const ParameterDefOps *O) { return O->getTypeExpr(N); });
}

Ref usedArgGetPrefix(NodeObject *N) {
  return dispatchRef<UsedArgumentOps>(N, C::CSingleUsedArgumentNode, names().GetPrefix,
                                      [&](const UsedArgumentOps *O) { return O->getPrefix(N); });
}

Ref usedArgGetName(NodeObject *N) {
  return dispatchRef<UsedArgumentOps>(N, C::CSingleUsedArgumentNode, names().GetName,
                                      [&](const UsedArgumentOps *O) { return O->getName(N); });
}

Ref usedArgGetValue(NodeObject *N) {
  return dispatchRef<UsedArgumentOps>(N, C::CSingleUsedArgumentNode, names().GetValue,
                                      [&](const UsedArgumentOps *O) { return O->getValue(N); });
}

bool usedArgIsUnparenthesizedGenExpr(NodeObject *N) {
  return neverRaises("pysource.treelens.CSingleUsedArgumentNode.IsUnparenthesizedGenExpr", false, [&] {
    const UsedArgumentOps *O = opsAs<UsedArgumentOps>(N, C::CSingleUsedArgumentNode);
    if (overridden(N, names().IsUnparenthesizedGenExpr))
      return truth(tl::callMethod(obj(N), names().IsUnparenthesizedGenExpr));
    return O->isUnparenthesizedGenExpr(N);
  });
}

// ---- CArgInfo lists ----

namespace {

// The cast assumes R holds a CArgInfo, as newArgInfo returns.
ArgInfoObject *argInfo(const Ref &R) { return reinterpret_cast<ArgInfoObject *>(R.get()); }

/// V (borrowed) as a CNode field of a CArgInfo: null for None.
Ref nodeField(PyObject *V) {
  // Anything other than None or a node raises before a field is touched.
  if (V != Py_None && !isNode(V))
    raiseCannotConvert(V, cnodeType());
  return Ref::borrow(V == Py_None ? nullptr : V);
}

/// V (borrowed) as the byte-string prefix field: null for None.
Ref prefixField(PyObject *V) {
  // Only a byte string or None is accepted; any other object raises TypeError.
  if (V != Py_None)
    tl::expectType(PyString_Check(V), "bytes", V);
  return Ref::borrow(V == Py_None ? nullptr : V);
}

/// Stores V (borrowed; None clears) in a CNode field of a CArgInfo.
void setNodeField(PyObject *&Field, PyObject *V) { Py_XSETREF(Field, nodeField(V).release()); }

/// Stores V (borrowed; None clears) in the byte-string prefix field.
void setPrefix(ArgInfoObject *A, PyObject *V) { Py_XSETREF(A->Prefix, prefixField(V).release()); }

// PyList_Append takes its own reference, so Item stays borrowed by the caller.
void append(const Ref &List, PyObject *Item) { tl::requireStatus(PyList_Append(List.get(), Item)); }

/// A one-item list holding Item (borrowed).
Ref oneItemList(PyObject *Item) {
  Ref L = tl::require(PyList_New(0));
  append(L, Item);
  return L;
}

/// Whether Python assertions are enabled (the interpreter was not run with -O).
bool assertionsEnabled() { return tl::optimizeFlag() == 0; }

[[noreturn]] void failParenAssertion(NodeObject *Child) {
  // A child without text is shown as None in the message.
  Ref Text = tl::require(tl::bytesStr(Child->Text ? Child->Text : Py_None));
  Ref Type = tl::require(PyObject_Str(reinterpret_cast<PyObject *>(Py_TYPE(Child))));
  tl::raiseFormat(PyExc_AssertionError, "Text is not ( or ): text = %s, type(child) = %s",
                  PyString_AS_STRING(Text.get()), tl::strText(Type.get()));
}

// Decides whether a pending CArgInfo is worth appending. A bare '*' marker has only a prefix and
// still counts; an entry left empty after a nested tuple does not.
bool nameOrPrefixSet(ArgInfoObject *A) { return A->Name || A->Prefix; }

// typedargslist / varargslist / fplist: parameters with '=' defaults, '*' and
// '**' prefixes, tfpdef annotations and nested fpdef tuples, comma separated.
Ref definingListOfArglist(NodeObject *List) {
  // Walks the children once, filling one pending CArgInfo and appending it at each comma. Example,
  // x=1, *rest: x becomes the name, '=' sets ExpectDefault, 1 becomes the value, ',' appends and
  // resets, '*' sets the prefix, rest becomes the name, and the end appends the second entry.
  Ref Result = tl::require(PyList_New(0));
  Ref Arg = newArgInfo();
  // These flags route the next child that is not punctuation to Value or TypeExpr; only a comma
  // clears them.
  bool ExpectDefault = false, ExpectAnnotation = false;
  Ref Children = Ref::borrow(List->Children);
  // A list node without children yields an empty list.
  if (!Children)
    return Result;
  for (Py_ssize_t K = 0; K < PyList_GET_SIZE(Children.get()); ++K) {
    Ref ChildRef = Ref::borrow(PyList_GET_ITEM(Children.get(), K));
    if (!isNode(ChildRef.get()))
      raiseCannotConvert(ChildRef.get(), cnodeType());
    NodeObject *Child = node(ChildRef.get());
    if (isNodeOf(ChildRef.get(), C::CFunctionParameterDef)) {
      // Nested tuple parameters are handled in the else branch.
      if (paramGetNestedListNode(Child).get() == Py_None) {
        setNodeField(argInfo(Arg)->Name, paramGetName(Child).get());
        setNodeField(argInfo(Arg)->TypeExpr, paramGetTypeExpr(Child).get());
      } else {
        // A nested tuple parameter is appended at once as its own list. The pending entry stays
        // empty, so the next comma adds nothing for it.
        append(Result, getDefiningArgInfoList(obj(childAt(Child, 1))).get());
      }
    } else if (leafIs(Child, ",")) {
      if (nameOrPrefixSet(argInfo(Arg))) {
        append(Result, Arg.get());
        Arg = newArgInfo();
      }
      // Cleared even when nothing was appended, so a default never leaks into the next parameter.
      ExpectDefault = ExpectAnnotation = false;
    } else if (leafIs(Child, "*") || leafIs(Child, "**")) {
      // The prefix is the token's own text, '*' or '**'.
      setPrefix(argInfo(Arg), Child->Text);
    } else if (leafIs(Child, "/")) {
      // The marker after the positional-only parameters names none.
    } else if (leafIs(Child, "=")) {
      ExpectDefault = true;
    } else if (leafIs(Child, ":")) {
      ExpectAnnotation = true;
    } else if (ExpectDefault) {
      // The default test comes before the name test, so after '=' a name literal is taken as the
      // value, not as a new name.
      setNodeField(argInfo(Arg)->Value, obj(Child));
    } else if (ExpectAnnotation) {
      setNodeField(argInfo(Arg)->TypeExpr, obj(Child));
    } else if (isNodeOf(obj(Child), C::CNameLiteral)) {
      setNodeField(argInfo(Arg)->Name, obj(Child));
    } else if (!leafIs(Child, "(") && !leafIs(Child, ")") && assertionsEnabled()) {
      // Only the parentheses of a nested fplist are skipped silently. Any other child raises
      // AssertionError while assertions are on and is ignored under -O.
      failParenAssertion(Child);
    }
  }
  // The last parameter has no trailing comma to flush it.
  if (nameOrPrefixSet(argInfo(Arg)))
    append(Result, Arg.get());
  return Result;
}

/// Fills A from a CSingleUsedArgumentNode.
void fillFromUsedArgument(UsedArg &A, NodeObject *Arg) {
  // Each field goes through its native caller, so Python overrides of GetPrefix, GetName and
  // GetValue are honoured and their results type-checked.
  A.Prefix = prefixField(usedArgGetPrefix(Arg).get());
  A.Name = nodeField(usedArgGetName(Arg).get());
  A.Value = nodeField(usedArgGetValue(Arg).get());
}

} // namespace

// Allocated through the type's own tp_alloc with no items.
Ref newArgInfo() {
  PyTypeObject &T = argInfoType();
  return tl::require(T.tp_alloc(&T, 0));
}

Ref getDefiningArgInfoList(PyObject *Node) {
  // Held for the whole call, including the recursion that nested tuple parameters cause.
  tl::NestingGuard Nesting("while listing parameters");
  Ref Current = Ref::borrow(Node);
  // parameters: '(' [typedargslist] ')'
  if (isNodeOf(Current.get(), C::CParametersNode)) {
    // '(' ')' with no parameter list between them gives an empty list. Otherwise the list or
    // single parameter at child 1 is examined below.
    if (nodeGetChildCount(node(Current.get())) == 2)
      return tl::require(PyList_New(0));
    Current = ref(childAt(node(Current.get()), 1));
  }
  if (isNodeOf(Current.get(), C::CDefiningArglistNode))
    return definingListOfArglist(node(Current.get()));
  if (isNodeOf(Current.get(), C::CFunctionParameterDef)) {
    NodeObject *Param = node(Current.get());
    Ref Nested = paramGetNestedListNode(Param);
    if (Nested.get() != Py_None)
      return oneItemList(getDefiningArgInfoList(Nested.get()).get());
    Ref Arg = newArgInfo();
    setNodeField(argInfo(Arg)->Name, paramGetName(Param).get());
    setNodeField(argInfo(Arg)->TypeExpr, paramGetTypeExpr(Param).get());
    return oneItemList(Arg.get());
  }
  if (!isNodeOf(Current.get(), C::CNameLiteral) && assertionsEnabled()) {
    // The node itself becomes the AssertionError's argument. Under -O any other object falls
    // through and is stored as the name, where nodeField still rejects anything that is not a
    // node.
    Ref Exc = tl::require(PyObject_CallFunctionObjArgs(PyExc_AssertionError, Current.get(), nullptr));
    PyErr_SetObject(PyExc_AssertionError, Exc.get());
    throw tl::PyErrSet();
  }
  Ref Arg = newArgInfo();
  setNodeField(argInfo(Arg)->Name, Current.get());
  return oneItemList(Arg.get());
}

// Splits at top-level commas. Example, 2.7 f(a, *b): a becomes the value, ',' pushes it, '*' sets
// the prefix of the next entry and b its value, and the end pushes the second entry.
std::vector<UsedArg> usedArgs(PyObject *Node) {
  // arglist: argument (',' argument)* [','], and 2.7 '*' test / '**' test
  // directly in the list; a testlist of class bases.
  std::vector<UsedArg> Out;
  UsedArg Arg;
  if (isNodeOf(Node, C::CUsedArglistNode) || isNodeOf(Node, C::CTestListStarExpr)) {
    Ref Children = Ref::borrow(node(Node)->Children);
    for (Py_ssize_t K = 0; Children && K < PyList_GET_SIZE(Children.get()); ++K) {
      Ref ChildRef = Ref::borrow(PyList_GET_ITEM(Children.get(), K));
      if (!isNode(ChildRef.get()))
        raiseCannotConvert(ChildRef.get(), cnodeType());
      NodeObject *Child = node(ChildRef.get());
      if (leafIs(Child, ",")) {
        // A comma always pushes, even an entry with no fields, as after a leading or doubled
        // comma.
        Out.push_back(std::move(Arg));
        Arg = UsedArg();
      } else if (leafIs(Child, "*") || leafIs(Child, "**")) {
        Arg.Prefix = prefixField(Child->Text);
      } else if (isNodeOf(obj(Child), C::CSingleUsedArgumentNode)) {
        fillFromUsedArgument(Arg, Child);
      } else {
        // Any other child is a positional value; a later value in the same entry replaces it.
        Arg.Value = nodeField(obj(Child));
      }
    }
    // A trailing comma leaves an empty entry, which is dropped here, so f(a,) gives one entry.
    if (Arg.Value)
      Out.push_back(std::move(Arg));
    return Out;
  }
  // Any other node is a single argument. A CSingleUsedArgumentNode is split into its parts;
  // anything else becomes the value once nodeField has checked that it is a node or None.
  if (isNodeOf(Node, C::CSingleUsedArgumentNode))
    fillFromUsedArgument(Arg, node(Node));
  else
    Arg.Value = nodeField(Node);
  Out.push_back(std::move(Arg));
  return Out;
}

// Converts the native entries into CArgInfo objects. Each Ref is released into its field, so the
// CArgInfo takes over that reference.
Ref getUsedArgInfoList(PyObject *Node) {
  std::vector<UsedArg> Args = usedArgs(Node);
  Ref Result = tl::require(PyList_New(0));
  for (UsedArg &A : Args) {
    Ref Info = newArgInfo();
    // The fields of a fresh CArgInfo are empty, so plain assignment drops no earlier reference.
    argInfo(Info)->Name = A.Name.release();
    argInfo(Info)->Value = A.Value.release();
    argInfo(Info)->Prefix = A.Prefix.release();
    append(Result, Info.get());
  }
  return Result;
}

// ---- Python surface ----

namespace {

// The qualified call skips virtual dispatch and the override lookup. A Python override that calls
// the base method therefore reaches this slot and does not call itself again.
#define TL_PY_REF(Fn, Ops, OpsT, Slot)                                                                       \
  PyObject *Fn(PyObject *Self, PyObject *) {                                                                 \
    return tl::guard<PyObject *>(nullptr, [&] { return Ops.OpsT::Slot(node(Self)).release(); });             \
  }

TL_PY_REF(param_GetNestedListNode, TheParameterDefOps, ParameterDefOps, getNestedListNode)
TL_PY_REF(param_GetName, TheParameterDefOps, ParameterDefOps, getName)
TL_PY_REF(param_GetTypeExpr, TheParameterDefOps, ParameterDefOps, getTypeExpr)
TL_PY_REF(usedarg_GetPrefix, TheUsedArgumentOps, UsedArgumentOps, getPrefix)
TL_PY_REF(usedarg_GetName, TheUsedArgumentOps, UsedArgumentOps, getName)
TL_PY_REF(usedarg_GetValue, TheUsedArgumentOps, UsedArgumentOps, getValue)

#undef TL_PY_REF

PyObject *usedarg_IsUnparenthesizedGenExpr(PyObject *Self, PyObject *) {
  // No guard: the slot catches its own errors.
  return pyBool(TheUsedArgumentOps.UsedArgumentOps::isUnparenthesizedGenExpr(node(Self)));
}

// Returns None for any argument.
PyObject *parameters_GetArgName(PyObject *, PyObject *) { Py_RETURN_NONE; }

PyObject *args_GetDefiningArgInfoList(PyObject *, PyObject *Node) {
  return tl::guard<PyObject *>(nullptr, [&] { return getDefiningArgInfoList(Node).release(); });
}

PyObject *args_GetUsedArgInfoList(PyObject *, PyObject *Node) {
  return tl::guard<PyObject *>(nullptr, [&] { return getUsedArgInfoList(Node).release(); });
}

PyMethodDef ParameterDefMethods[] = {
    {"GetNestedListNode", param_GetNestedListNode, METH_NOARGS,
     "GetNestedListNode() -> node or None: the list inside a 2.7 tuple parameter '(' list ')'"},
    {"GetName", param_GetName, METH_NOARGS, "GetName() -> node or None: Get NAME if not a nested list"},
    {"GetTypeExpr", param_GetTypeExpr, METH_NOARGS, "GetTypeExpr() -> node or None: the annotation"},
    {nullptr, nullptr, 0, nullptr}};

PyMethodDef UsedArgumentMethods[] = {
    {"GetPrefix", usedarg_GetPrefix, METH_NOARGS, "GetPrefix() -> '*', '**' or None"},
    {"GetName", usedarg_GetName, METH_NOARGS, "GetName() -> node or None: the keyword of name=value"},
    {"GetValue", usedarg_GetValue, METH_NOARGS,
     "GetValue() -> node: the value of name=value, else the argument node itself"},
    {"IsUnparenthesizedGenExpr", usedarg_IsUnparenthesizedGenExpr, METH_NOARGS,
     "IsUnparenthesizedGenExpr() -> bool: a bare generator argument such as f(x for x in y)"},
    {nullptr, nullptr, 0, nullptr}};

// CParametersNode gets only this method; argsClassOps gives it no ops.
PyMethodDef ParametersMethods[] = {{"GetArgName", parameters_GetArgName, METH_O, "GetArgName(i) -> None"},
                                   {nullptr, nullptr, 0, nullptr}};

} // namespace

PyMethodDef ArgListFunctions[] = {
    {"GetDefiningArgInfoList", args_GetDefiningArgInfoList, METH_O,
     "GetDefiningArgInfoList(node) -> list of CArgInfo (nested lists for 2.7 tuple parameters): the "
     "parameters a def or lambda defines"},
    {"GetUsedArgInfoList", args_GetUsedArgInfoList, METH_O,
     "GetUsedArgInfoList(node) -> list of CArgInfo: the arguments of a call, decorator or class statement"},
    {nullptr, nullptr, 0, nullptr}};

// Classes not listed have no ops here, and the caller gets nullptr.
const NodeOps *argsClassOps(NodeClass Cls) {
  switch (Cls) {
  case C::CFunctionParameterDef: return &TheParameterDefOps;
  case C::CSingleUsedArgumentNode: return &TheUsedArgumentOps;
  default: return nullptr;
  }
}

PyMethodDef *argsClassMethods(NodeClass Cls) {
  switch (Cls) {
  case C::CFunctionParameterDef: return ParameterDefMethods;
  case C::CSingleUsedArgumentNode: return UsedArgumentMethods;
  case C::CParametersNode: return ParametersMethods;
  default: return nullptr;
  }
}

} // namespace treelens
