/*
 * Tests a connection with up to three calls and turns the outcome into a ModelProbeResult. A plain
 * call goes first, and its failure ends the probe with the stored tool support. The same
 * conversation then goes out with a no-op tool, and the last answer to that call decides between
 * tools accepted, tools refused and check unfinished.
 */
#include "vexa-agent/src/model_probe.hpp"

#include <thread>

#include "vexa-agent/src/model_call.hpp"
#include "vexa-agent/src/wire_common.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-http/src/status_line.hpp"

namespace vexa::agent::model {

namespace json = core::json;

const json::RecordOf<ModelProbeResult>& json_record(std::type_identity<ModelProbeResult>) {
  static const auto r = json::Record::of<ModelProbeResult>(
      "ModelProbeResult", {
                              json::field<&ModelProbeResult::ok>("ok"),
                              json::field<&ModelProbeResult::accepts_tools>("accepts_tools"),
                              json::field<&ModelProbeResult::message>("message"),
                          });
  return r;
}

namespace {

json::Array probe_conversation() { return {wire::object({{"content", "只回一个字：好"}, {"role", "user"}})}; }

json::Value probe_tools() {
  const json::Value parameters = wire::object({{"properties", json::Object()}, {"type", "object"}});
  const json::Value function = wire::object(
      {{"description", "只做连通性检查，不要调用它"}, {"name", "kv_probe_noop"}, {"parameters", parameters}});
  return json::Array{wire::object({{"function", function}, {"type", "function"}})};
}

// A failure reported inside a 2xx stream carries that 2xx status, so it is not repeated.
bool worth_repeating(const ModelCallError& error) {
  return !error.status || *error.status >= http::status::kServerError;
}

// An absent status equals none of these codes, so a call without an answer is not taken as a
// refusal.
bool refuses_tools(const ModelCallError& error) {
  return error.status == http::status::kBadRequest || error.status == http::status::kNotFound ||
         error.status == http::status::kUnprocessable;
}

}  // namespace

ModelProbeResult probe(const Model& model, const ExchangeOptions& options, const Sleeper& sleep) {
  const json::Array conversation = probe_conversation();
  if (auto plain = chat_once_guarded(model, conversation, json::Array(), options); !plain) {
    return {false, model.supports_tools, plain.error().message()};
  }
  const json::Value tools = probe_tools();
  auto checked = chat_once(model, conversation, tools, kToolCheckMaxTokens, options);
  if (!checked && worth_repeating(checked.error())) {
    if (sleep) {
      sleep(kProbeRetryPause);
    } else {
      std::this_thread::sleep_for(kProbeRetryPause);
    }
    // Replaces the first result, so only the repeat is judged: 503 and then 400 ends as tools
    // refused.
    checked = chat_once(model, conversation, tools, kToolCheckMaxTokens, options);
  }
  if (checked) return {true, true, "连接正常"};
  const ModelCallError& error = checked.error();
  if (refuses_tools(error)) return {true, false, "连接正常，但带工具定义的请求被拒：" + error.error.message()};
  // A 429, for example, is neither repeated nor a refusal and ends here: `ok` is false although
  // the plain call got through.
  return {false, model.supports_tools, "工具校验没跑完，工具支持沿用上次结果：" + error.error.message()};
}

}  // namespace vexa::agent::model
