// The symbol walker's handlers: names read and bound, assignment targets, imports, definitions,
// calls and the type equivalences recorded for them.
#include "pysource/treelens/host/host.h"
#include "pysource/treelens/nodes/args.h"
#include "pysource/treelens/nodes/expr.h"
#include "pysource/treelens/nodes/nodehelp.h"
#include "pysource/treelens/nodes/records.h"
#include "pysource/treelens/nodes/stmt.h"
#include "pysource/treelens/nodes/totext.h"
#include "pysource/treelens/nodes/utils.h"
#include "pysource/treelens/walker/walkerimpl.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace treelens {
namespace walker {

using host::Host;
using host::Sym;
using host::sym;

// The walker's per-node handlers turn parse-tree nodes into entries on the record being walked
// (W->Logical): attributes, type equivalences, argument names and base class names. Name reads and
// in-expression stores are gathered during a walk into the _fLoadedNames and _fStoredNames dicts
// plus their order lists, and processNamesFound later emits them as type equivalences in
// first-seen order. Assignments, for loops, with items, walrus expressions and parameters pair
// each target with the type text that typeEquivForNode derives from its value. Atom-plus-trailer
// chains are walked trailer by trailer so calls are recorded through processFunctionCall. The
// shared constants in K must be filled by initWalkerConstants before any handler runs.
WalkerConstants K;

namespace {

// Raises ImportError when the module global is absent or not a byte string; the dict lookup is
// borrowed, so the INCREF makes the result a new reference owned by K.
PyObject *moduleConstant(const char *Name) {
  PyObject *V = PyDict_GetItemString(Host.ModuleDict, Name);
  if (!V || !PyString_Check(V))
    tl::raiseFormat(PyExc_ImportError, "pysource.treelens: constant %s is missing", Name);
  Py_INCREF(V);
  return V;
}

/// The concatenation of byte strings (TypeError for anything else).
Ref concat(std::initializer_list<PyObject *> Parts) {
  // Two passes: the first checks every part and sums the sizes so the result is allocated once,
  // the second copies; an empty list yields an empty byte string.
  Py_ssize_t Size = 0;
  for (PyObject *P : Parts) {
    tl::expectType(PyString_Check(P), "bytes", P);
    Size += PyString_GET_SIZE(P);
  }
  // Passing nullptr allocates an uninitialised buffer of Size bytes, which the copy loop below
  // fills completely.
  Ref Out = tl::require(PyString_FromStringAndSize(nullptr, Size));
  char *Dst = PyString_AS_STRING(Out.get());
  for (PyObject *P : Parts) {
    std::memcpy(Dst, PyString_AS_STRING(P), PyString_GET_SIZE(P));
    Dst += PyString_GET_SIZE(P);
  }
  return Out;
}

// The std::string overload passes an explicit size, so embedded NUL bytes survive, unlike the
// C-string overload.
Ref bytes(const char *S) { return tl::require(PyString_FromString(S)); }
Ref bytes(const std::string &S) {
  return tl::require(PyString_FromStringAndSize(S.data(), static_cast<Py_ssize_t>(S.size())));
}

bool isNone(const Ref &R) { return R.get() == Py_None; }

/// The record being walked, or None when the walker is idle.
PyObject *logical(NW *W) { return W->Logical ? W->Logical : Py_None; }

// Raises the shared conversion error when O is not a node of Class; otherwise returns the node
// view of O.
NodeObject *asNodeOf(PyObject *O, C Class) {
  if (!isNodeOf(O, Class))
    raiseCannotConvert(O, nodeType(Class));
  return node(O);
}

NodeObject *asAnyNode(PyObject *O) {
  if (!isNode(O))
    raiseCannotConvert(O, cnodeType());
  return node(O);
}

PyObject *asList(PyObject *O) {
  tl::expectType(PyList_Check(O), "list", O);
  return O;
}

// Checks that a walker dict field is set and is a dict; Name only feeds the error message.
PyObject *dictField(PyObject *D, const char *Name) {
  if (!D || !PyDict_Check(D))
    tl::raiseFormat(PyExc_TypeError, "CNodeWalker.%s is not a dict", Name);
  return D;
}

ArgInfoObject *asArgInfo(PyObject *O) {
  if (!PyObject_TypeCheck(O, &argInfoType()))
    raiseCannotConvert(O, argInfoType());
  return reinterpret_cast<ArgInfoObject *>(O);
}

/// A field of a CArgInfo as a new reference, None for NULL.
Ref field(PyObject *F) { return Ref::borrow(F ? F : Py_None); }

// Renders a node through the walker's own ToText converter; callers treat a None result as "this
// node has no text of that kind" and skip it.
Ref text(NW *W, PyObject *Node, TextOptions O = TextOptions()) { return textForNode(W->ToText, Node, O); }

// Options asking the converter for dotted-name text only; callers use a None result to skip calls,
// subscripts and other non-dotted expressions.
TextOptions dottedOnly() {
  TextOptions O;
  O.DottedNameOnly = true;
  return O;
}

// Byte-wise equality of two byte strings; anything that is not a byte string never compares equal.
bool isTextOf(PyObject *Text, PyObject *Other) {
  return PyString_Check(Text) && PyString_Check(Other) && PyString_GET_SIZE(Text) == PyString_GET_SIZE(Other) &&
         std::memcmp(PyString_AS_STRING(Text), PyString_AS_STRING(Other), PyString_GET_SIZE(Text)) == 0;
}

// The three literal names are neither loaded nor stored by visitName.
bool isLiteralNameText(PyObject *Text) {
  return textIs(Text, "None") || textIs(Text, "True") || textIs(Text, "False");
}

/// The decimal text of a node's token index.
Ref contextText(NodeObject *N) { return tl::require(tl::bytesStr(N->Context ? N->Context : Py_None)); }

// Token index of a node as a Py_ssize_t, used to place syntax errors; TypeError when the node
// carries none.
Py_ssize_t contextIndex(NodeObject *N) {
  if (!N->Context)
    tl::raise(PyExc_TypeError, "node has no token index");
  return indexArg(N->Context);
}

// ---- Record operations. The module functions go through the host's native
// table; the record's methods are called natively for an exact record and by
// name otherwise, so a host record class with its own methods is honoured.

void appendLogicalAttrib(NW *W, PyObject *Attrib) {
  // Always goes through the native table, whatever the record's class, unlike recordTypeEquiv
  // below.
  tl::requireStatus(Host.Fast->AppendAttrib(logical(W), Attrib));
}

void appendLogicalTypeEquiv(NW *W, PyObject *Name, PyObject *Info) {
  tl::requireStatus(Host.Fast->AppendTypeEquiv(logical(W), Name, Info));
}

// An exact record takes the native path; any other object gets AppendTypeEquiv called by name, so
// a subclass override runs.
void recordTypeEquiv(NW *W, PyObject *Name, PyObject *Info) {
  PyObject *L = logical(W);
  if (host::isLogical(L))
    tl::requireStatus(Host.Fast->AppendTypeEquiv(L, Name, Info));
  else
    tl::callMethod(L, K.AppendTypeEquiv, Name, Info);
}

// Always calls by name; Keep holds a reference so the record stays alive while the Python method
// runs.
template <class... A> void recordMethod(NW *W, PyObject *Method, A... Args) {
  Ref Keep = Ref::borrow(logical(W));
  tl::callMethod(Keep.get(), Method, Args...);
}

/// Saves the context fields and restores them when the scope ends, also on error.
struct ContextSave {
  NW *W;
  bool Load, Within;
  // Snapshots both context flags at construction.
  explicit ContextSave(NW *Walker) : W(Walker), Load(Walker->LoadNameContext), Within(Walker->StoreWithinSubExpr) {}
  // Restoring in the destructor lets nested store/load visits unwind correctly even when a Python
  // error propagates as an exception.
  ~ContextSave() {
    W->LoadNameContext = Load;
    W->StoreWithinSubExpr = Within;
  }
};

/// One C recursion level for the handlers that recurse on their own.
struct Nesting {
  // When the recursion limit is hit Python has already set RecursionError, which is turned into a
  // C++ exception; since the constructor then throws, the destructor never runs and no unmatched
  // Py_LeaveRecursiveCall happens.
  explicit Nesting(const char *Where) {
    if (Py_EnterRecursiveCall(const_cast<char *>(Where)))
      throw tl::PyErrSet();
  }
  ~Nesting() { Py_LeaveRecursiveCall(); }
  // Not copyable, so one entered level is left exactly once.
  Nesting(const Nesting &) = delete;
};

// Tuple-like lists and bracketed atoms are unpacking targets that processTargets recurses into.
bool isSequenceTarget(PyObject *O) { return isNodeOf(O, C::CTestListStarExpr) || isNodeOf(O, C::CAtom); }

/// The host's literal info, built here: kTypedLiteralPrefix, the kind and ":", then " " and the
/// literal's text unless it has none.
Ref buildLiteralInfo(PyObject *Kind, PyObject *Text) {
  // For Kind "int": Text None gives prefix + "int:", Text "3" gives prefix + "int: 3".
  if (Text == Py_None)
    return concat({sym(Sym::kTypedLiteralPrefix), Kind, K.Colon});
  return concat({sym(Sym::kTypedLiteralPrefix), Kind, K.ColonBlank, Text});
}

/// Calls Record with "<class>" + kInstanceSuffix for the class a node names
/// (`except E`, `isinstance(x, C)`), or for each dotted element of a tuple of
/// classes (`(A, b.B)`); elements that are no dotted names are skipped.
template <class F> void forEachInstanceInfo(NW *W, PyObject *Classes, F &&Record) {
  // Looked up on each call; a missing global raises NameError as Python code reading it would.
  PyObject *Suffix = PyDict_GetItemString(Host.ModuleDict, "kInstanceSuffix");
  if (!Suffix)
    tl::raise(PyExc_NameError, "global name 'kInstanceSuffix' is not defined");
  // The dict entry is borrowed and text() may run Python code, so a reference is held for the
  // loop.
  Ref KeepSuffix = Ref::borrow(Suffix);
  // First the whole node as one dotted name: `except m.Error` records "m.Error" + suffix and
  // stops.
  Ref ClassText = text(W, Classes, dottedOnly());
  if (!isNone(ClassText)) {
    Record(concat({ClassText.get(), Suffix}).get());
    return;
  }
  // Otherwise the node is expanded as a sequence literal; None means it is none, and nothing is
  // recorded. For `(A, b.B, f())` only A and b.B are recorded.
  Ref Elements = expandSeqLiteral(Classes, true);
  if (isNone(Elements))
    return;
  asList(Elements.get());
  for (Py_ssize_t I = 0; I < PyList_GET_SIZE(Elements.get()); ++I) {
    Ref Element = Ref::borrow(PyList_GET_ITEM(Elements.get(), I));
    Ref ElementText = text(W, Element.get(), dottedOnly());
    if (!isNone(ElementText))
      Record(concat({ElementText.get(), Suffix}).get());
  }
}

} // namespace

// Must run before any handler; a missing module constant raises ImportError. The literal infos are
// the typed-literal prefix followed by kind and text, e.g. NoneLiteral is prefix + "None: None".
void initWalkerConstants() {
  K.Empty = tl::internText("");
  K.ListInstance = moduleConstant("kListInstanceName");
  K.DictInstance = moduleConstant("kDictInstanceName");
  K.TupleInstance = moduleConstant("kTupleInstanceName");
  K.StringInstance = moduleConstant("kStringInstanceName");
  K.UnicodeInstance = moduleConstant("kUnicodeInstanceName");
  PyObject *Prefix = sym(Sym::kTypedLiteralPrefix);
  K.NoneLiteral = concat({Prefix, bytes("None: None").get()}).release();
  K.TrueLiteral = concat({Prefix, bytes("bool: True").get()}).release();
  K.FalseLiteral = concat({Prefix, bytes("bool: False").get()}).release();
  // These two equal buildLiteralInfo(kind, None) and serve signed numbers, whose text is not
  // included.
  K.IntPrefixOnly = concat({Prefix, bytes("int:").get()}).release();
  K.FloatPrefixOnly = concat({Prefix, bytes("float:").get()}).release();
  K.KindSet = tl::internText("set");
  K.KindDict = tl::internText("dict");
  K.KindInt = tl::internText("int");
  K.KindFloat = tl::internText("float");
  K.Isinstance = tl::internText("isinstance");
  K.Colon = tl::internText(":");
  K.ColonBlank = tl::internText(": ");
  K.Semicolon = tl::internText(";");
  K.Blank = tl::internText(" ");
  K.Star = tl::internText("*");
  K.BlankStar = tl::internText(" *");
  K.Return = tl::internText("return");
  K.Yield = tl::internText("yield");
  K.FromBlank = tl::internText("from ");
  // The internName entries are attribute and method names looked up on the module or record; the
  // last two are error message texts.
  K.MimicName = tl::internName("kMimicAstInspectBugs");
  K.AppendTypeEquiv = tl::internName("AppendTypeEquiv");
  K.AppendArgName = tl::internName("AppendArgName");
  K.AppendArgTypeEquiv = tl::internName("AppendArgTypeEquiv");
  K.AppendBaseClassName = tl::internName("AppendBaseClassName");
  K.GenExprMessage = tl::internName("Generator expression must be parenthesized if not sole argument");
  K.ExceptNameMessage = tl::internName("Name in except clause must be a simple name");
}

// ---- Names, targets and assignments ----

void visitStoreContextNode(NW *W, PyObject *Node, bool WithinSubExpr) {
  // Clears LoadNameContext so bare names inside count as stores; WithinSubExpr marks stores inside
  // expressions (comprehension targets, lambda parameters), which visitName records in
  // _fStoredNames, while plain stores are recorded through processTargets instead.
  ContextSave Saved(W);
  W->LoadNameContext = false;
  W->StoreWithinSubExpr = WithinSubExpr;
  visitNode(W, Node);
}

// Every name inside is read, even when the caller is walking an assignment target; the previous
// flags come back when Saved goes out of scope.
void visitLoadContextNode(NW *W, PyObject *Node) {
  ContextSave Saved(W);
  W->LoadNameContext = true;
  visitNode(W, Node);
}

namespace {

/// Appends Name to the walk's order list *Order, making the list first.
void noteOrder(PyObject **Order, PyObject *Name) {
  // The order list is created lazily; a field that is null or not a list is replaced, dropping the
  // old reference. Callers append each name only once.
  if (!*Order || !PyList_Check(*Order))
    Py_XSETREF(*Order, tl::require(PyList_New(0)).release());
  tl::requireStatus(PyList_Append(*Order, Name));
}

} // namespace

// The dict acts as a set (values are the empty text), so only a name's first read is appended:
// reading a, b, a leaves the order [a, b].
void processLoadName(NW *W, PyObject *Name) {
  PyObject *Loaded = dictField(W->LoadedNames, "_fLoadedNames");
  if (tl::requireStatus(PyDict_Contains(Loaded, Name)))
    return;
  tl::requireStatus(PyDict_SetItem(Loaded, Name, K.Empty));
  noteOrder(&W->LoadedOrder, Name);
}

namespace {

/// visitNameLiteral; Rendered, when given, is the text of the atom with its
/// first TrailerI + 1 trailers, already known to the caller.
void visitName(NW *W, PyObject *Node, PyObject *Atom, PyObject *AllTrailers, Py_ssize_t TrailerI,
               const std::string *Rendered) {
  NodeObject *N = asAnyNode(Node);
  Ref Name = field(N->Text);
  // Tokens without byte-string text and the literal names record nothing.
  if (!PyString_Check(Name.get()) || isLiteralNameText(Name.get()))
    return;
  bool Load = false;
  // With trailers, the name becomes the chain rendered up to trailer TrailerI; TrailerI -1 means
  // the atom alone keeps its own text.
  if (AllTrailers != Py_None) {
    asList(AllTrailers);
    if (TrailerI >= 0 && Rendered) {
      Name = bytes(*Rendered);
    } else if (TrailerI >= 0) {
      // For atom self with trailers [.x, .y] and TrailerI 1, the slice holds both trailers and
      // renders "self.x.y".
      Ref Leading = tl::require(PyList_GetSlice(AllTrailers, 0, TrailerI + 1));
      Name = textForAtomPlusTrailers(W->ToText, Atom, Leading.get());
      // A chain the converter cannot render records nothing.
      if (isNone(Name))
        return;
    }
    // A name followed by more trailers is read as a base: in `self.x.y = 1` "self" and "self.x"
    // are loads and only "self.x.y" is a store.
    Load = TrailerI + 1 < PyList_GET_SIZE(AllTrailers);
  }
  if (W->LoadNameContext || Load) {
    processLoadName(W, Name.get());
  } else if (W->StoreWithinSubExpr) {
    // The info is kWithinExprPrefix plus the token index; a second store of the same name appends
    // with ";", giving e.g. "<prefix>3;<prefix>7", which processNamesFound splits again.
    Ref Info = concat({sym(Sym::kWithinExprPrefix), contextText(N).get()});
    PyObject *Stored = dictField(W->StoredNames, "_fStoredNames");
    Ref Old = Ref::borrow(PyDict_GetItem(Stored, Name.get()));
    if (Old) {
      Info = concat({Old.get(), K.Semicolon, Info.get()});
    }
    tl::requireStatus(PyDict_SetItem(Stored, Name.get(), Info.get()));
    // The order list gets the name only at its first store, keeping first-seen order.
    if (!Old)
      noteOrder(&W->StoredOrder, Name.get());
  }
}

} // namespace

// Plain entry point: the prefix text, when needed, is rendered by visitName itself.
void visitNameLiteral(NW *W, PyObject *Node, PyObject *Atom, PyObject *AllTrailers, Py_ssize_t TrailerI) {
  visitName(W, Node, Atom, AllTrailers, TrailerI, nullptr);
}

// Children alternate part and dot, so after each part (even index) the accumulated text is read:
// `a.b.c` reads "a", "a.b" and "a.b.c".
void visitDottedName(NW *W, PyObject *Node) {
  NodeObject *N = asAnyNode(Node);
  Ref Children = field(N->Children);
  if (!PyList_Check(Children.get()))
    return;
  std::string Text;
  // Parts and dots alternate: the prefixes of the first kMaxChainPrefixes + 1 parts are read.
  for (Py_ssize_t I = 0; I < PyList_GET_SIZE(Children.get()) && I <= 2 * kMaxChainPrefixes; ++I) {
    Ref Child = Ref::borrow(PyList_GET_ITEM(Children.get(), I));
    PyObject *Piece = asAnyNode(Child.get())->Text;
    // Every child, dots included, must carry text; otherwise TypeError.
    if (!Piece || !PyString_Check(Piece))
      tl::raise(PyExc_TypeError, "dotted name part has no text");
    Text.append(PyString_AS_STRING(Piece), PyString_GET_SIZE(Piece));
    if (I % 2 == 0)
      processLoadName(W, bytes(Text).get());
  }
}

// The comprehension target is stored within a sub-expression, tagged with its token index, then
// the iterable is read, then the rest of the comprehension chain when there is one.
void visitCompForNode(NW *W, PyObject *Node) {
  NodeObject *N = asNodeOf(Node, C::CCompForNode);
  visitStoreContextNode(W, compForGetTargetNode(N).get(), true);
  visitNode(W, compForGetInNode(N).get());
  Ref Iter = compForGetCompIterNode(N);
  if (!isNone(Iter))
    visitNode(W, Iter.get());
}

// An annotation takes precedence over '=', '=' over an augmented operator; a bare expression
// statement just walks its children.
void visitExprStmt(NW *W, PyObject *Node) {
  NodeObject *N = asNodeOf(Node, C::CExprStmt);
  if (!isNone(exprStmtGetAnnotatedAssignNode(N)))
    visitAnnotatedAssign(W, Node);
  else if (exprStmtGetEqualCount(N) != 0)
    visitAssignment(W, Node);
  else if (!isNone(exprStmtGetAugAssignOp(N)))
    visitAugAssign(W, Node);
  else
    visitChildren(W, Node);
}

// Count is the number of '='; every target is paired with the last right side. For `a = b = f()`
// Count is 2, Value is PostEquals(1) = f(), and the loop takes a (I = -1) then b (I = 0); the
// value is walked once, after all targets.
void visitAssignment(NW *W, PyObject *Node) {
  NodeObject *N = asNodeOf(Node, C::CExprStmt);
  Py_ssize_t Count = exprStmtGetEqualCount(N);
  // Without '=' this is an expression statement and the children are walked as such.
  if (Count == 0) {
    visitChildren(W, Node);
    return;
  }
  Ref Value = exprStmtGetPostEqualsTestExpr(N, Count - 1);
  for (Py_ssize_t I = -1; I < Count - 1; ++I) {
    Ref Target = I < 0 ? exprStmtGetInitialTestExpr(N) : exprStmtGetPostEqualsTestExpr(N, I);
    processTargets(W, Target.get(), Value.get());
    visitStoreContextNode(W, Target.get(), false);
  }
  visitNode(W, Value.get());
}

void visitAugAssign(NW *W, PyObject *Node) {
  NodeObject *N = asNodeOf(Node, C::CExprStmt);
  // The module global kMimicAstInspectBugs is read on every call; missing, it raises NameError.
  // When true only child 2 is visited, leaving the target and operator unwalked; otherwise all
  // children are.
  PyObject *Mimic = PyDict_GetItem(Host.ModuleDict, K.MimicName);
  if (!Mimic)
    tl::raiseFormat(PyExc_NameError, "global name '%s' is not defined", "kMimicAstInspectBugs");
  if (tl::isTrue(Ref::borrow(Mimic).get()))
    visitNode(W, nodeGetChild(N, 2).get());
  else
    visitChildren(W, Node);
}

void visitAnnotatedAssign(NW *W, PyObject *Node) {
  // The target is stored first; without an annotation part nothing else is done.
  NodeObject *N = asNodeOf(Node, C::CExprStmt);
  Ref Target = exprStmtGetInitialTestExpr(N);
  visitStoreContextNode(W, Target.get(), false);
  Ref Ann = exprStmtGetAnnotatedAssignNode(N);
  if (isNone(Ann))
    return;
  visitNode(W, Ann.get());
  // Only `x: T = v` pairs the target with a value; `x: T` records no type for x here.
  Ref Value = annAssignGetPostEqualsTestExpr(asAnyNode(Ann.get()));
  if (!isNone(Value))
    processTargets(W, Target.get(), Value.get());
}

void visitForStmt(NW *W, PyObject *Node) {
  NodeObject *N = asNodeOf(Node, C::CForStmt);
  // The target is stored before the sequence is read.
  Ref Target = forStmtGetTarget(N);
  Ref Seq = forStmtGetInExpression(N);
  visitStoreContextNode(W, Target.get(), false);
  visitNode(W, Seq.get());
  // A single name is typed as an element of the sequence (subscript -1 selects the iteration
  // suffix); an unpacking target records its names without types.
  if (isNodeOf(Target.get(), C::CNameLiteral))
    appendSubscriptedEquivNode(W, Target.get(), Seq.get(), -1);
  else
    processTargets(W, Target.get(), Py_None);
  // The optional else body is walked after the loop body.
  visitNode(W, forStmtGetBody(N).get());
  Ref Else = forStmtGetElseBody(N);
  if (!isNone(Else))
    visitNode(W, Else.get());
}

// A with item binds its target like an assignment and reads its expression:
// `with open(p) as self.f:` reads open, p and self.
void visitWithItem(NW *W, PyObject *Node) {
  NodeObject *N = asNodeOf(Node, C::CWithItem);
  Ref Expression = withItemGetExpression(N);
  Ref Target = withItemGetTarget(N);
  // Without `as` only the expression is read.
  if (!isNone(Target))
    processTargets(W, Target.get(), Expression.get());
  visitLoadContextNode(W, Expression.get());
  if (!isNone(Target))
    visitStoreContextNode(W, Target.get(), false);
}

namespace {

/// `Target := Value`: binds the target in the line's scope as an assignment
/// does, also inside a comprehension (the language binds it in the enclosing
/// scope), and reads the value.
void bindNamedExpr(NW *W, PyObject *Target, PyObject *Value) {
  // The target is not walked in store context: it is recorded only as an attribute with the
  // value's type, and the value is read.
  appendEquivNode(W, Target, Value);
  visitLoadContextNode(W, Value);
}

} // namespace

// namedexpr_test: test ':=' test (a single test is promoted to its child)
void visitNamedExpr(NW *W, PyObject *Node) {
  NodeObject *N = asNodeOf(Node, C::CNamedExpr);
  // Three children mean `t := v`; any other count is walked child by child.
  if (rawCount(N) != 3) {
    visitChildren(W, Node);
    return;
  }
  bindNamedExpr(W, obj(childAt(N, 0)), obj(childAt(N, 2)));
}

// argument: test ':=' test is an assignment expression; the other forms are
// read child by child.
void visitUsedArgument(NW *W, PyObject *Node) {
  NodeObject *N = asNodeOf(Node, C::CSingleUsedArgumentNode);
  // Only the three-child form with ":=" in the middle is an assignment expression.
  if (rawCount(N) == 3 && childTextIs(N, 1, ":=")) {
    bindNamedExpr(W, obj(childAt(N, 0)), obj(childAt(N, 2)));
    return;
  }
  visitChildren(W, Node);
}

void processTargets(NW *W, PyObject *LhsIn, PyObject *Rhs) {
  // `(a) = 1` binds a: a parenthesized target is the target inside.
  Ref Dropped = isNodeOf(LhsIn, C::CAtom) ? dropSimpleParens(LhsIn) : Ref::borrow(LhsIn);
  PyObject *Lhs = Dropped.get();
  // A single target is recorded as an attribute with the type of Rhs (none when Rhs is None).
  if (!isSequenceTarget(Lhs)) {
    appendEquivNode(W, Lhs, Rhs);
    return;
  }
  // Nested unpacking recurses, so one C recursion level is taken per level.
  Nesting Level(" while recording assignment targets");
  NodeObject *L = node(Lhs);
  // A negative count with an error set is a failure to propagate; without an error set the loop
  // simply runs zero times.
  Py_ssize_t Count = exprGetSubExprCount(L);
  if (Count < 0 && PyErr_Occurred())
    throw tl::PyErrSet();
  // Values are paired only when the right side is itself a sequence: `a, b = 1, 2` pairs a with 1
  // and b with 2, while `a, b = f()` gives every target a None value, so names are recorded
  // without types.
  bool PairValues = isSequenceTarget(Rhs);
  Py_ssize_t ValueCount = 0;
  if (PairValues) {
    ValueCount = exprGetSubExprCount(node(Rhs));
    if (ValueCount < 0 && PyErr_Occurred())
      throw tl::PyErrSet();
  }
  for (Py_ssize_t I = 0; I < Count; ++I) {
    // Targets beyond the last value also get None.
    Ref SubValue = PairValues && I < ValueCount ? exprGetSubExpr(node(Rhs), I) : none();
    Ref SubTarget = exprGetSubExpr(L, I);
    // `*rest` is recorded directly as a list instance and not recursed into; an unrenderable
    // starred part records nothing.
    if (isNodeOf(SubTarget.get(), C::CStarExpression)) {
      Ref Starred = starGetStarredExpression(node(SubTarget.get()));
      Ref Name = isNone(Starred) ? none() : text(W, Starred.get());
      if (!isNone(Name)) {
        appendLogicalAttrib(W, Name.get());
        appendLogicalTypeEquiv(W, Name.get(), K.ListInstance);
      }
    } else {
      processTargets(W, SubTarget.get(), SubValue.get());
    }
  }
}

void appendEquivNode(NW *W, PyObject *NameNode, PyObject *EquivNode) {
  // An element that is no expression (`...` in a target list) names nothing.
  if (NameNode == Py_None)
    return;
  Ref Name = text(W, NameNode);
  if (isNone(Name))
    return;
  // A subscript target such as `d[k]` is no attribute, but it still gets its type equivalence
  // below.
  if (!std::memchr(PyString_AS_STRING(Name.get()), '[', PyString_GET_SIZE(Name.get())))
    appendLogicalAttrib(W, Name.get());
  // A None value records the attribute only.
  if (EquivNode != Py_None) {
    Ref Equiv = typeEquivForNode(W, EquivNode, nullptr);
    if (!isNone(Equiv))
      appendLogicalTypeEquiv(W, Name.get(), Equiv.get());
  }
}

namespace {

/// eachInOrder's common case, read without copying D: every key of D is
/// exact bytes (so a lookup runs no Python code) and Order, an exact list of
/// at most 32 names, lists each of them once. Then Items gets (name, value)
/// in Order's order and the result is true; otherwise false.
bool orderedItems(PyObject *D, PyObject *Order, std::vector<Ref> &Items) {
  // The 32-name cap bounds the quadratic duplicate check below; any failed condition sends the
  // caller to the copying path.
  Py_ssize_t N = PyDict_Size(D);
  if (N > 32 || !Order || !PyList_CheckExact(Order) || PyList_GET_SIZE(Order) != N)
    return false;
  Py_ssize_t Pos = 0;
  PyObject *Key, *Value;
  // Every key must be exact bytes, so the lookups below run no Python comparison code.
  while (PyDict_Next(D, &Pos, &Key, &Value))
    if (!PyString_CheckExact(Key))
      return false;
  Items.reserve(2 * static_cast<size_t>(N));
  for (Py_ssize_t I = 0; I < N; ++I) {
    PyObject *Name = PyList_GET_ITEM(Order, I);
    if (!PyString_CheckExact(Name))
      return false;
    // A name listed twice fails the fast path; with distinct names all present and equal sizes,
    // Order covers every key of D.
    for (Py_ssize_t J = 0; J < I; ++J)
      if (isTextOf(Name, PyList_GET_ITEM(Order, J)))
        return false;
    PyObject *Found = PyDict_GetItem(D, Name);
    if (!Found)
      return false;
    // Items holds (name, value) references in alternating slots, read in pairs by eachInOrder.
    Items.push_back(Ref::borrow(Name));
    Items.push_back(Ref::borrow(Found));
  }
  return true;
}

/// Calls Emit(name, value) for each entry of the dict D: first the names of
/// Order that D holds, in that order, then any other keys (put there by a
/// caller, not the walk) sorted, so that the result never follows hashing.
/// Emit runs on a snapshot, so it may run Python code.
template <class F> void eachInOrder(PyObject *D, PyObject *Order, bool Checked, const char *Field, F &&Emit) {
  // An empty dict emits nothing and touches neither list.
  if (PyDict_Size(D) == 0)
    return;
  std::vector<Ref> Ordered;
  if (orderedItems(D, Order, Ordered)) {
    for (size_t I = 0; I < Ordered.size(); I += 2)
      Emit(Ordered[I].get(), Ordered[I + 1].get());
    return;
  }
  // The copy and the order snapshot shield the iteration from changes made while building it; take
  // removes each emitted name from Rest, so a name listed twice in Order is emitted once.
  Ref Rest = tl::require(PyDict_Copy(D));
  Ref Items = tl::require(PyList_New(0));
  Ref Snapshot = Order && PyList_Check(Order) ? tl::require(PyList_GetSlice(Order, 0, PyList_GET_SIZE(Order)))
                                              : tl::require(PyList_New(0));
  auto take = [&](PyObject *Name) {
    PyObject *Value = PyDict_GetItem(Rest.get(), Name);
    if (!Value)
      return;
    Ref Pair = tl::require(PyTuple_Pack(2, Name, Value));
    tl::requireStatus(PyDict_DelItem(Rest.get(), Name));
    tl::requireStatus(PyList_Append(Items.get(), Pair.get()));
  };
  for (Py_ssize_t I = 0; I < PyList_GET_SIZE(Snapshot.get()); ++I)
    take(PyList_GET_ITEM(Snapshot.get(), I));
  // Keys the order list does not name are sorted; keys that cannot be compared make PyList_Sort
  // fail and the error propagates. Example: D {b, a, z} with Order [a, b] emits a, b, then z.
  if (PyDict_Size(Rest.get())) {
    Ref Keys = tl::require(PyDict_Keys(Rest.get()));
    tl::requireStatus(PyList_Sort(Keys.get()));
    for (Py_ssize_t I = 0; I < PyList_GET_SIZE(Keys.get()); ++I)
      take(PyList_GET_ITEM(Keys.get(), I));
  }
  for (Py_ssize_t I = 0; I < PyList_GET_SIZE(Items.get()); ++I) {
    PyObject *Item = PyList_GET_ITEM(Items.get(), I);
    PyObject *Name = PyTuple_GET_ITEM(Item, 0);
    // With assertions enabled (not -O) a None key raises AssertionError naming the field.
    if (Checked && Name == Py_None)
      tl::raiseFormat(PyExc_AssertionError, "None name in %s", Field);
    Emit(Name, PyTuple_GET_ITEM(Item, 1));
  }
}

} // namespace

// Import statements are skipped: their names are recorded by the import handlers. Each loaded name
// gets one kGetPrefix equivalence; each stored name gets one equivalence per ";"-separated piece.
void processNamesFound(NW *W, PyObject *Node) {
  if (isNodeOf(Node, C::CImportNamesStmt) || isNodeOf(Node, C::CFromImportStmt))
    return;
  // Checked mirrors Python's assert switch: true unless running with -O.
  bool Checked = tl::optimizeFlag() == 0;
  PyObject *Loaded = dictField(W->LoadedNames, "_fLoadedNames");
  eachInOrder(Loaded, W->LoadedOrder, Checked, "_fLoadedNames",
              [&](PyObject *Name, PyObject *) { recordTypeEquiv(W, Name, sym(Sym::kGetPrefix)); });
  PyObject *StoredDict = dictField(W->StoredNames, "_fStoredNames");
  eachInOrder(StoredDict, W->StoredOrder, Checked, "_fStoredNames", [&](PyObject *Name, PyObject *Joined) {
    tl::expectType(PyString_Check(Joined), "bytes", Joined);
    const char *P = PyString_AS_STRING(Joined);
    const char *End = P + PyString_GET_SIZE(Joined);
    // "X;Y" records X then Y; text without ';' records once; an empty text records one empty
    // piece.
    for (;;) {
      const char *Sep = static_cast<const char *>(std::memchr(P, ';', End - P));
      const char *PieceEnd = Sep ? Sep : End;
      Ref Piece = tl::require(PyString_FromStringAndSize(P, PieceEnd - P));
      recordTypeEquiv(W, Name, Piece.get());
      if (!Sep)
        break;
      P = Sep + 1;
    }
  });
}

// ---- Imports ----

namespace {

AsNameObject *asAsName(PyObject *O) {
  if (!PyObject_TypeCheck(O, &asNameType()))
    raiseCannotConvert(O, asNameType());
  return reinterpret_cast<AsNameObject *>(O);
}

/// The name an imported item binds: its alias, else its module name.
Ref boundName(AsNameObject *A) {
  // The alias wins over the module name; anything but bytes raises TypeError.
  Ref Name = field(A->AsName ? A->AsName : A->ModuleName);
  tl::expectType(PyString_Check(Name.get()), "bytes", Name.get());
  return Name;
}

void recordImported(NW *W, PyObject *Name, PyObject *Info) {
  // The attribute is the (name, info) tuple rather than the bare name, and the name also gets the
  // info as its type equivalence.
  Ref Pair = tl::require(PyTuple_Pack(2, Name, Info));
  appendLogicalAttrib(W, Pair.get());
  appendLogicalTypeEquiv(W, Name, Info);
}

} // namespace

void visitImportNames(NW *W, PyObject *Node) {
  Ref Items = importNamesGetAsNameList(asNodeOf(Node, C::CImportNamesStmt));
  asList(Items.get());
  for (Py_ssize_t I = 0; I < PyList_GET_SIZE(Items.get()); ++I) {
    Ref Item = Ref::borrow(PyList_GET_ITEM(Items.get(), I));
    AsNameObject *A = asAsName(Item.get());
    Ref Name = boundName(A);
    Ref Info;
    // `import a.b.c` binds only a: the name is cut at the first dot and its info is kImportPrefix
    // + "a".
    const char *Dot = static_cast<const char *>(
        std::memchr(PyString_AS_STRING(Name.get()), '.', PyString_GET_SIZE(Name.get())));
    if (Dot) {
      Name = tl::require(PyString_FromStringAndSize(PyString_AS_STRING(Name.get()), Dot - PyString_AS_STRING(Name.get())));
      Info = concat({sym(Sym::kImportPrefix), Name.get()});
    } else {
      // Without a dot (plain `import a`, or an alias as in `import a.b as x`) the info names the
      // whole module, e.g. kImportPrefix + "a.b" for x.
      Ref Module = field(A->ModuleName);
      Info = concat({sym(Sym::kImportPrefix), Module.get()});
    }
    recordImported(W, Name.get(), Info.get());
    // An aliased import also records kImportAsNamePrefix + alias.
    if (A->AsName)
      appendLogicalTypeEquiv(W, Name.get(), concat({sym(Sym::kImportAsNamePrefix), A->AsName}).get());
  }
}

void visitFromImport(NW *W, PyObject *Node) {
  NodeObject *N = asNodeOf(Node, C::CFromImportStmt);
  Ref From = fromImportGetFromString(N);
  if (!isNone(From))
    tl::expectType(PyString_Check(From.get()), "bytes", From.get());
  // `from m import *` records one equivalence under "*", kFromImportPrefix + "m" + " *", and no
  // attribute.
  if (fromImportGetImportStar(N)) {
    appendLogicalTypeEquiv(W, K.Star, concat({sym(Sym::kFromImportPrefix), From.get(), K.BlankStar}).get());
    return;
  }
  Ref Items = fromImportGetAsNameList(N);
  asList(Items.get());
  for (Py_ssize_t I = 0; I < PyList_GET_SIZE(Items.get()); ++I) {
    Ref Item = Ref::borrow(PyList_GET_ITEM(Items.get(), I));
    AsNameObject *A = asAsName(Item.get());
    Ref Name = boundName(A);
    Ref Module = field(A->ModuleName);
    // For `from m import a as b` the name is b and the info kFromImportPrefix + "m a"; the alias
    // then adds kImportAsNamePrefix + "b".
    Ref Info = concat({sym(Sym::kFromImportPrefix), From.get(), K.Blank, Module.get()});
    recordImported(W, Name.get(), Info.get());
    if (A->AsName)
      appendLogicalTypeEquiv(W, Name.get(), concat({sym(Sym::kImportAsNamePrefix), Name.get()}).get());
  }
}

// ---- Definitions and scopes ----

void visitFuncdef(NW *W, PyObject *Node) {
  // Type parameters come first; a definition without parameters returns before its return
  // annotation. The body is not walked here.
  NodeObject *N = asNodeOf(Node, C::CFuncdefStmt);
  visitTypeParamsOf(W, Node);
  Ref Params = funcdefGetParameters(N);
  if (isNone(Params))
    return;
  visitParameters(W, Params.get());
  Ref Returns = funcdefGetReturnType(N);
  if (!isNone(Returns))
    visitNode(W, Returns.get());
}

void visitParameters(NW *W, PyObject *Node) { processDefiningArgList(W, getDefiningArgInfoList(Node).get()); }

// Nested lists are tuple parameters and are walked recursively. Each named parameter gets
// AppendArgName, then a type from its default or its star: `def f(x=[], *a, **k)` gives x the list
// instance, a the tuple instance and k the dict instance.
void processDefiningArgList(NW *W, PyObject *ArgList) {
  Ref List = Ref::borrow(asList(ArgList));
  Nesting Level(" while recording parameters");
  for (Py_ssize_t I = 0; I < PyList_GET_SIZE(List.get()); ++I) {
    Ref Item = Ref::borrow(PyList_GET_ITEM(List.get(), I));
    if (PyList_Check(Item.get())) {
      processDefiningArgList(W, Item.get());
      continue;
    }
    ArgInfoObject *A = asArgInfo(Item.get());
    Ref NameNode = field(A->Name), Value = field(A->Value), Prefix = field(A->Prefix), TypeExpr = field(A->TypeExpr);
    if (isNone(NameNode))
      continue;
    Ref Name = field(asAnyNode(NameNode.get())->Text);
    // With assertions enabled a nameless parameter raises; under -O its None text is passed on.
    if (isNone(Name) && tl::optimizeFlag() == 0)
      tl::raise(PyExc_AssertionError, "parameter name has no text");
    recordMethod(W, K.AppendArgName, Name.get());
    Ref Info;
    if (!isNone(Value))
      Info = typeEquivForNode(W, Value.get(), nullptr);
    else if (textIs(Prefix.get(), "*"))
      Info = Ref::borrow(K.TupleInstance);
    else if (textIs(Prefix.get(), "**"))
      Info = Ref::borrow(K.DictInstance);
    // Info stays null when there is neither a default nor a star, and then no type is recorded.
    if (Info && !isNone(Info))
      recordMethod(W, K.AppendArgTypeEquiv, Name.get(), Info.get());
    // Default and annotation are walked after the parameter is recorded.
    if (!isNone(Value))
      visitNode(W, Value.get());
    if (!isNone(TypeExpr))
      visitNode(W, TypeExpr.get());
  }
}

void visitLambdaExpr(NW *W, PyObject *Node) {
  NodeObject *N = asNodeOf(Node, C::CLambdaExpr);
  Ref Args = lambdaGetArgumentsNode(N);
  if (!isNone(Args))
    processLambdaDefiningArgList(W, getDefiningArgInfoList(Args.get()).get());
  visitNode(W, lambdaGetBodyExpr(N).get());
}

// Lambda parameters are stored within a sub-expression, tagged with their token index, instead of
// going through AppendArgName; defaults are read.
void processLambdaDefiningArgList(NW *W, PyObject *ArgList) {
  Ref List = Ref::borrow(asList(ArgList));
  Nesting Level(" while recording lambda parameters");
  for (Py_ssize_t I = 0; I < PyList_GET_SIZE(List.get()); ++I) {
    Ref Item = Ref::borrow(PyList_GET_ITEM(List.get(), I));
    if (PyList_Check(Item.get())) {
      processLambdaDefiningArgList(W, Item.get());
      continue;
    }
    ArgInfoObject *A = asArgInfo(Item.get());
    Ref NameNode = field(A->Name), Value = field(A->Value);
    if (!isNone(NameNode))
      visitStoreContextNode(W, NameNode.get(), true);
    if (!isNone(Value))
      visitNode(W, Value.get());
  }
}

namespace {

void visitNameList(NW *W, PyObject *Node, PyObject *Prefix) {
  // Accepts a global or nonlocal statement; anything else raises the conversion error citing the
  // global statement type.
  if (!isNodeOf(Node, C::CGlobalStmt) && !isNodeOf(Node, C::CNonlocalStmt))
    raiseCannotConvert(Node, nodeType(C::CGlobalStmt));
  Ref Names = nameListStmtGetUtf8NameList(node(Node));
  asList(Names.get());
  for (Py_ssize_t I = 0; I < PyList_GET_SIZE(Names.get()); ++I) {
    Ref Name = Ref::borrow(PyList_GET_ITEM(Names.get(), I));
    // Each listed name gets the statement's prefix as its type equivalence.
    appendLogicalTypeEquiv(W, Name.get(), Prefix);
  }
}

} // namespace

void visitGlobalStmt(NW *W, PyObject *Node) { visitNameList(W, Node, sym(Sym::kGlobalPrefix)); }
void visitNonlocalStmt(NW *W, PyObject *Node) { visitNameList(W, Node, sym(Sym::kNonlocalPrefix)); }

void visitReturn(NW *W, PyObject *Node) {
  Ref Value = returnStmtGetValue(asNodeOf(Node, C::CReturnStmt));
  // A bare `return` records nothing.
  if (isNone(Value))
    return;
  visitNode(W, Value.get());
  Ref Info = typeEquivForNode(W, Value.get(), nullptr);
  // An untyped value records nothing, and so does a tuple instance, so `return a, b` adds no
  // return type.
  if (isNone(Info) || isTextOf(Info.get(), K.TupleInstance))
    return;
  recordTypeEquiv(W, K.Return, Info.get());
}

void visitYield(NW *W, PyObject *Node) {
  NodeObject *N = asNodeOf(Node, C::CYieldExpr);
  Ref Value = yieldExprGetValue(N);
  if (isNone(Value))
    return;
  visitNode(W, Value.get());
  Ref Info = typeEquivForNode(W, Value.get(), nullptr);
  // An untyped yield value records the empty text rather than nothing.
  if (isNone(Info))
    Info = Ref::borrow(K.Empty);
  // `yield from g()` prefixes "from " to the value's type text; a bare `yield` records nothing.
  if (yieldExprIsYieldFrom(N))
    Info = concat({K.FromBlank, Info.get()});
  recordTypeEquiv(W, K.Yield, Info.get());
}

void visitSingleDecorator(NW *W, PyObject *Node) {
  NodeObject *N = asNodeOf(Node, C::CSingleDecorator);
  Ref Dotted = decoratorGetDottedName(N);
  // The decorator expression is always walked first.
  visitNode(W, Dotted.get());
  if (rawCount(N) == 3 && !isNodeOf(Dotted.get(), C::CNameLiteral) && !isNodeOf(Dotted.get(), C::CDottedName)) {
    // '@' namedexpr_test NEWLINE (3.9): a dotted name is called with the
    // function; a call has recorded itself; other expressions only read.
    Ref Name = text(W, Dotted.get(), dottedOnly());
    if (!isNone(Name))
      processFunctionCall(W, Name.get(), std::vector<UsedArg>());
    return;
  }
  // The classic `@name` or `@name(args)` form: the full text is the callee and the decorator's
  // argument list is processed as the call's arguments.
  Ref Args = decoratorGetUsedArgList(N);
  Ref FuncName = text(W, Dotted.get());
  processFunctionCall(W, FuncName.get(), Args.get());
}

void visitClassdef(NW *W, PyObject *Node) {
  asNodeOf(Node, C::CClassdefStmt);
  visitTypeParamsOf(W, Node);
  Ref Bases = classdefGetBaseClassList(asNodeOf(Node, C::CClassdefStmt));
  asList(Bases.get());
  for (Py_ssize_t I = 0; I < PyList_GET_SIZE(Bases.get()); ++I) {
    Ref Item = Ref::borrow(PyList_GET_ITEM(Bases.get(), I));
    ArgInfoObject *A = asArgInfo(Item.get());
    Ref Value = field(A->Value);
    // Keyword entries such as `metaclass=M` and entries without a value are skipped: `class C(a.B,
    // metaclass=M, f())` records only a.B.
    if (A->Name || isNone(Value))
      continue;
    Ref Text = text(W, Value.get(), dottedOnly());
    if (!isNone(Text))
      recordMethod(W, K.AppendBaseClassName, Text.get());
  }
}

void visitExceptClause(NW *W, PyObject *Node) {
  NodeObject *N = asNodeOf(Node, C::CExceptClause);
  Ref Target = exceptClauseGetTarget(N);
  Ref Type = exceptClauseGetExceptionType(N);
  // A bare `except:` records nothing.
  if (isNone(Type))
    return;
  visitNode(W, Type.get());
  if (isNone(Target))
    return;
  if (!isNodeOf(Target.get(), C::CNameLiteral)) {
    // Only Python 2 admits other targets (`except E, (a, b):`, `except E, self.x:`),
    // and there they are assignment targets.
    processTargets(W, Target.get(), Py_None);
    visitStoreContextNode(W, Target.get(), false);
    return;
  }
  // A simple name is recorded without type, then typed by the classes caught: `except (E, m.F) as
  // e` gives e "E" + suffix and "m.F" + suffix. This target is not walked in store context.
  processTargets(W, Target.get(), Py_None);
  forEachInstanceInfo(W, Type.get(), [&](PyObject *Info) { addNodeInfoStr(W, Target.get(), Info); });
}

void addNodeInfoStr(NW *W, PyObject *NameNode, PyObject *IStr) {
  // A None or empty info records nothing.
  if (IStr == Py_None || (PyString_Check(IStr) && PyString_GET_SIZE(IStr) == 0))
    return;
  Ref Name = text(W, NameNode);
  if (!isNone(Name))
    appendLogicalTypeEquiv(W, Name.get(), IStr);
}

// ---- Calls and type equivalences ----

void visitPower(NW *W, PyObject *Node) {
  NodeObject *N = asNodeOf(Node, C::CPower);
  // The exponent, when present, is walked after the base chain.
  visitAtomPlusTrailers(W, powerGetAtom(N).get(), powerGetTrailers(N).get());
  Ref Exponent = powerGetExponentNode(N);
  if (!isNone(Exponent))
    visitNode(W, Exponent.get());
}

void visitAtomExpr(NW *W, PyObject *Node) {
  NodeObject *N = asNodeOf(Node, C::CAtomExpr);
  visitAtomPlusTrailers(W, atomExprGetAtom(N).get(), atomExprGetTrailers(N).get());
}

void visitAtomPlusTrailers(NW *W, PyObject *Atom, PyObject *AllTrailers) {
  Ref Trailers = Ref::borrow(asList(AllTrailers));
  // A bare name atom goes through visitNameLiteral with index -1, so it is read when trailers
  // follow it.
  if (isNodeOf(Atom, C::CNameLiteral))
    visitNameLiteral(W, Atom, Atom, Trailers.get(), -1);
  else if (PyList_GET_SIZE(Trailers.get()) > 0)
    visitLoadContextNode(W, Atom); // `(a or b)[k] = v` reads a and b, as a name before trailers is read
  else
    visitNode(W, Atom);
  // While the atom is a plain name and every trailer so far a plain ".name"
  // (native classes, the walker's own converter), the dotted text is built
  // here as the converter would render it, one trailer at a time.
  PyTypeObject *NameType = &nodeType(C::CNameLiteral);
  // The fast rendering requires the exact native name class and the native converter, so its text
  // matches what the converter would produce.
  bool Plain = Py_TYPE(Atom) == NameType && Py_TYPE(W->ToText) == &nodeToTextConverterType() &&
               node(Atom)->Text && PyString_Check(node(Atom)->Text);
  std::string Dotted = Plain ? std::string(PyString_AS_STRING(node(Atom)->Text), PyString_GET_SIZE(node(Atom)->Text))
                             : std::string();
  for (Py_ssize_t I = 0; I < PyList_GET_SIZE(Trailers.get()); ++I) {
    Ref Trailer = Ref::borrow(PyList_GET_ITEM(Trailers.get(), I));
    NodeObject *T = asNodeOf(Trailer.get(), C::CTrailer);
    Ref Tok = trailerGetInitialToken(T);
    Ref Inner = ref(childAt(T, 1));
    // Past kMaxChainPrefixes trailers nothing is named: calls are recorded without a callee and
    // plain ".name" trailers are skipped.
    if (I >= kMaxChainPrefixes) {
      // Past the cap only what the trailer holds is read: no prefix is rendered.
      if (textIs(Tok.get(), "(") && rawCount(T) == 3)
        processFunctionCall(W, Py_None, usedArgs(Inner.get()));
      else if (textIs(Tok.get(), "[") || textIs(Tok.get(), "{"))
        visitLoadContextNode(W, Inner.get());
      else if (!(textIs(Tok.get(), ".") && isNodeOf(Inner.get(), C::CNameLiteral)))
        visitNode(W, Inner.get());
      continue;
    }
    // PlainBefore says whether the chain before this trailer is a dotted name, which for a call
    // trailer is the callee: in `a.b.c(x)` Dotted is "a.b.c" when the call is reached.
    bool PlainBefore = Plain;
    Plain = Plain && Py_TYPE(Trailer.get()) == &nodeType(C::CTrailer) && rawCount(T) == 2 &&
            textIs(Tok.get(), ".") && Py_TYPE(Inner.get()) == NameType && node(Inner.get())->Text &&
            PyString_Check(node(Inner.get())->Text);
    if (Plain) {
      Dotted += '.';
      Dotted.append(PyString_AS_STRING(node(Inner.get())->Text), PyString_GET_SIZE(node(Inner.get())->Text));
    }
    // Only a call with arguments has three children; an empty call `f()` falls through to the last
    // branch and is not recorded as a call here.
    if (textIs(Tok.get(), "(") && rawCount(T) == 3) {
      if (PlainBefore) { // the callee is the dotted name built so far
        processFunctionCall(W, bytes(Dotted).get(), usedArgs(Inner.get()));
        continue;
      }
      Ref Previous = tl::require(PyList_GetSlice(Trailers.get(), 0, I));
      // A callee that is not a plain chain, as the second call of `f(x)(y)`, is rendered from the
      // atom and the preceding trailers.
      visitCall(W, Atom, Previous.get(), Inner.get());
    } else if (textIs(Tok.get(), ".") && isNodeOf(Inner.get(), C::CNameLiteral)) {
      // The dotted text is handed over only while it is still plain; otherwise visitName renders
      // the prefix itself.
      visitName(W, Inner.get(), Atom, Trailers.get(), I, Plain ? &Dotted : nullptr);
    } else if (textIs(Tok.get(), "[") || textIs(Tok.get(), "{")) {
      visitLoadContextNode(W, Inner.get());
    } else {
      visitNode(W, Inner.get());
    }
  }
}

void visitCall(NW *W, PyObject *Atom, PyObject *PrevTrailers, PyObject *Arglist) {
  // Dotted-only rendering gives None for a callee that is no dotted name, and then the arguments
  // are only read.
  Ref FuncName = textForAtomPlusTrailers(W->ToText, Atom, PrevTrailers, dottedOnly());
  processFunctionCall(W, FuncName.get(), usedArgs(Arglist));
}

namespace {

/// The entries of a list of CArgInfo, held; a value set to None from Python is
/// null, as in the entries read from a tree.
std::vector<UsedArg> usedArgsOfList(PyObject *ArgList) {
  Ref Args = Ref::borrow(asList(ArgList));
  std::vector<UsedArg> Out;
  for (Py_ssize_t I = 0; I < PyList_GET_SIZE(Args.get()); ++I) {
    ArgInfoObject *A = asArgInfo(PyList_GET_ITEM(Args.get(), I));
    // A value set to None from Python becomes null, so the !A.Value checks work alike for both
    // sources.
    PyObject *Value = A->Value == Py_None ? nullptr : A->Value;
    Out.push_back(UsedArg{Ref::borrow(A->Name), Ref::borrow(Value), Ref::borrow(A->Prefix)});
  }
  return Out;
}

/// An argument given by position alone: a value, no name, no star.
bool isPlainPositional(const UsedArg &A) { return !A.Name && !A.Prefix && A.Value; }

} // namespace

void processFunctionCall(NW *W, PyObject *FuncName, PyObject *ArgList) {
  processFunctionCall(W, FuncName, usedArgsOfList(ArgList));
}

void processFunctionCall(NW *W, PyObject *FuncName, const std::vector<UsedArg> &Args) {
  // Every argument value is read first, whether or not the call is recorded.
  for (const UsedArg &A : Args) {
    // A bare `*` or `**` without a value (only in broken trees) reads nothing.
    if (!A.Value)
      continue;
    PyObject *Value = A.Value.get();
    // An unparenthesised generator expression raises SyntaxError at its token index once the call
    // has more than one argument; `f(x for x in y)` alone is accepted.
    if (Args.size() > 1 && isNodeOf(Value, C::CSingleUsedArgumentNode) &&
        usedArgIsUnparenthesizedGenExpr(node(Value))) {
      Ref Error = createSyntaxError(K.GenExprMessage, logical(W), contextIndex(node(Value)));
      // The error is raised with its own type as the exception class.
      PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(Error.get())), Error.get());
      throw tl::PyErrSet();
    }
    // Arguments are read even inside an assignment target (`f(x).y = 1` reads x).
    visitLoadContextNode(W, Value);
  }
  // isinstance is checked before the callee test; a call without a callee only reads its
  // arguments.
  if (FuncName != Py_None && isTextOf(FuncName, K.Isinstance))
    processIsInstanceCall(W, Args);
  if (FuncName == Py_None)
    return;
  // Only calls with plain positional arguments are recorded: look before rendering any.
  for (const UsedArg &A : Args)
    if (!isPlainPositional(A))
      return;
  // `f(a, 1)` records for f kCalledPrefix + "(a,1)", with no spaces; no arguments give "()". An
  // argument that cannot be rendered records nothing.
  std::string Joined = "(";
  for (size_t I = 0; I < Args.size(); ++I) {
    Ref Text = text(W, Args[I].Value.get());
    if (isNone(Text))
      return;
    if (I)
      Joined += ',';
    Joined.append(PyString_AS_STRING(Text.get()), PyString_GET_SIZE(Text.get()));
  }
  Joined += ')';
  appendLogicalTypeEquiv(W, FuncName, concat({sym(Sym::kCalledPrefix), bytes(Joined).get()}).get());
}

void processIsInstanceCall(NW *W, PyObject *ArgList) {
  // The list form acts only on exactly two entries.
  if (PyList_GET_SIZE(asList(ArgList)) == 2)
    processIsInstanceCall(W, usedArgsOfList(ArgList));
}

void processIsInstanceCall(NW *W, const std::vector<UsedArg> &Args) {
  if (Args.size() != 2)
    return;
  const UsedArg &A = Args[0], &B = Args[1];
  // Both arguments must be positional and carry values, and the first must be a dotted name.
  if (A.Name || A.Prefix || B.Name || B.Prefix)
    return;
  if (!A.Value || !B.Value)
    return;
  Ref Name = text(W, A.Value.get(), dottedOnly());
  if (isNone(Name))
    return;
  // `isinstance(x, (A, b.B))` records x with "A" + suffix and "b.B" + suffix through
  // recordTypeEquiv, so a record override runs.
  forEachInstanceInfo(W, B.Value.get(), [&](PyObject *Info) { recordTypeEquiv(W, Name.get(), Info); });
}

void appendSubscriptedEquivNode(NW *W, PyObject *NameNode, PyObject *EquivNode, Py_ssize_t Subscript) {
  // The attribute is recorded whenever the name renders, even when no type follows.
  Ref Name = text(W, NameNode);
  if (!isNone(Name))
    appendLogicalAttrib(W, Name.get());
  if (isNone(Name) || EquivNode == Py_None)
    return;
  Ref Equiv = typeEquivForNode(W, EquivNode, nullptr);
  if (isNone(Equiv))
    return;
  PyObject *Prefix = sym(Sym::kTypedLiteralPrefix);
  // A value whose type is a typed literal (its info starts with kTypedLiteralPrefix) adds no
  // subscripted type.
  if (PyString_GET_SIZE(Equiv.get()) >= PyString_GET_SIZE(Prefix) &&
      std::memcmp(PyString_AS_STRING(Equiv.get()), PyString_AS_STRING(Prefix), PyString_GET_SIZE(Prefix)) == 0)
    return;
  // With type text "items", -1 appends kIterationSubscript and 2 gives "items[2]".
  Ref Suffix = Subscript == -1 ? Ref::borrow(sym(Sym::kIterationSubscript))
                               : bytes("[" + std::to_string(static_cast<long long>(Subscript)) + "]");
  appendLogicalTypeEquiv(W, Name.get(), concat({Equiv.get(), Suffix.get()}).get());
}

Ref typeEquivForNode(NW *W, PyObject *Node, PyObject *Extra) {
  // Derives the type text of a value node as a byte string, or None when there is none; Extra is
  // only passed on through the recursive cases.
  NodeObject *N = asAnyNode(Node);
  if (isNodeOf(Node, C::CAtom)) {
    Ref Bracket = atomGetInitialBracket(N);
    // `[...]` is a list instance; `{...}` becomes set or dict literal info over its literal-only
    // text.
    if (textIs(Bracket.get(), "["))
      return Ref::borrow(K.ListInstance);
    if (textIs(Bracket.get(), "{")) {
      TextOptions O;
      O.LiteralOnly = true;
      Ref Text = text(W, Node, O);
      return buildLiteralInfo(isSetLiteral(Node) ? K.KindSet : K.KindDict, Text.get());
    }
    if (textIs(Bracket.get(), "(")) {
      if (isTupleExpression(Node))
        return Ref::borrow(K.TupleInstance);
      // A parenthesised non-tuple is typed by its inner node only with exactly three children;
      // other forms give None.
      if (rawCount(N) != 3)
        return none();
      Nesting Level(" while finding a type equivalence");
      return typeEquivForNode(W, obj(childAt(N, 1)), Extra);
    }
    // Adjacent string literals are typed by the first one, unicode or byte string.
    if (atomIsTwoPlusStringLiterals(N))
      return Ref::borrow(stringIsUnicode(childAt(N, 0)) ? K.UnicodeInstance : K.StringInstance);
    return text(W, Node);
  }
  // A bare tuple such as `a, b` is a tuple instance, which visitReturn drops.
  if (isNodeOf(Node, C::CTestListStarExpr) && testListIsTuple(N))
    return Ref::borrow(K.TupleInstance);
  // `(y := v)` has the type of v.
  if (isNodeOf(Node, C::CNamedExpr) && rawCount(N) == 3) {
    Nesting Level(" while finding a type equivalence");
    return typeEquivForNode(W, obj(childAt(N, 2)), Extra);
  }
  if (isNodeOf(Node, C::CFactorExpr)) {
    Ref Op = factorGetUnaryOperator(N);
    // `-1` and `+2.5` get the kind-only int or float info, without their text.
    if ((textIs(Op.get(), "+") || textIs(Op.get(), "-")) && rawCount(N) > 1) {
      NodeObject *Operand = childAt(N, 1);
      if (isNodeOf(obj(Operand), C::CNumberLiteral))
        return Ref::borrow(numberIsFloat(Operand) ? K.FloatPrefixOnly : K.IntPrefixOnly);
    }
  }
  PyObject *Text = N->Text;
  if (textIs(Text, "None"))
    return Ref::borrow(K.NoneLiteral);
  if (textIs(Text, "True"))
    return Ref::borrow(K.TrueLiteral);
  if (textIs(Text, "False"))
    return Ref::borrow(K.FalseLiteral);
  // Numbers carry their text only when IncludeExprText is set: `3` gives prefix + "int: 3",
  // otherwise prefix + "int:".
  if (isNodeOf(Node, C::CNumberLiteral))
    return buildLiteralInfo(numberIsFloat(N) ? K.KindFloat : K.KindInt,
                            W->IncludeExprText && Text ? Text : Py_None);
  if (isNodeOf(Node, C::CStringLiteral)) {
    PyObject *Kind = stringIsUnicode(N) ? K.UnicodeInstance : K.StringInstance;
    // Without IncludeExprText a string is typed by its kind alone; with it, the kind, a blank and
    // the host-encoded literal text, which must come back as bytes.
    if (!W->IncludeExprText)
      return Ref::borrow(Kind);
    Ref Encoded = host::callOne(Host.EncodeStringLiteral, Text ? Text : Py_None);
    tl::expectType(PyString_Check(Encoded.get()), "bytes", Encoded.get());
    return concat({Kind, K.Blank, Encoded.get()});
  }
  if (isNodeOf(Node, C::CPower)) {
    // A power with an exponent has no type text; otherwise the atom-plus-trailers chain is
    // rendered.
    if (!isNone(powerGetExponentNode(N)))
      return none();
    return textForAtomPlusTrailers(W->ToText, powerGetAtom(N).get(), powerGetTrailers(N).get());
  }
  if (isNodeOf(Node, C::CAtomExpr))
    return textForAtomPlusTrailers(W->ToText, atomExprGetAtom(N).get(), atomExprGetTrailers(N).get());
  // Every other node falls back to its dotted-name text, None when it has none.
  return text(W, Node, dottedOnly());
}

} // namespace walker
} // namespace treelens
