// Import-time bindings to the host modules and the standard library.
#include "pysource/treelens/host/host.h"

#include <string>

namespace treelens {
namespace host {

using tl::Ref;

Bindings Host;

namespace {

/// Imports a module by name with the module's globals (Level -1 also tries
/// the module's own package first, as a plain import inside a package does;
/// 3 has no such import, so there it names the sibling in the package).
Ref importModule(const char *Name, int Level, PyObject *FromList = nullptr) {
#ifdef TL_PY3
  // Under 3 a level of -1 becomes an absolute sibling name: with this module named
  // pysource.treelens and Name _fastaccess, the text after the last dot is cut to leave
  // "pysource.", giving pysource._fastaccess. A module name without a dot makes rfind return npos,
  // so the erase starts at 0 and Name is imported alone.
  if (Level == -1) {
    std::string Full = PyModule_GetName(Host.Module);
    Full.erase(Full.rfind('.') + 1);
    Full += Name;
    return tl::require(PyImport_ImportModule(Full.c_str()));
  }
#endif
  // Without a from-list a dotted name returns the top-level package. That is why bindHost gets os
  // from os.path and pysource from pysource.optpgen. Host.ModuleDict supplies the globals used to
  // resolve relative levels.
  return tl::require(PyImport_ImportModuleLevel(const_cast<char *>(Name), Host.ModuleDict, nullptr,
                                                FromList, Level));
}

/// `from Package import Name`.
Ref importFrom(const char *Package, const char *Name) {
  // A non-empty from-list makes the import return Package itself and load Name as a submodule when
  // it is one, so the attribute lookup below can find it.
  Ref From = tl::require(Py_BuildValue("(s)", Name));
  Ref Pkg = importModule(Package, 0, From.get());
  PyObject *Attr = PyObject_GetAttrString(Pkg.get(), Name);
  // Any failure of the lookup, not only AttributeError, is cleared and replaced by the ImportError
  // a Python from-import would raise.
  if (!Attr) {
    PyErr_Clear();
    tl::raiseFormat(PyExc_ImportError, "cannot import name %s", Name);
  }
  return Ref::steal(Attr);
}

/// Attribute Name of Module, as `from module import Name`: ImportError when missing.
PyObject *take(PyObject *Module, const char *Name) {
  // Returns a new reference that the caller owns; the Host fields filled from it keep that
  // reference.
  PyObject *Attr = PyObject_GetAttrString(Module, Name);
  if (!Attr) {
    // Errors other than a missing attribute, such as one raised while the attribute is computed,
    // propagate unchanged instead of becoming ImportError.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError))
      throw tl::PyErrSet();
    PyErr_Clear();
    tl::raiseFormat(PyExc_ImportError, "cannot import name %s", Name);
  }
  return Attr;
}

PyTypeObject *takeType(PyObject *Module, const char *Name) {
  PyObject *T = take(Module, Name);
  // The reference is dropped before raising, so an object of the wrong kind is not kept.
  if (!PyType_Check(T)) {
    Py_DECREF(T);
    tl::raiseFormat(PyExc_ImportError, "%s is not a type", Name);
  }
  return reinterpret_cast<PyTypeObject *>(T);
}

/// Binds Value under Name in the module namespace.
void bind(const char *Name, PyObject *Value) {
  // The dictionary adds its own reference, so the caller's Ref may go out of scope afterwards.
  tl::requireStatus(PyDict_SetItemString(Host.ModuleDict, Name, Value));
}

#ifdef TL_PY3
/// keyword.kwlist of 2.7, as bytes.
Ref py27KeywordList() {
  static const char *const Words[] = {
      "and",    "as",   "assert", "break",  "class", "continue", "def",   "del",    "elif",
      "else",   "except", "exec", "finally", "for",  "from",     "global", "if",    "import",
      "in",     "is",   "lambda", "not",    "or",    "pass",     "print", "raise",  "return",
      "try",    "while", "with",  "yield"};
  Ref List = tl::require(PyList_New(0));
  // Each temporary bytes word is released after the append, since PyList_Append adds its own
  // reference.
  for (const char *W : Words)
    tl::requireStatus(PyList_Append(List.get(), tl::require(PyBytes_FromString(W)).get()));
  return List;
}

/// token.tok_name of 2.7.
Ref py27TokName() {
  // Token numbers come from position in this array: ENDMARKER is 0, LPAR is 7 and N_TOKENS is 53.
  // Inserting or reordering a name therefore renumbers every token after it.
  static const char *const Names[] = {
      "ENDMARKER", "NAME", "NUMBER", "STRING", "NEWLINE", "INDENT", "DEDENT", "LPAR", "RPAR",
      "LSQB", "RSQB", "COLON", "COMMA", "SEMI", "PLUS", "MINUS", "STAR", "SLASH", "VBAR", "AMPER",
      "LESS", "GREATER", "EQUAL", "DOT", "PERCENT", "BACKQUOTE", "LBRACE", "RBRACE", "EQEQUAL",
      "NOTEQUAL", "LESSEQUAL", "GREATEREQUAL", "TILDE", "CIRCUMFLEX", "LEFTSHIFT", "RIGHTSHIFT",
      "DOUBLESTAR", "PLUSEQUAL", "MINEQUAL", "STAREQUAL", "SLASHEQUAL", "PERCENTEQUAL",
      "AMPEREQUAL", "VBAREQUAL", "CIRCUMFLEXEQUAL", "LEFTSHIFTEQUAL", "RIGHTSHIFTEQUAL",
      "DOUBLESTAREQUAL", "DOUBLESLASH", "DOUBLESLASHEQUAL", "AT", "OP", "ERRORTOKEN", "N_TOKENS"};
  Ref Dict = tl::require(PyDict_New());
  long Number = 0;
  for (const char *N : Names) {
    Ref Key = tl::require(PyLong_FromLong(Number++));
    tl::requireStatus(PyDict_SetItem(Dict.get(), Key.get(), tl::require(TLStr_FromString(N)).get()));
  }
  // NT_OFFSET lies outside the consecutive numbering and is added under its own key.
  Ref Key = tl::require(PyLong_FromLong(256));
  tl::requireStatus(PyDict_SetItem(Dict.get(), Key.get(), tl::require(TLStr_FromString("NT_OFFSET")).get()));
  return Dict;
}
#endif

} // namespace

char kindByte(PyObject *O, const char *What) {
  // Accepts a one-byte string or an integer from 0 through 255. For example, the int 65 gives 'A',
  // while 256, a negative int or a two-byte string reaches the ImportError.
  if (PyString_Check(O) && PyString_GET_SIZE(O) == 1)
    return PyString_AS_STRING(O)[0];
  if (PyInt_Check(O)) {
    long V = PyInt_AS_LONG(O);
    if (V >= 0 && V < 256)
      return static_cast<char>(V);
  }
  tl::raiseFormat(PyExc_ImportError, "symbolinfo.%s is not one byte", What);
}

void bindHost(PyObject *Module) {
  // Module and its dictionary are stored first because importModule with level -1 and bind both
  // read them.
  Host.Module = Module;
  Host.ModuleDict = PyModule_GetDict(Module);

  // Each standard module is bound under its own name, and only the dictionary keeps these
  // references. The keyword and token tables are read back from it further down.
  for (const char *Name : {"keyword", "re", "sys", "token"})
    bind(Name, importModule(Name, 0).get());
  // Imported at level 0, os.path gives the top-level os package, hence the binding named os and
  // the later path lookup from it.
  Ref Os = importModule("os.path", 0);
  bind("os", Os.get());
  Ref Time = importModule("time", 0);
  bind("time", Time.get());
  // lib2to3's generator, or the copy pysource carries where there is no lib2to3.
  Ref PgenGen = importFrom("pysource", "_pgengen");
  // take returns a new reference, so it is stolen rather than borrowed.
  Ref Pgen = Ref::steal(take(PgenGen.get(), "_pgen"));
  bind("pgen", Pgen.get());
  Ref FastAccess = importModule("_fastaccess", -1);
  bind("_fastaccess", FastAccess.get());
  Ref Config = importModule("config", -1);
  bind("config", Config.get());
  Ref LogicalLine = importFrom("parsetools", "logicalline");
  bind("logicalline", LogicalLine.get());
  Ref SymbolInfo = importFrom("pysource", "symbolinfo");
  bind("symbolinfo", SymbolInfo.get());
  Ref LogicalInspect = importModule("logicalinspect", -1);
  bind("logicalinspect", LogicalInspect.get());
  Ref Reflect = importFrom("loomutils", "reflect");
  bind("reflect", Reflect.get());
  Ref Pysource = importModule("pysource.optpgen", 0);
  bind("pysource", Pysource.get());

  // release moves each module reference into Host for the life of the process. TextFromTokens is
  // looked up before LogicalInspect is released.
  Host.Config = Config.release();
  Host.LogicalLine = LogicalLine.release();
  Host.TextFromTokens = take(LogicalInspect.get(), "TextFromTokens");
  Host.LogicalInspect = LogicalInspect.release();
  Host.Reflect = Reflect.release();

  // pysource.optpgen
  Ref OptPgen = Ref::steal(take(Pysource.get(), "optpgen"));
  // Parser and NodeConverter are checked to be types; ParseError, ParserGenerator and CreateParser
  // may be any object.
  Host.ParserType = takeType(OptPgen.get(), "Parser");
  Host.NodeConverterType = takeType(OptPgen.get(), "NodeConverter");
  Host.ParseError = take(OptPgen.get(), "ParseError");
  Host.ParserGenerator = take(OptPgen.get(), "ParserGenerator");
  Host.CreateParser = take(OptPgen.get(), "CreateParser");
  // ParserApi stays null when optpgen has no _C_API, or when the capsule's version or parser type
  // differs from the type just taken. Only a failing capsule import is an error.
  Host.ParserApi = nullptr;
  if (PyObject_HasAttrString(OptPgen.get(), "_C_API")) {
    void *P = PyCapsule_Import(const_cast<char *>(optpgen::kParserCapsuleName), 0);
    if (!P)
      throw tl::PyErrSet();
    const auto *Api = static_cast<const optpgen::ParserApi *>(P);
    if (Api->Version == optpgen::kParserApiVersion && Api->ParserType == Host.ParserType)
      Host.ParserApi = Api;
  }

  // pysource._fastaccess
  Host.Fast = fastaccess::importFastAccessApi();
  // Failure is reported as null with a Python error pending, which the thrown PyErrSet carries.
  if (!Host.Fast)
    throw tl::PyErrSet();
  Host.CLogger = take(FastAccess.get(), "CLogger");
  Host.CBytesTokenizer = take(FastAccess.get(), "CBytesTokenizer");
  Host.LogicalLineType = takeType(FastAccess.get(), "LogicalLineType");
  // The Python-visible type and the one in the native table must be the same object, since
  // isLogical compares types by identity.
  if (Host.LogicalLineType != Host.Fast->LogicalLineType)
    tl::raise(PyExc_ImportError, "_fastaccess.LogicalLineType differs from its native API's type");
  Host.TimeFunc = take(FastAccess.get(), "__TimeFunc");
  Host.ClearLogicalDerivedInfo = take(FastAccess.get(), "ClearLogicalDerivedInfo");
  Host.AppendLogicalAttrib = take(FastAccess.get(), "AppendLogicalAttrib");
  Host.AppendLogicalTypeEquiv = take(FastAccess.get(), "AppendLogicalTypeEquiv");
  Host.GetLogicalTokenType = take(FastAccess.get(), "GetLogicalTokenType");
  Host.GetTokenType = take(FastAccess.get(), "GetTokenType");
  Host.Tokenize = take(FastAccess.get(), "Tokenize");
  Host.FindStringEndNonNested = take(FastAccess.get(), "_FindStringEndNonNested");

  // pysource.symbolinfo
  Host.CSingleResolvedInfo = take(SymbolInfo.get(), "CSingleResolvedInfo");
  Host.CFullyScopedName = take(SymbolInfo.get(), "CFullyScopedName");
  Host.CDefInfo = take(SymbolInfo.get(), "CDefInfo");
// One take per constant, stored at its Sym index, so SymValues follows the X-list order. Adding a
// name to TL_SYMBOLINFO_CONSTANTS both extends the enum and imports the constant.
#define TL_SYM_TAKE(Name) Host.SymValues[static_cast<int>(Sym::Name)] = take(SymbolInfo.get(), #Name);
  TL_SYMBOLINFO_CONSTANTS(TL_SYM_TAKE)
#undef TL_SYM_TAKE
  Host.EncodeStringLiteral = take(SymbolInfo.get(), "EncodeStringLiteral");
  Host.BuildLiteralInfo = take(SymbolInfo.get(), "BuildLiteralInfo");
  // These read SymValues through sym, so they must run after the constants are taken.
  Host.PlainEquivKind = kindByte(sym(Sym::kPlainEquivKind), "kPlainEquivKind");
  Host.FunctionKind = kindByte(sym(Sym::kFunctionKind), "kFunctionKind");
  Host.MethodKind = kindByte(sym(Sym::kMethodKind), "kMethodKind");
  Host.UnboundMethodKind = kindByte(sym(Sym::kUnboundMethodKind), "kUnboundMethodKind");

  // Standard library
  Host.KeywordList = take(PyDict_GetItemString(Host.ModuleDict, "keyword"), "kwlist");
  Host.TokName = take(PyDict_GetItemString(Host.ModuleDict, "token"), "tok_name");
#ifdef TL_PY3
  // The grammars are numbered with 2.7's token module and the 2.7 grammar
  // takes 2.7's keywords (as bytes, like the token texts they are compared
  // with): this interpreter's own tables differ.
  Py_DECREF(Host.KeywordList);
  // The references to the interpreter's own tables are dropped and replaced by the 2.7 tables
  // built in this file.
  Py_DECREF(Host.TokName);
  Host.KeywordList = py27KeywordList().release();
  Host.TokName = py27TokName().release();
#endif
  // opmap comes from the grammar module of the generator bound as pgen.
  Ref Grammar = Ref::steal(take(Pgen.get(), "grammar"));
  Host.OpMap = take(Grammar.get(), "opmap");
  Ref Path = Ref::steal(take(Os.get(), "path"));
  Host.IsAbs = take(Path.get(), "isabs");
  Host.TimeTime = take(Time.get(), "time");
}

Py_ssize_t takeParseErrorContext() {
  PyObject *Type, *Value, *Tb;
  // Fetching clears the pending error, and normalizing makes Value an exception instance whose
  // context can be read. The Refs below release all three objects on every path.
  PyErr_Fetch(&Type, &Value, &Tb);
  PyErr_NormalizeException(&Type, &Value, &Tb);
  Ref HoldType = Ref::steal(Type), HoldValue = Ref::steal(Value), HoldTb = Ref::steal(Tb);
  // A null Value looks the attribute up on None, which raises AttributeError and is thrown.
  Ref Context = tl::require(PyObject_GetAttrString(Value ? Value : Py_None, "context"));
  // With OverflowError as the error type, a context too large for Py_ssize_t raises instead of
  // being clipped. A real -1 is told apart from a failure by PyErr_Occurred.
  Py_ssize_t TokI = PyNumber_AsSsize_t(Context.get(), PyExc_OverflowError);
  if (TokI == -1 && PyErr_Occurred())
    throw tl::PyErrSet();
  return TokI;
}

} // namespace host
} // namespace treelens
