// CreateSyntaxError: the language's SyntaxError for a token of a logical line.
#include "pysource/treelens/host/host.h"

#include "override.h"

namespace treelens {

using host::Host;
using tl::Ref;

// Builds the exception without raising it. A TokI at or past the token count names a completion
// token just after the last real one. Anything lower indexes the real tokens. Rows and columns are
// zero-based in Positions and one-based in the result.
Ref createSyntaxError(PyObject *Msg, PyObject *Logical, Py_ssize_t TokI) {
  auto *L = host::requireLogicalArg(Logical, "logical");
  Py_ssize_t Count = L->TokenCount;
  long Row, Col;
  if (TokI < Count) {
    // A real token (negative indices count from the end, as on fTokens).
    Py_ssize_t I = TokI < 0 ? TokI + Count : TokI;
    // Only a negative index beyond -Count still falls below zero here; for example Count 3 and
    // TokI -4 give I = -1.
    if (I < 0)
      tl::raise(PyExc_IndexError, "tuple index out of range");
    Row = L->Positions[I].Row;
    Col = L->Positions[I].Col;
  } else {
    // A synthetic completion token: just past the end of the last real token.
    if (Count == 0)
      tl::raise(PyExc_IndexError, "tuple index out of range");
    PyObject *Last = L->Texts[Count - 1];
    Row = L->Positions[Count - 1].Row;
    Col = L->Positions[Count - 1].Col + (Last && PyString_Check(Last) ? PyString_GET_SIZE(Last) : 0);
  }
  Ref Text = host::logicalText(Logical);
  Ref Message = tl::require(tl::messageOf(Msg));
  // The SyntaxError constructor takes the message and a (filename, lineno, offset, text) tuple.
  return tl::require(PyObject_CallFunction(PyExc_SyntaxError, const_cast<char *>("(O(sllO))"), Message.get(),
                                           "<string>", Row + 1, Col + 1, Text.get()));
}

Ref host::logicalText(PyObject *Logical) {
  Ref Fn = tl::require(PyObject_GetAttrString(Host.LogicalInspect, "TextFromTokens"));
  // The native RecordText shortcut runs only while the attribute is still the function recorded in
  // Host and the argument is a native logical. A replaced TextFromTokens, or any other object,
  // goes through the Python call.
  if (Fn.get() == Host.TextFromTokens && isLogical(Logical))
    return tl::require(Host.Fast->RecordText(Logical));
  return tl::require(PyObject_CallFunctionObjArgs(Fn.get(), Logical, nullptr));
}

namespace {

PyObject *module_CreateSyntaxError(PyObject *, PyObject *Args, PyObject *Kwds) {
  return tl::guard<PyObject *>(nullptr, [&] {
    static const char *Keywords[] = {"msg", "logical", "tok_i", nullptr};
    PyObject *Msg, *Logical;
    Py_ssize_t TokI;
    if (!PyArg_ParseTupleAndKeywords(Args, Kwds, "OOn:CreateSyntaxError", const_cast<char **>(Keywords), &Msg,
                                     &Logical, &TokI))
      throw tl::PyErrSet();
    return createSyntaxError(Msg, Logical, TokI).release();
  });
}

} // namespace

PyMethodDef SyntaxErrorFunctions[] = {
    {"CreateSyntaxError", tl::kwFunction(module_CreateSyntaxError), METH_VARARGS | METH_KEYWORDS,
     "CreateSyntaxError(msg, logical, tok_i) -> SyntaxError located at token tok_i of the logical"},
    {nullptr, nullptr, 0, nullptr}};

} // namespace treelens
