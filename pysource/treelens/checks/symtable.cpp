// The checks CPython makes while building the symbol tables: global and
// nonlocal declarations, and assignment expressions in comprehensions.
#include "pysource/treelens/checks/checker.h"
#include <unordered_set>

namespace treelens {
namespace checks {

namespace {

/// Whether a def encloses the statement in the file: a scope of this line, or
/// the record's chain above its innermost def or class.
bool enclosingFunctionBeyond(PyObject *Logical, bool SkipInnermost) {
  auto *L = reinterpret_cast<host::LogicalLineObject *>(Logical);
  PyObject *Parent = L->ParentScope;
  bool Skip = SkipInnermost;
  for (int Steps = 0; Parent && host::isLogical(Parent) && Steps < 1000; ++Steps) {
    auto *P = reinterpret_cast<host::LogicalLineObject *>(Parent);
    if (P->Kind == 2) {
      if (!Skip)
        return true;
    }
    Skip = false;
    Parent = P->ParentScope;
  }
  return false;
}

} // namespace

void Checker::namesStmt(N *X, const Scope &S, bool Nonlocal) {
  const Scope *F = function(S);
  if (F && F->Params && F == &S && !F->Params->empty()) {
    // One set of the parameters, so that many names against many parameters stay linear.
    std::unordered_set<std::string> Params(F->Params->begin(), F->Params->end());
    for (Py_ssize_t I = 1; I < count(X); I += 2) {
      N *Name = child(X, I);
      if (Params.count(text(Name))) {
        std::string Msg = std::string("name '") + text(Name) + "' is " + (Py3 ? "parameter" : "local") +
                          " and " + (Nonlocal ? "nonlocal" : "global");
        report(kSymtable, X, Msg);
        return;
      }
    }
  }
  if (!Nonlocal)
    return;
  if (S.B == Block::Module) {
    report(kSymtable, X, "nonlocal declaration not allowed at module level");
    return;
  }
  // The names must be bound in an enclosing def: none means no binding.
  bool Enclosing = false;
  for (const Scope *P = S.B == Block::Class ? &S : S.Outer; P; P = P->Outer)
    if (P->B != Block::Module && P->B != Block::Class)
      Enclosing = true;
  if (!Enclosing) {
    bool LineScope = S.Outer != nullptr; // S was opened by a def or class of this line
    Enclosing = enclosingFunctionBeyond(Logical, !LineScope && S.B != Block::Class);
  }
  // A method's __class__ is bound by its class, whatever the chain shows.
  if (!Enclosing && strcmp(text(child(X, 1)), "__class__") != 0)
    report(kSymtable, X, std::string("no binding for nonlocal '") + text(child(X, 1)) + "' found");
}

/// An assignment expression: NAME ':=' test, binding in the enclosing
/// function whatever comprehensions it sits in.
void Checker::namedExpr(N *X, const Scope &S) {
  N *T = child(X, 0);
  load(T, S);
  Kind K = kindOf(T);
  if (K != Kind::Name) {
    std::string What = exprName(T, K, false);
    if (!What.empty())
      report(kAst, X, "cannot use assignment expressions with " + What);
  } else if (S.Within) {
    typeScopeError(X, S, "named expression");
  } else {
    setContext(T, false, X);
    std::string Name = text(strip(T));
    bool InComprehension = false;
    const Scope *P = &S;
    for (; P && P->B == Block::Comprehension; P = P->Outer) {
      InComprehension = true;
      if (P->IterVars)
        for (const std::string &V : *P->IterVars)
          if (V == Name) {
            report(kSymtable, X, "assignment expression cannot rebind comprehension iteration variable '" + Name + "'",
                   0, before310(Offset::ZeroBased));
            return load(child(X, 2), S);
          }
    }
    if (S.InIterable)
      report(kSymtable, X, "assignment expression cannot be used in a comprehension iterable expression", 0,
             before310(Offset::ZeroBased));
    else if (InComprehension && P && P->B == Block::Class)
      report(kSymtable, X, "assignment expression within a comprehension cannot be used in a class body", 0,
             before310(Offset::ZeroBased));
    else if (InComprehension && P && P->Within)
      report(kSymtable, X,
             std::string("assignment expression within a comprehension cannot be used ") +
                 (strcmp(P->Within, kTypeAlias) == 0 ? "in a type alias"
                  : strcmp(P->Within, kGeneric) == 0 ? "within the definition of a generic"
                                          : "in a TypeVar bound"));
  }
  load(child(X, 2), S);
}

} // namespace checks
} // namespace treelens
