#include "vexa-server/src/mcp/tool_result.hpp"

#include <utility>

#include "vexa-core/src/json_document.hpp"

namespace vexa::server::mcp_api {

namespace j = core::json;

j::Value tool_result(const j::Value& answer, bool is_error) {
  std::string text =
      answer.kind() == j::Kind::kString ? answer.as_string() : j::to_pretty(answer, core::NumberForm::kApi);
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

j::Value tool_error(std::string_view message) { return tool_error_owned(std::string(message)); }

j::Value tool_error_owned(std::string message) {
  j::Object body;
  body.insert_or_assign("error", std::move(message));
  return tool_result(body, true);
}

}  // namespace vexa::server::mcp_api
