// The checks CPython makes while building the syntax tree: what can be
// assigned, deleted or annotated, the names a statement may bind, call
// arguments and parameter lists.
#include "pysource/treelens/checks/checker.h"
#include <unordered_set>

namespace treelens {
namespace checks {

namespace {

/// Whether an argument node is a generator argument: test comp_for.
bool isGenArgument(N *A) {
  // Two children whose second is a comprehension clause; other two-child arguments are *x and **x.
  if (symOf(A) != Sym::Argument || count(A) != 2)
    return false;
  Sym S = symOf(child(A, 1));
  return S == Sym::CompFor || S == Sym::SyncCompFor;
}

} // namespace

// The target's own expressions are loaded first; a name or a .name attribute is then checked only
// for __debug__, which storeName rejects under Python 3 and 2 alike.
void Checker::annAssign(N *T, N *Ann, const Scope &S) {
  load(T, S);
  N *E = strip(T);
  switch (kindOf(T)) {
  case Kind::Name:
    if (strcmp(text(E), "__debug__") == 0)
      storeName(E, T, false);
    break;
  case Kind::Attribute: {
    N *Last = child(E, count(E) - 1);
    if (count(Last) == 2 && strcmp(text(child(Last, 1)), "__debug__") == 0)
      storeName(child(Last, 1), T, false);
    break;
  }
  case Kind::Subscript:
    break;
  case Kind::List:
    report(kAst, T, "only single target (not list) can be annotated");
    break;
  case Kind::Tuple:
  case Kind::EmptyTuple:
    report(kAst, T, "only single target (not tuple) can be annotated");
    break;
  default:
    report(kAst, T, "illegal target for annotation");
    break;
  }
  // ':' test ['=' test]
  for (Py_ssize_t I = 1; I < count(Ann); I += 2)
    load(child(Ann, I), S);
}

// Two passes: the first counts items and generator arguments for placement errors, the second
// walks the arguments in order. Args is an arglist or one lone argument; Count includes commas,
// Items does not.
void Checker::call(N *Args, const Scope &S, bool Bases) {
  bool List = symOf(Args) == Sym::Arglist;
  Py_ssize_t Count = List ? count(Args) : 1;
  auto item = [&](Py_ssize_t I) { return List ? child(Args, I) : Args; };
  // A generator argument must be the only item.
  Py_ssize_t Items = 0, Gens = 0;
  N *FirstGen = nullptr;
  for (Py_ssize_t I = 0; I < Count; ++I) {
    N *A = item(I);
    if (textIs(A, ","))
      continue;
    ++Items;
    if (isGenArgument(A)) {
      ++Gens;
      if (!FirstGen)
        FirstGen = A;
    }
  }
  // From 3.7 a generator with any other item, even a trailing comma, is reported: f(x for x in y,)
  // has Count 2 and fails, while before 3.7 it has one item and passes.
  if (Py3 && Minor >= 7) {
    // A class's bases take no generator from 3.7 on, not even a lone one
    // (3.9's parser says so itself).
    if (Bases && Gens) {
      // Only 3.9's parser, with other items present, asks for parentheses; every other case here
      // is invalid syntax.
      report(Minor >= 9 ? kParse : kAst, FirstGen,
             Minor >= 9 && Count > 1 ? "Generator expression must be parenthesized" : "invalid syntax");
      return;
    }
    if (Gens && Count > 1) {
      report(kAst, FirstGen, "Generator expression must be parenthesized");
      return;
    }
  } else {
    if (Gens && (Gens > 1 || Items > 1)) {
      report(kAst, Args, "Generator expression must be parenthesized if not sole argument");
      return;
    }
    if (Items > 255) {
      report(kAst, Args, "more than 255 arguments");
      return;
    }
  }
  int Keywords = 0;
  bool DoubleStars = false, Vararg = false;
  std::unordered_set<std::string> Names; // keyword names so far
  for (Py_ssize_t I = 0; I < Count; ++I) {
    N *A = item(I);
    if (textIs(A, ","))
      continue;
    if (textIs(A, "*") || textIs(A, "**")) {
      // Python 2: '*' test and '**' test are items of the arglist.
      if (I + 1 < Count)
        load(item(I + 1), S);
      if (textIs(A, "*"))
        Vararg = true;
      // The operand was loaded above, so it is skipped here.
      ++I;
      continue;
    }
    bool Arg = symOf(A) == Sym::Argument;
    if (Arg && isGenArgument(A)) {
      comprehension(child(A, 0), child(A, 1), S, A, false);
      continue;
    }
    if (Arg && count(A) == 2 && (textIs(child(A, 0), "*") || textIs(child(A, 0), "**"))) {
      bool Star = textIs(child(A, 0), "*");
      // ** sets DoubleStars and counts as a keyword, so in f(**k, *a) the * is reported here and
      // in f(**k, x) the x is reported below.
      if (Star && DoubleStars) {
        report(kAst, A, "iterable argument unpacking follows keyword argument unpacking");
        return;
      }
      load(child(A, 1), S);
      if (!Star) {
        DoubleStars = true;
        ++Keywords;
      }
      continue;
    }
    if (Arg && count(A) == 3 && textIs(child(A, 1), "=")) {
      N *Key = child(A, 0);
      load(Key, S);
      Kind K = kindOf(Key);
      if (Py38) {
        // 3.8 wants the NAME token itself (None, True and False are names to it).
        if (symOf(Key) != Sym::Name && symOf(Key) != Sym::Keyword) {
          report(kAst, Key, "expression cannot contain assignment, perhaps you meant \"==\"?");
          return;
        }
        K = Kind::Name;
      }
      if (K == Kind::Lambda) {
        report(kAst, Key, "lambda cannot contain assignment");
        return;
      }
      if (K != Kind::Name) {
        report(kAst, Key, "keyword can't be an expression");
        return;
      }
      N *KeyName = strip(Key);
      // FullChecks rejects None, True and False under Python 3; the report sits on the whole
      // argument under Python 3 without Py38, else on the key.
      storeName(KeyName, Py3 && !Py38 ? A : Key, true);
      // The set holds the names seen so far; in f(a=1, a=2) the second key is reported.
      if (!Names.insert(text(KeyName)).second) {
        report(kAst, Key, "keyword argument repeated");
        return;
      }
      ++Keywords;
      load(child(A, 2), S);
      continue;
    }
    // A positional argument.
    if (Keywords) {
      // The message depends on the version and on whether a ** came first: f(**k, x) gives the
      // unpacking message under Python 3.
      report(kAst, A,
             !Py3 ? "non-keyword arg after keyword arg"
                  : DoubleStars ? "positional argument follows keyword argument unpacking"
                                : "positional argument follows keyword argument");
      return;
    }
    // Python 2 also forbids a positional argument after *a.
    if (!Py3 && Vararg) {
      report(kAst, A, "only named arguments may follow *expression");
      return;
    }
    // f(x := 1): the argument holds the assignment expression's parts itself.
    if (Arg && count(A) == 3 && textIs(child(A, 1), ":="))
      namedExpr(A, S);
    else if (N *Star = Py3 ? parenStarred(A) : nullptr)
      load(child(Star, 1), S); // f((*a)) unpacks a as f(*a) does
    else
      load(A, S);
  }
}

// Classifies a node by the CPython expression kind it would become; setContext, exprName and
// namedExpr choose their messages by it.
Kind Checker::kindOf(N *X) {
  if (isLeaf(X)) {
    switch (symOf(X)) {
    case Sym::Name:
      return Kind::Name;
    case Sym::Number:
      return Kind::Literal;
    case Sym::String:
      return isFString(X) ? Kind::FString : Kind::Literal;
    case Sym::Keyword:
      if (textIs(X, "yield"))
        return Kind::Yield;
      if (Py3 && (textIs(X, "None") || textIs(X, "True") || textIs(X, "False")))
        return Kind::NameConstant;
      if (!Py3 && (textIs(X, "None") || textIs(X, "True") || textIs(X, "False")))
        return Kind::Name;
      return Kind::Other;
    default:
      return Py3 && X->ClsInfo && X->ClsInfo->NodeType == kEllipsis ? Kind::Ellipsis : Kind::Other;
    }
  }
  Py_ssize_t Count = count(X);
  switch (symOf(X)) {
  case Sym::Atom: {
    N *Open = child(X, 0);
    // A string atom is a concatenation; one f-string part makes the whole an f-string.
    if (symOf(Open) == Sym::String) {
      for (Py_ssize_t I = 0; I < Count; ++I)
        if (isFString(child(X, I)))
          return Kind::FString;
      return Kind::Literal;
    }
    if (textIs(Open, "`"))
      return Kind::Repr;
    // Empty brackets: () is an empty tuple, [] a list, {} a dict display.
    if (Count == 2)
      return textIs(Open, "(") ? Kind::EmptyTuple : textIs(Open, "[") ? Kind::List : Kind::DictDisplay;
    if (Count != 3)
      return Kind::Other;
    N *In = child(X, 1);
    Sym InS = symOf(In);
    // The inside decides by what it holds: a comprehension clause, a ':' or '**', or a comma.
    bool Comp = false, Dict = false, Comma = false;
    if (InS == Sym::TestlistComp || InS == Sym::DictOrSetMaker) {
      for (Py_ssize_t I = 0; I < count(In); ++I) {
        N *C = child(In, I);
        Sym CS = symOf(C);
        if (CS == Sym::CompFor || CS == Sym::SyncCompFor)
          Comp = true;
        else if (textIs(C, ":") || textIs(C, "**"))
          Dict = true;
        else if (textIs(C, ","))
          Comma = true;
      }
    }
    // Parentheses without comma or comprehension only group, so (x) takes the kind of x and (a, b)
    // is a tuple.
    if (textIs(Open, "(")) {
      if (InS == Sym::YieldExpr || textIs(In, "yield"))
        return Kind::Yield;
      if (Comp)
        return Kind::GeneratorExp;
      if (Comma)
        return Kind::Tuple;
      return kindOf(In);
    }
    if (textIs(Open, "["))
      return Comp ? Kind::ListComp : Kind::List;
    // {k: v for ...} is a dict comprehension and {x for ...} a set one; {**a} and {k: v} are dict
    // displays, {x} a set display.
    if (Comp)
      return Dict ? Kind::DictComp : Kind::SetComp;
    return Dict ? Kind::DictDisplay : Kind::SetDisplay;
  }
  case Sym::AtomExpr: {
    if (isAwait(child(X, 0)))
      return Kind::Await;
    // A '**' child is the power operator; otherwise the last trailer decides, so a.b() is a call
    // and a().b an attribute.
    for (Py_ssize_t I = 0; I < Count; ++I)
      if (textIs(child(X, I), "**"))
        return Kind::Operator;
    N *Last = child(X, Count - 1);
    if (symOf(Last) != Sym::Trailer)
      return Kind::Other;
    N *Open = child(Last, 0);
    return textIs(Open, "(") ? Kind::Call : textIs(Open, "[") ? Kind::Subscript : Kind::Attribute;
  }
  case Sym::Test:
    return Count >= 2 && textIs(child(X, 1), "if") ? Kind::IfExp : Kind::Other;
  case Sym::Factor:
    // Python 2 folds a negated number into the number.
    if (!Py3 && Count == 2 && textIs(child(X, 0), "-") && symOf(child(X, 1)) == Sym::Number)
      return Kind::Literal;
    return Kind::Operator;
  case Sym::OrAnd:
  case Sym::NotTest:
  case Sym::BinOp:
    return Kind::Operator;
  case Sym::Comparison:
    return Kind::Compare;
  case Sym::Lambdef:
    return Kind::Lambda;
  case Sym::StarExpr:
    return Kind::Starred;
  case Sym::YieldExpr:
    return Kind::Yield;
  case Sym::NamedExpr:
    return Kind::NamedExpr;
  case Sym::Sequence:
    return Kind::Tuple;
  default:
    return Kind::Other;
  }
}

/// The message of a subtree that cannot be assigned or deleted, or nullptr.
std::string Checker::exprName(N *X, Kind K, bool Target) {
  // Gives the words after "cannot assign to" or "cannot delete"; an empty string means no report.
  // Target is true from setContext, where attributes, subscripts, starred items, lists and tuples
  // give ""; namedExpr passes false and gets them named.
  switch (K) {
  case Kind::Lambda:
    return "lambda";
  case Kind::Call:
    return "function call";
  case Kind::Operator:
    return "operator";
  case Kind::GeneratorExp:
    return "generator expression";
  case Kind::Yield:
    return "yield expression";
  case Kind::Await:
    return "await expression";
  case Kind::ListComp:
    return "list comprehension";
  case Kind::SetComp:
    return "set comprehension";
  case Kind::DictComp:
    return "dict comprehension";
  case Kind::Literal:
    return "literal";
  case Kind::FString:
    return Py38 ? "f-string expression" : "literal";
  case Kind::DictDisplay:
    return Py38 ? "dict display" : "literal";
  case Kind::SetDisplay:
    return Py38 ? "set display" : "literal";
  case Kind::NameConstant:
    // Under Py38 a constant is named by its own text, as in cannot assign to True.
    return Py38 ? text(strip(X)) : "keyword";
  case Kind::Ellipsis:
    return "Ellipsis";
  case Kind::Compare:
    return "comparison";
  case Kind::IfExp:
    return "conditional expression";
  case Kind::Repr:
    return "repr";
  case Kind::NamedExpr:
    return "named expression";
  case Kind::EmptyTuple:
    // Python 3 makes no report for () as a target; Python 2 reports "can't assign to ()".
    return Target ? (Py3 ? "" : "()") : "tuple";
  // Only an assignment expression's target names these.
  case Kind::Attribute:
    return Target ? "" : "attribute";
  case Kind::Subscript:
    return Target ? "" : "subscript";
  case Kind::Starred:
    return Target ? "" : "starred";
  case Kind::List:
    return Target ? "" : "list";
  case Kind::Tuple:
    return Target ? "" : "tuple";
  default:
    return "";
  }
}

/// A name bound by the statement: __debug__ (and None in Python 2) cannot be.
void Checker::storeName(N *NameLeaf, N *Loc, bool FullChecks) {
  // Under Python 3, __debug__ is always rejected and None, True and False only with FullChecks;
  // Python 2 rejects None and __debug__ regardless. Only Py38 or Python 2 names the word in its
  // message.
  const char *T = text(NameLeaf);
  if (Py3) {
    if (strcmp(T, "__debug__") == 0 ||
        (FullChecks && (strcmp(T, "None") == 0 || strcmp(T, "True") == 0 || strcmp(T, "False") == 0)))
      report(kAst, Loc, Py38 ? std::string("cannot assign to ") + T : std::string("assignment to keyword"));
  } else if (strcmp(T, "None") == 0 || strcmp(T, "__debug__") == 0) {
    report(kAst, Loc, std::string("cannot assign to ") + T);
  }
}

/// set_context: whether X can be assigned (or deleted), reported at Loc.
void Checker::setContext(N *X, bool Del, N *Loc) {
  // X is stripped before its kind is taken, and every report goes to Loc except for names from 3.9
  // and del __debug__ from 3.10, which sit at the name.
  X = strip(X);
  Kind K = kindOf(X);
  switch (K) {
  case Kind::Name:
    if (!Del)
      storeName(X, Py3 && Minor >= 9 ? X : Loc, false); // 3.9's parser places it at the name
    else if (Py3 && Minor >= 10 && strcmp(text(X), "__debug__") == 0)
      report(kCompile, X, "cannot delete __debug__"); // the code generator's check, at the name
    return;
  case Kind::Attribute:
    // Only stores check the attribute's name: x.None = 1 is reported, del x.None is not.
    if (!Del) {
      N *Last = child(X, count(X) - 1);
      if (count(Last) == 2)
        storeName(child(Last, 1), Loc, true);
    }
    return;
  case Kind::Subscript:
    return;
  case Kind::Starred:
    return setContext(child(X, 1), Del, Loc);
  case Kind::Tuple:
  case Kind::List: {
    N *Seq = X;
    // A bracketed sequence has three children; [] returns with nothing to check, and a lone inner
    // item such as [a] is checked as a.
    if (symOf(X) == Sym::Atom) {
      if (count(X) != 3)
        return;
      Seq = child(X, 1);
      if (symOf(Seq) != Sym::TestlistComp && symOf(Seq) != Sym::Sequence)
        return setContext(Seq, Del, Loc);
    }
    // Items sit at even indexes between commas, each checked in its own right, so (a, f()) reports
    // the call.
    for (Py_ssize_t I = 0; I < count(Seq); I += 2)
      setContext(child(Seq, I), Del, Loc);
    return;
  }
  default:
    break;
  }
  // Any other kind is reported when exprName names it: f() = 1 gives "cannot assign to function
  // call" under Py38 and "can't assign to function call" otherwise.
  std::string What = exprName(X, K, true);
  if (!What.empty())
    report(kAst, Loc, std::string(Py38 ? (Del ? "cannot delete " : "cannot assign to ")
                                       : (Del ? "can't delete " : "can't assign to ")) + What);
}

/// One assignment target: its expressions first, then whether it can be bound.
void Checker::target(N *X, bool Del, N *Loc, const Scope &S) {
  // The target's own expressions, with its starred items allowed.
  std::vector<N *> Todo{X}, Stars;
  // An explicit stack walks the target; children are pushed in reverse so they pop, and load, in
  // source order. Starred items are collected and their operands walked, a three-child list atom
  // that sequenceOf does not expand is walked into, and all else is loaded as an expression.
  while (!Todo.empty()) {
    N *Y = strip(Todo.back());
    Todo.pop_back();
    Kind K = kindOf(Y);
    if (K == Kind::Starred) {
      Stars.push_back(Y);
      Todo.push_back(child(Y, 1));
    } else if (N *Seq = sequenceOf(Y, K)) {
      for (Py_ssize_t I = count(Seq); I-- > 0;)
        if (!textIs(child(Seq, I), ","))
          Todo.push_back(child(Seq, I));
    } else if (K == Kind::List && symOf(Y) == Sym::Atom && count(Y) == 3) {
      Todo.push_back(child(Y, 1));
    } else {
      load(Y, S);
    }
  }
  // Checked only after the walk, so a target's own expressions are loaded before its assignability
  // is judged.
  setContext(X, Del, Loc);
  // Only the first starred item in a del is passed on.
  if (Del) {
    // del *a: a starred item has nowhere to go.
    if (!Stars.empty())
      starred(Stars.front(), S);
  } else if (Py3) {
    countStars(X, true);
  }
}

/// The targets of del, for and comprehension clauses: each item of an
/// exprlist is its own target, located at itself.
void Checker::exprlistTargets(N *X, bool Del, const Scope &S) {
  if (symOf(X) != Sym::Sequence) {
    target(X, Del, X, S);
    return;
  }
  int Stars = 0;
  for (Py_ssize_t I = 0; I < count(X); I += 2) {
    N *C = child(X, I);
    N *Inner = strip(C);
    // for a, *b in x: the items unpack together, so a starred item is fine.
    if (!Del && Py3 && kindOf(Inner) == Kind::Starred) {
      ++Stars;
      target(child(Inner, 1), false, C, S);
    } else {
      target(C, Del, C, S);
    }
  }
  if (Stars > 1)
    report(kCompile, X, "two starred expressions in assignment");
}

// Names in order, recursing into Python 2 tuple parameters such as (a, b); commas and parentheses
// add nothing.
void Checker::paramNames(N *X, std::vector<std::string> &Names) {
  if (isLeaf(X)) {
    if (symOf(X) == Sym::Name || symOf(X) == Sym::Keyword)
      Names.push_back(text(X));
    return;
  }
  Sym XS = symOf(X);
  if (XS == Sym::ParamDef) {
    // NAME [':' test], or '(' fplist ')'
    if (textIs(child(X, 0), "("))
      paramNames(child(X, 1), Names);
    else
      paramNames(child(X, 0), Names);
  } else if (XS == Sym::FpList) {
    for (Py_ssize_t I = 0; I < count(X); I += 2)
      paramNames(child(X, I), Names);
  }
}

// Defaults are loaded in S, annotations in Annotations when given; an empty () parameter list has
// two children and returns at once.
void Checker::parameters(N *X, const Scope &S, std::vector<std::string> &Names, N *Owner, const Scope *Annotations) {
  const Scope &AnnS = Annotations ? *Annotations : S;
  if (symOf(X) == Sym::Parameters) {
    // '(' [typedargslist] ')'
    if (count(X) != 3)
      return;
    X = child(X, 1);
  }
  std::vector<N *> Items;
  if (symOf(X) == Sym::ArgsList) {
    for (Py_ssize_t I = 0; I < count(X); ++I)
      Items.push_back(child(X, I));
  } else {
    Items.push_back(X);
  }
  // The parameters in order: names, defaults, the bare '*' rule.
  bool FoundDefault = false, KeywordOnly = false;
  size_t Count = Items.size();
  for (size_t I = 0; I < Count; ++I) {
    N *C = Items[I];
    if (textIs(C, ",") || textIs(C, "/"))
      continue;
    if (textIs(C, "*") || textIs(C, "**")) {
      bool Star = textIs(C, "*");
      // A '*' names a parameter when the next item is not a comma.
      bool HasName = I + 1 < Count && !textIs(Items[I + 1], ",");
      if (Star && !HasName) {
        // A bare '*' needs a named parameter after it.
        bool Named = false;
        // A bare '*' needs a named parameter before any '**': an inner node or a name leaf counts.
        for (size_t J = I + 1; J < Count; ++J) {
          if (textIs(Items[J], "**"))
            break;
          if (!isLeaf(Items[J]) || symOf(Items[J]) == Sym::Name) {
            Named = true;
            break;
          }
        }
        if (!Named && Py3) {
          // CPython points at the item after ", " (the '**'), or at the '*'.
          N *At = C;
          // Two items on, past the comma: def f(*, **k) reports at '**', def f(*) at the '*'.
          // Python 2 makes no report.
          if (I + 2 < Count)
            At = Items[I + 2];
          report(kAst, At, "named arguments must follow bare *");
          return;
        }
      }
      if (Star)
        KeywordOnly = true;
      if (HasName) {
        N *P = Items[I + 1];
        N *NameLeaf = isLeaf(P) ? P : child(P, 0);
        storeName(NameLeaf, NameLeaf, false);
        if (!isLeaf(P) && count(P) == 3) {
          // `*args: *Ts` (3.11): the grammar admits a starred annotation only here.
          N *Ann = child(P, 2);
          load(symOf(Ann) == Sym::StarExpr ? child(Ann, 1) : Ann, AnnS);
        }
        paramNames(P, Names);
        ++I;
      }
      continue;
    }
    // A parameter, maybe with '=' default.
    N *NameLeaf = isLeaf(C) ? C : textIs(child(C, 0), "(") ? nullptr : child(C, 0);
    bool Default = I + 1 < Count && textIs(Items[I + 1], "=");
    // The default sits at I + 2, after '='. Defaults after '*' are keyword-only and never set
    // FoundDefault, so def f(a=1, b) is reported but def f(a=1, *, b) is not.
    if (Default) {
      load(Items[I + 2], S);
      if (!KeywordOnly)
        FoundDefault = true;
    } else if (FoundDefault && !KeywordOnly) {
      // Under Python 3 the report sits on the whole parameter list.
      report(kAst, Py3 ? X : C, "non-default argument follows default argument");
      return;
    }
    if (NameLeaf) {
      storeName(NameLeaf, NameLeaf, false);
      if (!isLeaf(C) && count(C) == 3)
        load(child(C, 2), AnnS);
    }
    paramNames(C, Names);
    if (Default)
      I += 2;
  }
  // The first name that repeats an earlier one, found in one pass.
  std::unordered_set<std::string> Seen;
  // Runs after all names are collected, Python 2 tuple parameters included: def f(a, b, a) reports
  // 'a' once, at Owner, and stops.
  for (const std::string &Name : Names) {
    if (!Seen.insert(Name).second) {
      report(kSymtable, Owner, "duplicate argument '" + Name + "' in function definition");
      return;
    }
  }
}

} // namespace checks
} // namespace treelens
