// The checks of future imports: only at the beginning of the file, only of
// known features. The import statements' bound names are checked here too.
#include "pysource/treelens/checks/checker.h"

namespace treelens {
namespace checks {

void Checker::importStmt(N *X, const Scope &S, bool Top) {
  // The names a statement binds: 'as' names, and names without a dot.
  auto bound = [&](N *Item) {
    Sym IS = symOf(Item);
    if (IS == Sym::Name || IS == Sym::Keyword)
      storeName(Item, Item, false);
    else if ((IS == Sym::ImportAsName || IS == Sym::DottedAsName) && count(Item) == 3)
      storeName(child(Item, 2), child(Item, 2), false);
  };
  auto names = [&](N *List) {
    if (symOf(List) != Sym::NameList)
      return bound(List);
    for (Py_ssize_t I = 0; I < count(List); I += 2)
      bound(child(List, I));
  };
  if (symOf(X) == Sym::ImportName) {
    if (count(X) == 2)
      names(child(X, 1));
    return;
  }
  // 'from' module 'import' ('*' | '(' names ')' | names)
  for (Py_ssize_t I = 1; I + 1 < count(X); ++I) {
    if (!textIs(child(X, I), "import"))
      continue;
    N *What = child(X, I + 1);
    if (I == 2 && textIs(child(X, 1), "__future__"))
      futureImport(X, I + 1, Top && L->Indent == 0 && !(L->ParentScope && host::isLogical(L->ParentScope)));
    if (textIs(What, "*")) {
      if (Py3 && S.B != Block::Module)
        report(kSymtable, X, "import * only allowed at module level");
    } else if (textIs(What, "(")) {
      if (I + 2 < count(X))
        names(child(X, I + 2));
    } else {
      if (symOf(What) == Sym::NameList && textIs(child(What, count(What) - 1), ","))
        report(kAst, What, "trailing comma not allowed without surrounding parentheses");
      names(What);
    }
    return;
  }
}

/// from __future__ import: only first in the file, and only known features.
void Checker::futureImport(N *X, Py_ssize_t Names, bool Top) {
  if (!Top) {
    // Not at the module's top level: past the beginning of the file.
    report(kCompile, X, "from __future__ imports must occur at the beginning of the file");
    return;
  }
  static const char *const Features[] = {"nested_scopes", "generators",      "division",       "absolute_import",
                                         "with_statement", "print_function", "unicode_literals", nullptr};
  static const char *const Py3Features[] = {"barry_as_FLUFL", "generator_stop", nullptr};
  std::vector<N *> Items;
  N *What = child(X, Names);
  if (textIs(What, "(") && Names + 1 < count(X))
    What = child(X, Names + 1);
  if (symOf(What) == Sym::NameList) {
    for (Py_ssize_t I = 0; I < count(What); I += 2)
      Items.push_back(child(What, I));
  } else {
    Items.push_back(What);
  }
  for (N *Item : Items) {
    N *Feature = isLeaf(Item) ? Item : child(Item, 0);
    const char *Name = text(Feature);
    bool Known = false;
    for (const char *const *F = Features; *F; ++F)
      Known = Known || strcmp(*F, Name) == 0;
    for (const char *const *F = Py3Features; Py3 && *F; ++F)
      Known = Known || strcmp(*F, Name) == 0;
    Known = Known || (Py3 && Minor >= 7 && strcmp(Name, "annotations") == 0);
    if (Known)
      continue;
    if (strcmp(Name, "braces") == 0)
      report(kFuture, X, "not a chance");
    else
      report(kFuture, X, std::string("future feature ") + Name + " is not defined");
    return;
  }
}

} // namespace checks
} // namespace treelens
