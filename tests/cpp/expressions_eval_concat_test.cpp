#include <gtest/gtest.h>

#include "expressions_eval_test_support.h"

namespace varnel {
namespace {

using namespace testing;

// p1 || p2 || ... as lowering folds it: concat(concat(p1, p2), p3)...
ExprPtr concat_chain(std::vector<ExprPtr> parts) {
  ExprPtr chain = std::move(parts[0]);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    chain = call(kConcatFunction, std::move(chain), std::move(parts[i]));
  }
  return chain;
}

struct Concatenation : EvalFixture {};

// 100,000 parts nest 99,999 calls deep; evaluating them must neither recurse
// that deep nor copy the growing text into every link.
TEST_F(Concatenation, AHundredThousandPartsEvaluateWithoutDeepRecursion) {
  constexpr std::size_t kParts = 100'000;
  std::vector<ExprPtr> parts;
  parts.reserve(kParts);
  std::string expected;
  for (std::size_t i = 0; i < kParts; ++i) {
    if (i % 1000 == 999) {
      parts.push_back(var("x"));
      expected += "5";
    } else {
      const char letter = static_cast<char>('a' + i % 26);
      parts.push_back(str(std::string(1, letter)));
      expected += letter;
    }
  }
  ExprPtr chain = concat_chain(std::move(parts));
  const std::string answer = eval(chain);
  ASSERT_EQ(answer.size(), kParts + 8) << answer.substr(0, 200);
  EXPECT_TRUE(answer == "Text(\"" + expected + "\")") << "the parts are joined in order";
}

TEST_F(Concatenation, ChainsKeepTheOrderOfEvaluationsAndFailures) {
  auto chain_of = [](auto... parts) {
    std::vector<ExprPtr> list;
    (list.push_back(std::move(parts)), ...);
    return concat_chain(std::move(list));
  };
  const std::string raw_to_text =
      "error: raw timestamp (value=86400, unit=Second, timezone=None) cannot be converted to text";
  std::vector<EvalCase> cases;
  cases.push_back({"'a' || x || . || n || name", chain_of(str("a"), var("x"), missing(), var("n"), var("name")),
                   "Text(\"a52.5Bob \")"});
  cases.push_back({"'a' || (1 + 1) || 'b'",
                   chain_of(str("a"), bin(BinaryOp::Add, integer(1), integer(1)), str("b")),
                   "Text(\"a2b\")"});
  // The inner link renders ts before the outer link evaluates its part.
  cases.push_back({"'a' || ts || ('b' + 1)",
                   chain_of(str("a"), var("ts"), bin(BinaryOp::Add, str("b"), integer(1))), raw_to_text});
  cases.push_back({"'a' || ('b' + 1) || ts",
                   chain_of(str("a"), bin(BinaryOp::Add, str("b"), integer(1)), var("ts")),
                   "error: numeric value required, got 'b'"});
  // Within one link both arguments are evaluated before either is rendered.
  cases.push_back({"ts || ('b' + 1) || 'c'",
                   chain_of(var("ts"), bin(BinaryOp::Add, str("b"), integer(1)), str("c")),
                   "error: numeric value required, got 'b'"});
  cases.push_back({"ts || 'b' || 'c'", chain_of(var("ts"), str("b"), str("c")), raw_to_text});
  cases.push_back({"'a' || 'b' || s", chain_of(str("a"), str("b"), var("s")),
                   "error: " + struct_cell_text("scalar conversion")});
  run_cases(*this, cases);
}

// A link with more than two arguments, or a first argument that is an
// ordinary call, behaves as the nested calls would.
TEST_F(Concatenation, IrregularChainsMatchNestedCalls) {
  ExprPtr wide = call(kConcatFunction, call(kConcatFunction, str("a"), str("b"), var("x")), str("c"),
                      missing(), integer(7));
  EXPECT_EQ(eval(wide), "Text(\"ab5c7\")");
  ExprPtr inner_cat = call(kConcatFunction, call(kConcatFunction, call("cat", str("a")), str("b")), str("c"));
  EXPECT_EQ(eval(inner_cat), "Text(\"abc\")");
  define_array("__dsl_concat__", {"name"});
  ExprPtr shadowed = call(kConcatFunction, call(kConcatFunction, integer(1)), str("!"));
  EXPECT_EQ(eval(shadowed), "Text(\"Bob !\")") << "a one-argument link is an array reference";
}

}  // namespace
}  // namespace varnel
