// Tables and driver of the pgen engine on a small hand-made grammar.
#include "pgen/grammar.h"
#include "pgen/parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using pgen::Grammar;
using pgen::GrammarSource;
using pgen::Status;

// start: stmt* ENDMARKER
// stmt: NAME '=' expr NEWLINE | 'print' expr NEWLINE
// expr: term ('+' term)*
// term: NAME | NUMBER | '(' expr ')'
enum Sym { Start = 256, Stmt, Expr, Term };
enum Tok { ENDMARKER = 0, NAME = 1, NUMBER = 2, NEWLINE = 4, LPAR = 7,
           RPAR = 8, PLUS = 14, EQUAL = 22, ERRORTOKEN = 201 };
// Each label is an index into S.Labels, and S.Labels maps it to a token type or symbol. LName (3)
// and LPrint (7) both map to NAME, so a keyword gets its own label while sharing the token type.
enum Label { LEmpty, LStmt, LEnd, LName, LEqual, LExpr, LNewline, LPrint,
             LTerm, LPlus, LNumber, LLpar, LRpar };

// In the tiny grammar, token types stay below 256 and symbols start at 256 (Start), which is the
// split the classify and setup tests rely on.
GrammarSource tinySource() {
  GrammarSource S;
  S.Labels = {0, Stmt, ENDMARKER, NAME, EQUAL, Expr, NEWLINE,
              NAME, Term, PLUS, NUMBER, LPAR, RPAR};
  S.Tokens = {{ENDMARKER, LEnd}, {NAME, LName},   {EQUAL, LEqual},
              {NEWLINE, LNewline}, {PLUS, LPlus}, {NUMBER, LNumber},
              {LPAR, LLpar},      {RPAR, LRpar}};
  S.Keywords = {{"print", LPrint}};
  // Each DFA entry holds its symbol, its states as lists of {label, next state} arcs, and its
  // first set of labels. An LEmpty arc from a state back to itself marks that state final. For
  // Stmt, state 0 goes to 1 on LName (then '=') but straight to 2 on LPrint, so a print statement
  // skips the '='.
  S.Dfas = {
      {Start, {{{LStmt, 0}, {LEnd, 1}}, {{LEmpty, 1}}}, {LName, LPrint, LEnd}},
      {Stmt,
       {{{LName, 1}, {LPrint, 2}},
        {{LEqual, 2}},
        {{LExpr, 3}},
        {{LNewline, 4}},
        {{LEmpty, 4}}},
       {LName, LPrint}},
      {Expr, {{{LTerm, 1}}, {{LPlus, 0}, {LEmpty, 1}}}, {LName, LNumber, LLpar}},
      {Term,
       {{{LName, 1}, {LNumber, 1}, {LLpar, 2}},
        {{LEmpty, 1}},
        {{LExpr, 3}},
        {{LRpar, 1}}},
       {LName, LNumber, LLpar}},
  };
  S.Start = Start;
  return S;
}

// The grammar is compiled once, on first use, and the static is shared by every test below; a
// compile error is reported through EXPECT_TRUE with its message.
const Grammar &tiny() {
  static std::unique_ptr<Grammar> G = [] {
    std::string Error;
    auto P = Grammar::compile(tinySource(), Error);
    EXPECT_TRUE(P) << Error;
    return P;
  }();
  return *G;
}

/// Records the callbacks as text; can refuse the N-th one.
struct TraceSink {
  // Each callback appends to Trace in the form "(257" for a push, "s" for a shift and "257)" for a
  // pop, all space-separated.
  std::string Trace;
  int FailAt = -1;
  int Calls = 0;
  bool note(const std::string &S) {
    Trace += S + " ";
    // Calls counts every callback, including the refused one, so after a full run it equals the
    // number of callbacks. Only call number FailAt (counting from 0) returns false.
    return Calls++ != FailAt;
  }
  bool push(int Symbol) { return note("(" + std::to_string(Symbol)); }
  bool shift() { return note("s"); }
  bool pop(int Symbol) { return note(std::to_string(Symbol) + ")"); }
};

// Text may be null, as for ENDMARKER, and feed then passes a length of 0.
struct Tk {
  int Type;
  const char *Text;
};

/// Feeds tokens; the status of the last one fed (stops at the first error).
Status feed(pgen::Parser<TraceSink> &P, std::initializer_list<Tk> Tokens) {
  Status S = Status::Ok;
  for (const Tk &T : Tokens) {
    S = P.addToken(T.Type, T.Text, T.Text ? std::strlen(T.Text) : 0);
    // Done does not stop the loop, so tokens after Done are still fed and their status is the one
    // returned.
    if (S != Status::Ok && S != Status::Done)
      break;
  }
  return S;
}

TEST(PgenGrammar, ClassifiesTokensAndKeywords) {
  const Grammar &G = tiny();
  EXPECT_EQ(LName, G.classify(NAME, "x", 1));
  EXPECT_EQ(LPrint, G.classify(NAME, "print", 5));
  // Keyword lookup applies only to NAME tokens, so a NUMBER spelled "print" keeps its token's
  // label.
  EXPECT_EQ(LNumber, G.classify(NUMBER, "print", 5)); // keywords are NAMEs
  EXPECT_EQ(LName, G.classify(NAME, nullptr, 0));
  EXPECT_EQ(LEnd, G.classify(ENDMARKER, nullptr, 0));
  // Near misses (and "print2" in the trace table).
  EXPECT_EQ(LName, G.classify(NAME, "prin", 4));
  // Only the given length counts: "print" with length 4 is read as "prin", which is no keyword.
  EXPECT_EQ(LName, G.classify(NAME, "print", 4));
  EXPECT_EQ(-1, G.classify(ERRORTOKEN, "$", 1));
  EXPECT_EQ(-1, G.classify(300, "x", 1));
  EXPECT_EQ(-1, G.classify(-1, "x", 1));
  EXPECT_EQ(-1, G.classify(Start, nullptr, 0));
}

TEST(PgenGrammar, KeywordHashOfManyKeysAndLengths) {
  // Names are hashed only at lengths some keyword has; lengths from 63 on
  // share one mark.
  GrammarSource S = tinySource();
  for (int I = 0; I < 300; ++I)
    S.Keywords.emplace_back("kw" + std::to_string(I), LPrint);
  // This later entry maps "print" to LName, so below "print" classifies as a plain name.
  S.Keywords.emplace_back("print", LName); // a repeated key: the last wins
  const std::string Long63(63, 'k'), Long70(70, 'k'), Long80(80, 'k');
  S.Keywords.emplace_back(Long70, LPrint);
  S.Keywords.emplace_back("", LPrint);
  std::string Error;
  auto G = Grammar::compile(S, Error);
  ASSERT_TRUE(G) << Error;
  for (int I = 0; I < 300; ++I) {
    std::string K = "kw" + std::to_string(I);
    EXPECT_EQ(LPrint, G->classify(NAME, K.data(), K.size())) << K;
    std::string Miss = "kw" + std::to_string(I + 300);
    EXPECT_EQ(LName, G->classify(NAME, Miss.data(), Miss.size())) << Miss;
  }
  const struct {
    std::string Text;
    int Label;
  } Cases[] = {{Long70, LPrint}, {Long63, LName}, {Long80, LName},
               {"", LPrint},     {"print", LName}, {"x", LName},
               {std::string(62, 'k'), LName}};
  for (const auto &C : Cases)
    EXPECT_EQ(C.Label, G->classify(NAME, C.Text.data(), C.Text.size()))
        << C.Text.size() << " bytes";
}

TEST(PgenGrammar, RejectsMalformedSources) {
  struct Case {
    const char *Name;
    std::function<void(GrammarSource &)> Break;
  };
  // Examples: in "arc target", Start has only states 0 and 1, so Next = 2 is out of range. In
  // "first label", 13 is one past the last label. In "left recursion", Term would begin with Expr,
  // which itself begins with Term.
  const Case Cases[] = {
      {"no labels", [](GrammarSource &S) { S.Labels.clear(); }},
      {"arc label", [](GrammarSource &S) { S.Dfas[0].States[0][0].Label = 99; }},
      {"arc target", [](GrammarSource &S) { S.Dfas[0].States[0][0].Next = 2; }},
      {"negative target", [](GrammarSource &S) { S.Dfas[2].States[1][0].Next = -1; }},
      {"first label", [](GrammarSource &S) { S.Dfas[1].First.push_back(13); }},
      {"label symbol", [](GrammarSource &S) { S.Labels.push_back(300); }},
      {"label type", [](GrammarSource &S) { S.Labels.push_back(-4); }},
      {"symbol", [](GrammarSource &S) { S.Dfas[3].Symbol = 12; }},
      {"duplicate", [](GrammarSource &S) { S.Dfas[3].Symbol = Expr; }},
      {"no states", [](GrammarSource &S) { S.Dfas[3].States.clear(); }},
      {"token type", [](GrammarSource &S) { S.Tokens.push_back({256, LName}); }},
      {"token label", [](GrammarSource &S) { S.Tokens.push_back({3, 40}); }},
      {"token to symbol", [](GrammarSource &S) { S.Tokens.push_back({3, LExpr}); }},
      {"keyword label", [](GrammarSource &S) { S.Keywords.push_back({"if", LTerm}); }},
      {"start", [](GrammarSource &S) { S.Start = 300; }},
      // First sets must be the ones the arcs give, or the driver would push
      // symbols that cannot take the token and loop.
      {"first set short", [](GrammarSource &S) { S.Dfas[1].First.pop_back(); }},
      {"first set long", [](GrammarSource &S) { S.Dfas[2].First.push_back(LPlus); }},
      {"left recursion", [](GrammarSource &S) { S.Dfas[3].States[0][0].Label = LExpr; }},
  };
  for (const Case &C : Cases) {
    GrammarSource S = tinySource();
    C.Break(S);
    std::string Error;
    EXPECT_FALSE(Grammar::compile(S, Error)) << C.Name;
    EXPECT_FALSE(Error.empty()) << C.Name;
  }
  std::string Error;
  // The unmodified source must still compile, so each failure above comes from its own mutation.
  EXPECT_TRUE(Grammar::compile(tinySource(), Error)) << Error;
}

TEST(PgenParser, ReportsPushShiftPopAndStopsWhenRefused) {
  struct Case {
    std::initializer_list<Tk> Tokens;
    Status Expected;
    const char *Trace;
    size_t Depth;
  };
  const Case Cases[] = {
      {{{NAME, "x"}, {EQUAL, "="}, {NAME, "a"}, {PLUS, "+"}, {NUMBER, "1"},
        {NEWLINE, "\n"}, {ENDMARKER, nullptr}},
       Status::Done,
       "(257 s s (258 (259 s 259) s (259 s 259) 258) s 257) s 256) ",
       0},
      {{{NAME, "print"}, {LPAR, "("}, {NAME, "b"}, {RPAR, ")"}, {NEWLINE, "\n"}},
       Status::Ok,
       "(257 s (258 (259 s (258 (259 s 259) 258) s 259) 258) s 257) ",
       1},
      // A name that merely starts with a keyword is a name.
      {{{NAME, "print"}, {NAME, "print2"}, {NEWLINE, "\n"}, {ENDMARKER, nullptr}},
       Status::Done,
       "(257 s (258 (259 s 259) 258) s 257) s 256) ",
       0},
      {{{ENDMARKER, nullptr}}, Status::Done, "s 256) ", 0},
  };
  for (const Case &C : Cases) {
    TraceSink Sink;
    pgen::Parser<TraceSink> P(tiny(), Sink);
    ASSERT_TRUE(P.setup(Start));
    EXPECT_EQ(C.Expected, feed(P, C.Tokens)) << C.Trace;
    EXPECT_EQ(C.Trace, Sink.Trace);
    EXPECT_EQ(C.Depth, P.depth()) << C.Trace;
    // A sink refusing any one callback aborts the parse until the next setup().
    for (int FailAt = 0; FailAt < Sink.Calls; ++FailAt) {
      TraceSink Refusing;
      Refusing.FailAt = FailAt;
      pgen::Parser<TraceSink> R(tiny(), Refusing);
      ASSERT_TRUE(R.setup(Start));
      EXPECT_EQ(Status::Aborted, feed(R, C.Tokens)) << FailAt << ": " << C.Trace;
      // Once aborted, the parser answers NotReady to further tokens, and a new setup() makes it
      // usable again.
      EXPECT_EQ(Status::NotReady, feed(R, {{NAME, "x"}})) << FailAt;
      ASSERT_TRUE(R.setup(Start));
      EXPECT_EQ(Status::Done, feed(R, {{ENDMARKER, nullptr}})) << FailAt;
    }
  }
  TraceSink Sink;
  pgen::Parser<TraceSink> P(tiny(), Sink);
  // setup accepts only symbols the grammar defines, so NAME (a token type) and Stmt + 100 (357)
  // are both refused.
  EXPECT_FALSE(P.setup(NAME)); // a token type
  EXPECT_FALSE(P.setup(Stmt + 100));
}

} // namespace
