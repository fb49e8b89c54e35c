// Tests of the byte tokenizer; test_tokenizer.py holds the logical-line splitter.
#include "tokenize/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tokcore;

namespace {

int typeOf(const std::string &S) { return static_cast<int>(classifyText(S.data(), S.size())); }

/// Texts and types of all tokens of Src, as the lexer scans them.
std::vector<std::pair<std::string, int>> lex(const std::string &Src) {
  std::vector<std::pair<std::string, int>> Out;
  Lexer L(Src.data(), Src.size(), bomLength(Src.data(), Src.size()));
  for (Token T; L.next(T);)
    Out.emplace_back(Src.substr(T.Start, T.End - T.Start), static_cast<int>(T.Type));
  return Out;
}

TEST(ClassifyText, TypesByFirstBytes) {
  struct Case {
    const char *Text;
    int Type;
  } Cases[] = {
      {"", 0},         {"\n", 4},         {"\r\n", 4},      {"x", 1},         {"print", 1},
      {"async", 1},    {"await", 1},      {"_a1", 1},       {"\xc3\xa9t\xc3\xa9", 1},
      {"br", 1},       {"ub'x'", 1},      {"0777L", 2},     {"0b1", 2},       {"0o7", 2},
      {"0x1F", 2},     {"1_000", 2},      {"1e-5", 2},      {"1j", 2},        {".5", 2},
      {"1.", 2},       {"'a'", 3},        {"\"\"\"x", 3},   {"b'x'", 3},      {"R'x'", 3},
      {"u'x'", 3},     {"f'{x}'", 3},     {"Br'x'", 3},     {"rB'x'", 3},     {"fR'x'", 3},
      {"Rf'x'", 3},    {"uR'x'", 3},
      // Operators are numbered as the grammar's table (test_tokenizer checks each
      // against it); these two are not in 2.7's table.
      {"...", 52},
      {":=", 55},
      {"$", 201},      {"?", 201},        {"!", 201},       {" ", 201},
      {"# c", 202},    {"\\", 203},
  };
  for (const Case &C : Cases)
    EXPECT_EQ(typeOf(C.Text), C.Type) << "text: " << C.Text;
  // Near misses.
  EXPECT_EQ(typeOf(".."), 23);
  EXPECT_EQ(typeOf("bu'x'"), 1);
  EXPECT_EQ(typeOf("rr'x'"), 1);
  EXPECT_EQ(typeOf("f"), 1);
}

// Forms common in the standard libraries are left to test_tokenizer_corpus's oracle.
TEST(Lexer, SplitsTokensAsPythonDoes) {
  struct Case {
    const char *Src;
    std::vector<std::pair<std::string, int>> Tokens;
  } Cases[] = {
      {"a<>b!=c", {{"a", 1}, {"<>", 29}, {"b", 1}, {"!=", 29}, {"c", 1}}},
      {"x[...]", {{"x", 1}, {"[", 9}, {"...", 52}, {"]", 10}}},
      {"(y:=f(x))[1:=2]", {{"(", 7}, {"y", 1}, {":=", 55}, {"f", 1}, {"(", 7}, {"x", 1}, {")", 8}, {")", 8},
                           {"[", 9}, {"1", 2}, {":=", 55}, {"2", 2}, {"]", 10}}},
      {"x: =1", {{"x", 1}, {":", 11}, {"=", 22}, {"1", 2}}},
      {"def f()->int:", {{"def", 1}, {"f", 1}, {"(", 7}, {")", 8}, {"->", 51}, {"int", 1}, {":", 11}}},
      {"1if x else 2", {{"1", 2}, {"if", 1}, {"x", 1}, {"else", 1}, {"2", 2}}},
      {"1else", {{"1", 2}, {"else", 1}}},
      {"1.e5j 0xffL 1.__class__", {{"1.e5j", 2}, {"0xffL", 2}, {"1.", 2}, {"__class__", 1}}},
      {"f'{x!r}' rb\"\\\"\"", {{"f'{x!r}'", 3}, {"rb\"\\\"\"", 3}}},
      {"x = 'abc\ny", {{"x", 1}, {"=", 22}, {"'abc", 3}, {"y", 1}}},
      {"'''a\n'b'\n", {{"'''a\n'b'\n", 3}}},
      {"x $ ? ! \\ y", {{"x", 1}, {"$", 201}, {"?", 201}, {"!", 201}, {"\\", 201}, {"y", 1}}},
      {"x \\\ny", {{"x", 1}, {"\\", 203}, {"y", 1}}},
      {"a # c\r\nb", {{"a", 1}, {"# c", 202}, {"b", 1}}},
      {"\xef\xbb\xbfx", {{"x", 1}}},
      {"a\vb", {{"a", 1}, {"\v", 201}, {"b", 1}}},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(lex(C.Src), C.Tokens) << "source: " << C.Src;
  }
  // Embedded NUL needs an explicit length.
  std::string Nul("a\0b", 3);
  EXPECT_EQ(lex(Nul), (std::vector<std::pair<std::string, int>>{{"a", 1}, {std::string("\0", 1), 201}, {"b", 1}}));
}

TEST(MatchOperator, LongestOperatorAtTheText) {
  using K = TokenKind;
  struct Case {
    std::string Text;
    size_t Length; ///< 0: no operator
    K Kind;
  } Cases[] = {
      {"**=x", 3, K::DOUBLESTAREQUAL}, {"**x", 2, K::DOUBLESTAR},   {"*=*", 2, K::STAREQUAL},
      {"*", 1, K::STAR},               {"//=", 3, K::DOUBLESLASHEQUAL}, {"//", 2, K::DOUBLESLASH},
      {"/=", 2, K::SLASHEQUAL},        {"/x", 1, K::SLASH},         {"<<=", 3, K::LEFTSHIFTEQUAL},
      {"<<", 2, K::LEFTSHIFT},         {"<=", 2, K::LESSEQUAL},     {"<>", 2, K::NOTEQUAL},
      {"<", 1, K::LESS},               {">>=", 3, K::RIGHTSHIFTEQUAL}, {">>", 2, K::RIGHTSHIFT},
      {">=", 2, K::GREATEREQUAL},      {"><", 1, K::GREATER},       {"->", 2, K::RARROW},
      {"-=", 2, K::MINEQUAL},          {"--", 1, K::MINUS},         {":=", 2, K::COLONEQUAL},
      {"::", 1, K::COLON},             {"==", 2, K::EQEQUAL},       {"=>", 1, K::EQUAL},
      {"!=", 2, K::NOTEQUAL},          {"!", 0, K::ENDMARKER},      {"...", 3, K::ELLIPSIS},
      {"..", 1, K::DOT},               {"+=", 2, K::PLUSEQUAL},     {"%", 1, K::PERCENT},
      {"&=", 2, K::AMPEREQUAL},        {"||", 1, K::VBAR},          {"^=", 2, K::CIRCUMFLEXEQUAL},
      {"@=", 2, K::ATEQUAL},           {"@", 1, K::AT},             {"~=", 1, K::TILDE},
      {"`", 1, K::BACKQUOTE},          {"$", 0, K::ENDMARKER},      {"", 0, K::ENDMARKER},
      // A shorter text ends the operator early.
      {std::string("**=", 2), 2, K::DOUBLESTAR}, {std::string("<<=", 1), 1, K::LESS},
  };
  for (const Case &C : Cases) {
    K Kind = K::ENDMARKER;
    EXPECT_EQ(matchOperator(C.Text.data(), C.Text.size(), &Kind), C.Length) << "text: " << C.Text;
    EXPECT_EQ(static_cast<int>(Kind), static_cast<int>(C.Kind)) << "text: " << C.Text;
  }
}

TEST(FindStringEnd, StopsWhereTheLiteralEnds) {
  struct Case {
    const char *Src;
    size_t Quote;
    size_t End;
  } Cases[] = {
      {"'abc' x", 0, 5},  {"'a\\'b' x", 0, 6}, {"\"\"\"a\"b\"\"\" x", 0, 9},
      {"'abc\nx'", 0, 4}, {"'''abc", 0, 6},    {"f'{a['k']}'", 1, 6},
      {"'a\\", 0, 3},     {"''", 0, 2},         {"''''''", 0, 6},
  };
  for (const Case &C : Cases) {
    std::string S = C.Src;
    EXPECT_EQ(findStringEnd(S.data(), S.size(), C.Quote), C.End) << "source: " << C.Src;
  }
}

TEST(FindStringEnd312, FieldsRunToTheirClosingBrace) {
  struct Case {
    const char *Src;
    size_t Prefix, Quote;
    size_t End;
  } Cases[] = {
      {"f'{', '.join(x)}' y", 0, 1, 17},  // a field reuses the string's quote
      {"f\"{d[\"k\"]}\" y", 0, 1, 11},     // a subscript with the same quote
      {"f'{a # it's\n}' y", 0, 1, 14},     // a comment to the end of its line
      {"f'{a\n+ b}' y", 0, 1, 10},         // a line break inside a field
      {"f'{f'{f'{a}'}'}' y", 0, 1, 16},    // nested f-strings, one quote
      {"f'{x:{'>'}{w}}' y", 0, 1, 15},     // nested fields in a format specification
      {"f'{{'}}' y", 0, 1, 5},             // doubled braces are text
      {"rf'\\{a}' y", 0, 2, 8},            // a backslash does not escape a brace
      {"f'\\N{DASH}' y", 0, 1, 11},        // a named escape's braces are no field
      {"f'{x:a'", 0, 1, 7},                // the quote ends the string inside a specification
      {"f'a\nb'", 0, 1, 3},                // a line end outside a field: unterminated
      {"f'{'\nx = 1\n", 0, 1, 4},          // a nested string that does not close
      {"f'{a", 0, 1, 4},                   // a field open at the end of the text
      {"f'''{a\n}''' y", 0, 1, 11},
      {"b'{'}' y", 0, 1, 4},               // not an f-string: the first quote ends it
      {"F'{a!r:>{w}}' y", 0, 1, 13},
      {"f'{x:a\nb}' y", 0, 1, 10},        // a specification runs over a line end
      {"f'{x:{{y}}}' z", 0, 1, 12},        // a specification does not double braces
  };
  for (const Case &C : Cases) {
    std::string S = C.Src;
    EXPECT_EQ(findStringEnd312(S.data(), S.size(), C.Prefix, C.Quote), C.End) << "source: " << C.Src;
  }
  // Nesting past the bound: test_tokenizer's hostile inputs, lexed as 3.12 does.
}

TEST(IndentColumn, ExpandsTabsAndResetsOnFormFeed) {
  size_t After;
  EXPECT_EQ(indentColumn("\tx", 2, 0, &After), 8);
  EXPECT_EQ(indentColumn("  \tx", 4, 0, &After), 8);
  EXPECT_EQ(indentColumn("  \f x", 5, 0, &After), 1);
  EXPECT_EQ(After, 4u);
}

} // namespace
