/*
 * Turns formula text into an index-based tree, lists the tag names a formula reads, and rewrites
 * identifiers inside formula text. For the first two, the text is trimmed, checked for size and
 * tokenized into scratch memory, then a single recursive-descent parser reports what it recognises
 * to an output object. That object either builds a tree or merely gathers names, so both paths
 * accept the same formulas and fail with the same messages. Renaming works on the tokens alone and
 * does not parse.
 */
#include "vexa-tags/src/expr.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-tags/src/expr_token.hpp"

namespace vexa::tags::expr {

// Appends nodes to a tree under construction; each returns the new node's index.
class Builder {
 public:
  // A token yields at most one node (parentheses and commas yield none), so with the token count
  // reserved push() does not reallocate. `text` must be the view the tokens were scanned from,
  // because nodes store offsets into it.
  Builder(std::string_view text, std::size_t tokens) {
    tree_.text_ = text;
    tree_.nodes_.reserve(tokens);
  }
  std::uint32_t leaf(Node n) { return push(n); }
  // A node naming the identifier `t` of the formula text.
  std::uint32_t named(NodeKind kind, const Token& t, Node n = {}) {
    n.kind = kind;
    // Offsets are kept instead of views because moving an Expr can move the characters of a short
    // string. 32 bits suffice, as prepare() limits the text to 1024 bytes.
    n.name = static_cast<std::uint32_t>(t.begin);
    n.name_size = static_cast<std::uint32_t>(t.end - t.begin);
    return push(n);
  }
  std::uint32_t unary(UnaryOp op, std::uint32_t operand) {
    return push(Node{.kind = NodeKind::kUnary, .op = static_cast<std::uint8_t>(op), .lhs = operand});
  }
  std::uint32_t binary(BinaryOp op, std::uint32_t lhs, std::uint32_t rhs) {
    return push(Node{.kind = NodeKind::kBinary, .op = static_cast<std::uint8_t>(op), .lhs = lhs, .rhs = rhs});
  }
  // Copies the argument indices into one contiguous slice of the tree's array. In max(1, min(2,
  // 3)) the numbers are nodes 0 to 2, min is node 3 with slots 0..1 holding 1 and 2, and max is
  // node 4 with slots 2..3 holding 0 and 3.
  std::uint32_t call(Function f, const Token& name, std::span<const std::uint32_t> args) {
    // The slice start has to be read before the insert below moves the end of the array.
    Node n{.op = static_cast<std::uint8_t>(f),
           .lhs = static_cast<std::uint32_t>(tree_.args_.size()),
           .rhs = static_cast<std::uint32_t>(args.size())};
    tree_.args_.insert(tree_.args_.end(), args.begin(), args.end());
    return named(NodeKind::kCall, name, n);
  }
  Expr take() { return std::move(tree_); }

 private:
  std::uint32_t push(const Node& n) {
    tree_.nodes_.push_back(n);
    return static_cast<std::uint32_t>(tree_.nodes_.size() - 1);
  }
  Expr tree_;
};

namespace {

core::Error invalid(std::string message) { return core::Error(std::move(message), core::ErrorKind::kInvalid); }

// A node index, or kFailed once the parser holds its failure.
using Index = std::uint32_t;
// Cannot clash with a real index: 1024 bytes of text give at most 1024 tokens, hence at most 1024
// nodes.
constexpr Index kFailed = static_cast<Index>(-1);

// In place of a Builder when only the names a formula reads are wanted: it
// keeps the view of every tag reference and builds no tree.
class RefCollector {
 public:
  explicit RefCollector(std::vector<std::string_view>& refs) : refs_(refs) {}
  // The 0 returned here and below is a dummy index; it must differ from kFailed, which the parser
  // would take for a failure.
  std::uint32_t leaf(Node) { return 0; }
  std::uint32_t named(NodeKind kind, const Token& t) {
    if (kind == NodeKind::kVar) refs_.push_back(t.text);
    return 0;
  }
  std::uint32_t unary(UnaryOp, std::uint32_t) { return 0; }
  std::uint32_t binary(BinaryOp, std::uint32_t, std::uint32_t) { return 0; }
  std::uint32_t call(Function, const Token&, std::span<const std::uint32_t>) { return 0; }

 private:
  std::vector<std::string_view>& refs_;
};

// Recursive descent, one member per precedence level, handing what it
// recognises to `Out` (a Builder or a RefCollector). The binary levels loop
// instead of recursing per operator, so recursion grows only with nesting,
// which `depth_` bounds. A failure is kept in `error_` and every level hands
// kFailed up at once, so the first failure is the one reported.
template <typename Out>
class Parser {
 public:
  Parser(std::span<const Token> tokens, std::vector<std::uint32_t>& args, Out& out)
      : tokens_(tokens), out_(out), args_(args) {
    // A parse that failed inside a call leaves that call's arguments in the shared scratch, so
    // they are dropped here.
    args_.clear();
  }

  // The expression must use up the tokens: for "1 2" parse_or() stops after the 1, and the
  // leftover 2 is reported.
  core::Result<void> run() {
    if (parse_or() == kFailed) return std::unexpected(std::move(*error_));
    if (const Token* left = peek()) {
      return std::unexpected(invalid(fmt::format("表达式末尾存在多余符号：{}", display(*left))));
    }
    return {};
  }

 private:
  Index fail(std::string message) {
    error_ = invalid(std::move(message));
    return kFailed;
  }

  const Token* peek() const { return cursor_ < tokens_.size() ? &tokens_[cursor_] : nullptr; }
  const Token* next_token() {
    const Token* t = peek();
    if (t) ++cursor_;
    return t;
  }
  bool at(TokenKind kind) const {
    const Token* t = peek();
    return t && t->kind == kind;
  }

  // Levels 1 to 64 pass and the 65th is refused. Prefix operators, groups and calls share this
  // count, so -(abs(x)) uses three. Failure paths skip close_level(), which is harmless because a
  // failure ends the parse.
  bool open_level() { return ++depth_ <= kMaxNesting; }
  void close_level() { --depth_; }
  Index too_deep() { return fail("公式嵌套超过 64 层"); }

  // One binary level: operands from `next`, operators mapped by `op_of`
  // (nullopt ends the level), folded to the left.
  template <typename OpOf>
  Index fold(Index (Parser::*next)(), OpOf op_of) {
    // For a - b - c the first round builds (a - b), which becomes the left operand of the second.
    // An operator foreign to this level is left unconsumed for the looser level that called.
    Index lhs = (this->*next)();
    while (lhs != kFailed) {
      const Token* t = peek();
      const std::optional<BinaryOp> op = t ? op_of(t->kind) : std::nullopt;
      if (!op) break;
      ++cursor_;
      const Index rhs = (this->*next)();
      if (rhs == kFailed) return kFailed;
      lhs = out_.binary(*op, lhs, rhs);
    }
    return lhs;
  }

  Index parse_or() {
    return fold(&Parser::parse_and, [](TokenKind k) -> std::optional<BinaryOp> {
      if (k == TokenKind::kOrOr) return BinaryOp::kOr;
      return std::nullopt;
    });
  }
  Index parse_and() {
    return fold(&Parser::parse_equality, [](TokenKind k) -> std::optional<BinaryOp> {
      if (k == TokenKind::kAndAnd) return BinaryOp::kAnd;
      return std::nullopt;
    });
  }
  Index parse_equality() {
    return fold(&Parser::parse_comparison, [](TokenKind k) -> std::optional<BinaryOp> {
      if (k == TokenKind::kEqEq) return BinaryOp::kEq;
      if (k == TokenKind::kNotEq) return BinaryOp::kNe;
      return std::nullopt;
    });
  }
  // Comparisons chain like arithmetic: 1 < 2 < 3 becomes (1 < 2) < 3, which then compares the
  // boolean's 1 with 3.
  Index parse_comparison() {
    return fold(&Parser::parse_additive, [](TokenKind k) -> std::optional<BinaryOp> {
      switch (k) {
        case TokenKind::kLt: return BinaryOp::kLt;
        case TokenKind::kLe: return BinaryOp::kLe;
        case TokenKind::kGt: return BinaryOp::kGt;
        case TokenKind::kGe: return BinaryOp::kGe;
        default: return std::nullopt;
      }
    });
  }
  Index parse_additive() {
    return fold(&Parser::parse_multiplicative, [](TokenKind k) -> std::optional<BinaryOp> {
      if (k == TokenKind::kPlus) return BinaryOp::kAdd;
      if (k == TokenKind::kMinus) return BinaryOp::kSub;
      return std::nullopt;
    });
  }
  Index parse_multiplicative() {
    return fold(&Parser::parse_primary, [](TokenKind k) -> std::optional<BinaryOp> {
      if (k == TokenKind::kStar) return BinaryOp::kMul;
      if (k == TokenKind::kSlash) return BinaryOp::kDiv;
      return std::nullopt;
    });
  }

  // The operand is a primary, not a full expression: -a * b becomes (-a) * b, and !a == b becomes
  // (!a) == b. A run such as --a recurses once per sign, so each sign counts as a level.
  Index parse_prefix(UnaryOp op) {
    if (!open_level()) return too_deep();
    const Index operand = parse_primary();
    if (operand == kFailed) return kFailed;
    close_level();
    return out_.unary(op, operand);
  }

  Index parse_group() {
    if (!open_level()) return too_deep();
    const Index inner = parse_or();
    if (inner == kFailed) return kFailed;
    const Token* t = next_token();
    if (!t || t->kind != TokenKind::kRParen) return fail("括号表达式缺少右括号 ')'");
    close_level();
    return inner;
  }

  // Entered with the name consumed and "(" next. Arguments gather on the shared `args_` stack from
  // `first` up, and a nested call removes its own before returning. In max(1, min(2, 3)) the stack
  // holds [0, 1, 2] at the end of min, then [0, 3] once min has become node 3.
  Index parse_call(const Token& name_token) {
    const std::string_view name = name_token.text;
    ++cursor_;  // the "("
    if (!open_level()) return too_deep();
    const std::size_t first = args_.size();
    // "abs()" skips the loop and is refused by the arity check with a count of 0. After a comma
    // another argument is required, so "abs(1,)" fails on the ")".
    if (!at(TokenKind::kRParen)) {
      do {
        const Index arg = parse_or();
        if (arg == kFailed) return kFailed;
        args_.push_back(arg);
      } while (at(TokenKind::kComma) && next_token());
    }
    const Token* t = next_token();
    if (!t || t->kind != TokenKind::kRParen) return fail(fmt::format("函数 {}(...) 缺少右括号 ')'", name));
    close_level();
    // Taken after the loop, because push_back() may reallocate and leave an earlier span dangling.
    const std::span<const std::uint32_t> args = std::span(args_).subspan(first);
    // Checked before the output sees the call, so kUnknown cannot enter a tree. Errors within the
    // arguments or a missing ")" are therefore reported ahead of an unknown name.
    if (auto st = check_function_arity(name, args.size()); !st) return fail(st.error().message());
    const Index call = out_.call(function_named(name), name_token, args);
    args_.resize(first);
    return call;
  }

  Index parse_primary() {
    if (at(TokenKind::kMinus) || at(TokenKind::kBang)) {
      const bool neg = next_token()->kind == TokenKind::kMinus;
      return parse_prefix(neg ? UnaryOp::kNeg : UnaryOp::kNot);
    }
    const Token* t = next_token();
    if (!t) return fail("表达式语法错误，意外符号：None");
    switch (t->kind) {
      case TokenKind::kNumber: return out_.leaf(Node{.kind = NodeKind::kNumber, .number = t->number});
      case TokenKind::kBool: return out_.leaf(Node{.kind = NodeKind::kBool, .boolean = t->boolean});
      case TokenKind::kIdent:
        if (at(TokenKind::kLParen)) return parse_call(*t);
        return out_.named(NodeKind::kVar, *t);
      case TokenKind::kLParen: return parse_group();
      default: return fail(fmt::format("表达式语法错误，意外符号：{}", display_option(t)));
    }
  }

  std::span<const Token> tokens_;
  std::size_t cursor_ = 0;
  int depth_ = 0;
  Out& out_;
  // Arguments of the calls being parsed, innermost last.
  std::vector<std::uint32_t>& args_;
  std::optional<core::Error> error_;
};

struct FunctionArity {
  std::string_view name;
  Function function;
  std::size_t min;
  std::size_t max;
};

constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);
constexpr std::array<FunctionArity, 6> kFunctions = {{
    {"abs", Function::kAbs, 1, 1},
    {"min", Function::kMin, 2, kUnbounded},
    {"max", Function::kMax, 2, kUnbounded},
    {"round", Function::kRound, 1, 2},
    {"clamp", Function::kClamp, 3, 3},
    {"if", Function::kIf, 3, 3},
}};

// Names match byte for byte, so "Max" is not found. The pointer refers to the static table.
const FunctionArity* find_function(std::string_view name) {
  for (const FunctionArity& f : kFunctions) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace

Function function_named(std::string_view name) {
  const FunctionArity* f = find_function(name);
  return f ? f->function : Function::kUnknown;
}

core::Result<void> check_function_arity(std::string_view name, std::size_t count) {
  const FunctionArity* f = find_function(name);
  if (!f) return std::unexpected(invalid(fmt::format("不支持的函数 '{}'（仅允许 abs/min/max/round/clamp/if）", name)));
  if (count < f->min || count > f->max) {
    return std::unexpected(invalid(fmt::format("内置函数 {} 的参数数量 {} 不正确", name, count)));
  }
  return {};
}

core::Result<Expr> parse(std::string_view text) {
  ParseScratch scratch;
  return parse(text, scratch);
}

namespace {

// The trimmed formula, tokenized into `scratch`, or the message of the
// first check it fails.
core::Result<std::string_view> prepare(std::string_view text, ParseScratch& scratch) {
  const std::string_view trimmed = core::trim_unicode(text);
  if (trimmed.empty()) return std::unexpected(invalid("表达式不能为空"));
  if (trimmed.size() > kMaxFormulaBytes) return std::unexpected(invalid("公式太长（超过 1024 字节）"));
  if (auto st = tokenize_into(trimmed, scratch.tokens); !st) return std::unexpected(std::move(st.error()));
  return trimmed;
}

// std::unique drops adjacent repeats alone, hence the sort first: [b, a, b] becomes [a, b, b],
// then [a, b].
void sort_unique(std::vector<std::string_view>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

}  // namespace

core::Result<Expr> parse(std::string_view text, ParseScratch& scratch) {
  auto trimmed = prepare(text, scratch);
  if (!trimmed) return std::unexpected(std::move(trimmed.error()));
  Builder out(*trimmed, scratch.tokens.size());
  if (auto st = Parser(scratch.tokens, scratch.args, out).run(); !st) return std::unexpected(std::move(st.error()));
  return out.take();
}

core::Result<void> parse_refs(std::string_view text, ParseScratch& scratch, std::vector<std::string_view>& refs) {
  refs.clear();
  auto trimmed = prepare(text, scratch);
  if (!trimmed) return std::unexpected(std::move(trimmed.error()));
  RefCollector out(refs);
  if (auto st = Parser(scratch.tokens, scratch.args, out).run(); !st) {
    // Names read before the failure are already in the list, and the caller must not get a partial
    // one.
    refs.clear();
    return st;
  }
  sort_unique(refs);
  return {};
}

std::vector<std::string_view> tag_refs(const Expr& tree) {
  // Every node of a parsed tree belongs to it, so a scan of the node array
  // visits each reference without walking (or recursing through) the tree.
  std::vector<std::string_view> refs;
  for (const Node& n : tree.nodes()) {
    if (n.kind == NodeKind::kVar) refs.push_back(tree.name(n));
  }
  sort_unique(refs);
  return refs;
}

void collect_tag_refs(const Expr& tree, std::set<std::string, std::less<>>& refs) {
  for (const Node& n : tree.nodes()) {
    // Earlier contents of `refs` stay, so several trees can add to one set. The lookup by view
    // avoids building a string for a known name, and emplace() copies the text, so the set does
    // not depend on the tree.
    if (n.kind == NodeKind::kVar && !refs.contains(tree.name(n))) refs.emplace(tree.name(n));
  }
}

namespace {

// `text` with each identifier token (not called as a function) for which
// `lookup` gives a replacement replaced by it; each token is looked up once,
// so a replacement is never itself renamed again.
template <typename Lookup>
core::Result<std::string> rewrite_identifiers(std::string_view text, Lookup lookup) {
  auto tokens = tokenize(text);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  std::string out;
  out.reserve(text.size());
  // End of the input already written out. Renaming a to xy in "a + b*a", the first a writes "xy"
  // and sets this to 1; the second, at offset 6, writes " + b*" and "xy" and sets it to 7, leaving
  // an empty tail.
  std::size_t copied = 0;
  for (std::size_t i = 0; i < tokens->size(); ++i) {
    const Token& t = (*tokens)[i];
    const bool called = i + 1 < tokens->size() && (*tokens)[i + 1].kind == TokenKind::kLParen;
    if (t.kind != TokenKind::kIdent || called) continue;
    const std::string_view* to = lookup(t.text);
    if (to == nullptr) continue;
    out.append(text.substr(copied, t.begin - copied));
    out.append(*to);
    copied = t.end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

core::Result<std::string> rename_identifier(std::string_view text, std::string_view from, std::string_view to) {
  return rewrite_identifiers(text, [&](std::string_view name) { return name == from ? &to : nullptr; });
}

core::Result<std::string> rename_identifiers(std::string_view text, const RenameMap& names) {
  // The map stores strings while the rewriter expects a pointer to a view. One slot is enough, as
  // the replacement is appended before the next lookup overwrites it.
  std::string_view found;
  return rewrite_identifiers(text, [&](std::string_view name) -> const std::string_view* {
    const auto it = names.find(name);
    if (it == names.end()) return nullptr;
    found = it->second;
    return &found;
  });
}

}  // namespace vexa::tags::expr
