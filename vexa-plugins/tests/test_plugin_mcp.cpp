// The protocol mode of the test plug-in program ("mcp [option ...]"): an MCP
// server on standard input and output, one JSON value a line, whose tool
// list, answers and faults the options choose. Every line it reads is
// recorded in the trace as {"event":"stdin","line":...} unless "no-trace".
//
// Options:
//   tools=SPEC         the tools of tools/list: "name[:hint[:title]],...", hint
//                      "ro" (readOnlyHint true), "rw" (false) or "rostr" ("true"
//                      as text), title its "title"; names may repeat; default
//                      "echo:ro"
//   pages=N            tools/list in N pages ("nextCursor" "p2" ... on all but
//                      the last); pages=always (a cursor on every page),
//                      pages=empty (a "" cursor on page 1), pages=null (a null
//                      cursor); page 1 holds the tools, page k>1 the tool "page<k>"
//   exit-after=K       exits with 3 right after its K-th answer
//   exit-code=N        the code of exit-after in place of 3
//   no-init            never answers initialize (reads on)
//   wrong-ids          before each answer, answers with id "N", 0 and N.0
//   program-request    before each answer, a request with id 7 and a notification
//   noise              before each answer, the lines "hello", "", "   ",
//                      "[1,2]", "42" and "\r"
//   stderr-flood=RATE  numbered stderr lines at RATE per second while it runs
//   greet=NAME         the tool NAME answers like a scaffolded plug-in's first
//                      tool: "收到：" and its "text" argument, "你好" without one
//   no-trace           records nothing
//   concurrent=N       announces N calls at once ("concurrentCalls") and serves
//                      each tools/call on a thread of its own: sleep and echo
//                      as below, peak answers the most calls it had in
//                      progress at once
// Tools of tools/call (whatever tools/list said), by name:
//   echo               the arguments as compact JSON text
//   sized              {"sizes":[n,...],"fill":"x"}: text items of n bytes each
//   image              an image item, then a text item
//   fail               a text item and "isError": true
//   fail_text          a text item and "isError": "true" (text, not a boolean)
//   structured         a text item and "structuredContent"
//   ui                 a text naming http://127.0.0.1:{port}/ ("port", default 17880)
//   probe, read, browse  driver answers ({"params":{"offline":true}} for offline)
//   sleep              {"ms": n}: sleeps, then echoes
//   flood              {"lines": n, "bytes": b}: n text lines "flood line <i> xx…"
//                      of b bytes each on standard output, then echoes
//   exit_mid           half an answer line, then exits with 4
//   close_stdout       closes its standard output and reads on
//   rpc_error          a JSON-RPC error with a message; rpc_error_bare without;
//   result_and_error   both "result" and "error"; no_result neither
//   line               {"bytes": n}: an answer line of exactly n bytes
// Other methods with an id get -32601.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-plugins/tests/test_plugin.hpp"

namespace vexa::plugins::testing {
namespace {

namespace json = core::json;

struct Options {
  std::string tools = "echo:ro";
  std::string pages = "1";
  long exit_after = -1;
  int exit_code = 3;
  bool no_init = false;
  bool wrong_ids = false;
  bool program_request = false;
  bool noise = false;
  long stderr_flood = 0;
  std::string greet;
  bool trace = true;
  long concurrent = 0;
};

Options parse_options(const std::vector<std::string>& words) {
  Options o;
  for (const std::string& w : words) {
    const std::size_t eq = w.find('=');
    const std::string name = w.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : w.substr(eq + 1);
    if (name == "tools") o.tools = value;
    if (name == "pages") o.pages = value;
    if (name == "exit-after") o.exit_after = std::atol(value.c_str());
    if (name == "exit-code") o.exit_code = std::atoi(value.c_str());
    if (name == "no-init") o.no_init = true;
    if (name == "wrong-ids") o.wrong_ids = true;
    if (name == "program-request") o.program_request = true;
    if (name == "noise") o.noise = true;
    if (name == "stderr-flood") o.stderr_flood = std::atol(value.c_str());
    if (name == "greet") o.greet = value;
    if (name == "no-trace") o.trace = false;
    if (name == "concurrent") o.concurrent = std::atol(value.c_str());
  }
  return o;
}

std::mutex out_mutex;

void out(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

json::Value text_item(std::string text) {
  json::Object item;
  item.insert_or_assign("text", std::move(text));
  item.insert_or_assign("type", "text");
  return item;
}

json::Value content_of(json::Array items) {
  json::Object result;
  result.insert_or_assign("content", std::move(items));
  return result;
}

json::Value text_result(std::string text) { return content_of(json::Array{text_item(std::move(text))}); }

const json::Value* member(const json::Value* v, std::string_view key) { return v == nullptr ? nullptr : v->find(key); }

std::uint64_t unsigned_of(const json::Value* v, std::uint64_t fallback) {
  return v != nullptr && v->kind() == json::Kind::kUnsigned ? v->as_unsigned() : fallback;
}

json::Value tool_list(const Options& o) {
  json::Array tools;
  std::istringstream spec(o.tools);
  for (std::string entry; std::getline(spec, entry, ',');) {
    if (entry.empty()) continue;
    const std::size_t colon = entry.find(':');
    json::Object tool;
    tool.insert_or_assign("description", "测试工具");
    tool.insert_or_assign("inputSchema", json::Object());
    tool.insert_or_assign("name", entry.substr(0, colon));
    if (colon != std::string::npos) {
      const std::size_t title_colon = entry.find(':', colon + 1);
      const std::string hint =
          entry.substr(colon + 1, title_colon == std::string::npos ? std::string::npos : title_colon - colon - 1);
      if (title_colon != std::string::npos) tool.insert_or_assign("title", entry.substr(title_colon + 1));
      json::Object annotations;
      if (hint == "ro") annotations.insert_or_assign("readOnlyHint", true);
      if (hint == "rw") annotations.insert_or_assign("readOnlyHint", false);
      if (hint == "rostr") annotations.insert_or_assign("readOnlyHint", "true");
      tool.insert_or_assign("annotations", std::move(annotations));
    }
    tools.emplace_back(std::move(tool));
  }
  return tools;
}

json::Value tools_page(const Options& o, const json::Value* params) {
  const json::Value* cursor = member(params, "cursor");
  long page = 1;  // cursors are "p<page>"; the empty one follows page 1
  if (cursor != nullptr && cursor->kind() == json::Kind::kString) {
    const std::string& c = cursor->as_string();
    page = c.size() > 1 ? std::atol(c.c_str() + 1) : 2;
  }
  json::Object result;
  if (page <= 1) {
    result.insert_or_assign("tools", tool_list(o));
  } else {
    json::Object tool;
    tool.insert_or_assign("name", fmt::format("page{}", page));
    result.insert_or_assign("tools", json::Array{json::Value(std::move(tool))});
  }
  const long shown = page;
  if (o.pages == "always") {
    result.insert_or_assign("nextCursor", fmt::format("p{}", shown + 1));
  } else if (o.pages == "empty" && cursor == nullptr) {
    result.insert_or_assign("nextCursor", "");
  } else if (o.pages == "null") {
    result.insert_or_assign("nextCursor", nullptr);
  } else if (shown < std::atol(o.pages.c_str())) {
    result.insert_or_assign("nextCursor", fmt::format("p{}", shown + 1));
  }
  return result;
}

std::string repeat_to(const std::string& fill, std::size_t bytes) {
  std::string s;
  s.reserve(bytes);
  while (!fill.empty() && s.size() + fill.size() <= bytes) s += fill;
  s.resize(bytes, 'x');
  return s;
}

json::Value driver_answer(const std::string& tool, const json::Value* args) {
  const json::Value* offline = member(member(args, "params"), "offline");
  const bool online = !(offline != nullptr && offline->kind() == json::Kind::kBool && offline->as_bool());
  json::Object answer;
  if (tool == "probe") {
    answer.insert_or_assign("detail", online ? "" : "连不上设备");
    answer.insert_or_assign("message", online ? "已连通" : "");
    answer.insert_or_assign("online", online);
    answer.insert_or_assign("time", "2026-01-01 00:00:00");
    answer.insert_or_assign("version", "1.0");
  } else if (tool == "browse") {
    json::Object tag;
    for (const char* key : {"address", "data_type", "desc", "device", "protocol", "source", "tag", "unit"}) {
      tag.insert_or_assign(key, std::string(key) == "data_type" ? "float" : "t1");
    }
    answer.insert_or_assign("tags", json::Array{json::Value(std::move(tag))});
  } else {
    json::Object samples;
    if (const json::Value* tags = member(args, "tags"); tags != nullptr && tags->kind() == json::Kind::kArray) {
      for (const json::Value& t : tags->as_array()) {
        const json::Value* name = t.find("name");
        const json::Value* type = t.find("data_type");
        if (name == nullptr || name->kind() != json::Kind::kString) continue;
        const std::string word = type != nullptr && type->kind() == json::Kind::kString ? type->as_string() : "";
        json::Object sample;
        sample.insert_or_assign("quality", "good");
        if (word == "bool") sample.insert_or_assign("value", true);
        else if (word == "int") sample.insert_or_assign("value", 7);
        else if (word == "string") sample.insert_or_assign("value", "文本");
        else sample.insert_or_assign("value", 1.5);
        samples.insert_or_assign(name->as_string(), std::move(sample));
      }
    }
    answer.insert_or_assign("online", online);
    if (!online) answer.insert_or_assign("error", "设备离线");
    answer.insert_or_assign("samples", std::move(samples));
  }
  return text_result(json::to_compact(json::Value(std::move(answer))));
}

// The answer line of exactly `bytes` bytes to request `id`.
std::string line_of(const std::string& id, std::size_t bytes) {
  const std::string head = R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{"content":[{"type":"text","text":")";
  const std::string tail = R"("}]}})";
  const std::size_t fixed = head.size() + tail.size();
  return head + std::string(bytes > fixed ? bytes - fixed : 0, 'x') + tail + "\n";
}

class Server {
 public:
  explicit Server(Options o) : o_(std::move(o)) {}

  int run() {
    if (o_.stderr_flood > 0) std::thread([rate = o_.stderr_flood] { flood_stderr(rate); }).detach();
    for (std::string line; std::getline(std::cin, line);) {
      if (o_.trace) trace("stdin", "\"line\":" + quoted(line));
      auto message = json::parse_value(line);
      if (!message || message->kind() != json::Kind::kObject) continue;
      const json::Value* id = message->find("id");
      const json::Value* method = message->find("method");
      if (id == nullptr || method == nullptr || method->kind() != json::Kind::kString) continue;
      if (o_.concurrent > 0 && method->as_string() == "tools/call") {
        {
          std::lock_guard lock(calls_mutex_);
          peak_ = std::max(peak_, ++in_progress_);
        }
        std::thread([this, id = json::to_compact(*id), params = *message->find("params")] {
          serve_at_once(id, &params);
        }).detach();
        continue;
      }
      if (int code = serve(json::to_compact(*id), method->as_string(), message->find("params")); code >= 0) {
        return code;
      }
    }
    if (o_.trace) trace("eof");
    for (;;) {  // the calls on their threads use this server
      {
        std::lock_guard lock(calls_mutex_);
        if (in_progress_ == 0) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

 private:
  static void flood_stderr(long rate) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0;; ++i) {
      const std::string line = "flood line " + std::to_string(i) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      if (i % 100 == 99) {
        std::fflush(stderr);
        std::this_thread::sleep_until(start + std::chrono::microseconds((i + 1) * 1'000'000 / rate));
      }
    }
  }

  static void flood_stdout(std::uint64_t lines, std::uint64_t bytes) {
    for (std::uint64_t i = 0; i < lines; ++i) {
      std::string line = "flood line " + std::to_string(i) + " ";
      if (line.size() < bytes) line.append(bytes - line.size(), 'x');
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    std::fflush(stdout);
  }

  // Answers one request; an exit code when the program is to end now, else -1.
  int serve(const std::string& id, const std::string& method, const json::Value* params) {
    if (method == "initialize" && o_.no_init) return -1;
    if (method == "tools/call") {
      const json::Value* name = member(params, "name");
      const std::string tool = name != nullptr && name->kind() == json::Kind::kString ? name->as_string() : "";
      if (tool == "exit_mid") {
        out(R"({"id":)" + id + R"(,"jsonrpc":"2.0","res)");
        return 4;
      }
      if (tool == "close_stdout") {
        std::fclose(stdout);
        return -1;
      }
      if (const std::string* error = error_answer(tool)) {
        before_answer(id);
        out(R"({"id":)" + id + R"(,"jsonrpc":"2.0")" + *error + "}\n");
        return after_answer();
      }
      if (tool == "line") {
        before_answer(id);
        out(line_of(id, unsigned_of(member(member(params, "arguments"), "bytes"), 0)));
        return after_answer();
      }
      if (tool == "sleep") {
        const auto ms = unsigned_of(member(member(params, "arguments"), "ms"), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }
      if (tool == "flood") {
        const json::Value* args = member(params, "arguments");
        flood_stdout(unsigned_of(member(args, "lines"), 0), unsigned_of(member(args, "bytes"), 100));
      }
      before_answer(id);
      answer(id, call(tool, member(params, "arguments")));
      return after_answer();
    }
    before_answer(id);
    if (method == "initialize") {
      answer(id, initialize_result());
    } else if (method == "tools/list") {
      answer(id, tools_page(o_, params));
    } else {
      answer_error(id, R"({"code":-32601,"message":"no such method"})");
    }
    return after_answer();
  }

  // One call of concurrent=N, on its own thread.
  void serve_at_once(const std::string& id, const json::Value* params) {
    const json::Value* name = member(params, "name");
    const json::Value* args = member(params, "arguments");
    const std::string tool = name != nullptr && name->kind() == json::Kind::kString ? name->as_string() : "";
    if (tool == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(unsigned_of(member(args, "ms"), 0)));
    std::string text = args == nullptr ? "null" : json::to_compact(*args);
    std::lock_guard lock(calls_mutex_);
    if (tool == "peak") text = std::to_string(peak_);
    answer(id, text_result(std::move(text)));
    --in_progress_;
  }

  // The members after "jsonrpc" of the tools that answer without a plain result.
  static const std::string* error_answer(const std::string& tool) {
    static const std::vector<std::pair<std::string, std::string>> answers = {
        {"rpc_error", R"(,"error":{"code":-32000,"message":"参数不对"})"},
        {"rpc_error_bare", R"(,"error":{"code":-32000})"},
        {"result_and_error", R"(,"error":{"code":-32000,"message":"两样都有"},"result":{"content":[]})"},
        {"no_result", ""},
    };
    for (const auto& [name, members] : answers) {
      if (name == tool) return &members;
    }
    return nullptr;
  }

  json::Value initialize_result() const {
    json::Object info;
    info.insert_or_assign("name", "test_plugin");
    info.insert_or_assign("version", "1.0.0");
    json::Object capabilities;
    if (o_.concurrent > 0) {
      json::Object experimental;
      experimental.insert_or_assign("concurrentCalls", static_cast<std::uint64_t>(o_.concurrent));
      capabilities.insert_or_assign("experimental", std::move(experimental));
    }
    json::Object result;
    result.insert_or_assign("capabilities", std::move(capabilities));
    result.insert_or_assign("protocolVersion", "2025-03-26");
    result.insert_or_assign("serverInfo", std::move(info));
    return result;
  }

  // The result of tool `tool`.
  json::Value call(const std::string& tool, const json::Value* args) {
    const std::string echoed = args == nullptr ? "null" : json::to_compact(*args);
    if (tool == "sized") {
      const json::Value* fill = member(args, "fill");
      const std::string f = fill != nullptr && fill->kind() == json::Kind::kString ? fill->as_string() : "x";
      json::Array items;
      if (const json::Value* sizes = member(args, "sizes"); sizes != nullptr && sizes->kind() == json::Kind::kArray) {
        for (const json::Value& n : sizes->as_array()) items.push_back(text_item(repeat_to(f, unsigned_of(&n, 0))));
      }
      return content_of(std::move(items));
    }
    if (tool == "image") {
      json::Object image;
      image.insert_or_assign("data", "iVBORw0KGgo=");
      image.insert_or_assign("mimeType", "image/png");
      image.insert_or_assign("type", "image");
      return content_of(json::Array{json::Value(std::move(image)), text_item("图片")});
    }
    if (tool == "fail" || tool == "structured") {
      json::Value result = text_result(tool == "fail" ? "工具失败" : R"({"a":1})");
      json::Object structured;
      structured.insert_or_assign("a", 1);
      if (tool == "fail") result.as_object().insert_or_assign("isError", true);
      else result.as_object().insert_or_assign("structuredContent", std::move(structured));
      return result;
    }
    if (tool == "fail_text") {
      json::Value result = text_result("工具失败");
      result.as_object().insert_or_assign("isError", "true");
      return result;
    }
    if (tool == "ui") {
      const auto port = unsigned_of(member(args, "port"), 17880);
      return text_result("界面已启动：http://127.0.0.1:" + std::to_string(port) + "/");
    }
    if (tool == "probe" || tool == "read" || tool == "browse") return driver_answer(tool, args);
    if (!o_.greet.empty() && tool == o_.greet) {
      const json::Value* text = member(args, "text");
      const bool given = text != nullptr && text->kind() == json::Kind::kString && !text->as_string().empty();
      return text_result("收到：" + (given ? text->as_string() : std::string("你好")));
    }
    return text_result(echoed);
  }

  void answer(const std::string& id, const json::Value& result) {
    out(R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":)" + json::to_compact(result) + "}\n");
  }

  void answer_error(const std::string& id, const std::string& error) {
    out(R"({"error":)" + error + R"(,"id":)" + id + R"(,"jsonrpc":"2.0"})" + "\n");
  }

  void before_answer(const std::string& id) {
    if (o_.noise) out("hello\n\n   \n[1,2]\n42\n\r\n");
    if (o_.program_request) {
      out(R"({"id":7,"jsonrpc":"2.0","method":"sampling/createMessage","params":{}})"
          "\n");
      out(R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})"
          "\n");
    }
    if (o_.wrong_ids) {
      for (const std::string& wrong : {"\"" + id + "\"", std::string("0"), id + ".0"}) {
        out(R"({"id":)" + wrong +
            R"(,"jsonrpc":"2.0","result":{"wrong":true}})"
            "\n");
      }
    }
  }

  int after_answer() {
    ++answered_;
    return o_.exit_after >= 0 && answered_ >= o_.exit_after ? o_.exit_code : -1;
  }

  Options o_;
  long answered_ = 0;
  std::mutex calls_mutex_;
  long in_progress_ = 0;  // guarded by calls_mutex_
  long peak_ = 0;         // guarded by calls_mutex_
};

}  // namespace

int run_mcp(const std::vector<std::string>& options) { return Server(parse_options(options)).run(); }

}  // namespace vexa::plugins::testing
