#include "vexa-server/src/mcp/tool_result.hpp"

#include <utility>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-server/src/mcp/json_rpc.hpp"

namespace vexa::server::mcp {

namespace j = core::json;

namespace {

std::string answer_text(const j::Value& answer) {
  return answer.kind() == j::Kind::kString ? answer.as_string() : j::to_pretty(answer, core::NumberForm::kApi);
}

j::Value error_body(std::string message) {
  j::Object body;
  body.insert_or_assign("error", std::move(message));
  return body;
}

j::Value text_result(std::string text, bool is_error) {
  j::Object item;
  item.insert_or_assign("text", std::move(text));
  item.insert_or_assign("type", "text");
  j::Array content;
  content.emplace_back(std::move(item));
  j::Object result;
  result.insert_or_assign("content", std::move(content));
  result.insert_or_assign("isError", is_error);
  return result;
}

}  // namespace

j::Value tool_result(const j::Value& answer, bool is_error) { return text_result(answer_text(answer), is_error); }

j::Value tool_error(std::string_view message) { return tool_error_owned(std::string(message)); }

j::Value tool_error_owned(std::string message) { return tool_result(error_body(std::move(message)), true); }

ToolReply text_reply(const j::Value& answer, bool is_error) {
  ToolReply reply;
  reply.text = answer_text(answer);
  reply.is_error = is_error;
  return reply;
}

ToolReply error_reply(std::string message) { return text_reply(error_body(std::move(message)), true); }

j::Value result_value(ToolReply reply) {
  if (reply.whole) return std::move(*reply.whole);
  if (reply.escaped) {
    // Only callers inside the process take this path (the agent, tests);
    // the text was written by our own writer and always reads back.
    const std::string_view own = reply.own_text();
    std::string quoted;
    quoted.reserve(own.size() + 2);
    quoted.append(1, '"').append(own).append(1, '"');
    auto text = j::read_bytes<std::string>(quoted);
    return text_result(text ? std::move(*text) : std::string(own), reply.is_error);
  }
  return text_result(std::move(reply.text), reply.is_error);
}

namespace {

// The members in byte order, as the result value prints them.
constexpr std::string_view kTextLead = R"({"content":[{"text":)";

void append_text_result_end(std::string& out, bool is_error) {
  out += R"(,"type":"text"}],"isError":)";
  out += is_error ? "true" : "false";
  out += "}}";
}

}  // namespace

void append_rpc_result(std::string& out, const j::Value& id, const ToolReply& reply) {
  append_rpc_result_head(out, id);
  if (reply.whole) {
    j::TextWriter w(out, j::Layout::kCompact, core::NumberForm::kApi);
    w.value(*reply.whole);
    out += '}';
    return;
  }
  out += kTextLead;
  if (reply.escaped) {
    out += '"';
    out += reply.own_text();
    out += '"';
  } else {
    j::append_quoted(out, reply.text);
  }
  append_text_result_end(out, reply.is_error);
}

std::string rpc_result_lead(const j::Value& id) {
  std::string lead;
  append_rpc_result_head(lead, id);
  lead += kTextLead;
  lead += '"';
  return lead;
}

std::string finish_rpc_result(ToolReply reply) {
  std::string out = std::move(reply.text);
  out += '"';
  append_text_result_end(out, reply.is_error);
  return out;
}

}  // namespace vexa::server::mcp
