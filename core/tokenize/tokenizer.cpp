// Token scanning and classification for Python 2.7 and 3.x source bytes.
#include "tokenize/tokenizer.h"

namespace tokcore {

using namespace detail;

// NUMBER: 0[xX][0-9a-fA-F_]* [lL]? | 0[oObB][0-9_]* [lL]?
//       | (D ('.' D?)? | '.' D) ([eE] [+-]? D)? [jJlL]?     with D = [0-9] ('_'? [0-9])*
size_t scanNumber(const char *Buf, size_t Len, size_t P) {
  auto At = [&](size_t I) -> unsigned char { return I < Len ? Buf[I] : 0; };
  // An underscore counts only between digits: `1_000`, but `1.__class__`.
  auto Digits = [&](size_t I) {
    while (isDigit(At(I)) || (At(I) == '_' && isDigit(At(I + 1))))
      ++I;
    return I;
  };
  if (At(P) == '0') {
    unsigned char X = At(P + 1);
    if (X == 'x' || X == 'X' || X == 'o' || X == 'O' || X == 'b' || X == 'B') {
      bool Hex = X == 'x' || X == 'X';
      P += 2;
      while (Hex ? isHexDigit(At(P)) || At(P) == '_' : isDigit(At(P)) || At(P) == '_')
        ++P;
      if (At(P) == 'l' || At(P) == 'L')
        ++P;
      return P;
    }
  }
  P = Digits(P);
  if (At(P) == '.')
    P = Digits(P + 1);
  unsigned char E = At(P);
  if (E == 'e' || E == 'E') {
    size_t Q = P + 1;
    if (At(Q) == '+' || At(Q) == '-')
      ++Q;
    if (isDigit(At(Q))) {
      P = Digits(Q);
    }
  }
  unsigned char S = At(P);
  if (S == 'j' || S == 'J' || S == 'l' || S == 'L')
    ++P;
  return P;
}

bool isStringPrefix(const char *Text, size_t Len) {
  auto Lower = [](char C) { return static_cast<char>(C | 0x20); };
  if (Len == 1) {
    char A = Lower(Text[0]);
    return A == 'b' || A == 'r' || A == 'u' || A == 'f';
  }
  if (Len == 2) {
    char A = Lower(Text[0]), B = Lower(Text[1]);
    if (!((Text[0] >= 'A' && Text[0] <= 'Z') || (Text[0] >= 'a' && Text[0] <= 'z')) ||
        !((Text[1] >= 'A' && Text[1] <= 'Z') || (Text[1] >= 'a' && Text[1] <= 'z')))
      return false;
    return (A == 'b' && B == 'r') || (A == 'r' && B == 'b') || (A == 'f' && B == 'r') ||
           (A == 'r' && B == 'f') || (A == 'u' && B == 'r');
  }
  return false;
}

size_t matchOperator(const char *Text, size_t Len, TokenKind *Kind) {
  if (Len == 0)
    return 0;
  char C0 = Text[0];
  char C1 = Len > 1 ? Text[1] : 0;
  char C2 = Len > 2 ? Text[2] : 0;
  auto Set = [Kind](TokenKind K, size_t N) {
    *Kind = K;
    return N;
  };
  using K = TokenKind;
  // Op, or Op followed by '=' (OpEq).
  auto OrEqual = [&](K Op, K OpEq) { return C1 == '=' ? Set(OpEq, 2) : Set(Op, 1); };
  // As OrEqual, and the operator doubled (Twice), and that followed by '='.
  auto Doubled = [&](K Op, K OpEq, K Twice, K TwiceEq) {
    if (C1 == C0)
      return C2 == '=' ? Set(TwiceEq, 3) : Set(Twice, 2);
    return OrEqual(Op, OpEq);
  };
  switch (C0) {
  case '(': return Set(K::LPAR, 1);
  case ')': return Set(K::RPAR, 1);
  case '[': return Set(K::LSQB, 1);
  case ']': return Set(K::RSQB, 1);
  case '{': return Set(K::LBRACE, 1);
  case '}': return Set(K::RBRACE, 1);
  case ':': return OrEqual(K::COLON, K::COLONEQUAL);
  case ',': return Set(K::COMMA, 1);
  case ';': return Set(K::SEMI, 1);
  case '~': return Set(K::TILDE, 1);
  case '`': return Set(K::BACKQUOTE, 1);
  case '+': return OrEqual(K::PLUS, K::PLUSEQUAL);
  case '-': return C1 == '>' ? Set(K::RARROW, 2) : OrEqual(K::MINUS, K::MINEQUAL);
  case '*': return Doubled(K::STAR, K::STAREQUAL, K::DOUBLESTAR, K::DOUBLESTAREQUAL);
  case '/': return Doubled(K::SLASH, K::SLASHEQUAL, K::DOUBLESLASH, K::DOUBLESLASHEQUAL);
  case '%': return OrEqual(K::PERCENT, K::PERCENTEQUAL);
  case '&': return OrEqual(K::AMPER, K::AMPEREQUAL);
  case '|': return OrEqual(K::VBAR, K::VBAREQUAL);
  case '^': return OrEqual(K::CIRCUMFLEX, K::CIRCUMFLEXEQUAL);
  case '=': return OrEqual(K::EQUAL, K::EQEQUAL);
  case '@': return OrEqual(K::AT, K::ATEQUAL);
  case '!': return C1 == '=' ? Set(K::NOTEQUAL, 2) : 0;
  case '<':
    if (C1 == '>')
      return Set(K::NOTEQUAL, 2);
    return Doubled(K::LESS, K::LESSEQUAL, K::LEFTSHIFT, K::LEFTSHIFTEQUAL);
  case '>': return Doubled(K::GREATER, K::GREATEREQUAL, K::RIGHTSHIFT, K::RIGHTSHIFTEQUAL);
  case '.':
    if (C1 == '.' && C2 == '.')
      return Set(K::ELLIPSIS, 3);
    return Set(K::DOT, 1);
  default: return 0;
  }
}

size_t findStringEnd(const char *Buf, size_t Len, size_t QuotePos) {
  char Q = Buf[QuotePos];
  size_t P = QuotePos + 1;
  if (P + 1 < Len && Buf[P] == Q && Buf[P + 1] == Q) {
    // Triple-quoted: up to the next unescaped run of three quotes.
    P += 2;
    while (P < Len) {
      char C = Buf[P];
      if (C == '\\') {
        P += 2;
      } else if (C == Q && P + 2 < Len && Buf[P + 1] == Q && Buf[P + 2] == Q) {
        return P + 3;
      } else {
        ++P;
      }
    }
    return Len;
  }
  while (P < Len) {
    char C = Buf[P];
    if (C == '\\') {
      // An escaped line end continues the literal on the next line.
      if (P + 2 < Len && Buf[P + 1] == '\r' && Buf[P + 2] == '\n')
        P += 3;
      else
        P += 2;
    } else if (C == Q) {
      return P + 1;
    } else if (C == '\n' || C == '\r') {
      return P;
    } else {
      ++P;
    }
  }
  return Len;
}

namespace {

/// 3.12's lexing of f-strings. Every step moves P forward and stays within
/// Len; nesting (f-strings in fields, fields in format specifications) is
/// bounded, past which the token ends where the bound was hit.
class FStringLexer {
public:
  FStringLexer(const char *Buf, size_t Len) : Buf(Buf), Len(Len) {}

  /// How a part of an f-string stopped.
  enum Stop {
    Closed, ///< the part ended as it should; P is past it
    Ended,  ///< the enclosing f-string's closing quotes came first; P is past them
    Broken, ///< unterminated: the token ends at P
  };

  /// A string whose opening quote is at P (prefix Buf[Prefix..P)); P moves past its end.
  Stop string(size_t Prefix, size_t &P) {
    bool Raw = false, F = false;
    for (size_t I = Prefix; I < P; ++I) {
      char C = static_cast<char>(Buf[I] | 0x20);
      Raw = Raw || C == 'r';
      F = F || C == 'f';
    }
    if (!F)
      return plain(P);
    if (Depth >= kMaxDepth)
      return Broken;
    Frame Saved = Cur;
    Cur.Q = Buf[P];
    Cur.Triple = P + 2 < Len && Buf[P + 1] == Cur.Q && Buf[P + 2] == Cur.Q;
    Cur.Raw = Raw;
    P += Cur.Triple ? 3 : 1;
    ++Depth;
    Stop S = literal(P);
    --Depth;
    Cur = Saved;
    return S == Ended ? Closed : Broken;
  }

private:
  struct Frame {
    char Q = 0;
    bool Triple = false;
    bool Raw = false;
  };
  static constexpr int kMaxDepth = 200;

  /// A string that is no f-string, from its opening quote at P.
  Stop plain(size_t &P) {
    char Q = Buf[P];
    if (P + 2 < Len && Buf[P + 1] == Q && Buf[P + 2] == Q) {
      for (P += 3; P < Len;) {
        if (Buf[P] == '\\') {
          P += 2;
        } else if (Buf[P] == Q && P + 2 < Len && Buf[P + 1] == Q && Buf[P + 2] == Q) {
          P += 3;
          return Closed;
        } else {
          ++P;
        }
      }
    } else {
      for (++P; P < Len;) {
        char C = Buf[P];
        if (C == '\\') {
          P += P + 2 < Len && Buf[P + 1] == '\r' && Buf[P + 2] == '\n' ? 3 : 2;
        } else if (C == Q) {
          ++P;
          return Closed;
        } else if (detail::isLineEnd(C)) {
          return Broken;
        } else {
          ++P;
        }
      }
    }
    P = Len;
    return Broken;
  }

  /// At the current f-string's closing quotes?
  bool atClose(size_t P) const {
    return Buf[P] == Cur.Q &&
           (!Cur.Triple || (P + 2 < Len && Buf[P + 1] == Cur.Q && Buf[P + 2] == Cur.Q));
  }

  size_t closeLen() const { return Cur.Triple ? 3 : 1; }

  /// Past a backslash at P and the byte it escapes (a line end whole). A
  /// brace stays unescaped: `\{` still opens a field.
  size_t escape(size_t P) const {
    if (P + 1 >= Len)
      return Len;
    char C = Buf[P + 1];
    if (C == '{' || C == '}')
      return P + 1;
    if (C == '\r' && P + 2 < Len && Buf[P + 2] == '\n')
      return P + 3;
    if (!Cur.Raw && C == 'N' && P + 2 < Len && Buf[P + 2] == '{') {
      // `\N{NAME}` names a character: its braces are no field.
      size_t I = P + 3;
      while (I < Len && Buf[I] != '}' && Buf[I] != Cur.Q && !detail::isLineEnd(Buf[I]))
        ++I;
      return I < Len && Buf[I] == '}' ? I + 1 : I;
    }
    return P + 2;
  }

  /// The literal text of the current f-string and its fields, up to its closing quotes.
  Stop literal(size_t &P) { return text(P, false); }

  /// The literal text (Spec false) or a format specification (Spec true) and
  /// the fields in it. Both stop at the f-string's closing quotes; a
  /// specification also at the '}' that closes its field, and literal text
  /// at a line end of a single-quoted string. Only literal text doubles '{'.
  Stop text(size_t &P, bool Spec) {
    while (P < Len) {
      char C = Buf[P];
      if (C == '\\') {
        P = escape(P);
      } else if (atClose(P)) {
        P += closeLen();
        return Ended;
      } else if (!Spec && !Cur.Triple && detail::isLineEnd(C)) {
        return Broken;
      } else if (C == '{') {
        if (!Spec && P + 1 < Len && Buf[P + 1] == '{') {
          P += 2;
          continue;
        }
        ++P;
        Stop S = field(P);
        if (S != Closed)
          return S;
      } else if (Spec && C == '}') {
        ++P;
        return Closed;
      } else {
        ++P;
      }
    }
    return Broken;
  }

  /// A replacement field from past its '{' to past its '}'.
  Stop field(size_t &P) {
    if (Depth >= kMaxDepth)
      return Broken;
    ++Depth;
    Stop S = expression(P);
    --Depth;
    return S;
  }

  Stop expression(size_t &P) {
    long Brackets = 0;
    while (P < Len) {
      unsigned char C = Buf[P];
      if (detail::isNameStart(C)) {
        size_t Q = detail::nameEnd(Buf, Len, P);
        if (prefixesString(Buf, Len, P, Q)) {
          size_t Prefix = P;
          P = Q;
          if (string(Prefix, P) != Closed)
            return Broken;
        } else {
          P = Q;
        }
      } else if (C == '\'' || C == '"') {
        if (string(P, P) != Closed)
          return Broken;
      } else if (C == '#') {
        while (P < Len && !detail::isLineEnd(Buf[P]))
          ++P;
      } else if (C == '\\') {
        P = P + 2 < Len && Buf[P + 1] == '\r' && Buf[P + 2] == '\n' ? P + 3 : P + 2;
      } else if (C == '(' || C == '[' || C == '{') {
        ++Brackets;
        ++P;
      } else if (C == ')' || C == ']') {
        Brackets -= Brackets > 0;
        ++P;
      } else if (C == '}') {
        ++P;
        if (Brackets == 0)
          return Closed;
        --Brackets;
      } else if (C == '!' && Brackets == 0 && !(P + 1 < Len && Buf[P + 1] == '=')) {
        // A conversion: its letter follows.
        P += P + 1 < Len && detail::isNameChar(Buf[P + 1]) ? 2 : 1;
      } else if (C == ':' && Brackets == 0) {
        ++P;
        return formatSpecification(P);
      } else {
        ++P;
      }
    }
    if (P > Len)
      P = Len;
    return Broken;
  }

  /// A format specification from past its ':' to past the '}' that closes its field.
  Stop formatSpecification(size_t &P) { return text(P, true); }

  const char *Buf;
  size_t Len;
  Frame Cur;
  int Depth = 0;
};

} // namespace

size_t findStringEnd312(const char *Buf, size_t Len, size_t PrefixPos, size_t QuotePos) {
  if (!hasFPrefix(Buf, PrefixPos, QuotePos))
    return findStringEnd(Buf, Len, QuotePos);
  size_t P = QuotePos;
  FStringLexer(Buf, Len).string(PrefixPos, P);
  return P < Len ? P : Len;
}

size_t bomLength(const char *Buf, size_t Len) {
  return Len >= 3 && static_cast<unsigned char>(Buf[0]) == 0xEF &&
                 static_cast<unsigned char>(Buf[1]) == 0xBB &&
                 static_cast<unsigned char>(Buf[2]) == 0xBF
             ? 3
             : 0;
}

TokenKind classifyText(const char *Text, size_t Len) {
  if (Len == 0)
    return TokenKind::ENDMARKER;
  unsigned char C = Text[0];
  if (isLineEnd(C))
    return TokenKind::NEWLINE;
  if (isNameStart(C)) {
    size_t N = 1;
    while (N < Len && N < 3 && isNameChar(Text[N]))
      ++N;
    if (N < Len && (Text[N] == '\'' || Text[N] == '"') && isStringPrefix(Text, N))
      return TokenKind::STRING;
    return TokenKind::NAME;
  }
  if (isDigit(C) || (C == '.' && Len > 1 && isDigit(Text[1])))
    return TokenKind::NUMBER;
  if (C == '\'' || C == '"')
    return TokenKind::STRING;
  if (C == '#')
    return TokenKind::COMMENT;
  if (C == '\\')
    return TokenKind::CONTINUATION;
  TokenKind K;
  if (matchOperator(Text, Len, &K))
    return K;
  return TokenKind::ERRORTOKEN;
}

long indentColumn(const char *Buf, size_t Len, size_t Pos, size_t *After) {
  long Col = 0;
  while (Pos < Len) {
    char C = Buf[Pos];
    if (C == ' ')
      ++Col;
    else if (C == '\t')
      Col = (Col / 8 + 1) * 8;
    else if (C == '\f')
      Col = 0;
    else
      break;
    ++Pos;
  }
  *After = Pos;
  return Col;
}

} // namespace tokcore
