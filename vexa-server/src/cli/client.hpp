#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/json_value.hpp"
#include "vexa-http/src/http_client.hpp"
#include "vexa-server/src/cli/options.hpp"
#include "vexa-server/src/cli/output.hpp"

namespace vexa::server::cli {

template <typename T>
using CliResult = std::expected<T, CliError>;

// The client of one run: blocking requests on the calling thread, one after
// the other, to the server's /mcp and /api/health. Never shared between
// threads; call it on no I/O thread.
class CliClient {
 public:
  CliClient(std::unique_ptr<http::HttpClient> http, const CliOptions& options);

  // One JSON-RPC request to <server>/mcp; the answer's "result" (null when it
  // has none). tools/call is bounded by the run's --timeout, anything else
  // by 10 s. An answer body past 64 MiB fails with a message that says so
  // and names its declared size; so does one of health.
  CliResult<core::json::Value> rpc(std::string_view method, core::json::Value params);
  // GET `url` within 10 s; its JSON body when the status is 2xx.
  CliResult<core::json::Value> health(const std::string& url);

  const std::string& server() const { return server_; }

 private:
  http::HttpRequest request(std::string method, std::string url, std::chrono::milliseconds timeout) const;
  CliError no_answer(const http::HttpFailure& failure) const;

  // constant after construction
  std::unique_ptr<http::HttpClient> http_;
  std::string server_;
  std::string token_;
  std::chrono::milliseconds call_timeout_;
};

// Makes the client of a run. Error: the HTTP client cannot be made.
CliResult<std::unique_ptr<CliClient>> connect(const CliOptions& options);

// The "tools" array of tools/list (empty when the answer has none).
CliResult<std::vector<core::json::Value>> list_tools(CliClient& client);

// The `tools` and `status` sub-commands; each returns the exit code.
int print_tools(const CliOptions& options, std::ostream& out);
int status(const CliOptions& options, std::ostream& out);

}  // namespace vexa::server::cli
