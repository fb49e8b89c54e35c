// The checks CPython makes on a parsed statement before generating code, over
// one line's parse tree. CPython finds these errors in passes (building the
// syntax tree, reading future imports, the symbol tables, the code) and
// reports the first error of the earliest pass; each pass here keeps its
// first error in tree order. This file holds the entry point, the grammar's
// symbol names, the scope a line starts in and the error raised.
#include "pysource/treelens/checks/checker.h"

namespace treelens {
namespace checks {

namespace {

struct SymName {
  const char *Name;
  Sym S;
};

const SymName SymNames[] = {
    {"atom", Sym::Atom},
    {"atom_expr", Sym::AtomExpr},
    {"power", Sym::AtomExpr},
    {"trailer", Sym::Trailer},
    {"arglist", Sym::Arglist},
    {"argument", Sym::Argument},
    {"testlist_comp", Sym::TestlistComp},
    {"listmaker", Sym::TestlistComp},
    {"dictorsetmaker", Sym::DictOrSetMaker},
    {"comp_for", Sym::CompFor},
    {"list_for", Sym::CompFor},
    {"old_comp_for", Sym::CompFor},
    {"sync_comp_for", Sym::SyncCompFor},
    {"test", Sym::Test},
    {"or_test", Sym::OrAnd},
    {"and_test", Sym::OrAnd},
    {"not_test", Sym::NotTest},
    {"comparison", Sym::Comparison},
    {"expr", Sym::BinOp},
    {"xor_expr", Sym::BinOp},
    {"and_expr", Sym::BinOp},
    {"shift_expr", Sym::BinOp},
    {"arith_expr", Sym::BinOp},
    {"term", Sym::BinOp},
    {"factor", Sym::Factor},
    {"lambdef", Sym::Lambdef},
    {"lambdef_nocond", Sym::Lambdef},
    {"old_lambdef", Sym::Lambdef},
    {"star_expr", Sym::StarExpr},
    {"yield_expr", Sym::YieldExpr},
    {"namedexpr_test", Sym::NamedExpr},
    {"testlist", Sym::Sequence},
    {"exprlist", Sym::Sequence},
    {"testlist_star_expr", Sym::Sequence},
    {"testlist_safe", Sym::Sequence},
    {"testlist1", Sym::Sequence},
    {"expr_stmt", Sym::ExprStmt},
    {"annassign", Sym::AnnAssign},
    {"del_stmt", Sym::DelStmt},
    {"return_stmt", Sym::ReturnStmt},
    {"for_stmt", Sym::ForStmt},
    {"while_stmt", Sym::WhileStmt},
    {"if_stmt", Sym::IfStmt},
    {"try_stmt", Sym::TryStmt},
    {"except_clause", Sym::ExceptClause},
    {"with_stmt", Sym::WithStmt},
    {"with_item", Sym::WithItem},
    {"funcdef", Sym::Funcdef},
    {"async_funcdef", Sym::AsyncFuncdef},
    {"async_stmt", Sym::AsyncStmt},
    {"classdef", Sym::Classdef},
    {"parameters", Sym::Parameters},
    {"typedargslist", Sym::ArgsList},
    {"varargslist", Sym::ArgsList},
    {"tfpdef", Sym::ParamDef},
    {"tfpdef_star", Sym::ParamDef},
    {"match_stmt", Sym::MatchStmt},
    {"case_block", Sym::CaseBlock},
    {"type_params", Sym::TypeParams},
    {"type_stmt", Sym::TypeStmt},
    {"subscript", Sym::Subscript},
    {"subscriptlist", Sym::SubscriptList},
    {"vfpdef", Sym::ParamDef},
    {"fpdef", Sym::ParamDef},
    {"fplist", Sym::FpList},
    {"global_stmt", Sym::GlobalStmt},
    {"nonlocal_stmt", Sym::NonlocalStmt},
    {"import_name", Sym::ImportName},
    {"import_from", Sym::ImportFrom},
    {"import_as_name", Sym::ImportAsName},
    {"import_as_names", Sym::NameList},
    {"dotted_as_names", Sym::NameList},
    {"decorators", Sym::Decorated},
    {"dotted_as_name", Sym::DottedAsName},
    {"decorator", Sym::Decorator},
    {"decorated", Sym::Decorated},
    {"simple_stmt", Sym::SimpleStmt},
    {"suite", Sym::Suite},
};

} // namespace

Sym symOfName(const char *Name) {
  for (const SymName &E : SymNames)
    if (strcmp(E.Name, Name) == 0)
      return E.S;
  return Sym::Other;
}

Scope Checker::initialScope() {
  Scope S{Block::Module, nullptr};
  PyObject *Parent = L->ParentScope;
  if (Parent && host::isLogical(Parent)) {
    auto *P = reinterpret_cast<host::LogicalLineObject *>(Parent);
    if (P->Kind == 1) {
      S.B = Block::Class;
    } else if (P->Kind == 2) {
      bool Async = P->TokenCount > 0 && P->Texts[0] && PyString_Check(P->Texts[0]) &&
                   strcmp(PyString_AS_STRING(P->Texts[0]), "async") == 0;
      S.B = Async ? Block::AsyncFunction : Block::Function;
    }
  } else {
    // Only a statement at the module's top level is known to be in no loop.
    S.NoLoop = L->Indent == 0;
  }
  return S;
}

/// The innermost def, lambda or comprehension scope, or nullptr.
const Scope *Checker::function(const Scope &S) {
  for (const Scope *P = &S; P; P = P->Outer)
    if (P->B != Block::Module && P->B != Block::Class)
      return P;
  return nullptr;
}

void Checker::run(N *Tree) {
  Scope S = initialScope();
  stmt(Tree, S);
  raise();
}

void Checker::reportAt(Pass P, Py_ssize_t TokI, std::string Msg, int ColDelta, Offset How) {
  if (First[P].Set)
    return;
  Found &F = First[P];
  F.Set = true;
  F.Msg = std::move(Msg);
  F.TokI = TokI;
  F.ColDelta = ColDelta;
  F.How = How;
  if (Cur != &Top) {
    F.Placed = true;
    place(Cur, TokI, F.Row, F.Col);
  }
}

/// The line's (row, column) of token TokI of frame F's record (past its last
/// token for an index beyond it).
void Checker::place(const Frame *F, Py_ssize_t TokI, long &Row, long &Col) const {
  host::LogicalLineObject *R = F->L;
  Py_ssize_t Count = R->TokenCount;
  Row = Col = 0;
  if (Count > 0) {
    Py_ssize_t I = TokI < 0 ? 0 : TokI < Count ? TokI : Count - 1;
    Row = R->Positions[I].Row;
    Col = R->Positions[I].Col;
    PyObject *T = R->Texts[I];
    if (TokI >= Count && T && PyString_Check(T))
      Col += static_cast<long>(PyString_GET_SIZE(T));
  }
  for (; F->Parent; F = F->Parent) {
    if (Row == 0)
      Col += F->Col;
    Row += F->Row;
  }
}

void Checker::raise() {
  for (int P = 0; P < kPassCount; ++P) {
    const Found &F = First[P];
    if (!F.Set)
      continue;
    Py_ssize_t Count = L->TokenCount;
    Py_ssize_t I = F.TokI < Count ? F.TokI : Count - 1;
    long Row = F.Placed ? F.Row : I >= 0 ? L->Positions[I].Row : 0;
    long Col = F.Placed ? F.Col : I >= 0 ? L->Positions[I].Col : 0;
    bool EndLine = false;
    if (F.How == Offset::FString && !Py38 && !F.Placed && I >= 0 && L->Texts[I] && PyString_Check(L->Texts[I])) {
      // Before 3.8 a string token over several lines is placed on its last line, at no column.
      const char *T = PyString_AS_STRING(L->Texts[I]);
      for (Py_ssize_t K = 0; K < PyString_GET_SIZE(L->Texts[I]); ++K)
        if (T[K] == '\n' || (T[K] == '\r' && T[K + 1] != '\n')) {
          ++Row;
          EndLine = true;
        }
    }
    Ref Text = host::logicalText(Logical);
    Ref Msg = tl::require(PyString_FromStringAndSize(F.Msg.data(), static_cast<Py_ssize_t>(F.Msg.size())));
    // CPython 2 gives no column for these errors; CPython 3 the node's 0-based
    // column (the parser's own errors, a 1-based one).
    Ref OffsetObj = Ref::borrow(Py_None);
    long Column = Col + 1 + F.ColDelta;
    if (P == kParse)
      OffsetObj = tl::require(PyInt_FromLong(Col + 1 + F.ColDelta));
    else if (EndLine)
      OffsetObj = tl::require(PyInt_FromLong(-1));
    else if (Py3)
      OffsetObj = tl::require(PyInt_FromLong(F.How == Offset::OneBased ? Col + 1
                                          : F.How == Offset::LineStart ? (Py38 ? 1 : 0)
                                          : F.How == Offset::ZeroBased || !Py38 ? Col
                                                                              : Col + 1));
    Msg = tl::require(tl::messageOf(Msg.get()));
    Ref Error = tl::require(PyObject_CallFunction(PyExc_SyntaxError, const_cast<char *>("(O(slOO))"), Msg.get(),
                                                  "<string>", Row + 1, OffsetObj.get(), Text.get()));
    // The 1-based column of the place, whatever CPython's offset says.
    Ref ColumnObj = tl::require(PyInt_FromLong(Column));
    tl::requireStatus(PyObject_SetAttrString(Error.get(), "column", ColumnObj.get()));
    PyErr_SetObject(PyExc_SyntaxError, Error.get());
    throw tl::PyErrSet();
  }
}

void checkLine(ParserObject *P, PyObject *Tree, PyObject *Logical, bool InAsyncDef) {
  if (!Tree || !isNode(Tree) || !host::isLogical(Logical))
    return;
  (void)InAsyncDef;
  Checker C(P, Logical);
  C.run(reinterpret_cast<NodeObject *>(Tree));
}

} // namespace checks
} // namespace treelens
