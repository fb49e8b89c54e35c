// Module start-up: host bindings, constants, classes and functions of pysource.treelens.
#include "pysource/treelens/front/front.h"

#include "fieldpickle.h"
#include "pysource/treelens/fstrings/fstrings.h"
#include "pysource/treelens/hints/hints.h"
#include "pysource/treelens/host/host.h"
#include "pysource/treelens/nodes/args.h"
#include "pysource/treelens/nodes/records.h"
#include "pysource/treelens/nodes/stmt.h"
#include "pysource/treelens/nodes/totext.h"
#include "pysource/treelens/nodes/utils.h"
#include "pysource/treelens/walker/walker.h"

namespace treelens {

using host::Host;
using host::Sym;
using tl::Ref;

namespace {

const char ModuleDoc[] =
    " treelens -- pgen based inspection of Python source code\n\n"
    "Analyses Python source one logical line at a time: parses the line's tokens with a pgen grammar "
    "for the target language version, builds a tree of typed nodes recycled through per-state free "
    "lists, and records in the host's logical-line record what the line defines and uses. The host "
    "builds one CPGenAnalyzerImpl per language version and calls its AnalyzeSingleLogical.";

// The module is created with this empty table; its functions go into Host.ModuleDict afterwards
// through addFunctions, once the host is bound.
PyMethodDef NoFunctions[] = {{nullptr, nullptr, 0, nullptr}};

// Walks a table ended by a null ml_name and gives each function the module's name as its module. A
// failure raises at once, leaving the entries already set in the dict.
void addFunctions(PyObject *Module, PyMethodDef *Defs) {
  Ref Name = tl::require(TLStr_FromString(PyModule_GetName(Module)));
  for (PyMethodDef *D = Defs; D->ml_name; ++D) {
    Ref F = tl::require(PyCFunction_NewEx(D, nullptr, Name.get()));
    tl::requireStatus(PyDict_SetItemString(Host.ModuleDict, D->ml_name, F.get()));
  }
}

// Value is taken by Ref: the dict adds its own reference, and the caller's reference is dropped
// when Value goes out of scope.
void setConstant(const char *Name, Ref Value) {
  tl::requireStatus(PyDict_SetItemString(Host.ModuleDict, Name, Value.get()));
}

Ref bytes(const char *S) { return tl::require(PyString_FromString(S)); }

/// kTypedLiteralPrefix + Middle + Suffix.
Ref literalName(const char *Middle, PyObject *Suffix) {
  // PyNumber_Add concatenates the byte strings, so for Middle "list" and Suffix ":" the result is
  // the literal prefix, then "list", then ":".
  Ref Head = tl::require(PyNumber_Add(host::sym(Sym::kTypedLiteralPrefix), bytes(Middle).get()));
  return tl::require(PyNumber_Add(Head.get(), Suffix));
}

void setConstants() {
  setConstant("kMimicAstInspectBugs", Ref::borrow(Py_True));
  setConstant("kPy2DefaultGrammar", tl::require(TLStr_FromString("Python-Grammar-2.7")));
  setConstant("kPy3DefaultGrammar", tl::require(TLStr_FromString("Python-Grammar-3.6")));
  Ref InstanceSuffix = bytes(":");
  // borrow adds a reference, so InstanceSuffix stays alive for the literal names built from it
  // below.
  setConstant("kInstanceSuffix", Ref::borrow(InstanceSuffix.get()));
  PyObject *ClassSuffix = host::sym(Sym::kClassInstanceSuffix);
  setConstant("kListInstanceName", literalName("list", InstanceSuffix.get()));
  setConstant("kDictInstanceName", literalName("dict", InstanceSuffix.get()));
  setConstant("kSetInstanceName", literalName("set", InstanceSuffix.get()));
  setConstant("kTupleInstanceName", literalName("tuple", InstanceSuffix.get()));
  setConstant("kStringInstanceName", literalName("string", InstanceSuffix.get()));
  setConstant("kUnicodeInstanceName", literalName("unicode", InstanceSuffix.get()));
  setConstant("kIntLiteralName", literalName("int", ClassSuffix));
  setConstant("kFloatLiteralName", literalName("float", ClassSuffix));
  setConstant("kLiteralPrefix", Ref::borrow(host::sym(Sym::kTypedLiteralPrefix)));
}

/// Module is set as soon as the module object exists (borrowed on 2.7, owned on 3).
void initModule(PyObject *&Module) {
  // Module is assigned before any step can fail, so the caller always sees whatever module object
  // exists.
  Module = tl::createModule("treelens", NoFunctions, ModuleDoc);
  if (!Module)
    throw tl::PyErrSet();
  host::bindHost(Module);
  setConstants();

  // static, because the function object keeps a pointer to this PyMethodDef, which must outlive
  // it.
  static PyMethodDef Unpickle = tl::unpickleMethodDef();
  Ref Name = tl::require(TLStr_FromString(PyModule_GetName(Module)));
  Ref UnpickleFunc = tl::require(PyCFunction_NewEx(&Unpickle, nullptr, Name.get()));
  tl::requireStatus(PyDict_SetItemString(Host.ModuleDict, Unpickle.ml_name, UnpickleFunc.get()));
  // release moves this reference into Host.UnpickleFields; the dict holds a second one.
  Host.UnpickleFields = UnpickleFunc.release();

  // The order matters: front.h requires initAnalyzerType to run after the walker types. The first
  // failing step raises and leaves every later type unreadied.
  tl::requireStatus(initClassInfoType(Module));
  tl::requireStatus(initNodeTypes(Module));
  tl::requireStatus(initNodeRecordTypes(Module));
  tl::requireStatus(initNodeToTextType(Module));
  tl::requireStatus(initFactoryType(Module));
  tl::requireStatus(walker::initWalkerTypes(Module));
  tl::requireStatus(initAnalyzerBaseType(Module));
  tl::requireStatus(initParserType(Module));
  tl::requireStatus(hints::initHintTypes(Module));
  tl::requireStatus(initAnalyzerType(Module));
  tl::requireStatus(fstrings::initFStringTypes(Module));

  // Functions are added only after every type is ready.
  addFunctions(Module, SyntaxErrorFunctions);
  addFunctions(Module, host::RecordFunctions);
  addFunctions(Module, host::SymbolInfoFunctions);
  addFunctions(Module, NodeUtilFunctions);
  addFunctions(Module, ArgListFunctions);
  addFunctions(Module, StmtFunctions);
}

} // namespace

} // namespace treelens

// A failed start-up leaves no half-made module behind for the next import.
TL_MODULE_INIT(treelens) {
  PyObject *Module = nullptr;
  // guard turns a thrown error into -1, with the Python exception left set.
  int Status = tl::guard<int>(-1, [&] {
    treelens::initModule(Module);
    return 0;
  });
#ifdef TL_PY3
  TL_MODULE_RETURN(Module, Status < 0);
#else
  if (Status == 0)
    return;
  // The pending exception is fetched first so that the dict calls below run without one set. It is
  // restored at the end, so the import still raises it.
  PyObject *Type, *Value, *Tb;
  PyErr_Fetch(&Type, &Value, &Tb);
  PyObject *Modules = PyImport_GetModuleDict();
  // When Host.Module is null, no name is known and sys.modules is left as it is.
  const char *Name = treelens::host::Host.Module ? PyModule_GetName(treelens::host::Host.Module) : nullptr;
  if (Name && PyDict_GetItemString(Modules, Name))
    PyDict_DelItemString(Modules, Name);
  // Drops any error raised by the deletion, so the original exception comes back unchanged.
  PyErr_Clear();
  PyErr_Restore(Type, Value, Tb);
#endif
}
