#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-tags/src/expr_token.hpp"

// The formula language of calculated tags: the parsed tree, the parser and
// the two text operations other modules apply to formulas. All functions are
// pure and may run on any thread.
namespace vexa::tags::expr {

enum class UnaryOp : std::uint8_t { kNeg, kNot };
enum class BinaryOp : std::uint8_t { kAdd, kSub, kMul, kDiv, kLt, kLe, kGt, kGe, kEq, kNe, kAnd, kOr };
// The six built-in functions; kUnknown never occurs in a parsed tree.
enum class Function : std::uint8_t { kAbs, kMin, kMax, kRound, kClamp, kIf, kUnknown };

enum class NodeKind : std::uint8_t { kNumber, kBool, kVar, kUnary, kBinary, kCall };

// One node of a tree. Children are indices of nodes of the same tree, always
// smaller than the node's own index.
struct Node {
  NodeKind kind = NodeKind::kNumber;
  std::uint8_t op = 0;  // UnaryOp, BinaryOp or Function by kind
  bool boolean = false;
  double number = 0;
  std::uint32_t lhs = 0;   // kUnary: operand; kBinary: left; kCall: first argument slot
  std::uint32_t rhs = 0;   // kBinary: right; kCall: argument count
  std::uint32_t name = 0;  // kVar, kCall: offset of the identifier in the formula text
  std::uint32_t name_size = 0;

  UnaryOp unary_op() const { return static_cast<UnaryOp>(op); }
  BinaryOp binary_op() const { return static_cast<BinaryOp>(op); }
  Function function() const { return static_cast<Function>(op); }
};

// The parsed tree of one formula, immutable once parse() returns it. Nodes
// live in one array (children before parents) and name their identifiers in
// the tree's own copy of the formula, so a tree costs three allocations
// however large it is.
class Expr {
 public:
  const Node& root() const { return nodes_.back(); }
  // The trimmed formula; identifiers are views into it.
  std::string_view text() const { return text_; }
  const Node& node(std::uint32_t index) const { return nodes_[index]; }
  std::span<const Node> nodes() const { return nodes_; }
  // The identifier of a kVar or kCall node, as written.
  std::string_view name(const Node& n) const { return std::string_view(text_).substr(n.name, n.name_size); }
  // The argument trees of a kCall node, in written order.
  std::span<const std::uint32_t> args(const Node& n) const {
    return std::span<const std::uint32_t>(args_).subspan(n.lhs, n.rhs);
  }

 private:
  friend class Builder;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> args_;
  std::string text_;  // the trimmed formula
};

// Working memory that parse() reuses from call to call; a caller that parses
// many formulas keeps one (not shared between threads).
struct ParseScratch {
  std::vector<Token> tokens;
  std::vector<std::uint32_t> args;
};

inline constexpr std::size_t kMaxFormulaBytes = 1024;
inline constexpr int kMaxNesting = 64;

// Parses a formula: trims Unicode white space at both ends, refuses an empty
// text or one of more than 1024 bytes, tokenizes (columns count from the
// first character left), then parses with seven precedence levels, at most
// 64 nested levels and the built-in functions' argument counts. Fails with
// the user-facing message of the first problem.
core::Result<Expr> parse(std::string_view text);
core::Result<Expr> parse(std::string_view text, ParseScratch& scratch);

// Success when `name` is one of the six functions and takes `count`
// arguments; otherwise the message for an unknown function or a wrong count.
core::Result<void> check_function_arity(std::string_view name, std::size_t count);

// The function named exactly `name`, or kUnknown.
Function function_named(std::string_view name);

// Adds every tag name the tree reads (not function names) to `refs`.
void collect_tag_refs(const Expr& tree, std::set<std::string, std::less<>>& refs);

// The names `tree` reads, each once, in ascending byte order; the views point
// into the tree.
std::vector<std::string_view> tag_refs(const Expr& tree);

// What tag_refs(parse(text)) gives, without building the tree: `refs` gets
// the names `text` reads, each once in ascending byte order, as views into
// `text`; or the failure parse(text) would give (and `refs` stays empty).
core::Result<void> parse_refs(std::string_view text, ParseScratch& scratch, std::vector<std::string_view>& refs);

// `text` with every identifier equal to `from` (and not called as a
// function) replaced by `to`; every other byte is kept. Tokenizes the text as
// given (no trimming, no length limit, no parsing); fails only with the
// tokenizer's message.
core::Result<std::string> rename_identifier(std::string_view text, std::string_view from, std::string_view to);

// Old name -> new name of a rename of several tags at once, compared byte
// for byte.
using RenameMap = std::map<std::string, std::string, std::less<>>;

// rename_identifier() for all pairs of `names` in one pass: each identifier
// is looked up once, so exchanges (a -> b, b -> a) and chains (a -> b,
// b -> c) rename every identifier by its original text only.
core::Result<std::string> rename_identifiers(std::string_view text, const RenameMap& names);

}  // namespace vexa::tags::expr
