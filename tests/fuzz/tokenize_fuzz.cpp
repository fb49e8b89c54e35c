// libFuzzer target: the splitter's invariants and the lexer's agreement with classifyText.
#include "tokenize/splitter.h"
#include "tokenize/tokenizer.h"

#include <cstdlib>

using namespace tokcore;

namespace {

void check(bool Ok) {
  if (!Ok)
    std::abort();
}

/// Logicals tile the text after a byte-order mark; tokens lie inside their logical.
void checkSplit(const char *Buf, size_t Size, bool FStrings312) {
  SplitResult R;
  check(splitLogicals(Buf, Size, R, FStrings312) == TokStatus::OK);
  size_t Pos = bomLength(Buf, Size);
  for (size_t I = 0; I < R.Logicals.size(); ++I) {
    const SplitLogical &G = R.Logicals[I];
    check(G.TextStart == Pos && G.TextStart <= G.TextEnd);
    check(G.Parent < static_cast<long>(I));
    check(G.Parent < 0 || R.Logicals[G.Parent].Kind == kKindDef ||
          R.Logicals[G.Parent].Kind == kKindClass);
    Pos = G.TextEnd;
    for (size_t J = 0; J < G.TokenCount; ++J) {
      const SplitToken &T = R.Tokens[G.FirstToken + J];
      check(G.TextStart <= T.Start && T.Start < T.End && T.End <= G.TextEnd);
      check(T.Row >= 0 && T.Col >= 0);
    }
  }
  check(Pos == Size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const char *Buf = reinterpret_cast<const char *>(Data);
  checkSplit(Buf, Size, false);
  checkSplit(Buf, Size, true);
  // Every token's text alone classifies as the lexer typed it in context,
  // except a backslash that does not end its line.
  Lexer L(Buf, Size, bomLength(Buf, Size));
  for (Token T; L.next(T);) {
    TokenKind Alone = classifyText(Buf + T.Start, T.End - T.Start);
    check(Alone == T.Type || (Buf[T.Start] == '\\' && T.Type == TokenKind::ERRORTOKEN));
  }
  return 0;
}
