#include "vexa-server/src/cli/output.hpp"

#include <ostream>

#include "vexa-core/src/json_document.hpp"

namespace vexa::server::cli {

namespace json = core::json;

int print_json_line(std::ostream& out, const json::Value& value) {
  // Values built here or parsed by parse_value are sorted already; a copy
  // keeps the promise for any other.
  out << json::to_compact(value.sorted_copy()) << "\n";
  out.flush();
  const json::Value* ok = value.find("ok");
  return ok != nullptr && ok->kind() == json::Kind::kBool && !ok->as_bool() ? kExitFailed : kExitOk;
}

int print_failure(std::ostream& out, std::string_view server, const CliError& error) {
  json::Object failure;
  failure.insert_or_assign("error", error.message);
  failure.insert_or_assign("ok", false);
  if (error.unreachable) failure.insert_or_assign("running", false);
  failure.insert_or_assign("server", std::string(server));
  return print_json_line(out, json::Value(std::move(failure)));
}

int usage_error(std::ostream& err, std::string_view message) {
  err << message;
  if (!message.ends_with('\n')) err << "\n";
  err.flush();
  return kExitUsage;
}

}  // namespace vexa::server::cli
