// The walk over one line's statements and expressions: it opens the scopes
// (defs, classes, lambdas, comprehensions, loops) and calls each pass's checks
// on what it visits. The parser's own errors on what the grammar lets through
// are found here too.
#include "pysource/treelens/checks/checker.h"

namespace treelens {
namespace checks {

namespace {

/// Bounds the recursion: subtrees nested deeper than this are not checked.
constexpr int kMaxDepth = 300;

struct Deeper {
  int &D;
  explicit Deeper(int &D) : D(D) { ++D; }
  ~Deeper() { --D; }
};

} // namespace

void Checker::stmt(N *X, const Scope &S) {
  Deeper Guard(Depth);
  if (Depth > kMaxDepth)
    return;
  switch (symOf(X)) {
  case Sym::SimpleStmt:
  case Sym::Suite:
    for (Py_ssize_t I = 0; I < count(X); ++I) {
      N *C = child(X, I);
      if (symOf(C) == Sym::ImportFrom)
        importStmt(C, S, Depth == 1 && I == 0 && !S.Outer);
      else if (!isLeaf(C) || symOf(C) == Sym::Keyword || symOf(C) == Sym::Name)
        stmt(C, S);
    }
    return;
  case Sym::ExprStmt:
    return exprStmt(X, S);
  case Sym::DelStmt:
    return exprlistTargets(child(X, 1), true, S);
  case Sym::ReturnStmt:
    scopeStmt(X, S, "return");
    for (Py_ssize_t I = 1; I < count(X); ++I)
      load(child(X, I), S);
    return;
  case Sym::ForStmt:
  case Sym::WhileStmt:
    return loopStmt(X, S);
  case Sym::IfStmt:
    return ifStmt(X, S);
  case Sym::TryStmt:
    return tryStmt(X, S);
  case Sym::WithStmt:
    return withStmt(X, S);
  case Sym::Funcdef:
    return funcdef(X, S, false, X);
  case Sym::AsyncFuncdef:
    return funcdef(child(X, 1), S, true, X);
  case Sym::AsyncStmt: {
    N *Inner = count(X) > 1 ? child(X, 1) : X;
    switch (symOf(Inner)) {
    case Sym::Funcdef:
      return funcdef(Inner, S, true, X);
    case Sym::ForStmt:
    case Sym::WithStmt: {
      // Before 3.7 the compiler let them be in any def that the tokenizer
      // reads as async (a plain def inside an async def).
      if (S.B != Block::AsyncFunction && Minor >= 7)
        report(kCompile, X, symOf(Inner) == Sym::ForStmt ? "'async for' outside async function"
                                                         : "'async with' outside async function");
      return symOf(Inner) == Sym::ForStmt ? loopStmt(Inner, S) : withStmt(Inner, S);
    }
    default:
      return;
    }
  }
  case Sym::Classdef:
    return classdef(X, S);
  case Sym::Decorated:
    for (Py_ssize_t I = 0; I < count(X); ++I)
      stmt(child(X, I), S);
    return;
  case Sym::MatchStmt:
    return matchStmt(X, S);
  case Sym::TypeStmt:
    return typeStmt(X, S);
  case Sym::Decorator:
    // '@' namedexpr_test NEWLINE (3.9 on)
    if (count(X) == 3)
      return load(child(X, 1), S);
    // '@' dotted_name ['(' [arglist] ')'] NEWLINE
    if (count(X) >= 5 && textIs(child(X, 2), "(") && !textIs(child(X, 3), ")"))
      call(child(X, 3), S);
    return;
  case Sym::ImportName:
  case Sym::ImportFrom:
    return importStmt(X, S, Depth == 1 && !S.Outer);
  case Sym::GlobalStmt:
    return namesStmt(X, S, false);
  case Sym::NonlocalStmt:
    return namesStmt(X, S, true);
  case Sym::Keyword:
    if (textIs(X, "return") || textIs(X, "break") || textIs(X, "continue"))
      return scopeStmt(X, S, text(X));
    if (textIs(X, "yield"))
      return yieldExpr(X, S);
    return;
  case Sym::StarExpr:
    starred(X, S);
    return load(child(X, 1), S);
  case Sym::Other:
    if (!isLeaf(X)) {
      // break_stmt and the like are promoted to their keyword; other statements
      // (raise, assert, print, exec, decorators) only hold expressions.
      for (Py_ssize_t I = 0; I < count(X); ++I)
        load(child(X, I), S);
    }
    return;
  default:
    // An expression statement.
    return load(X, S);
  }
}

ReportFn Checker::reporter() {
  return [this](bool Parse, N *At, const std::string &Msg) { report(Parse ? kParse : kCompile, At, Msg); };
}

/// MATCH subject ':' (NEWLINE | case_block): the subject is read; a lone
/// starred subject is no tuple. A case clause's patterns are checked, its
/// guard read and its body checked as statements.
void Checker::matchStmt(N *X, const Scope &S) {
  Py_ssize_t Colon = 1;
  while (Colon < count(X) && !textIs(child(X, Colon), ":"))
    ++Colon;
  if (Colon == 2 && symOf(child(X, 1)) == Sym::StarExpr)
    report(kParse, child(X, Colon), "invalid syntax");
  for (Py_ssize_t I = 1; I < Colon; ++I) {
    N *C = child(X, I);
    if (symOf(C) == Sym::StarExpr)
      load(child(C, 1), S);
    else
      load(C, S);
  }
  N *Case = child(X, count(X) - 1);
  if (symOf(Case) != Sym::CaseBlock || count(Case) < 4)
    return;
  // CASE patterns [guard] ':' suite
  if (N *Mixed = mixedBytesPattern(child(Case, 1)))
    mixedBytes(Mixed);
  checkPatterns(child(Case, 1), Minor, reporter());
  for (Py_ssize_t I = 2; I < count(Case); ++I) {
    N *C = child(Case, I);
    if (textIs(C, ":")) {
      if (I + 1 < count(Case))
        stmt(child(Case, I + 1), S);
      return;
    }
    load(C, S);
  }
}

/// The scope CPython gives a part of a generic (3.12): a function's, named for its errors.
static Scope typeScope(const Scope &S, const char *Within) {
  Scope T{Block::Function, &S};
  T.NoLoop = true;
  T.Within = Within;
  return T;
}

/// A type parameter list: its names, bounds and defaults, each in a scope of its own.
void Checker::typeParams(N *X, const Scope &S) {
  checkTypeParams(X, Minor, reporter());
  for (Py_ssize_t I = 1; I + 1 < count(X); I += 2) {
    // NAME [':' bound] ['=' default], '*' NAME ['=' default], '**' NAME ['=' default]
    N *P = child(X, I);
    const char *Default = textIs(child(P, 0), "*")    ? "a TypeVarTuple default"
                          : textIs(child(P, 0), "**") ? "a ParamSpec default"
                                                      : "a TypeVar default";
    for (Py_ssize_t J = 1; J < count(P); ++J) {
      N *C = child(P, J);
      if (isLeaf(C) && symOf(C) != Sym::Name)
        continue;
      const char *Within = nullptr;
      if (textIs(child(P, J - 1), "="))
        Within = Default;
      else if (textIs(child(P, J - 1), ":"))
        Within = Minor >= 13 && kindOf(C) == Kind::Tuple && symOf(C) == Sym::Atom ? "a TypeVar constraint"
                                                                                          : "a TypeVar bound";
      Scope Part = Within ? typeScope(S, Within) : S;
      load(symOf(C) == Sym::StarExpr ? child(C, 1) : C, Part);
    }
  }
}

/// TYPE NAME [type_params] '=' test
void Checker::typeStmt(N *X, const Scope &S) {
  if (count(X) < 4)
    return;
  storeName(child(X, 1), child(X, 1), false);
  if (symOf(child(X, 2)) == Sym::TypeParams)
    typeParams(child(X, 2), S);
  load(child(X, count(X) - 1), typeScope(S, kTypeAlias));
}

void Checker::exprStmt(N *X, const Scope &S) {
  Py_ssize_t Count = count(X);
  if (Count >= 2 && symOf(child(X, 1)) == Sym::AnnAssign)
    return annAssign(child(X, 0), child(X, 1), S);
  if (Count == 3 && symOf(child(X, 1)) == Sym::Op && !textIs(child(X, 1), "=")) {
    // Augmented assignment: the target must be a name, attribute or subscript.
    N *T = child(X, 0);
    load(T, S);
    Kind K = kindOf(T);
    // 3.9 on checks only a name: `x.__debug__ += 1` compiles.
    if (!(Py3 && Minor >= 9 && K == Kind::Attribute))
      setContext(T, false, T);
    if (K != Kind::Name && K != Kind::Attribute && K != Kind::Subscript)
      report(kAst, T, "illegal expression for augmented assignment");
    load(child(X, 2), S);
    return;
  }
  for (Py_ssize_t I = 0; I + 2 < Count; I += 2) {
    N *T = child(X, I);
    Sym TS = symOf(T);
    if (TS == Sym::YieldExpr || textIs(T, "yield")) {
      report(kAst, T, "assignment to yield expression not possible");
      yieldExpr(T, S);
      continue;
    }
    target(T, false, T, S);
  }
  load(child(X, Count - 1), S);
}

/// for and while: the header, the body inside the loop, the else clause outside.
void Checker::loopStmt(N *X, const Scope &S) {
  // 'for' exprlist 'in' testlist ':' suite ['else' ':' suite], 'while' test ':' suite [...]
  bool For = textIs(child(X, 0), "for");
  Py_ssize_t Body = For ? 5 : 3;
  if (count(X) <= Body)
    return;
  if (For) {
    exprlistTargets(child(X, 1), false, S);
    load(child(X, 3), S);
  } else {
    load(child(X, 1), S);
  }
  Scope InLoop = S;
  InLoop.InLoop = true;
  InLoop.InFinally = false;
  stmt(child(X, Body), InLoop);
  if (count(X) > Body + 3)
    stmt(child(X, Body + 3), S);
}

void Checker::ifStmt(N *X, const Scope &S) {
  for (Py_ssize_t I = 0; I < count(X); ++I) {
    N *C = child(X, I);
    if (textIs(C, "if") || textIs(C, "elif")) {
      if (I + 1 < count(X))
        load(child(X, I + 1), S);
      ++I;
    } else if (!textIs(C, ":") && !textIs(C, "else")) {
      stmt(C, S);
    }
  }
}

void Checker::tryStmt(N *X, const Scope &S) {
  for (Py_ssize_t I = 0; I + 2 < count(X); ++I) {
    N *C = child(X, I);
    if (!textIs(child(X, I + 1), ":"))
      continue;
    N *Body = child(X, I + 2);
    Scope BS = S;
    if (symOf(C) == Sym::ExceptClause) {
      // 'except' ['*'] [test [('as' | ',') test]]
      Py_ssize_t Star = textIs(child(C, 1), "*") ? 1 : 0;
      if (count(C) >= 2 + Star)
        load(child(C, 1 + Star), S);
      if (count(C) >= 4 + Star) {
        N *T = child(C, 3 + Star);
        if (Py3)
          storeName(T, T, false);
        else
          target(T, false, T, S);
      }
    } else if (textIs(C, "finally")) {
      BS.InFinally = true;
    }
    stmt(Body, BS);
    I += 2;
  }
}

void Checker::withStmt(N *X, const Scope &S) {
  for (Py_ssize_t I = 1; I < count(X); ++I) {
    N *C = child(X, I);
    if (textIs(C, ","))
      continue;
    if (textIs(C, ":")) {
      if (I + 1 < count(X))
        stmt(child(X, I + 1), S);
      return;
    }
    if (symOf(C) == Sym::WithItem && count(C) == 3) {
      load(child(C, 0), S);
      target(child(C, 2), false, C, S);
    } else {
      load(C, S);
    }
  }
}

void Checker::funcdef(N *X, const Scope &S, bool Async, N *At) {
  // 'def' NAME parameters ['->' test] ':' suite
  if (count(X) < 5)
    return;
  storeName(child(X, 1), child(X, 1), false);
  std::vector<std::string> Names;
  Py_ssize_t Shift = symOf(child(X, 2)) == Sym::TypeParams ? 1 : 0;
  if (Shift)
    typeParams(child(X, 2), S);
  // A generic's annotations are in its type parameters' scope; its defaults are not.
  Scope Generic = typeScope(S, kGeneric);
  N *Params = child(X, 2 + Shift);
  parameters(Params, S, Names, At, Shift ? &Generic : nullptr);
  Py_ssize_t I = 3 + Shift;
  if (textIs(child(X, I), "->")) {
    load(child(X, I + 1), Shift ? Generic : S);
    I += 2;
  }
  Scope Body{Async ? Block::AsyncFunction : Block::Function, &S};
  Body.NoLoop = true;
  Body.Params = &Names;
  if (I + 1 < count(X))
    stmt(child(X, I + 1), Body);
}

void Checker::classdef(N *X, const Scope &S) {
  // 'class' NAME ['(' [arglist] ')'] ':' suite
  if (count(X) < 4)
    return;
  storeName(child(X, 1), child(X, 3), false);
  Py_ssize_t I = 2;
  bool IsGeneric = symOf(child(X, 2)) == Sym::TypeParams;
  if (IsGeneric)
    typeParams(child(X, I++), S);
  if (textIs(child(X, I), "(")) {
    if (!textIs(child(X, I + 1), ")")) {
      if (Py3)
        call(child(X, I + 1), IsGeneric ? typeScope(S, kGeneric) : S, /*Bases=*/true);
      else
        load(child(X, I + 1), S);
    }
    while (I < count(X) && !textIs(child(X, I), ":"))
      ++I;
  }
  Scope Body{Block::Class, &S};
  Body.NoLoop = true;
  if (I + 1 < count(X))
    stmt(child(X, I + 1), Body);
}

void Checker::load(N *X, const Scope &S) {
  Deeper Guard(Depth);
  if (Depth > kMaxDepth)
    return;
  if (isLeaf(X)) {
    if (Py3 && Minor >= 6 && symOf(X) == Sym::String && isFString(X))
      fstring(X, X, S);
    else if (textIs(X, "yield"))
      yieldExpr(X, S);
    else if (Py3 && textIs(X, "<>"))
      report(kParse, X, "invalid syntax", 1);
    return;
  }
  switch (symOf(X)) {
  case Sym::Atom:
    return atom(X, S);
  case Sym::AtomExpr:
    return atomExpr(X, S);
  case Sym::Lambdef:
    return lambdef(X, S);
  case Sym::YieldExpr:
    return yieldExpr(X, S);
  case Sym::NamedExpr:
    return namedExpr(X, S);
  case Sym::StarExpr:
    starred(X, S);
    return load(child(X, 1), S);
  case Sym::Sequence:
    return elements(X, S, count(X) > 1);
  case Sym::SubscriptList: {
    // A tuple index may unpack items: parenthesized ones before 3.11, unless
    // an item is a slice; any from 3.11 on.
    bool Slices = false;
    for (Py_ssize_t I = 0; I < count(X); ++I) {
      N *C = child(X, I);
      if (textIs(C, ":"))
        Slices = true;
      else if (!isLeaf(C) && (symOf(C) == Sym::Subscript || symOf(C) == Sym::Other))
        for (Py_ssize_t J = 0; J < count(C); ++J)
          Slices = Slices || textIs(child(C, J), ":");
    }
    return elements(X, S, Minor >= 11 || !Slices);
  }
  case Sym::Subscript:
    // namedexpr_test [':' ...]: an assignment expression cannot start a slice.
    if (count(X) > 1 && symOf(child(X, 0)) == Sym::NamedExpr && textIs(child(X, 1), ":"))
      report(kParse, child(X, 1), "invalid syntax");
    for (Py_ssize_t I = 0; I < count(X); ++I)
      load(child(X, I), S);
    return;
  default:
    for (Py_ssize_t I = 0; I < count(X); ++I)
      load(child(X, I), S);
  }
}

/// The items of a list, tuple or set display (StarOk) or of a bracket that
/// only groups (a starred item there is misplaced).
void Checker::elements(N *X, const Scope &S, bool StarOk) {
  for (Py_ssize_t I = 0; I < count(X); ++I) {
    N *C = child(X, I);
    N *Star = symOf(C) == Sym::StarExpr ? C : StarOk ? parenStarred(C) : nullptr;
    if (Star) {
      if (!StarOk)
        starred(Star, S);
      load(child(Star, 1), S);
    } else {
      load(C, S);
    }
  }
}

void Checker::atom(N *X, const Scope &S) {
  if (symOf(child(X, 0)) == Sym::String && Py3 && Minor >= 6)
    return strings(X, S);
  if (symOf(child(X, 0)) == Sym::String) {
    // Adjacent literals join into one: Python 3 cannot join bytes and text.
    int Bytes = 0;
    for (Py_ssize_t I = 0; I < count(X); ++I)
      Bytes += prefixHas(child(X, I), 'b');
    if (Py3 && Bytes && Bytes < count(X))
      mixedBytes(X);
    return;
  }
  if (count(X) != 3 || !isLeaf(child(X, 0))) {
    for (Py_ssize_t I = 0; I < count(X); ++I)
      load(child(X, I), S);
    return;
  }
  N *Open = child(X, 0), *In = child(X, 1);
  Sym InS = symOf(In);
  bool Paren = textIs(Open, "(");
  if (InS == Sym::TestlistComp || InS == Sym::DictOrSetMaker) {
    Py_ssize_t Count = count(In);
    // A set display's first item may be an assignment expression (3.9), a dictionary key not.
    if (InS == Sym::DictOrSetMaker && symOf(child(In, 0)) == Sym::NamedExpr && textIs(child(In, 1), ":"))
      report(kParse, child(In, 1), "invalid syntax");
    N *Last = child(In, Count - 1);
    Sym LastS = symOf(Last);
    if (LastS == Sym::CompFor || LastS == Sym::SyncCompFor) {
      // A comprehension: elt comp_for, or key ':' value comp_for.
      comprehension(child(In, 0), Last, S, X, InS == Sym::DictOrSetMaker && Count >= 3);
      return;
    }
    if (InS == Sym::DictOrSetMaker) {
      bool Dict = false;
      for (Py_ssize_t I = 0; I < Count; ++I)
        if (textIs(child(In, I), ":") || textIs(child(In, I), "**"))
          Dict = true;
      if (Dict) {
        for (Py_ssize_t I = 0; I < Count; ++I)
          load(child(In, I), S);
        return;
      }
      return elements(In, S, true);
    }
    return elements(In, S, true);
  }
  if (InS == Sym::StarExpr) {
    // [*a] and {*a} are displays; (*a) only groups.
    if (Paren)
      starred(In, S);
    return load(child(In, 1), S);
  }
  if (N *Star = Paren ? nullptr : parenStarred(In))
    return load(child(Star, 1), S); // [(*a)] is [*a]
  load(In, S);
}

void Checker::atomExpr(N *X, const Scope &S) {
  Py_ssize_t I = 0;
  if (count(X) > 0 && isAwait(child(X, 0))) {
    awaitExpr(X, S);
    I = 1;
  }
  for (; I < count(X); ++I) {
    N *C = child(X, I);
    if (symOf(C) == Sym::Trailer) {
      // '(' [arglist] ')' | '[' subscriptlist ']' | '.' NAME
      if (textIs(child(C, 0), "(")) {
        if (count(C) == 3)
          call(child(C, 1), S);
      } else if (textIs(child(C, 0), "[")) {
        if (symOf(child(C, 1)) == Sym::StarExpr && Minor >= 11)
          load(child(child(C, 1), 1), S);
        else
          load(child(C, 1), S);
      }
    } else {
      load(C, S);
    }
  }
}

void Checker::comprehension(N *Elt, N *For, const Scope &S, N *At, bool Dict) {
  // Python 2 list comprehensions run in the enclosing scope.
  bool List = symOf(At) == Sym::Atom && textIs(child(At, 0), "[");
  bool NewScope = Py3 || !List;
  Scope Inner{Block::Comprehension, &S};
  Inner.NoLoop = true;
  bool Awaits = false;
  Inner.Awaits = &Awaits;
  std::vector<N *> AsyncInside;
  Inner.AsyncInside = &AsyncInside;
  Inner.ComprehensionAt = At;
  Inner.Comprehension = List ? "list comprehension"
                             : symOf(At) != Sym::Atom || textIs(child(At, 0), "(") ? "generator expression"
                                                                                   : Dict ? "dict comprehension"
                                                                                          : "set comprehension";
  const Scope &CS = NewScope ? Inner : S;
  // The iteration variables, which an assignment expression may not rebind.
  std::vector<std::string> Vars;
  if (Py38) {
    Inner.IterVars = &Vars;
    for (N *C = For; C && (symOf(C) == Sym::CompFor || symOf(C) == Sym::SyncCompFor || textIs(child(C, 0), "if"));) {
      Py_ssize_t I = textIs(child(C, 0), "async") ? 1 : 0;
      if (count(C) == 2 && symOf(child(C, 1)) == Sym::SyncCompFor) {
        C = child(C, 1);
        continue;
      }
      if (textIs(child(C, 0), "if")) {
        C = count(C) > 2 ? child(C, 2) : nullptr;
        continue;
      }
      std::vector<N *> Todo{child(C, I + 1)};
      while (!Todo.empty()) {
        N *T = strip(Todo.back());
        Todo.pop_back();
        if (symOf(T) == Sym::Name)
          Vars.push_back(text(T));
        else if (!isLeaf(T))
          for (Py_ssize_t J = 0; J < count(T); ++J)
            Todo.push_back(child(T, J));
      }
      C = count(C) > I + 4 ? child(C, I + 4) : nullptr;
    }
  }
  // The element first (key and value), then the clauses.
  if (Dict) {
    N *In = child(At, 1);
    if (textIs(child(In, 0), "**")) {
      report(kAst, At, "dict unpacking cannot be used in dict comprehension");
      return;
    }
    load(child(In, 0), CS);
    load(child(In, 2), CS);
  } else if (symOf(Elt) == Sym::StarExpr || parenStarred(Elt)) {
    report(kAst, Elt, "iterable unpacking cannot be used in comprehension");
    return;
  } else {
    load(Elt, CS);
  }
  bool First = true, Async = false;
  // [ASYNC] 'for' exprlist 'in' iterable [comp_iter], and 'if' test [comp_iter].
  for (N *C = For; C;) {
    Sym CSym = symOf(C);
    N *Next = nullptr;
    if (CSym == Sym::CompFor || CSym == Sym::SyncCompFor) {
      Py_ssize_t I = 0;
      if (textIs(child(C, 0), "async")) {
        Async = true;
        if (count(C) == 2 && symOf(child(C, 1)) == Sym::SyncCompFor) {
          C = child(C, 1);
          continue;
        }
        I = 1;
      }
      if (count(C) < I + 4)
        break;
      exprlistTargets(child(C, I + 1), false, CS);
      // The first iterable is evaluated in the enclosing scope.
      Scope Iterable = First ? S : CS;
      Iterable.InIterable = true;
      load(child(C, I + 3), Iterable);
      First = false;
      if (count(C) > I + 4)
        Next = child(C, I + 4);
    } else if (!isLeaf(C) && count(C) >= 2 && textIs(child(C, 0), "if")) {
      // 3.9's grammar takes no lambda as the condition (a parenthesized one is fine).
      if (Minor >= 9 && symOf(child(C, 1)) == Sym::Lambdef) {
        report(kParse, child(C, 1), "invalid syntax");
        return;
      }
      load(child(C, 1), CS);
      if (count(C) > 2)
        Next = child(C, 2);
    } else {
      load(C, CS);
    }
    C = Next;
  }
  bool GenExp = NewScope && !List && (symOf(At) != Sym::Atom || textIs(child(At, 0), "("));
  asyncComprehension(At, S, Async || Awaits, AsyncInside, GenExp);
}

void Checker::lambdef(N *X, const Scope &S) {
  // 'lambda' [varargslist] ':' test
  std::vector<std::string> Names;
  if (count(X) == 4)
    parameters(child(X, 1), S, Names, X);
  Scope Body{Block::Lambda, &S};
  Body.NoLoop = true;
  load(child(X, count(X) - 1), Body);
}

} // namespace checks
} // namespace treelens
