// Module pysource._fastaccess: record operations, tokenizer functions and the native API capsule.
#include "pysource/_fastaccess/internal.h"
#include "pysource/_fastaccess/jointokens.h"
#include "pysource/_fastaccess/linetable.h"
#include "pysource/_fastaccess/literals.h"
#include "pysource/_fastaccess/records.h"

#include "typedesc.h"
#include <climits>

namespace fastaccess {

using tl::guard;
using tl::Ref;
using tl::require;

namespace {

/// Data of a bytes argument.
void bytesArg(PyObject *O, const char **Text, Py_ssize_t *Len) {
  // expectBytes runs first because PyString_AS_STRING and PyString_GET_SIZE do no type check of
  // their own. The returned pointer borrows O's buffer, so it is valid only while O stays alive.
  expectBytes(O);
  *Text = PyString_AS_STRING(O);
  *Len = PyString_GET_SIZE(O);
}

// Turns a C-style status into a Python result. A negative status means the callee has already set
// a Python error, so nullptr passes that error on; any other value becomes None.
PyObject *noneOr(int Status) {
  if (Status < 0)
    return nullptr;
  Py_RETURN_NONE;
}

// With METH_O the record arrives as the sole argument itself, not wrapped in a tuple. Any type
// check is left to clearDerivedInfo.
PyObject *f_clear(PyObject *, PyObject *Logical) { return noneOr(clearDerivedInfo(Logical)); }

PyObject *f_append_attrib(PyObject *, PyObject *Args) {
  PyObject *Logical, *Attrib;
  // The text after the colon in the format is the function name that PyArg_ParseTuple puts in its
  // error messages.
  if (!PyArg_ParseTuple(Args, "OO:AppendLogicalAttrib", &Logical, &Attrib))
    return nullptr;
  return noneOr(appendAttrib(Logical, Attrib));
}

PyObject *f_append_type_equiv(PyObject *, PyObject *Args) {
  PyObject *Logical, *Name, *Info;
  if (!PyArg_ParseTuple(Args, "OOO:AppendLogicalTypeEquiv", &Logical, &Name, &Info))
    return nullptr;
  return noneOr(appendTypeEquiv(Logical, Name, Info));
}

PyObject *f_logical_token_type(PyObject *, PyObject *Args) {
  // guard runs the lambda and yields nullptr in place of its result if it throws. This is how the
  // tl::raise calls inside become Python exceptions.
  return guard<PyObject *>(nullptr, [&]() -> PyObject * {
    PyObject *Logical;
    Py_ssize_t I;
    if (!PyArg_ParseTuple(Args, "On:GetLogicalTokenType", &Logical, &I))
      return nullptr;
    LogicalLineObject *L = asLogical(Logical);
    // Negative indices are not counted from the end as Python indexing would count them. For
    // example, I = -1 raises IndexError.
    if (I < 0 || I >= L->TokenCount)
      tl::raise(PyExc_IndexError, msg::Index);
    return PyInt_FromLong(L->Types[I]);
  });
}

/// Whether a string token's text holds its closing quotes: after the prefix,
/// the opening quotes, then the closing ones, not escaped by a backslash.
bool terminatedString(const char *T, Py_ssize_t N) {
  // Skips the prefix letters up to the first quote character.
  Py_ssize_t P = 0;
  while (P < N && T[P] != '\'' && T[P] != '"')
    ++P;
  // A text with no quote at all has nothing to close, so it counts as terminated.
  if (P >= N)
    return true;
  const char Q = T[P];
  // Three equal quotes at P open a triple-quoted string. For '' (N = 2), P + 2 < N fails, so Size
  // is 1 and the empty literal is terminated.
  const Py_ssize_t Size = P + 2 < N && T[P + 1] == Q && T[P + 2] == Q ? 3 : 1;
  // The text needs room for both the opening and the closing quotes. A lone " (N = 1) or ''' (N =
  // 3, needing 6) is unterminated.
  if (N - P < 2 * Size)
    return false;
  for (Py_ssize_t K = N - Size; K < N; ++K)
    if (T[K] != Q)
      return false;
  // Counts the backslashes just before the closing quotes, never reaching into the opening ones.
  // An odd count escapes the last quote: 'a\' has one backslash and is false, while 'a\\' has two
  // and is true.
  Py_ssize_t Slashes = 0;
  for (Py_ssize_t K = N - Size - 1; K >= P + Size && T[K] == '\\'; --K)
    ++Slashes;
  return Slashes % 2 == 0;
}

PyObject *f_first_unterminated_string(PyObject *, PyObject *Logical) {
  return guard<PyObject *>(nullptr, [&] {
    LogicalLineObject *L = asLogical(Logical);
    for (Py_ssize_t I = 0; I < L->TokenCount; ++I) {
      PyObject *Text = L->Texts[I];
      // Only STRING tokens whose text is present and a str object are tested. Every other token is
      // skipped.
      if (L->Types[I] == static_cast<int>(tokcore::TokenKind::STRING) && Text && PyString_Check(Text) &&
          !terminatedString(PyString_AS_STRING(Text), PyString_GET_SIZE(Text)))
        return require(PyInt_FromSsize_t(I)).release();
    }
    // -1 means no string token in the record lacks its closing quotes.
    return require(PyInt_FromLong(-1)).release();
  });
}

/// (texts, rows, cols): three lists over a record's tokens, in one call, so
/// callers that read every token build no per-token tuples.
PyObject *f_logical_token_table(PyObject *, PyObject *Logical) {
  return guard<PyObject *>(nullptr, [&] {
    LogicalLineObject *L = asLogical(Logical);
    const Py_ssize_t N = L->TokenCount;
    // Each list is created with N empty slots that the loop must fill. PyList_SET_ITEM steals the
    // reference it is given and does no bounds check.
    Ref Texts = require(PyList_New(N));
    Ref Rows = require(PyList_New(N));
    Ref Cols = require(PyList_New(N));
    for (Py_ssize_t I = 0; I < N; ++I) {
      // A missing text becomes None. The INCREF gives the list its own reference, since SET_ITEM
      // steals one.
      PyObject *Text = L->Texts[I] ? L->Texts[I] : Py_None;
      Py_INCREF(Text);
      PyList_SET_ITEM(Texts.get(), I, Text);
      // release hands the new int's reference over to the list.
      PyList_SET_ITEM(Rows.get(), I, require(PyInt_FromLong(L->Positions[I].Row)).release());
      PyList_SET_ITEM(Cols.get(), I, require(PyInt_FromLong(L->Positions[I].Col)).release());
    }
    // PyTuple_Pack takes its own references to the three lists, and the Refs drop the local ones
    // when the lambda returns.
    return require(PyTuple_Pack(3, Texts.get(), Rows.get(), Cols.get())).release();
  });
}

PyObject *f_logical_line_table(PyObject *, PyObject *Logical) {
  // release passes ownership of the table to the Python caller.
  return guard<PyObject *>(nullptr, [&] { return lineTable(Logical).release(); });
}

PyObject *f_line_name_columns(PyObject *, PyObject *Args) {
  return guard<PyObject *>(nullptr, [&]() -> PyObject * {
    PyObject *Logical, *Defines, *Reads;
    if (!PyArg_ParseTuple(Args, "OOO:LineNameColumns", &Logical, &Defines, &Reads))
      return nullptr;
    return lineNameColumns(Logical, Defines, Reads).release();
  });
}

PyObject *f_token_type(PyObject *, PyObject *Text) {
  return guard<PyObject *>(nullptr, [&] {
    const char *Buf;
    Py_ssize_t Len;
    bytesArg(Text, &Buf, &Len);
    return PyInt_FromLong(tokenTypeOfText(Buf, Len));
  });
}

PyObject *f_tokenize(PyObject *, PyObject *Text) {
  return guard<PyObject *>(nullptr, [&] {
    const char *Buf;
    Py_ssize_t Len;
    bytesArg(Text, &Buf, &Len);
    return tokenizeText(Buf, Len);
  });
}

PyObject *f_split(PyObject *, PyObject *Args) {
  return guard<PyObject *>(nullptr, [&]() -> PyObject * {
    PyObject *Text;
    // The "|i" format makes the flag optional, so it stays 0 when the caller omits it.
    int FStrings312 = 0;
    if (!PyArg_ParseTuple(Args, "O|i:_SplitLogicals", &Text, &FStrings312))
      return nullptr;
    const char *Buf;
    Py_ssize_t Len;
    bytesArg(Text, &Buf, &Len);
    // nullptr asks splitTextLexing for no note on whether the 3.12 lexing would differ.
    return splitTextLexing(Buf, Len, FStrings312 != 0, nullptr);
  });
}

PyObject *f_split_noting(PyObject *, PyObject *Text) {
  return guard<PyObject *>(nullptr, [&] {
    const char *Buf;
    Py_ssize_t Len;
    bytesArg(Text, &Buf, &Len);
    bool Differs = false;
    // The split runs with 3.12 lexing off, and splitTextLexing sets Differs on the side.
    Ref List = require(splitTextLexing(Buf, Len, false, &Differs));
    // "(OO)" takes new references to List and the bool, so Ref can still drop its own reference to
    // List afterwards.
    return require(Py_BuildValue("(OO)", List.get(), Differs ? Py_True : Py_False)).release();
  });
}

PyObject *f_find_string_end(PyObject *, PyObject *Args) {
  return guard<PyObject *>(nullptr, [&]() -> PyObject * {
    PyObject *Text;
    Py_ssize_t Pos;
    if (!PyArg_ParseTuple(Args, "On:_FindStringEndNonNested", &Text, &Pos))
      return nullptr;
    const char *Buf;
    Py_ssize_t Len;
    bytesArg(Text, &Buf, &Len);
    // A Pos outside the text falls through to the ValueError below.
    if (Pos >= 0 && Pos < Len) {
      Py_ssize_t Quote = Pos;
      // A prefix has at most two characters, so the scan stops at Pos + 2. For rb"x" at Pos, the
      // scan ends at Pos + 2, on the quote.
      while (Quote < Len && Quote - Pos < 2 && Buf[Quote] != '\'' && Buf[Quote] != '"')
        ++Quote;
      // The characters between Pos and the quote must form a string prefix, unless the quote is at
      // Pos itself.
      if (Quote < Len && (Buf[Quote] == '\'' || Buf[Quote] == '"') &&
          (Quote == Pos || tokcore::isStringPrefix(Buf + Pos, static_cast<size_t>(Quote - Pos))))
        return PyInt_FromSsize_t(static_cast<Py_ssize_t>(
            tokcore::findStringEnd(Buf, static_cast<size_t>(Len), static_cast<size_t>(Quote))));
    }
    // Reached whenever no literal starts at Pos, including an out-of-range Pos.
    tl::raiseFormat(PyExc_ValueError, msg::NoString, Pos);
  });
}

/// Moves the records logicals[start:] by delta lines (an edit above them added
/// or removed lines); checks every item before changing any.
PyObject *f_shift_logical_lines(PyObject *, PyObject *Args) {
  return guard<PyObject *>(nullptr, [&]() -> PyObject * {
    PyObject *List;
    Py_ssize_t Start;
    long Delta;
    // "O!" with PyList_Type rejects anything that is not a list before the list macros below touch
    // it.
    if (!PyArg_ParseTuple(Args, "O!nl:ShiftLogicalLines", &PyList_Type, &List, &Start, &Delta))
      return nullptr;
    Py_ssize_t N = PyList_GET_SIZE(List);
    // Start == N is allowed; the tail is then empty and nothing changes.
    if (Start < 0 || Start > N)
      tl::raise(PyExc_IndexError, msg::Index);
    // The first pass checks every item, and asLogical rejects non-records, before any record is
    // modified. An error therefore leaves the whole list as it was.
    for (Py_ssize_t I = Start; I < N; ++I) {
      LogicalLineObject *L = asLogical(PyList_GET_ITEM(List, I));
      // Rejects a start below 0, or a sum past LONG_MAX for a positive delta. For example,
      // FirstLine 3 with Delta -5 gives -2, which raises ValueError.
      if (L->FirstLine + Delta < 0 || (Delta > 0 && L->FirstLine > LONG_MAX - Delta))
        tl::raise(PyExc_ValueError, "a shifted record would start before the first line");
    }
    // Every item was checked by the first pass, and no Python code runs between the passes, so the
    // unchecked cast is applied only to records.
    for (Py_ssize_t I = Start; I < N; ++I)
      reinterpret_cast<LogicalLineObject *>(PyList_GET_ITEM(List, I))->FirstLine += Delta;
    Py_RETURN_NONE;
  });
}

PyObject *f_clear_free_list(PyObject *, PyObject *) {
  // Returns how many freed records clearLogicalFreeList reports.
  return PyInt_FromLong(clearLogicalFreeList());
}

PyObject *f_clear_shared_texts(PyObject *, PyObject *) {
  return PyInt_FromLong(clearSharedTexts());
}

// The table ends at the all-null sentinel entry. The first field of each entry is the name Python
// code calls.
PyMethodDef Functions[] = {
    {"EncodeStringLiteral", f_encode_string_literal, METH_O,
     "EncodeStringLiteral(text) -> bytes: the compact form of a string literal token (see symbolinfo)."},

    {"ShiftLogicalLines", f_shift_logical_lines, METH_VARARGS,
     "ShiftLogicalLines(logicals, start, delta): adds delta to the fFirstLine of the\n"
     "records logicals[start:] (ValueError, nothing changed, if one would go below 0)."},
    {"ClearLogicalDerivedInfo", f_clear, METH_O,
     "ClearLogicalDerivedInfo(logical): empties the derived-info lists."},
    {"AppendLogicalAttrib", f_append_attrib, METH_VARARGS,
     "AppendLogicalAttrib(logical, attrib): attrib is a name, appended to fNamesDefined,\n"
     "or a (name, info) pair: the name goes to fNamesDefined and the pair to fTypeEquivs."},
    {"AppendLogicalTypeEquiv", f_append_type_equiv, METH_VARARGS,
     "AppendLogicalTypeEquiv(logical, name, info): appends (name, info) to fTypeEquivs."},
    {"GetLogicalTokenType", f_logical_token_type, METH_VARARGS,
     "GetLogicalTokenType(logical, i) -> int: the type code of token i."},
    {"FirstUnterminatedString", f_first_unterminated_string, METH_O,
     "FirstUnterminatedString(logical) -> int: the index of the first string token that\n"
     "lacks its closing quotes (it runs to the end of its line, or of the text), or -1."},
    {"GetLogicalTokenTable", f_logical_token_table, METH_O,
     "GetLogicalTokenTable(logical) -> (texts, rows, cols): lists of the tokens' texts and\n"
     "0-based positions (row within the record)."},
    {"GetLogicalLineTable", f_logical_line_table, METH_O,
     "GetLogicalLineTable(logical) -> (texts, lines, cols, comments, match, ascii): the texts\n"
     "and 1-based positions of the tokens that are not comments or line continuations,\n"
     "[(line, col, text)] of the comments, {index of an opening bracket: index of the\n"
     "bracket that closes it, or len(texts)}, and whether the line text is all ASCII."},
    {"LineNameColumns", f_line_name_columns, METH_VARARGS,
     "LineNameColumns(logical, defines, reads) -> (defines_at, reads_at): the 1-based\n"
     "(line, col) of each name in the record's tokens, or None (see resolver.LineNames)."},
    {"GetTokenType", f_token_type, METH_O,
     "GetTokenType(text) -> int: the type code of the token that text begins with."},
    {"Tokenize", f_tokenize, METH_O,
     "Tokenize(text) -> list of token texts, comments and backslashes included."},
    {"_FindStringEndNonNested", f_find_string_end, METH_VARARGS,
     "_FindStringEndNonNested(text, pos) -> int\n\n"
     "The offset just past the string literal that starts at pos (its prefix or\n"
     "opening quote), or len(text) when it is unterminated. Quotes inside f-string\n"
     "replacement fields do not nest. ValueError when no literal starts at pos."},
    {"JoinTokens", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f_join_tokens)),
     METH_VARARGS | METH_KEYWORDS,
     "JoinTokens(texts) -> bytes: the token texts joined into source text with conventional spacing."},
    {"LayOutTokens", f_lay_out_tokens, METH_VARARGS,
     "LayOutTokens(items, room) -> bytes: the texts of the (text, row, col) items placed at their\n"
     "positions, relative to the first item's row; the gaps together get at most room plus the\n"
     "texts' length and kLayoutSlack, a gap beyond what is left becomes one separator."},
    {"_ClearLogicalFreeList", f_clear_free_list, METH_NOARGS,
     "_ClearLogicalFreeList() -> int: frees the dead records kept for reuse, returns their number."},
    {"_ClearSharedTexts", f_clear_shared_texts, METH_NOARGS,
     "_ClearSharedTexts() -> int: empties the caches that share recorded texts and\n"
     "pairs, returns the number of objects released."},
    {"_SplitLogicals", f_split, METH_VARARGS,
     "_SplitLogicals(text, fstrings312=0) -> list of CLogicalLine, parents linked.\n\n"
     "With fstrings312 true, f-strings are lexed as 3.12 lexes them: a replacement\n"
     "field runs to its closing brace, whatever strings, comments and line breaks\n"
     "it holds."},
    {"_SplitLogicalsNoting", f_split_noting, METH_O,
     "_SplitLogicalsNoting(text) -> (list of CLogicalLine, differs): the split of\n"
     "_SplitLogicals(text), and whether some f-string ends elsewhere under 3.12's\n"
     "lexing (so that _SplitLogicals(text, 1) gives other tokens)."},
    {nullptr, nullptr, 0, nullptr}};

/// The capsule's table; filled once at import.
Api TheApi;

// Each type object is readied before it is added to the module. CLogicalLine and LogicalLineType
// name the same type object.
int addTypes(PyObject *M) {
  if (initLogicalLineType() < 0 || initBytesTokenizerType() < 0 || initLoggerType() < 0)
    return -1;
  if (tl::addType(M, "CLogicalLine", LogicalLineType) < 0 ||
      tl::addType(M, "LogicalLineType", LogicalLineType) < 0 ||
      tl::addType(M, "CBytesTokenizer", BytesTokenizerType) < 0 ||
      tl::addType(M, "CLogger", LoggerType) < 0)
    return -1;
  return 0;
}

// Every failure here throws, and the guard in the module init turns it into a failed import. The
// token text cache is set up before the types are added.
void init(PyObject *M) {
  if (initTokenTextCache() < 0 || addTypes(M) < 0)
    throw tl::PyErrSet();
  // The module keeps time.time under __TimeFunc.
  Ref Time = require(PyImport_ImportModule("time"));
  Ref TimeFunc = require(PyObject_GetAttrString(Time.get(), "time"));
  tl::requireStatus(PyModule_AddObject(M, "__TimeFunc", TimeFunc.release()));
  // Every field of TheApi is filled before the capsule that exposes it is created.
  TheApi.Version = kApiVersion;
  TheApi.LogicalLineType = &LogicalLineType;
  TheApi.TokenTypeOfText = tokenTypeOfText;
  TheApi.ClearDerivedInfo = clearDerivedInfo;
  TheApi.AppendAttrib = appendAttrib;
  TheApi.AppendTypeEquiv = appendTypeEquiv;
  TheApi.Tokenize = tokenizeText;
  TheApi.SplitLogicals = splitText;
  // The captureless lambda converts to a plain function pointer. It adapts the int flag to bool
  // and asks for no differs note.
  TheApi.SplitLogicalsLexing = [](const char *Text, Py_ssize_t Len, int FStrings312) {
    return splitTextLexing(Text, Len, FStrings312 != 0, nullptr);
  };
  TheApi.RecordText = recordText;
  TheApi.JoinTokens = joinTokens;
  tl::requireStatus(PyModule_AddIntConstant(M, "kLayoutSlack", static_cast<long>(kLayoutSlack)));
  // The capsule points at the static TheApi rather than a copy, so it needs no destructor.
  Ref Capsule = require(PyCapsule_New(&TheApi, kCapsuleName, nullptr));
  tl::requireStatus(PyModule_AddObject(M, "_C_API", Capsule.release()));
}

} // namespace

} // namespace fastaccess

TL_MODULE_INIT(_fastaccess) {
  PyObject *M = tl::createModule("_fastaccess", fastaccess::Functions,
                                 "Logical-line records and the byte tokenizer of the host.");
  // When the module cannot be created, it returns at once with the failure flag set.
  if (!M)
    TL_MODULE_RETURN(M, true);
  // guard yields -1 if init throws, and 0 after init completes.
  int Status = tl::guard(-1, [&] {
    fastaccess::init(M);
    return 0;
  });
  // As on the creation failure above, the second argument is true when initialisation failed.
  TL_MODULE_RETURN(M, Status < 0);
}
