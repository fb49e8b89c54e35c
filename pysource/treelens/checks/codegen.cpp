// The checks CPython makes while generating code: return, break, continue,
// yield and await outside their blocks, misplaced starred expressions, and
// asynchronous comprehensions outside asynchronous functions.
#include "pysource/treelens/checks/checker.h"

namespace treelens {
namespace checks {

/// return, break and continue: the block they need.
void Checker::scopeStmt(N *X, const Scope &S, const char *Word) {
  if (strcmp(Word, "return") == 0) {
    // Only the innermost scope counts: a class in a def is no function.
    if (S.B == Block::Module || S.B == Block::Class)
      report(kCompile, X, "'return' outside function");
    return;
  }
  bool Break = strcmp(Word, "break") == 0;
  if (S.InLoop)
    return;
  if (!Break && S.InFinally && (!Py3 || Minor < 8)) {
    report(kCompile, X, "'continue' not supported inside 'finally' clause");
    return;
  }
  if (S.NoLoop)
    report(kCompile, X, Break ? "'break' outside loop" : "'continue' not properly in loop");
}

void Checker::starred(N *X, const Scope &) { report(kCompile, X, "can't use starred expression here"); }

/// The starred items of a store target, for the code generator's checks.
void Checker::countStars(N *X, bool Top) {
  X = strip(X);
  Kind K = kindOf(X);
  if (K == Kind::Starred) {
    if (Top)
      report(kCompile, X, "starred assignment target must be in a list or tuple");
    // The item a starred target unpacks into is not in a list or tuple itself.
    countStars(child(X, 1), true);
    return;
  }
  N *Seq = sequenceOf(X, K);
  if (!Seq) {
    // [x] and [*x]: a one-item list.
    if (K == Kind::List && symOf(X) == Sym::Atom && count(X) == 3)
      countStars(child(X, 1), false);
    return;
  }
  int Stars = 0;
  for (Py_ssize_t I = 0; I < count(Seq); I += 2)
    if (kindOf(child(Seq, I)) == Kind::Starred)
      ++Stars;
  if (Stars > 1)
    report(kCompile, X, "two starred expressions in assignment");
  for (Py_ssize_t I = 0; I < count(Seq); I += 2) {
    N *C = strip(child(Seq, I));
    countStars(kindOf(C) == Kind::Starred ? child(C, 1) : C, kindOf(C) == Kind::Starred);
  }
}

/// A yield, await or assignment expression What in a scope of a generic's
/// type parameters (S.Within): CPython's symbol table refuses it before all else.
void Checker::typeScopeError(N *X, const Scope &S, const char *What) {
  report(kSymtable, X, std::string(What) + " cannot be used within " + S.Within);
}

void Checker::yieldExpr(N *X, const Scope &S) {
  if (S.Within) {
    typeScopeError(X, S, "yield expression");
  } else if (S.B == Block::Module || S.B == Block::Class) {
    report(kCompile, X, "'yield' outside function");
  } else if (Py3 && Minor >= 8 && S.B == Block::Comprehension) {
    // Placed at the comprehension before 3.10, at the yield from 3.10 on.
    report(kSymtable, Minor >= 10 ? X : S.ComprehensionAt, std::string("'yield' inside ") + S.Comprehension);
  } else if (Py3 && S.B == Block::AsyncFunction && !isLeaf(X) && count(X) == 2 &&
             !isLeaf(child(X, 1)) && count(child(X, 1)) == 2 && textIs(child(child(X, 1), 0), "from")) {
    report(kCompile, X, "'yield from' inside async function");
  }
  if (!isLeaf(X))
    for (Py_ssize_t I = 1; I < count(X); ++I) {
      N *C = child(X, I);
      if (!isLeaf(C) && count(C) == 2 && textIs(child(C, 0), "from"))
        load(child(C, 1), S);
      else
        load(C, S);
    }
}

/// await: inside an async def (or a comprehension, which decides later).
void Checker::awaitExpr(N *X, const Scope &S) {
  if (S.Within)
    return typeScopeError(X, S, "await expression");
  if (S.B == Block::Module || S.B == Block::Class)
    report(kCompile, X, "'await' outside function");
  else if (S.B != Block::AsyncFunction && S.B != Block::Comprehension)
    report(kCompile, X, "'await' outside async function");
  if (S.B == Block::Comprehension && S.Awaits)
    *S.Awaits = true;
}

/// The comprehension At, asynchronous itself (Asynchronous) or holding the
/// asynchronous comprehensions AsyncInside, in the scope S.
void Checker::asyncComprehension(N *At, const Scope &S, bool Asynchronous, const std::vector<N *> &AsyncInside,
                                 bool GenExp) {
  // A comprehension that awaits or iterates asynchronously must be directly in
  // an async def or in a comprehension that is asynchronous itself (not in a
  // module or class body), but for a generator expression from 3.7 on; from
  // 3.11 on, in an async def through any comprehensions.
  const char *OutsideAsync = "asynchronous comprehension outside of an asynchronous function";
  if (!Asynchronous)
    for (N *Inside : AsyncInside)
      report(kCompile, Inside, OutsideAsync, 0, before310(Offset::LineStart));
  if (Asynchronous && Py3 && !(GenExp && Minor >= 7)) {
    const Scope *F = function(S);
    // From 3.11 on the comprehensions around it become asynchronous
    // themselves: what counts is the function around them, and the error is
    // the outermost comprehension's.
    N *Where = At;
    if (Minor >= 11)
      while (F && F->B == Block::Comprehension) {
        Where = F->ComprehensionAt ? F->ComprehensionAt : Where;
        F = F->Outer ? function(*F->Outer) : nullptr;
      }
    if (F && F->B == Block::Comprehension && F->AsyncInside)
      F->AsyncInside->push_back(At);
    else if (!F || F->B != Block::AsyncFunction) // a module or class body too
      report(kCompile, Where, OutsideAsync, 0, before310(Offset::LineStart));
  }
}

} // namespace checks
} // namespace treelens
