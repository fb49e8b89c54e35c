// CPGenAnalyzer and CPGenAnalyzerImpl: one logical line from the host to its recorded results.
#include "pysource/treelens/front/front.h"

#include "fieldpickle.h"
#include "pysource/treelens/checks/checks.h"
#include "pysource/treelens/fstrings/fstrings.h"
#include "pysource/treelens/hints/hints.h"
#include "pysource/treelens/host/host.h"
#include "pysource/treelens/walker/walker.h"

#include <string>

namespace treelens {

using host::Host;
using tl::Ref;

namespace {

// Filled in by initAnalyzerType through defineType; analyzerType() hands out this same object.
PyTypeObject AnalyzerType;

/// kPy3DefaultGrammar as it was when the class was defined.
PyObject *DefaultGrammar;
// Interned once at type setup and passed to createSyntaxError as the message whenever the parser
// raises Host.ParseError.
PyObject *InvalidSyntax;

AnalyzerObject *self(PyObject *O) { return reinterpret_cast<AnalyzerObject *>(O); }

/// The pending exception, normalized; restores it on request.
struct FetchedError {
  // Each field owns the reference PyErr_Fetch gave it; all three stay null when no exception was
  // pending.
  PyObject *Type = nullptr, *Value = nullptr, *Traceback = nullptr;
  FetchedError() {
    PyErr_Fetch(&Type, &Value, &Traceback);
    // Normalizing turns Value into an exception instance, so value(), repr and the "context"
    // attribute read in analysisFailed work on a real object.
    PyErr_NormalizeException(&Type, &Value, &Traceback);
  }
  FetchedError(const FetchedError &) = delete;
  ~FetchedError() {
    Py_XDECREF(Type);
    Py_XDECREF(Value);
    Py_XDECREF(Traceback);
  }
  // PyErr_Restore steals the three references, so the fields are nulled to keep the destructor
  // from releasing them a second time.
  void restore() {
    PyErr_Restore(Type, Value, Traceback);
    Type = Value = Traceback = nullptr;
  }
  PyObject *value() const { return Value ? Value : Py_None; }
};

/// Calls reflect.ReportCurrentException(suppress_gui=True) with E as the
/// exception being handled (what sys.exc_info() returns meanwhile).
void reportException(FetchedError &E) {
  // The extra references are what gets swapped in as the handled exception; the second swap with
  // the same variables puts the earlier one back, and the closing decrefs then release these.
  PyObject *Type = E.Type, *Value = E.Value, *Tb = E.Traceback;
  Py_XINCREF(Type);
  Py_XINCREF(Value);
  Py_XINCREF(Tb);
  tl::swapHandledException(Type, Value, Tb);
  PyObject *Func = PyObject_GetAttrString(Host.Reflect, "ReportCurrentException");
  PyObject *Result = nullptr;
  if (Func) {
    PyObject *Args = PyTuple_New(0);
    PyObject *Kwds = Py_BuildValue("{sO}", "suppress_gui", Py_True);
    if (Args && Kwds)
      Result = PyObject_Call(Func, Args, Kwds);
    Py_XDECREF(Args);
    Py_XDECREF(Kwds);
  }
  // Both a failed attribute lookup and a failed call land here, and writing the error as
  // unraisable leaves nothing pending when reportException returns.
  if (!Result)
    PyErr_WriteUnraisable(Func ? Func : Py_None);
  Py_XDECREF(Result);
  Py_XDECREF(Func);
  tl::swapHandledException(Type, Value, Tb);
  Py_XDECREF(Type);
  Py_XDECREF(Value);
  Py_XDECREF(Tb);
}

/// Clears the logical's derived info; a failure here is reported as unraisable.
void clearQuietly(PyObject *Logical) {
  // ClearDerivedInfo signals failure with a negative result.
  if (Host.Fast->ClearDerivedInfo(Logical) < 0)
    PyErr_WriteUnraisable(Host.ClearLogicalDerivedInfo);
}

/// The logical's token texts joined by single blanks.
std::string joinedTokens(PyObject *Logical) {
  auto *L = reinterpret_cast<host::LogicalLineObject *>(Logical);
  std::string Out;
  // Texts that are not strings print as "None": the texts "x", None and "1" give "x None 1".
  for (Py_ssize_t I = 0; I < L->TokenCount; ++I) {
    if (I)
      Out += ' ';
    PyObject *T = L->Texts[I];
    if (T && PyString_Check(T))
      Out.append(PyString_AS_STRING(T), PyString_GET_SIZE(T));
    else
      Out += "None";
  }
  return Out;
}

/// Replaces the pending exception by the ValueError that names it and the
/// logical's tokens, keeping its traceback.
void wrapInValueError(PyObject *Logical) {
  FetchedError Inner;
  Ref Repr = Ref::steal(PyObject_Repr(Inner.value()));
  // If repr itself fails, restoring Inner replaces the repr error, so the caller still sees the
  // original exception.
  if (!Repr) {
    Inner.restore();
    return;
  }
  std::string Tokens = joinedTokens(Logical);
  Ref Message = Ref::steal(TLStr_FromFormat(
      "Could not analyze logical -- inner exception is %s\n  logical tokens: %s",
      tl::strText(Repr.get()), Tokens.c_str()));
  // A failed format leaves Message empty, and Error is then empty too, so both failures share the
  // restore path below.
  Ref Error = Message ? Ref::steal(PyObject_CallFunctionObjArgs(PyExc_ValueError, Message.get(), nullptr))
                      : Ref();
  if (!Error) {
    Inner.restore();
    return;
  }
  // Inner's destructor will drop its own traceback reference, so a new one is taken; PyErr_Restore
  // steals it, the ValueError type reference and the released Error.
  Py_XINCREF(Inner.Traceback);
  Py_INCREF(PyExc_ValueError);
  PyErr_Restore(PyExc_ValueError, Error.release(), Inner.Traceback);
}

/// Returns Tree to the parser's free lists, keeping any pending exception.
void discardTree(AnalyzerObject *A, PyObject *Tree) {
  // None is what inspectSingleLogical holds when it never parsed, so there is nothing to return to
  // the free lists.
  if (Tree == Py_None)
    return;
  PyObject *Type, *Value, *Tb;
  // The pending exception is set aside so discardNode runs without one; a failure inside it is
  // written as unraisable and the original is put back afterwards.
  PyErr_Fetch(&Type, &Value, &Tb);
  if (!tl::guard<bool>(false, [&] {
        discardNode(A->LogicalParser, Tree);
        return true;
      }))
    PyErr_WriteUnraisable(Tree);
  PyErr_Restore(Type, Value, Tb);
}

// Only analyzer_init sets LogicalParser, so an object made by analyzer_new alone fails every
// method that needs the parser.
void requireReady(AnalyzerObject *A) {
  if (!A->LogicalParser)
    tl::raise(PyExc_ValueError, "CPGenAnalyzerImpl is not initialised");
}

// ---- CPGenAnalyzerImpl ----

PyObject *analyzer_new(PyTypeObject *Type, PyObject *, PyObject *) {
  // Allocation goes through the host node converter's tp_new with the requested Type and an empty
  // tuple; the caller's arguments are left for analyzer_init.
  return tl::guard<PyObject *>(nullptr, [&] {
    Ref Empty = tl::require(PyTuple_New(0));
    return tl::require(Host.NodeConverterType->tp_new(Type, Empty.get(), nullptr)).release();
  });
}

// Only version_triple is required; both grammar files default to kPy3DefaultGrammar, keyword_seq
// to None, py3_grammar to True and syntax_checks to False. Each field is replaced through
// Py_XSETREF, so a second init releases the old objects.
int analyzer_init(PyObject *Self, PyObject *Args, PyObject *Kwds) {
  return tl::guard<int>(-1, [&] {
    static const char *Keywords[] = {"version_triple", "grammar_file", "keyword_seq", "py3_grammar",
                                     "hint_grammar_file", "syntax_checks", nullptr};
    PyObject *VersionTriple, *GrammarFile = DefaultGrammar, *KeywordSeq = Py_None, *Py3Grammar = Py_True,
                             *HintGrammarFile = DefaultGrammar, *SyntaxChecks = Py_False;
    if (!PyArg_ParseTupleAndKeywords(Args, Kwds, "O|OOOOO:CPGenAnalyzerImpl", const_cast<char **>(Keywords),
                                     &VersionTriple, &GrammarFile, &KeywordSeq, &Py3Grammar,
                                     &HintGrammarFile, &SyntaxChecks))
      throw tl::PyErrSet();
    // The truth test runs before any field is touched, so a failing one leaves the object
    // unchanged.
    bool Checks = tl::requireStatus(PyObject_IsTrue(SyntaxChecks)) != 0;
    AnalyzerObject *A = self(Self);
    Ref Parser = tl::require(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&parserType()),
                                                          VersionTriple, GrammarFile, KeywordSeq, Py3Grammar,
                                                          nullptr));
    // The parser is built first: if it fails, none of the walkers are replaced.
    Py_XSETREF(A->LogicalParser, reinterpret_cast<ParserObject *>(Parser.release()));
    Py_XSETREF(A->NodeWalker, tl::require(PyObject_CallFunctionObjArgs(
                                              reinterpret_cast<PyObject *>(&walker::nodeWalkerType()), nullptr))
                                  .release());
    Py_XSETREF(A->TypeHintWalker,
               tl::require(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&hints::typeHintWalkerType()),
                                                        VersionTriple, HintGrammarFile, nullptr))
                   .release());
    Py_XSETREF(A->FStringSupport,
               tl::require(PyObject_CallFunctionObjArgs(
                               reinterpret_cast<PyObject *>(&fstrings::fstringSupportType()), nullptr))
                   .release());
    // Py_XSETREF steals the new value, hence the extra reference on the shared time function.
    Py_INCREF(Host.TimeTime);
    Py_XSETREF(A->GetTime, Host.TimeTime);
    A->SyntaxChecks = Checks;
    return 0;
  });
}

using AnalyzerFields = tl::OwnedFields<&AnalyzerObject::LogicalParser, &AnalyzerObject::GetTime,
                                       &AnalyzerObject::NodeWalker, &AnalyzerObject::TypeHintWalker,
                                       &AnalyzerObject::FStringSupport>;

/// The fields, and the last failure (which the collector is not shown).
int analyzer_clear(PyObject *Self) {
  // LastFailure is not among AnalyzerFields, so it is cleared on its own.
  AnalyzerFields::clear(Self);
  Py_CLEAR(self(Self)->LastFailure);
  return 0;
}

PyObject *analyzer_AnalyzeSingleLogical(PyObject *Self, PyObject *Args, PyObject *Kwds) {
  return tl::guard<PyObject *>(nullptr, [&] {
    static const char *Keywords[] = {"logical", "in_async_def", nullptr};
    PyObject *Logical, *InAsyncDef;
    // The host calls this once per line: positional arguments skip the parser.
    if (!Kwds && PyTuple_GET_SIZE(Args) == 2) {
      // PyTuple_GET_ITEM borrows: both arguments are kept alive by Args for the length of the
      // call.
      Logical = PyTuple_GET_ITEM(Args, 0);
      InAsyncDef = PyTuple_GET_ITEM(Args, 1);
    } else if (!PyArg_ParseTupleAndKeywords(Args, Kwds, "OO:AnalyzeSingleLogical",
                                            const_cast<char **>(Keywords), &Logical, &InAsyncDef)) {
      throw tl::PyErrSet();
    }
    // The result is None, or the SyntaxError that analysisFailed returns; release hands its
    // reference to the caller.
    return analyzeSingleLogical(self(Self), Logical, tl::isTrue(InAsyncDef)).release();
  });
}

PyObject *analyzer_InspectSingleLogical(PyObject *Self, PyObject *Args, PyObject *Kwds) {
  return tl::guard<PyObject *>(nullptr, [&] {
    static const char *Keywords[] = {"logical", "in_async_def", "in_f_string", nullptr};
    PyObject *Logical, *InAsyncDef, *InFString = Py_False;
    if (!PyArg_ParseTupleAndKeywords(Args, Kwds, "OO|O:_InspectSingleLogical", const_cast<char **>(Keywords),
                                     &Logical, &InAsyncDef, &InFString))
      throw tl::PyErrSet();
    // Unlike AnalyzeSingleLogical, this path has no failure handling: any exception propagates and
    // guard returns null.
    inspectSingleLogical(self(Self), Logical, tl::isTrue(InAsyncDef), tl::isTrue(InFString));
    Py_RETURN_TRUE;
  });
}

/// The analyzer's parser, once it has one.
ParserObject *readyParser(PyObject *Self) {
  // Passed to parseToNodeMethod as the parser getter, so both parse methods raise ValueError
  // before init.
  requireReady(self(Self));
  return self(Self)->LogicalParser;
}

PyObject *analyzer_ParseToNode(PyObject *Self, PyObject *Args, PyObject *Kwds) {
  return parseToNodeMethod(Self, Args, Kwds, false, readyParser);
}

PyObject *analyzer_ParseTokenListToNode(PyObject *Self, PyObject *Args, PyObject *Kwds) {
  return parseToNodeMethod(Self, Args, Kwds, true, readyParser);
}

PyObject *analyzer_FreeNodeCount(PyObject *Self, PyObject *) {
  return tl::guard<PyObject *>(nullptr, [&] {
    requireReady(self(Self));
    FactoryObject *F = self(Self)->LogicalParser->Factory;
    // A parser without a factory counts as having no free nodes.
    return PyInt_FromSsize_t(F ? factoryFreeNodeCount(F) : 0);
  });
}

PyMethodDef AnalyzerMethods[] = {
    {"AnalyzeSingleLogical", tl::kwFunction(analyzer_AnalyzeSingleLogical),
     METH_VARARGS | METH_KEYWORDS,
     "AnalyzeSingleLogical(logical, in_async_def) -> None, or the SyntaxError of a logical that does not "
     "parse"},
    {"_InspectSingleLogical", tl::kwFunction(analyzer_InspectSingleLogical),
     METH_VARARGS | METH_KEYWORDS,
     "_InspectSingleLogical(logical, in_async_def, in_f_string=False) -> True: parses and walks the logical"},
    {"_InspectFStringTokens", tl::kwFunction(fstrings::analyzer_InspectFStringTokens),
     METH_VARARGS | METH_KEYWORDS,
     "_InspectFStringTokens(logical, in_async_def): analyzes the expressions of the logical's f-strings"},
    {"_InspectSingleFStringToken", tl::kwFunction(fstrings::analyzer_InspectSingleFStringToken),
     METH_VARARGS | METH_KEYWORDS,
     "_InspectSingleFStringToken(logical, token_i, text, in_async_def): analyzes the expressions of one "
     "f-string token and copies their findings into the logical"},
    {"ParseToNode", tl::kwFunction(analyzer_ParseToNode), METH_VARARGS | METH_KEYWORDS,
     "ParseToNode(logical, in_async_def) -> CNode or None"},
    {"ParseTokenListToNode", tl::kwFunction(analyzer_ParseTokenListToNode),
     METH_VARARGS | METH_KEYWORDS, "ParseTokenListToNode(tok_list, in_async_def) -> CNode or None"},
    {"_FreeNodeCount", analyzer_FreeNodeCount, METH_NOARGS,
     "_FreeNodeCount() -> int: number of nodes on the logical parser's free lists"},
    {nullptr, nullptr, 0, nullptr}};

// Fields are null after analyzer_clear; a new reference to None stands in for them.
PyObject *orNone(PyObject *O) {
  O = O ? O : Py_None;
  Py_INCREF(O);
  return O;
}
PyObject *analyzer_getNodeWalker(PyObject *Self, void *) { return orNone(self(Self)->NodeWalker); }
PyObject *analyzer_getTypeHintWalker(PyObject *Self, void *) { return orNone(self(Self)->TypeHintWalker); }
PyObject *analyzer_getSyntaxChecks(PyObject *Self, void *) { return PyBool_FromLong(self(Self)->SyntaxChecks); }
PyObject *analyzer_getFailures(PyObject *Self, void *) { return PyInt_FromSsize_t(self(Self)->Failures); }
PyObject *analyzer_getLastFailure(PyObject *Self, void *) { return orNone(self(Self)->LastFailure); }

PyGetSetDef AnalyzerGetSets[] = {
    {const_cast<char *>("_fNodeWalker"), analyzer_getNodeWalker, nullptr,
     const_cast<char *>("the symbol walker"), nullptr},
    {const_cast<char *>("_fTypeHintWalker"), analyzer_getTypeHintWalker, nullptr,
     const_cast<char *>("the type-hint walker"), nullptr},
    {const_cast<char *>("fSyntaxChecks"), analyzer_getSyntaxChecks, nullptr,
     const_cast<char *>("whether lines are also checked as CPython checks them after parsing"), nullptr},
    {const_cast<char *>("fFailures"), analyzer_getFailures, nullptr,
     const_cast<char *>("how many unexpected failures were reported and None returned"), nullptr},
    {const_cast<char *>("fLastFailure"), analyzer_getLastFailure, nullptr,
     const_cast<char *>("repr of the last such failure's exception, or None"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

/// The failure paths of AnalyzeSingleLogical, with an exception pending.
Ref analysisFailed(AnalyzerObject *A, PyObject *Logical) {
  // A ParseError becomes a SyntaxError at the token index read from the exception's "context". If
  // any step of that fails, guard leaves the new exception pending, E's destructor drops the
  // ParseError, and control falls through to the generic path below.
  if (PyErr_ExceptionMatches(Host.ParseError)) {
    FetchedError E;
    Ref Result = Ref::steal(tl::guard<PyObject *>(nullptr, [&] {
      host::clearDerivedInfo(Logical);
      Ref Context = tl::require(PyObject_GetAttrString(E.value(), "context"));
      // PyNumber_AsSsize_t returns -1 both for a real -1 and on error, so the pending-error check
      // tells them apart.
      Py_ssize_t TokI = PyNumber_AsSsize_t(Context.get(), PyExc_OverflowError);
      if (TokI == -1 && PyErr_Occurred())
        throw tl::PyErrSet();
      return createSyntaxError(InvalidSyntax, Logical, TokI).release();
    }));
    if (Result)
      return Result;
  } else if (PyErr_ExceptionMatches(PyExc_SyntaxError)) {
    FetchedError E;
    // An existing SyntaxError is returned as the result once the derived info is cleared; if
    // clearing fails, its error is the one handled below.
    if (Host.Fast->ClearDerivedInfo(Logical) == 0)
      return Ref::borrow(E.value());
  }
  // Any other failure is counted, its repr stored (null when repr fails, which reads back as None)
  // and reported through reflect, and None is returned as if the line were fine.
  FetchedError E;
  clearQuietly(Logical);
  // Counted before reporting: the report runs Python code and may fail.
  ++A->Failures;
  PyObject *Repr = PyObject_Repr(E.value());
  if (!Repr)
    PyErr_Clear();
  Py_XSETREF(A->LastFailure, Repr);
  reportException(E);
  return Ref::borrow(Py_None);
}

} // namespace

PyTypeObject &analyzerType() { return AnalyzerType; }

Ref analyzeSingleLogical(AnalyzerObject *A, PyObject *Logical, bool InAsyncDef) {
  if (!host::isLogical(Logical))
    tl::raise(PyExc_TypeError, "logical not a CLogicalLine");
  auto *L = reinterpret_cast<host::LogicalLineObject *>(Logical);
  // The flag is set before analysis, so a logical is analyzed at most once, even when the first
  // attempt failed; later calls just return None.
  if (L->Flags & fastaccess::kFlagInspected)
    return Ref::borrow(Py_None);
  L->Flags |= fastaccess::kFlagInspected;
  bool Ok = tl::guard<bool>(false, [&] {
    requireReady(A);
    // Derived info from any earlier run is cleared first, so the walkers below start from an empty
    // record.
    host::clearDerivedInfo(Logical);
    inspectSingleLogical(A, Logical, InAsyncDef, false);
    return true;
  });
  return Ok ? Ref::borrow(Py_None) : analysisFailed(A, Logical);
}

void inspectSingleLogical(AnalyzerObject *A, PyObject *Logical, bool InAsyncDef, bool InFString) {
  requireReady(A);
  auto *L = host::requireLogicalArg(Logical, "logical");
  Ref Tree = Ref::borrow(Py_None);
  // Logicals of kind 21 are not parsed; the walkers then receive None as the tree. A ParseError
  // from parseToNode leaves here unwrapped, ahead of the guard.
  if (L->Kind != 21) {
    Tree = parseToNode(A->LogicalParser, Logical, InAsyncDef);
    // A None tree from the parser ends the inspection with nothing walked and nothing to discard.
    if (Tree.get() == Py_None)
      return;
  }
  bool Ok = tl::guard<bool>(false, [&] {
    // An f-string's expression stands alone here: the checks of its line cover it, in its scope.
    if (A->SyntaxChecks && !InFString)
      checks::checkLine(A->LogicalParser, Tree.get(), Logical, InAsyncDef);
    // The steps run in order, and a failure in any of them skips the ones after it.
    walker::walk(A->NodeWalker, Tree.get(), Logical);
    hints::walk(A->TypeHintWalker, Tree.get(), Logical);
    if (!InFString)
      fstrings::inspectFStringTokens(reinterpret_cast<PyObject *>(A), Logical, InAsyncDef);
    return true;
  });
  // Failures other than SyntaxError are wrapped in a ValueError naming the tokens; SyntaxErrors
  // pass through so analysisFailed can return them as they are.
  if (!Ok && !PyErr_ExceptionMatches(PyExc_SyntaxError))
    wrapInValueError(Logical);
  // The tree goes back to the free lists on both paths, before the rethrow; discardTree keeps the
  // pending exception.
  discardTree(A, Tree.get());
  if (!Ok)
    throw tl::PyErrSet();
}

int initAnalyzerType(PyObject *Module) {
  return tl::guard<int>(-1, [&] {
    // The default grammar is read once here, so later changes to the module attribute do not reach
    // analyzer_init.
    DefaultGrammar = tl::require(PyObject_GetAttrString(Module, "kPy3DefaultGrammar")).release();
    InvalidSyntax = tl::internName("invalid syntax");
    tl::TypeDesc D("pysource.treelens.CPGenAnalyzerImpl", sizeof(AnalyzerObject),
                   "Analyzes logical using a parser implemented via the pgen2 package");
    D.Base = &analyzerBaseType();
    D.Flags = Py_TPFLAGS_DEFAULT;
    // Garbage collection visits and clears the AnalyzerFields members; analyzer_clear also drops
    // LastFailure.
    D.attrs(AnalyzerMethods, AnalyzerGetSets).gc<analyzer_clear>(AnalyzerFields::traverse);
    D.make(analyzer_init, analyzer_new);
    tl::requireStatus(tl::defineType(Module, AnalyzerType, D));
    using F = tl::FieldKind;
    // Pickling covers the parser, time function, walkers, f-string support and the syntax-check
    // flag; Failures and LastFailure are not listed.
    tl::registerPickle(AnalyzerType,
                       {{"_fLogicalParser", F::Object, offsetof(AnalyzerObject, LogicalParser), &parserType()},
                        {"__GetTime", F::Object, offsetof(AnalyzerObject, GetTime)},
                        {"_fNodeWalker", F::Object, offsetof(AnalyzerObject, NodeWalker), &walker::nodeWalkerType()},
                        {"_fTypeHintWalker", F::Object, offsetof(AnalyzerObject, TypeHintWalker),
                         &hints::typeHintWalkerType()},
                        {"_fFStringSupport", F::Object, offsetof(AnalyzerObject, FStringSupport),
                         &fstrings::fstringSupportType()},
                        {"fSyntaxChecks", F::Bool, offsetof(AnalyzerObject, SyntaxChecks)}},
                       Host.UnpickleFields);
    return 0;
  });
}

} // namespace treelens
