#include "vexa-server/src/mcp/json_rpc.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_writer.hpp"

namespace vexa::server::mcp {

namespace j = core::json;

const j::RecordOf<JsonRpcRequest>& json_record(std::type_identity<JsonRpcRequest>) {
  static const auto r = j::Record::of<JsonRpcRequest>("JsonRpcRequest",
                                                      {
                                                          j::field<&JsonRpcRequest::jsonrpc>("jsonrpc"),
                                                          j::field<&JsonRpcRequest::id>("id"),
                                                          j::required<&JsonRpcRequest::method>("method"),
                                                          j::field<&JsonRpcRequest::params>("params"),
                                                      })
                            .positional();
  return r;
}

core::Result<JsonRpcRequest> read_request(const j::Value& body) {
  auto request = j::read_value<JsonRpcRequest>(body);
  if (!request) return core::fail(request.error().text_with_path(), core::ErrorKind::kInvalid);
  return std::move(*request);
}

namespace {

// Where `params` lies in a request: the member of an object, the fourth
// element of the positional form.
j::Value* params_in(j::Value& body) {
  if (body.kind() == j::Kind::kObject) return body.as_object().find("params");
  if (body.kind() == j::Kind::kArray && body.as_array().size() >= 4) return &body.as_array()[3];
  return nullptr;
}

}  // namespace

core::Result<JsonRpcRequest> take_request(j::Value& body) {
  j::Value* slot = params_in(body);
  // `params` may be any value: reading the request without it finds the
  // same problems, and it goes into the request as it was.
  j::Value params;
  if (slot != nullptr) params = std::exchange(*slot, j::Value());
  auto request = read_request(body);
  if (!request) return request;
  request->params = std::move(params);
  return request;
}

namespace {

// The tokens of the plain request shape, read from left to right; every
// read fails where the text leaves that shape, and the caller then gives
// up on the whole body.
class PlainTokens {
 public:
  explicit PlainTokens(std::string_view text) : text_(text) {}

  bool take(char c) {
    skip_blank();
    if (at_ == text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool next_is(char c) {
    skip_blank();
    return at_ < text_.size() && text_[at_] == c;
  }
  bool at_end() {
    skip_blank();
    return at_ == text_.size();
  }
  // The text of the JSON value that starts here, found by its brackets and
  // quotes alone, when it is no deeper than kValueDepth and no longer than
  // kValueBytes; whether it is JSON is the full reader's to tell.
  std::optional<std::string_view> value_text() {
    skip_blank();
    const std::size_t start = at_;
    if (at_ == text_.size() || !std::string_view(R"({["-0123456789tfn)").contains(text_[at_])) return std::nullopt;
    int depth = 0;
    bool quoted = false;
    for (; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (quoted) {
        if (c == '\\') ++at_;
        else if (c == '"') quoted = false;
        continue;
      }
      if (c == '"') {
        quoted = true;
      } else if (c == '{' || c == '[') {
        if (++depth > kValueDepth) return std::nullopt;
      } else if (c == '}' || c == ']') {
        if (depth == 0) break;
        if (--depth == 0) {
          ++at_;
          break;
        }
      } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
        break;
      }
    }
    if (quoted || depth != 0 || at_ > text_.size() || at_ - start > kValueBytes) return std::nullopt;
    return text_.substr(start, at_ - start);
  }
  // A string of printable ASCII other than the quote and the backslash: its
  // bytes are its value.
  std::optional<std::string_view> string() {
    if (!take('"')) return std::nullopt;
    const std::size_t start = at_;
    for (; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '"') return text_.substr(start, at_++ - start);
      if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
    }
    return std::nullopt;
  }
  // An integer without sign or with a minus, at most 18 digits, no leading
  // zero and no "-0"; a fraction or an exponent after it is no following
  // token of the shape, so the caller's next read fails.
  std::optional<j::Value> integer() {
    skip_blank();
    const bool negative = at_ < text_.size() && text_[at_] == '-';
    if (negative) ++at_;
    const std::size_t start = at_;
    std::uint64_t value = 0;
    for (; at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; ++at_) {
      value = value * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
    }
    const std::size_t digits = at_ - start;
    if (digits == 0 || digits > 18 || (text_[start] == '0' && (digits > 1 || negative))) return std::nullopt;
    if (negative) return j::Value(-static_cast<std::int64_t>(value));
    return j::Value(value);
  }

 private:
  void skip_blank() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  // Well inside the full reader's depth, counted from the document's top.
  static constexpr int kValueDepth = 64;
  // Larger values are read once, by the full reader.
  static constexpr std::size_t kValueBytes = 64 * 1024;

  std::string_view text_;
  std::size_t at_ = 0;
};

// The params of a tool call: an object with `name`, a string as
// PlainTokens::string() takes it, and `arguments`, any value the full reader
// takes, each at most once, in key order as the full reader keeps them; or
// the empty object.
bool read_plain_params(PlainTokens& in, j::Value& params) {
  if (!in.take('{')) return false;
  j::Object members;
  if (!in.next_is('}')) {
    bool named = false;
    bool argued = false;
    do {
      const auto key = in.string();
      if (!key || !in.take(':')) return false;
      if (*key == "name" && !named) {
        const auto name = in.string();
        if (!name) return false;
        members.insert_or_assign("name", j::Value(*name));
        named = true;
      } else if (*key == "arguments" && !argued) {
        const auto text = in.value_text();
        if (!text) return false;
        auto arguments = j::read_bytes<j::Value>(*text);
        if (!arguments) return false;
        members.insert_or_assign("arguments", std::move(*arguments));
        argued = true;
      } else {
        return false;
      }
    } while (in.take(','));
  }
  if (!in.take('}')) return false;
  params = std::move(members);
  return true;
}

// Reads the value of member `key` into `request`; false for a key outside
// the shape, a repeated one or a value of another form.
bool read_plain_member(PlainTokens& in, std::string_view key, JsonRpcRequest& request, unsigned& seen) {
  constexpr std::string_view kKeys[] = {"jsonrpc", "id", "method", "params"};
  unsigned bit = 0;
  while (bit < std::size(kKeys) && kKeys[bit] != key) ++bit;
  if (bit == std::size(kKeys) || (seen & (1u << bit)) != 0) return false;
  seen |= 1u << bit;
  switch (bit) {
    case 0:
    case 2: {
      const auto text = in.string();
      if (!text) return false;
      (bit == 0 ? request.jsonrpc : request.method) = *text;
      return true;
    }
    case 1: {
      std::optional<j::Value> id;
      if (in.next_is('"')) {
        if (const auto text = in.string()) id = j::Value(*text);
      } else {
        id = in.integer();
      }
      request.id = std::move(id);
      return request.id.has_value();
    }
    default: return read_plain_params(in, request.params);
  }
}

}  // namespace

std::optional<JsonRpcRequest> read_plain_request(std::string_view body) {
  constexpr unsigned kMethodSeen = 1u << 2;
  PlainTokens in(body);
  if (!in.take('{')) return std::nullopt;
  JsonRpcRequest request;
  unsigned seen = 0;
  do {
    const auto key = in.string();
    if (!key || !in.take(':') || !read_plain_member(in, *key, request, seen)) return std::nullopt;
  } while (in.take(','));
  if (!in.take('}') || !in.at_end() || (seen & kMethodSeen) == 0) return std::nullopt;
  return request;
}

j::Value rpc_result(j::Value id, j::Value result) {
  j::Object envelope;
  envelope.insert_or_assign("id", std::move(id));
  envelope.insert_or_assign("jsonrpc", "2.0");
  envelope.insert_or_assign("result", std::move(result));
  return envelope;
}

void append_rpc_result_head(std::string& out, const j::Value& id) {
  out += R"({"id":)";
  {
    j::TextWriter w(out, j::Layout::kCompact, core::NumberForm::kApi);
    w.value(id);
  }
  out += R"(,"jsonrpc":"2.0","result":)";
}

j::Value rpc_error(j::Value id, std::int64_t code, std::string_view message) {
  j::Object error;
  error.insert_or_assign("code", code);
  error.insert_or_assign("message", message);
  j::Object envelope;
  envelope.insert_or_assign("error", std::move(error));
  envelope.insert_or_assign("id", std::move(id));
  envelope.insert_or_assign("jsonrpc", "2.0");
  return envelope;
}

j::Value rpc_missing_tool_name(j::Value id) {
  return rpc_error(std::move(id), -32602, "tools/call 缺少工具名 params.name");
}

}  // namespace vexa::server::mcp
