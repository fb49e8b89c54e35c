// LayOutTokens: the source text of positioned tokens, each placed at its row
// and column, so that a SyntaxError's text keeps the line's layout.
#include "pysource/_fastaccess/internal.h"

#include <string>
#include <vector>

namespace fastaccess {

using tl::Ref;

namespace {

// Positions beyond this are refused, so that differences of two never overflow.
constexpr long long kMaxPosition = 1LL << 60;

long long positionArg(PyObject *O) {
  Py_ssize_t V = PyNumber_AsSsize_t(O, PyExc_OverflowError);
  if (V == -1 && PyErr_Occurred())
    throw tl::PyErrSet();
  if (V > kMaxPosition || V < -kMaxPosition)
    tl::raise(PyExc_OverflowError, "token position out of range");
  return V;
}

[[noreturn]] void raiseNotText(PyObject *Text) {
  tl::raiseFormat(PyExc_TypeError, "token text must be bytes or unicode, not %.200s", Py_TYPE(Text)->tp_name);
}

} // namespace

PyObject *layOutTokens(const PlacedToken *Items, size_t N, Py_ssize_t Room) {
  return tl::guard<PyObject *>(nullptr, [&] {
    // All the gaps together get at most Room, the tokens' length and
    // kLayoutSlack; a gap beyond what is left becomes one separator.
    long long Budget = kLayoutSlack + static_cast<long long>(Room);
    for (size_t I = 0; I < N; ++I)
      Budget += Items[I].Len;
    std::string Out;
    long long Row = 0, Col = 0;
    for (size_t I = 0; I < N; ++I) {
      const PlacedToken &T = Items[I];
      if (I == 0)
        Row = T.Row;
      if (T.Row > Row) {
        long long Gap = T.Row - Row > Budget ? 1 : T.Row - Row;
        Budget -= Gap;
        Out.append(static_cast<size_t>(Gap), '\n');
        Row = T.Row;
        Col = 0;
      }
      if (T.Row == Row && T.Col > Col) {
        long long Gap = T.Col - Col > Budget ? 1 : T.Col - Col;
        Budget -= Gap;
        Out.append(static_cast<size_t>(Gap), ' ');
        Col = T.Col;
      } else if (I > 0 && (T.Row < Row || T.Col < Col)) {
        // Overlapping or backward positions: keep the tokens apart.
        Out += ' ';
        ++Col;
      }
      Out.append(T.Text, static_cast<size_t>(T.Len));
      // A text over several lines (a string, a continuation) moves the row.
      Py_ssize_t LastEnd = -1;
      for (Py_ssize_t K = 0; K < T.Len; ++K) {
        if (T.Text[K] == '\r' && K + 1 < T.Len && T.Text[K + 1] == '\n')
          ++K;
        if (T.Text[K] == '\r' || T.Text[K] == '\n') {
          ++Row;
          LastEnd = K + 1;
        }
      }
      Col = LastEnd < 0 ? Col + T.Len : T.Len - LastEnd;
    }
    return PyString_FromStringAndSize(Out.data(), static_cast<Py_ssize_t>(Out.size()));
  });
}

PyObject *recordText(PyObject *Logical) {
  return tl::guard<PyObject *>(nullptr, [&] {
    LogicalLineObject *L = asLogical(Logical);
    std::vector<PlacedToken> Items(static_cast<size_t>(L->TokenCount));
    for (Py_ssize_t I = 0; I < L->TokenCount; ++I) {
      PyObject *Text = L->Texts[I] ? L->Texts[I] : Py_None;
      if (!PyString_Check(Text))
        raiseNotText(Text);
      Items[I] = {PyString_AS_STRING(Text), PyString_GET_SIZE(Text), L->Positions[I].Row, L->Positions[I].Col};
    }
    Py_ssize_t Room = L->LineText && PyString_Check(L->LineText) ? PyString_GET_SIZE(L->LineText) : 0;
    return layOutTokens(Items.data(), Items.size(), Room);
  });
}

PyObject *f_lay_out_tokens(PyObject *, PyObject *Args) {
  return tl::guard<PyObject *>(nullptr, [&] {
    PyObject *ItemsArg;
    Py_ssize_t Room;
    if (!PyArg_ParseTuple(Args, "On:LayOutTokens", &ItemsArg, &Room))
      throw tl::PyErrSet();
    if (Room < 0 || Room > kMaxPosition)
      tl::raise(PyExc_ValueError, "room must be a length");
    // A snapshot: converting a position may run Python code.
    Ref Snapshot = tl::require(PySequence_Tuple(ItemsArg));
    Py_ssize_t N = PyTuple_GET_SIZE(Snapshot.get());
    std::vector<PlacedToken> Items(static_cast<size_t>(N));
    for (Py_ssize_t I = 0; I < N; ++I) {
      PyObject *Item = PyTuple_GET_ITEM(Snapshot.get(), I);
      if (!PyTuple_Check(Item) || PyTuple_GET_SIZE(Item) != 3)
        tl::raiseFormat(PyExc_TypeError, "token %zd must be a (text, row, col) tuple", I);
      PyObject *Text = PyTuple_GET_ITEM(Item, 0);
      if (!PyString_Check(Text))
        raiseNotText(Text);
      Items[I] = {PyString_AS_STRING(Text), PyString_GET_SIZE(Text), positionArg(PyTuple_GET_ITEM(Item, 1)),
                  positionArg(PyTuple_GET_ITEM(Item, 2))};
    }
    return layOutTokens(Items.data(), Items.size(), Room);
  });
}

} // namespace fastaccess
