// The syntax tree's checks of string literals: joining adjacent ones, and
// the expressions in an f-string's fields, each parsed as CPython parses it
// and checked in the f-string's scope.
#include "pysource/treelens/checks/checker.h"
#include "pysource/treelens/checks/fstrings.h"

namespace treelens {
namespace checks {

namespace {

/// An assignment, annotation or statement separator outside brackets: the
/// expression's text closed the parenthesis around it early.
bool isStatementOperatorText(const char *T) {
  static const char *const Ops[] = {"=",  ":",  ";",  "+=",  "-=",  "*=",  "/=",  "%=", "&=",
                                    "|=", "^=", "<<=", ">>=", "**=", "//=", "@="};
  for (const char *O : Ops)
    if (strcmp(T, O) == 0)
      return true;
  return false;
}

/// Returns a field's tree to the parser's free lists.
struct TreeHold {
  ParserObject *P;
  Ref Tree;
  ~TreeHold() {
    if (Tree && Tree.get() != Py_None && isNode(Tree.get())) {
      PyObject *Type, *Value, *Tb;
      PyErr_Fetch(&Type, &Value, &Tb);
      if (!tl::guard<bool>(false, [&] {
            discardNode(P, Tree.get());
            return true;
          }))
        PyErr_WriteUnraisable(Tree.get());
      PyErr_Restore(Type, Value, Tb);
    }
  }
};

} // namespace

/// Adjacent string literals, joined in order: a bytes literal beside a text
/// one stops the join, and each f-string is read as CPython reads it.
void Checker::strings(N *X, const Scope &S) {
  bool Bytes = prefixHas(child(X, 0), 'b');
  for (Py_ssize_t I = 0; I < count(X); ++I) {
    N *T = child(X, I);
    if (prefixHas(T, 'b') != Bytes)
      return mixedBytes(X);
    if (isFString(T) && !fstring(T, X, S))
      return;
  }
}

/// Adjacent literals X that join bytes and text: CPython places the error at
/// the first one before 3.9; from 3.9 on its parser finds it, just past the last one.
void Checker::mixedBytes(N *X) {
  const char *Msg = "cannot mix bytes and nonbytes literals";
  N *Last = child(X, count(X) - 1);
  if (Minor >= 9 && isLeaf(Last) && !strchr(text(Last), '\n'))
    report(kParse, Last, Msg, static_cast<int>(strlen(text(Last))));
  else
    report(kAst, X, Msg);
}

/// One f-string token of the atom At: its fields' expressions are checked in
/// order in the enclosing scope, then the scan's own error, which CPython
/// reports at the atom. False when an error ends the join.
bool Checker::fstring(N *Tok, N *At, const Scope &S) {
  if (!Tok->Text || !PyString_Check(Tok->Text))
    return true;
  FieldScan Scan;
  scanFString(PyString_AS_STRING(Tok->Text), PyString_GET_SIZE(Tok->Text), Py38, Py3 && Minor >= 12, Scan);
  std::size_t Checked = Scan.Failed ? Scan.ErrorAfter : Scan.Exprs.size();
  for (std::size_t I = 0; I < Checked && !First[kParse].Set && !First[kAst].Set; ++I)
    fieldExpression(Tok, Scan.Exprs[I].Begin, Scan.Exprs[I].End, S);
  if (First[kParse].Set || First[kAst].Set)
    return false;
  if (Scan.Failed && !Scan.Error.empty())
    report(kAst, At, Scan.Error, 0, Offset::FString);
  return !Scan.Failed;
}

/// The expression Tok[Begin:End] of a field, parsed as CPython parses it,
/// "(" text ")", and checked in the scope S of the f-string.
void Checker::fieldExpression(N *Tok, Py_ssize_t Begin, Py_ssize_t End, const Scope &S) {
  const char *T = PyString_AS_STRING(Tok->Text);
  std::string Text = "(" + std::string(T + Begin, static_cast<std::size_t>(End - Begin)) + ")";
  // The "(" stands on the field's '{': from the token's position, over the
  // lines of the token before it.
  Py_ssize_t TokI = tokenIndex(Tok);
  Frame F{nullptr, Cur, 0, 0};
  {
    host::LogicalLineObject *R = Cur->L;
    Py_ssize_t Count = R->TokenCount;
    Py_ssize_t I = TokI < Count ? TokI : Count - 1;
    if (I < 0)
      return;
    F.Row = R->Positions[I].Row;
    F.Col = R->Positions[I].Col;
    for (Py_ssize_t K = 0; K < Begin - 1; ++K) {
      if (T[K] == '\n' || (T[K] == '\r' && T[K + 1] != '\n')) {
        ++F.Row;
        F.Col = -(K + 1);
      }
    }
    F.Col += Begin - 1;
  }
  Ref Logicals = tl::require(host::Host.Fast->SplitLogicalsLexing(Text.data(), static_cast<Py_ssize_t>(Text.size()),
                                                                  Py3 && Minor >= 12));
  if (!PyList_Check(Logicals.get()) || PyList_GET_SIZE(Logicals.get()) != 1 ||
      !host::isLogical(PyList_GET_ITEM(Logicals.get(), 0))) {
    // The text ends the parenthesis and goes on over another line.
    report(kAst, Tok, "invalid syntax", 0, Offset::OneBased);
    return;
  }
  PyObject *Sub = PyList_GET_ITEM(Logicals.get(), 0);
  F.L = reinterpret_cast<host::LogicalLineObject *>(Sub);
  struct Enter {
    const Frame *&Cur, *Saved;
    Enter(const Frame *&C, const Frame *F) : Cur(C), Saved(C) { Cur = F; }
    ~Enter() { Cur = Saved; }
  } InField(Cur, &F);
  Py_ssize_t Count = F.L->TokenCount;
  TreeHold Hold{Parser, Ref()};
  // 3.6 reads the expression without the enclosing async def's keywords.
  bool Ok = tl::guard<bool>(false, [&] {
    Hold.Tree = parseToNode(Parser, Sub, false);
    return true;
  });
  if (!Ok) {
    if (PyErr_ExceptionMatches(host::Host.ParseError)) {
      Py_ssize_t At = host::takeParseErrorContext();
      // The closing parenthesis is the last token: CPython's tokenizer has
      // then read to the end, and calls the error an unexpected end.
      bool AtEnd = At >= Count - 1;
      if (!AtEnd && !Py38 && At >= 0 && At < Count && F.L->Texts[At] && PyString_Check(F.L->Texts[At]) &&
          strcmp(PyString_AS_STRING(F.L->Texts[At]), ")") == 0) {
        // An unmatched ')' closes the added parenthesis; the error is then at the last one.
        int Depth = 0;
        for (Py_ssize_t K = 0; K <= At; ++K) {
          const char *X = F.L->Texts[K] && PyString_Check(F.L->Texts[K]) ? PyString_AS_STRING(F.L->Texts[K]) : "";
          Depth += (strcmp(X, "(") == 0 || strcmp(X, "[") == 0 || strcmp(X, "{") == 0) ? 1
                   : (strcmp(X, ")") == 0 || strcmp(X, "]") == 0 || strcmp(X, "}") == 0) ? -1 : 0;
        }
        AtEnd = Depth < 0;
      }
      reportAt(kAst, At, AtEnd ? "unexpected EOF while parsing" : "invalid syntax", 0, Offset::OneBased);
      return;
    }
    if (PyErr_ExceptionMatches(PyExc_SyntaxError)) {
      PyErr_Clear();
      reportAt(kAst, 0, "invalid syntax", 0, Offset::OneBased);
      return;
    }
    throw tl::PyErrSet();
  }
  if (!Hold.Tree || !isNode(Hold.Tree.get()))
    return;
  // Past the added parenthesis only expression tokens may follow.
  int Depth = 0;
  for (Py_ssize_t K = 0; K < Count; ++K) {
    PyObject *X = F.L->Texts[K];
    if (!X || !PyString_Check(X))
      continue;
    const char *XT = PyString_AS_STRING(X);
    if (strcmp(XT, "(") == 0 || strcmp(XT, "[") == 0 || strcmp(XT, "{") == 0)
      ++Depth;
    else if (strcmp(XT, ")") == 0 || strcmp(XT, "]") == 0 || strcmp(XT, "}") == 0)
      --Depth;
    else if (Depth == 0 && isStatementOperatorText(XT)) {
      reportAt(kAst, K, "invalid syntax", 0, Offset::OneBased);
      return;
    }
  }
  stmt(reinterpret_cast<N *>(Hold.Tree.get()), S);
}

} // namespace checks
} // namespace treelens
