// Hint parsing and recording: hint text to a tree of the hint parser, signature comments spread
// onto parameters and return value, and every hint recorded as a type equivalence of the logical.
#include "pysource/treelens/hints/hintsimpl.h"

#include "pysource/treelens/nodes/args.h"
#include "pysource/treelens/nodes/expr.h"
#include "pysource/treelens/nodes/nodehelp.h"
#include "pysource/treelens/nodes/stmt.h"
#include "pysource/treelens/nodes/totext.h"

#include <cstring>
#include <vector>

namespace treelens {
namespace hints {

using host::Host;
using host::LogicalLineObject;
using host::Sym;
using tl::Ref;
using namespace nodehelp;
using C = NodeClass;

// Shared constants filled by initHintConstants and initHintTypes: interned texts, attribute names,
// method descriptors and BuildArgInfo. discover.cpp reads the same set.
HintConstants HK;

namespace {

// HintParser is null until __init__ succeeds, so a walker used before initialisation gets
// ValueError instead of a null dereference.
ParserObject *hintParser(HW *W) {
  if (!W->HintParser)
    tl::raise(PyExc_ValueError, "CTypeHintWalker is not initialised");
  return W->HintParser;
}

/// Runs a parse; the parser's ParseError gives None, any other error propagates.
template <class F> Ref parseOrNone(F &&Parse) {
  // The guard turns a thrown error into a null result with the Python error still set. Only the
  // host's ParseError then becomes None; any other exception is re-thrown unchanged.
  Ref Result = Ref::steal(tl::guard<PyObject *>(nullptr, [&] { return Parse().release(); }));
  if (Result)
    return Result;
  if (PyErr_ExceptionMatches(Host.ParseError)) {
    PyErr_Clear();
    return none();
  }
  throw tl::PyErrSet();
}

/// A sub-expression count that is 0 for nodes that are not expressions.
Py_ssize_t subExprCount(PyObject *Node) {
  if (!isNodeOf(Node, C::CExpression))
    return 0;
  // A negative count that comes with a pending error is propagated here, so callers never loop on
  // an error result.
  Py_ssize_t N = exprGetSubExprCount(node(Node));
  if (N < 0 && PyErr_Occurred())
    throw tl::PyErrSet();
  return N;
}

/// One C recursion level for the element-wise matching of sequence targets.
struct Nesting {
  // Counts against the interpreter's recursion limit, so deeply nested sequence targets raise
  // RecursionError instead of exhausting the C stack. The destructor leaves the level on every
  // exit, thrown errors included.
  Nesting() {
    if (Py_EnterRecursiveCall(const_cast<char *>(" while matching hints to targets")))
      throw tl::PyErrSet();
  }
  ~Nesting() { Py_LeaveRecursiveCall(); }
  Nesting(const Nesting &) = delete;
};

TextOptions dottedOnly() {
  TextOptions O;
  O.DottedNameOnly = true;
  return O;
}

/// The attribute of a record: read natively from an exact record, by name otherwise.
Ref argNamesOf(PyObject *Logical) {
  // An exact record with no ArgNames yields a fresh empty list. Any other object must answer the
  // attribute fArgNames.
  if (host::isLogical(Logical)) {
    PyObject *Names = reinterpret_cast<LogicalLineObject *>(Logical)->ArgNames;
    return Names ? Ref::borrow(Names) : tl::require(PyList_New(0));
  }
  return tl::require(PyObject_GetAttr(Logical, HK.ArgNamesAttr));
}

/// True when the record's parent scope is a class line.
bool inClassScope(PyObject *Logical) {
  // A missing or None parent means module scope, which gives false. A parent that is not an exact
  // record is read through its fKind attribute, and conversion errors propagate.
  Ref Parent;
  if (host::isLogical(Logical)) {
    PyObject *P = reinterpret_cast<LogicalLineObject *>(Logical)->ParentScope;
    if (!P)
      return false;
    Parent = Ref::borrow(P);
  } else {
    Parent = tl::require(PyObject_GetAttr(Logical, HK.ParentScopeAttr));
  }
  if (Parent.get() == Py_None)
    return false;
  if (host::isLogical(Parent.get()))
    return reinterpret_cast<LogicalLineObject *>(Parent.get())->Kind == 1;
  Ref Kind = tl::require(PyObject_GetAttr(Parent.get(), HK.KindAttr));
  long K = PyInt_AsLong(Kind.get());
  if (K == -1 && PyErr_Occurred())
    throw tl::PyErrSet();
  return K == 1;
}

bool isText(PyObject *T, const char *Lit) { return textIs(T, Lit); }

void append(PyObject *List, PyObject *Item) { tl::requireStatus(PyList_Append(List, Item)); }

} // namespace

// Ref::borrow takes a reference that release hands to PyString_Concat. That call drops it and
// stores either the joined string or null, and require turns null into an error. For a hint text
// "int" the result is the prefix symbol followed by "int".
Ref hintInfo(PyObject *Text) {
  tl::expectType(PyString_Check(Text), "bytes", Text);
  Ref Info = Ref::borrow(host::sym(Sym::kTypeHintPrefix));
  tl::expectType(PyString_Check(Info.get()), "bytes", Info.get());
  PyObject *Joined = Info.release();
  PyString_Concat(&Joined, Text);
  return tl::require(Joined);
}

// The pending exception is fetched first and restored afterwards, so a tree can be returned to the
// parser while an error is still propagating. A failure of discardNode itself is reported as
// unraisable and does not replace that error.
void discardHint(HW *W, PyObject *Node) {
  if (!Node || Node == Py_None || !isNode(Node))
    return;
  PyObject *Type, *Value, *Tb;
  PyErr_Fetch(&Type, &Value, &Tb);
  if (!tl::guard<bool>(false, [&] {
        discardNode(hintParser(W), Node);
        return true;
      }))
    PyErr_WriteUnraisable(Node);
  PyErr_Restore(Type, Value, Tb);
}

// ---- Parsing ----

Ref parseHint(HW *W, PyObject *Hint) {
  // Hint text must form exactly one logical line. Text that splits into zero or several logicals,
  // or into something that is not a record, gives None without parsing.
  tl::expectType(PyString_Check(Hint), "bytes", Hint);
  ParserObject *P = hintParser(W);
  Ref Logicals = tl::require(Host.Fast->SplitLogicals(PyString_AS_STRING(Hint), PyString_GET_SIZE(Hint)));
  if (!PyList_Check(Logicals.get()) || PyList_GET_SIZE(Logicals.get()) != 1)
    return none();
  Ref Logical = Ref::borrow(PyList_GET_ITEM(Logicals.get(), 0));
  if (!host::isLogical(Logical.get()))
    return none();
  // Holds its own reference to the parser for the length of the parse, independent of the walker's
  // HintParser field.
  Ref KeepParser = Ref::borrow(reinterpret_cast<PyObject *>(P));
  return parseOrNone([&] { return parseToNode(P, Logical.get(), false); });
}

Ref parseHintTokList(HW *W, PyObject *Tokens) {
  tl::expectType(PyList_Check(Tokens), "list", Tokens);
  ParserObject *P = hintParser(W);
  Ref KeepParser = Ref::borrow(reinterpret_cast<PyObject *>(P));
  return parseOrNone([&] { return parseTokenListToNode(P, Tokens, false); });
}

// A hint is an expression, or a lone token such as "...". Text that parses as a statement
// ("x = 1", "pass", "a; b") names no type: its tree goes back to the free lists.
Ref parsedHintExpression(HW *W, Ref Parsed) {
  // Takes ownership of the parse result. Expressions and None pass through. A plain cnodeType leaf
  // with text counts as a lone token. Any other node is a statement and is discarded, and a
  // non-node raises TypeError.
  PyObject *O = Parsed.get();
  if (O == Py_None || isNodeOf(O, C::CExpression))
    return Parsed;
  if (!isNode(O))
    tl::expectType(false, "CExpression", O);
  if (Py_TYPE(O) == &cnodeType() && node(O)->Text && node(O)->Text != Py_None)
    return Parsed;
  discardHint(W, O);
  return none();
}

// The parsed tree is discarded whether recording succeeds or fails. The error is re-thrown only
// after that, so a failed recording does not hold on to a tree.
void recordHintText(HW *W, PyObject *Target, PyObject *Hint, bool IsArg) {
  Ref HintNode = parsedHintExpression(W, parseHint(W, Hint));
  if (HintNode.get() == Py_None)
    return;
  bool Ok = tl::guard<bool>(false, [&] {
    processNameAndHintNodes(W, Target, HintNode.get(), IsArg);
    return true;
  });
  discardHint(W, HintNode.get());
  if (!Ok)
    throw tl::PyErrSet();
}

// SIGNATURE: '(' [TYPE (',' TYPE)*] ')' '->' TYPE, rewritten to
//   'def' 'function' '(' 'a' ':' TYPE (',' 'a' ':' TYPE)* ')' '->' TYPE ':'
// "(...)" gives no parameters; "*T" and "**T" become "*a : T" and "**a : T". Only positions count,
// so every parameter has the same dummy name.
Ref rewriteFuncdefCommentHint(PyObject *Hint) {
  // Worked example: "(int, *str) -> bool" comes out as def function ( a : int , * a : str ) ->
  // bool :. Depth counts every bracket and Paren only parentheses. Only tokens directly inside the
  // signature's parentheses, right after "(" or ",", receive "a :". Commas inside Tuple[int, str]
  // sit at Depth 2 and are left alone.
  tl::expectType(PyString_Check(Hint), "bytes", Hint);
  Ref Head = tl::require(Host.Fast->Tokenize("def function", 12));
  Ref Body = tl::require(Host.Fast->Tokenize(PyString_AS_STRING(Hint), PyString_GET_SIZE(Hint)));
  Ref Tail = tl::require(Host.Fast->Tokenize(":", 1));
  std::vector<PyObject *> Toks; // borrowed from the three lists
  for (PyObject *List : {Head.get(), Body.get(), Tail.get()})
    for (Py_ssize_t I = 0; I < PyList_GET_SIZE(List); ++I)
      Toks.push_back(PyList_GET_ITEM(List, I));
  Ref Out = tl::require(PyList_New(0));
  long Depth = 0, Paren = 0;
  for (std::size_t I = 0; I < Toks.size(); ++I) {
    PyObject *T = Toks[I];
    if (isText(T, "(")) {
      ++Depth, ++Paren;
    } else if (isText(T, ")")) {
      --Depth, --Paren;
    } else if (isText(T, "[") || isText(T, "{")) {
      ++Depth;
    } else if (isText(T, "}") || isText(T, "]")) {
      --Depth;
    } else if (Paren == 1 && Depth == 1 && I > 0) {
      PyObject *Prev = Toks[I - 1];
      if (isText(T, "...") && isText(Prev, "(") && I + 1 < Toks.size() && isText(Toks[I + 1], ")"))
        continue;
      if (isText(Prev, "(") || isText(Prev, ",")) {
        bool Star = isText(T, "*") || isText(T, "**");
        if (Star)
          append(Out.get(), T);
        append(Out.get(), HK.DummyName);
        append(Out.get(), HK.Colon);
        if (Star)
          continue;
      }
    }
    append(Out.get(), T);
  }
  return Out;
}

// ---- Recording ----

void addSymInfo(HW *W, PyObject *Name, PyObject *IStr, bool IsArg) {
  // A non-argument hint on an exact record is appended natively. Argument hints always go through
  // the AppendArgTypeEquiv method, and other logical objects are called by method name.
  Ref Logical = Ref::borrow(logicalOf(W));
  if (!IsArg && host::isLogical(Logical.get()))
    tl::requireStatus(Host.Fast->AppendTypeEquiv(Logical.get(), Name, IStr));
  else
    tl::callMethod(Logical.get(), IsArg ? HK.AppendArgTypeEquiv : HK.AppendTypeEquiv, Name, IStr);
}

// A string-literal annotation records its contents, so 'Foo' is recorded as Foo rather than as
// quoted text. Other nodes are rendered by HintConv. A None rendering gives None and nothing is
// prefixed.
Ref getHintInfoStr(HW *W, PyObject *Node) {
  if (Node == Py_None)
    return none();
  Ref Text = isNodeOf(Node, C::CStringLiteral) ? stringGetStringContents(node(Node)) : textForNode(W->HintConv, Node);
  if (Text.get() == Py_None)
    return Text;
  return hintInfo(Text.get());
}

// For example, the targets "a, b" with the hint "int, str, bytes" record a as int and b as str,
// and bytes is ignored. A single name paired with a sequence hint records the whole hint text for
// that name.
void processNameAndHintNodes(HW *W, PyObject *NameNode, PyObject *HintNode, bool IsArg) {
  if (NameNode == Py_None || HintNode == Py_None)
    return;
  if (!isNode(NameNode))
    raiseCannotConvert(NameNode, nodeType(C::CExpression));
  if (!isNode(HintNode))
    raiseCannotConvert(HintNode, nodeType(C::CExpression));
  Py_ssize_t N = subExprCount(NameNode);
  if (N != 0) {
    // A sequence target takes a sequence hint element by element; surplus elements on either side
    // are ignored.
    Nesting Level;
    Py_ssize_t M = subExprCount(HintNode);
    for (Py_ssize_t I = 0; I < N && I < M; ++I) {
      Ref SubName = exprGetSubExpr(node(NameNode), I);
      Ref SubHint = exprGetSubExpr(node(HintNode), I);
      processNameAndHintNodes(W, SubName.get(), SubHint.get(), IsArg);
    }
    return;
  }
  // The name is rendered with DottedNameOnly set. When the converter gives None for a target,
  // nothing is recorded for it.
  Ref Name = textForNode(W->NameConv, NameNode, dottedOnly());
  if (Name.get() == Py_None)
    return;
  Ref Text = textForNode(W->HintConv, HintNode);
  if (Text.get() == Py_None)
    return;
  addSymInfo(W, Name.get(), hintInfo(Text.get()).get(), IsArg);
}

// The signature comment is rewritten into def tokens and parsed. A parse that yields no def is
// discarded. The def's tree is always discarded at the end, even after an error, before that error
// is re-thrown.
void processFuncdefComment(HW *W, PyObject *Hint, PyObject *FuncdefLogical, bool IsArg) {
  Ref Tokens = rewriteFuncdefCommentHint(Hint);
  Ref Node = parseHintTokList(W, Tokens.get());
  if (Node.get() == Py_None)
    return;
  if (!isNodeOf(Node.get(), C::CFuncdefStmt)) {
    discardHint(W, Node.get());
    return;
  }
  bool Ok = tl::guard<bool>(false, [&] {
    NodeObject *N = node(Node.get());
    Ref List = getDefiningArgInfoList(funcdefGetParameters(N).get());
    tl::expectType(PyList_Check(List.get()), "list", List.get());
    std::vector<Ref> Args;
    for (Py_ssize_t I = 0; I < PyList_GET_SIZE(List.get()); ++I) {
      PyObject *Item = PyList_GET_ITEM(List.get(), I);
      if (PyObject_TypeCheck(Item, &argInfoType()))
        Args.push_back(Ref::borrow(Item));
    }
    Ref Names;
    Py_ssize_t Offset = 0, NameCount = 0;
    // FuncdefLogical is None when the comment stands on a line without code. Names then come from
    // BuildArgInfo(index, None) instead of from the def's parameters.
    if (FuncdefLogical != Py_None) {
      Names = argNamesOf(FuncdefLogical);
      NameCount = PySequence_Size(Names.get());
      if (NameCount < 0)
        throw tl::PyErrSet();
      // A method's comment leaves out self or cls: one type fewer than parameters in a class.
      if (static_cast<Py_ssize_t>(Args.size()) + 1 == NameCount && inClassScope(FuncdefLogical))
        Offset = 1;
    }
    for (std::size_t I = 0; I < Args.size(); ++I) {
      auto *A = reinterpret_cast<ArgInfoObject *>(Args[I].get());
      if (!A->TypeExpr || A->TypeExpr == Py_None)
        continue;
      Ref TypeExpr = Ref::borrow(A->TypeExpr);
      Ref Name;
      if (FuncdefLogical == Py_None) {
        Ref Index = tl::require(PyInt_FromSsize_t(static_cast<Py_ssize_t>(I)));
        Name = tl::require(PyObject_CallFunctionObjArgs(HK.BuildArgInfo, Index.get(), Py_None, nullptr));
      } else {
        // Types beyond the def's parameters name nothing and are ignored.
        Py_ssize_t At = static_cast<Py_ssize_t>(I) + Offset;
        // Example: "(int, str, bytes)" on "def f(x)" records only x. The loop stops at the first
        // type with no parameter left.
        if (At >= NameCount)
          break;
        Name = tl::require(PySequence_GetItem(Names.get(), At));
      }
      Ref Text = textForNode(W->HintConv, TypeExpr.get());
      if (Text.get() != Py_None)
        addSymInfo(W, Name.get(), hintInfo(Text.get()).get(), IsArg);
    }
    // The return type is recorded under the interned name "return".
    Ref Info = getHintInfoStr(W, funcdefGetReturnType(N).get());
    if (Info.get() != Py_None)
      addSymInfo(W, HK.Return, Info.get(), IsArg);
    return true;
  });
  discardHint(W, Node.get());
  if (!Ok)
    throw tl::PyErrSet();
}

// An annotated parameter records its annotation and is not searched for a trailing comment.
// Unannotated named parameters look for one only when the line holds type comments. After the
// return annotation, the signature comment on the def's last row is processed with this logical,
// so the self/cls offset can apply.
void visitFuncdefStmt(HW *W, PyObject *Node) {
  if (!isNodeOf(Node, C::CFuncdefStmt))
    raiseCannotConvert(Node, nodeType(C::CFuncdefStmt));
  NodeObject *N = node(Node);
  Ref List = getDefiningArgInfoList(funcdefGetParameters(N).get());
  tl::expectType(PyList_Check(List.get()), "list", List.get());
  // A line without type comments has no per-parameter or signature comment to look for.
  bool Comments = W->CommentHintCount != 0;
  for (Py_ssize_t I = 0; I < PyList_GET_SIZE(List.get()); ++I) {
    Ref Item = Ref::borrow(PyList_GET_ITEM(List.get(), I));
    if (!PyObject_TypeCheck(Item.get(), &argInfoType()))
      continue;
    auto *A = reinterpret_cast<ArgInfoObject *>(Item.get());
    if (A->TypeExpr && A->TypeExpr != Py_None) {
      Ref Name = Ref::borrow(A->Name ? A->Name : Py_None), TypeExpr = Ref::borrow(A->TypeExpr);
      processNameAndHintNodes(W, Name.get(), TypeExpr.get(), true);
    } else if (Comments && A->Name && A->Name != Py_None) {
      processArgSpecificComment(W, Item.get());
    }
  }
  Ref Info = getHintInfoStr(W, funcdefGetReturnType(N).get());
  if (Info.get() != Py_None)
    addSymInfo(W, HK.Return, Info.get(), true);
  if (!Comments)
    return;
  Ref Hint = findEndingTypeComment(W, Node);
  if (Hint.get() == Py_None)
    return;
  tl::expectType(PyString_Check(Hint.get()), "bytes", Hint.get());
  Ref Logical = Ref::borrow(logicalOf(W));
  processFuncdefComment(W, Hint.get(), Logical.get(), true);
}

// Interns the texts and attribute names shared by discover.cpp and record.cpp. It also imports
// pysource.symbolinfo and keeps an owned reference to BuildArgInfo. If the import fails, the error
// propagates and initHintTypes fails.
void initHintConstants() {
  HK.Return = tl::internText("return");
  HK.AppendTypeEquiv = tl::internName("AppendTypeEquiv");
  HK.AppendArgTypeEquiv = tl::internName("AppendArgTypeEquiv");
  HK.ArgNamesAttr = tl::internName("fArgNames");
  HK.ParentScopeAttr = tl::internName("fParentScope");
  HK.KindAttr = tl::internName("fKind");
  HK.DummyName = tl::internText("a");
  HK.Colon = tl::internText(":");
  Ref SymbolInfo = tl::require(PyImport_ImportModule("pysource.symbolinfo"));
  HK.BuildArgInfo = tl::require(PyObject_GetAttrString(SymbolInfo.get(), "BuildArgInfo")).release();
}

} // namespace hints
} // namespace treelens
