// What the syntax checks share: the grammar symbols and tree helpers, the
// scopes and passes, and the Checker that walks one parsed line. Each pass's
// checks are in a file of their own (syntaxtree.cpp, fstringexprs.cpp,
// future.cpp, symtable.cpp, codegen.cpp); walk.cpp visits the statements and
// expressions and calls them; checks.cpp holds the entry point and the error.
#ifndef TREELENS_CHECKS_CHECKER_H
#define TREELENS_CHECKS_CHECKER_H

#include "pysource/treelens/checks/checks.h"
#include "pysource/treelens/checks/newsyntax.h"
#include "pysource/treelens/host/host.h"
#include "pysource/treelens/nodes/node.h"

#include <string.h>

#include <string>
#include <vector>

namespace treelens {
namespace checks {

using tl::Ref;

/// The grammar states and tokens the checks tell apart.
enum class Sym : uint8_t {
  Other,
  // Tokens (leaves).
  Name,
  Number,
  String,
  Op,
  Keyword,
  // Grammar states.
  Atom,
  AtomExpr, // atom_expr and power
  Trailer,
  Arglist,
  Argument,
  TestlistComp, // testlist_comp and listmaker
  DictOrSetMaker,
  CompFor, // comp_for, list_for, old_comp_for
  SyncCompFor,
  Test, // conditional expression
  OrAnd,
  NotTest,
  Comparison,
  BinOp, // expr .. term
  Factor,
  Lambdef,
  StarExpr,
  YieldExpr,
  NamedExpr, // test ':=' test
  Sequence, // testlist, exprlist, testlist_star_expr, testlist_safe, testlist1
  ExprStmt,
  AnnAssign,
  DelStmt,
  ReturnStmt,
  ForStmt,
  WhileStmt,
  IfStmt,
  TryStmt,
  ExceptClause,
  WithStmt,
  WithItem,
  Funcdef,
  AsyncFuncdef,
  AsyncStmt,
  Classdef,
  Parameters,
  ArgsList, // typedargslist, varargslist
  ParamDef, // tfpdef, vfpdef, fpdef
  FpList,
  GlobalStmt,
  NonlocalStmt,
  ImportName,
  ImportFrom,
  ImportAsName,
  DottedAsName,
  NameList, // import_as_names, dotted_as_names
  Decorator,
  Decorated,
  SimpleStmt,
  Suite,
  MatchStmt,
  CaseBlock,
  TypeParams,
  TypeStmt,
  Subscript,
  SubscriptList,
};

struct SymCacheEntry {
  PyObject *Name = nullptr;
  Sym S = Sym::Other;
};
inline SymCacheEntry SymCache[512];

/// The Sym of a grammar state's name (Other for one the checks ignore).
TL_HIDDEN Sym symOfName(const char *Name);

/// Token codes of the leaves the checks look at.
enum : int { kName = 1, kNumber = 2, kString = 3, kEllipsis = 52, kAwait = 53, kAsync = 54 };

using N = NodeObject;

inline bool isLeaf(N *X) { return X->Children == nullptr; }
inline Py_ssize_t count(N *X) { return X->Children ? PyList_GET_SIZE(X->Children) : 0; }
/// Stands for a child a grammar of unexpected shape does not have: a leaf
/// with no text and no state, which no check matches.
inline NodeObject Missing;

inline N *child(N *X, Py_ssize_t I) {
  return I >= 0 && I < count(X) ? reinterpret_cast<N *>(PyList_GET_ITEM(X->Children, I)) : &Missing;
}

/// The leaf's text ("" when it has none).
inline const char *text(N *X) { return X->Text && PyString_Check(X->Text) ? PyString_AS_STRING(X->Text) : ""; }
inline bool textIs(N *X, const char *T) {
  if (!isLeaf(X))
    return false;
  const char *Text = text(X);
  return Text[0] == T[0] && strcmp(Text, T) == 0;
}

/// The keyword leaves' class (the analyzer's node classes are fixed once made).
inline PyTypeObject *keywordType() {
  static PyTypeObject *Type = &nodeType(NodeClass::CKeywordLiteral);
  return Type;
}

/// The symbol of a node. State names seen so far are cached by the name
/// object (held, so that the address stays that name's). Direct-mapped: a
/// collision just recomputes.
inline Sym symOf(N *X) {
  ClassInfoObject *Info = X->ClsInfo;
  if (!Info)
    return Sym::Other;
  if (isLeaf(X)) {
    switch (Info->NodeType) {
    case kName:
      return Py_TYPE(X) == keywordType() ? Sym::Keyword : Sym::Name;
    case kNumber:
      return Sym::Number;
    case kString:
      return Sym::String;
    case kAwait:
    case kAsync:
      return Sym::Keyword;
    default:
      return Sym::Op;
    }
  }
  PyObject *Name = Info->Name;
  if (!Name || !PyString_Check(Name))
    return Sym::Other;
  SymCacheEntry &E = SymCache[(reinterpret_cast<uintptr_t>(Name) >> 4) % 512];
  if (E.Name != Name) {
    Py_INCREF(Name);
    Py_XSETREF(E.Name, Name);
    E.S = symOfName(PyString_AS_STRING(Name));
  }
  return E.S;
}

/// First leaf of a subtree (its token index locates the subtree).
inline N *firstLeaf(N *X) {
  while (!isLeaf(X) && count(X) > 0)
    X = child(X, 0);
  return X;
}

/// Whether a string token's prefix has the letter Lower, in either case.
inline bool prefixHas(N *X, char Lower) {
  const char *T = text(X);
  for (; *T && *T != '\'' && *T != '"'; ++T)
    if (*T == Lower || *T == Lower - 'a' + 'A')
      return true;
  return false;
}

inline bool isFString(N *X) { return prefixHas(X, 'f'); }

/// The await keyword (a plain name where the version has no such keyword).
inline bool isAwait(N *X) {
  return textIs(X, "await") && X->ClsInfo &&
         (X->ClsInfo->NodeType == kAwait || Py_TYPE(X) == keywordType());
}

/// The expression inside grouping parentheses: (x) is x, but (x,), (x for
/// x in y) and (yield) are expressions of their own.
inline N *strip(N *X) {
  while (!isLeaf(X) && count(X) == 3 && symOf(X) == Sym::Atom && textIs(child(X, 0), "(")) {
    N *In = child(X, 1);
    Sym S = symOf(In);
    if (S == Sym::TestlistComp || S == Sym::YieldExpr || textIs(In, "yield"))
      break;
    X = In;
  }
  return X;
}

/// The starred expression that X only wraps in parentheses, as in `(*a)`, or
/// nullptr: the syntax tree keeps it as a starred item of what holds X.
inline N *parenStarred(N *X) {
  N *In = strip(X);
  return In != X && symOf(In) == Sym::StarExpr ? In : nullptr;
}

/// What a subtree becomes in CPython's syntax tree, as far as the checks care.
enum class Kind : uint8_t {
  Name,
  NameConstant, // None, True, False under Python 3
  Attribute,
  Subscript,
  Starred,
  List,
  Tuple,
  EmptyTuple,
  Call,
  Operator,
  GeneratorExp,
  Yield,
  Await,
  ListComp,
  SetComp,
  DictComp,
  Literal, // numbers and strings
  FString,
  DictDisplay,
  SetDisplay,
  NamedExpr,
  Ellipsis,
  Compare,
  IfExp,
  Lambda,
  Repr,
  Other,
};

/// Which pass of CPython's finds an error.
enum Pass : int { kParse, kAst, kFuture, kSymtable, kCompile, kPassCount };

/// What CPython calls two of the scopes of a generic (3.12), for their errors.
inline constexpr char kTypeAlias[] = "a type alias";
inline constexpr char kGeneric[] = "the definition of a generic";

/// The kinds of block a statement can sit in.
enum class Block : uint8_t { Module, Class, Function, AsyncFunction, Lambda, Comprehension };

struct Scope {
  Block B;
  const Scope *Outer;               ///< nullptr at the line's outermost scope
  bool InLoop = false;               ///< a loop of this line encloses the statement
  bool NoLoop = false;               ///< no loop can enclose it (a fresh scope or the module's top level)
  bool InFinally = false;            ///< directly in a finally clause of this line
  std::vector<std::string> *Params = nullptr; ///< parameter names of a def or lambda of this line
  const char *Comprehension = nullptr;         ///< what a comprehension scope builds
  N *ComprehensionAt = nullptr;                ///< the comprehension, where CPython places its errors
  std::vector<std::string> *IterVars = nullptr; ///< a comprehension's iteration variables
  bool InIterable = false;                     ///< in the iterable of a comprehension clause
  bool *Awaits = nullptr;                      ///< set when the comprehension awaits
  /// Asynchronous comprehensions directly in this comprehension's scope: errors
  /// unless it is asynchronous itself, which its later clauses may decide.
  std::vector<N *> *AsyncInside = nullptr;
  /// In a scope of a generic's type parameters (3.12): what CPython calls it
  /// ("a type alias", ...), which holds no yield, await or assignment expression.
  const char *Within = nullptr;
};

/// How CPython gives the offset of an error.
enum class Offset : uint8_t {
  Node,      ///< the node's column: 0-based before 3.8, 1-based from 3.8 on (none in 2.7)
  LineStart, ///< 0 whatever the node
  ZeroBased, ///< the node's 0-based column in every version
  FString,   ///< as Node; before 3.8 a string over several lines gives its last line and offset -1
  OneBased,  ///< the 1-based column, as the parser gives it
};

struct Found {
  bool Set = false;
  std::string Msg;
  Py_ssize_t TokI = 0;
  int ColDelta = 0;  ///< added to the column of the token (the parser's errors point past a token)
  Offset How = Offset::Node;
  bool Placed = false; ///< in an f-string's expression: Row and Col place it in the line
  long Row = 0, Col = 0;
};

/// The record whose tokens the tree being checked holds: the line's own, or
/// that of an f-string expression, "(" text ")", placed in its parent's
/// coordinates with its "(" at (Row, Col).
struct Frame {
  host::LogicalLineObject *L;
  const Frame *Parent;
  long Row, Col;
};

class Checker {
public:
  Checker(ParserObject *P, PyObject *Logical)
      : Parser(P), Logical(Logical), L(reinterpret_cast<host::LogicalLineObject *>(Logical)), Top{L, nullptr, 0, 0},
        Cur(&Top) {
    Py3 = P->Py3Grammar;
    Minor = 0;
    if (P->VersionTriple && PyTuple_Check(P->VersionTriple) && PyTuple_GET_SIZE(P->VersionTriple) >= 2) {
      long M = PyInt_AsLong(PyTuple_GET_ITEM(P->VersionTriple, 1));
      if (M == -1 && PyErr_Occurred())
        PyErr_Clear();
      else
        Minor = static_cast<int>(M);
    }
    Py38 = Py3 && Minor >= 8;
  }

  void run(N *Tree);

private:
  ParserObject *Parser;
  PyObject *Logical;
  host::LogicalLineObject *L;
  Frame Top;
  const Frame *Cur; ///< the record of the tree being checked
  bool Py3;
  bool Py38 = false; ///< 3.8's messages and 1-based offsets
  int Depth = 0;
  int Minor;
  Found First[kPassCount];

  /// How, for an error that CPython places at its node from 3.10 on.
  Offset before310(Offset How) const { return Py3 && Minor >= 10 ? Offset::Node : How; }

  void report(Pass P, N *At, std::string Msg, int ColDelta = 0, Offset How = Offset::Node) {
    if (First[P].Set)
      return;
    reportAt(P, tokenIndex(At), std::move(Msg), ColDelta, How);
  }
  static Py_ssize_t tokenIndex(N *At) {
    N *Leaf = firstLeaf(At);
    return Leaf->Context && PyInt_Check(Leaf->Context) ? PyInt_AS_LONG(Leaf->Context) : 0;
  }
  // The error, the scopes (checks.cpp).
  void reportAt(Pass P, Py_ssize_t TokI, std::string Msg, int ColDelta = 0, Offset How = Offset::Node);
  void place(const Frame *F, Py_ssize_t TokI, long &Row, long &Col) const;
  void raise();
  Scope initialScope();
  static const Scope *function(const Scope &S);

  // The walk over statements and expressions (walk.cpp).
  void stmt(N *X, const Scope &S);
  void exprStmt(N *X, const Scope &S);
  void loopStmt(N *X, const Scope &S);
  void ifStmt(N *X, const Scope &S);
  void tryStmt(N *X, const Scope &S);
  void withStmt(N *X, const Scope &S);
  void funcdef(N *X, const Scope &S, bool Async, N *At);
  void classdef(N *X, const Scope &S);
  void matchStmt(N *X, const Scope &S);
  void typeParams(N *X, const Scope &S);
  void typeScopeError(N *X, const Scope &S, const char *What);
  void typeStmt(N *X, const Scope &S);
  ReportFn reporter();
  void load(N *X, const Scope &S);
  void elements(N *X, const Scope &S, bool StarOk);
  void atom(N *X, const Scope &S);
  void atomExpr(N *X, const Scope &S);
  void comprehension(N *Elt, N *For, const Scope &S, N *At, bool Dict);
  void lambdef(N *X, const Scope &S);

  // Building the syntax tree (syntaxtree.cpp).
  void annAssign(N *Target, N *Ann, const Scope &S);
  void call(N *Args, const Scope &S, bool Bases = false);
  Kind kindOf(N *X);
  std::string exprName(N *X, Kind K, bool Target);
  void storeName(N *NameLeaf, N *Loc, bool FullChecks);
  void setContext(N *X, bool Del, N *Loc);
  void target(N *X, bool Del, N *Loc, const Scope &S);
  void exprlistTargets(N *X, bool Del, const Scope &S);
  void paramNames(N *X, std::vector<std::string> &Names);
  void parameters(N *X, const Scope &S, std::vector<std::string> &Names, N *Owner, const Scope *Annotations = nullptr);

  // String literals and f-string fields (fstringexprs.cpp).
  void strings(N *X, const Scope &S);
  void mixedBytes(N *X);
  bool fstring(N *Tok, N *Atom, const Scope &S);
  void fieldExpression(N *Tok, Py_ssize_t Begin, Py_ssize_t End, const Scope &S);

  // Imports (future.cpp).
  void importStmt(N *X, const Scope &S, bool Top);
  void futureImport(N *X, Py_ssize_t Names, bool Top);

  // The symbol tables (symtable.cpp).
  void namesStmt(N *X, const Scope &S, bool Nonlocal);
  void namedExpr(N *X, const Scope &S);

  // Code generation (codegen.cpp).
  void scopeStmt(N *X, const Scope &S, const char *Word);
  void starred(N *X, const Scope &S);
  void countStars(N *X, bool Top);
  void yieldExpr(N *X, const Scope &S);
  void awaitExpr(N *X, const Scope &S);
  void asyncComprehension(N *At, const Scope &S, bool Asynchronous, const std::vector<N *> &AsyncInside,
                          bool GenExp);
};

/// The items of a list or tuple target (or the target itself).
inline N *sequenceOf(N *X, Kind K) {
  if (K != Kind::Tuple && K != Kind::List)
    return nullptr;
  X = strip(X);
  if (symOf(X) == Sym::Atom) {
    if (count(X) != 3)
      return nullptr;
    N *In = child(X, 1);
    return symOf(In) == Sym::TestlistComp || symOf(In) == Sym::Sequence ? In : nullptr;
  }
  return X;
}

} // namespace checks
} // namespace treelens

#endif
