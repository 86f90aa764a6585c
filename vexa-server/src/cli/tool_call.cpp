#include "vexa-server/src/cli/tool_call.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <ostream>

#include <fmt/format.h>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::server::cli {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

constexpr std::string_view kBadJsonSwitch = "--json 后面要跟一个 JSON 对象";
constexpr std::string_view kBadPicture = "图片数据不是合法的 base64";

std::unexpected<core::Error> invalid(std::string message) {
  return core::fail(std::move(message), core::ErrorKind::kInvalid);
}

const std::string* text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->kind() == json::Kind::kString ? &m->as_string() : nullptr;
}

const json::Object* object_member(const json::Value* v, std::string_view key) {
  const json::Value* m = v == nullptr ? nullptr : v->find(key);
  return m != nullptr && m->kind() == json::Kind::kObject ? &m->as_object() : nullptr;
}

const json::Value* named(const std::vector<json::Value>& tools, std::string_view name) {
  for (const json::Value& tool : tools) {
    if (const std::string* n = text_member(tool, "name"); n != nullptr && *n == name) return &tool;
  }
  return nullptr;
}

std::optional<json::Value> parse_word(std::string_view word) {
  auto parsed = json::parse_value(word, json::Form::kBytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// A tool's name as the server reports it may hold anything; in a file name
// only a safe set of characters stays, and it never names a folder step.
std::string clean_file_part(std::string_view name) {
  std::string clean;
  for (const char c : name) {
    const bool safe =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    clean.push_back(safe ? c : '_');
  }
  if (clean == "." || clean == "..") clean.assign(clean.size(), '_');
  return clean;
}

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return std::string(text, n);
}

std::string_view picture_ext(const json::Value& part) {
  const std::string* mime = text_member(part, "mimeType");
  if (mime != nullptr && *mime == "image/svg+xml") return "svg";
  if (mime != nullptr && *mime == "image/jpeg") return "jpg";
  return "png";
}

core::Result<void> write_picture(const fs::path& path, std::string_view bytes) {
  // A path that ends in a folder step (an --out ending in "/") cannot be a
  // file: refused before its parent, which would be that folder, is made.
  if (const fs::path last = path.filename(); last.empty() || last == "." || last == "..") {
    return core::fail(fmt::format("存不了图片 {}：--out 要的是文件名，不是目录", core::display_path(path)),
                      core::ErrorKind::kInvalid);
  }
  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      return core::fail(
          fmt::format("建不了目录 {}：{}", core::display_path(parent), core::Error::from_system(ec).message()),
          core::ErrorKind::kInternal);
    }
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  int err = errno;
  if (file != nullptr && std::fclose(file) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) {
    return core::fail(
        fmt::format("存不了图片 {}：{}", core::display_path(path), core::Error::from_errno(err).message()),
        core::ErrorKind::kInternal);
  }
  return {};
}

// Writes the picture parts of `content` in order; the paths written, or the
// message of the first failure (earlier files stay).
core::Result<std::vector<std::string>> save_pictures(const json::Array& content, const CliOptions& options,
                                                     std::string_view tool) {
  std::vector<const json::Value*> pictures;
  for (const json::Value& part : content) {
    if (const std::string* type = text_member(part, "type"); type != nullptr && *type == "image") {
      pictures.push_back(&part);
    }
  }
  std::vector<std::string> saved;
  if (pictures.empty()) return saved;
  const std::string stamp = local_stamp();
  const fs::path temp = fs::temp_directory_path();
  for (std::size_t k = 1; k <= pictures.size(); ++k) {
    const json::Value& part = *pictures[k - 1];
    std::string bytes;
    if (const std::string* data = text_member(part, "data"); data != nullptr && !data->empty()) {
      auto decoded = decode_picture(*data);
      if (!decoded) return invalid(std::string(kBadPicture));
      bytes = std::move(*decoded);
    }
    const fs::path path = picture_path(options.out, temp, tool, stamp, k, pictures.size(), picture_ext(part));
    if (auto written = write_picture(path, bytes); !written) return std::unexpected(std::move(written.error()));
    saved.push_back(core::display_path(path));
  }
  return saved;
}

// The answer as one object: a lone JSON-object text stands for itself.
json::Value answer_object(const std::vector<std::string>& texts, bool is_error) {
  if (texts.size() == 1) {
    if (auto parsed = parse_word(texts.front()); parsed && parsed->kind() == json::Kind::kObject) {
      if (is_error && parsed->find("ok") == nullptr) parsed->as_object().insert_or_assign("ok", false);
      return std::move(*parsed);
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += texts[i];
  }
  json::Object answer;
  answer.insert_or_assign("ok", !is_error);
  answer.insert_or_assign("text", std::move(joined));
  return json::Value(std::move(answer));
}

}  // namespace

std::string short_name(std::string_view name) { return std::string(name.starts_with("vexa_") ? name.substr(5) : name); }

const json::Value* find_tool(const std::vector<json::Value>& tools, std::string_view name) {
  const std::string trimmed(core::trim_unicode(name));
  std::string underscored = trimmed;
  for (char& c : underscored) {
    if (c == '-') c = '_';
  }
  if (const json::Value* t = named(tools, trimmed)) return t;
  if (const json::Value* t = named(tools, underscored)) return t;
  return named(tools, "vexa_" + underscored);
}

std::vector<std::string> required_names(const json::Value* schema) {
  std::vector<std::string> names;
  const json::Value* required = schema == nullptr ? nullptr : schema->find("required");
  if (required == nullptr || required->kind() != json::Kind::kArray) return names;
  for (const json::Value& n : required->as_array()) {
    if (n.kind() == json::Kind::kString) names.push_back(n.as_string());
  }
  return names;
}

core::Result<json::Value> convert_arg(const json::Value* property, std::string_view key, std::string_view word) {
  const std::string* type = property == nullptr ? nullptr : text_member(*property, "type");
  const std::string declared = type != nullptr ? *type : "string";
  if (declared == "string") return json::Value(std::string(word));
  if (declared == "array") {
    if (auto parsed = parse_word(word); parsed && parsed->kind() == json::Kind::kArray) return std::move(*parsed);
    json::Array pieces;
    std::size_t start = 0;
    while (start <= word.size()) {
      const std::size_t comma = std::min(word.find(',', start), word.size());
      const std::string_view piece = core::trim_unicode(word.substr(start, comma - start));
      if (!piece.empty()) pieces.emplace_back(std::string(piece));
      start = comma + 1;
    }
    return json::Value(std::move(pieces));
  }
  if (auto parsed = parse_word(word)) return std::move(*parsed);
  return invalid(fmt::format("{} 要的是 {}，给的是「{}」", key, declared, word));
}

core::Result<json::Object> map_words(const json::Value& tool, const std::vector<std::string>& words) {
  const json::Value* schema = tool.find("inputSchema");
  if (schema != nullptr && schema->kind() != json::Kind::kObject) schema = nullptr;
  const json::Object* properties = object_member(schema, "properties");
  json::Object arguments;
  std::vector<std::string_view> positional;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--json") {
      std::optional<json::Value> given = i + 1 < words.size() ? parse_word(words[i + 1]) : std::nullopt;
      if (!given || given->kind() != json::Kind::kObject) return invalid(std::string(kBadJsonSwitch));
      for (json::Member& m : given->as_object()) arguments.insert_or_assign(m.key, std::move(m.value));
      ++i;
      continue;
    }
    if (const std::size_t eq = word.find('='); eq != std::string::npos && properties != nullptr) {
      const std::string key = word.substr(0, eq);
      if (const json::Value* property = properties->find(key)) {
        auto value = convert_arg(property, key, std::string_view(word).substr(eq + 1));
        if (!value) return std::unexpected(std::move(value.error()));
        arguments.insert_or_assign(key, std::move(*value));
        continue;
      }
    }
    if (word.starts_with("--")) return invalid(fmt::format("不认得这个开关：{}", word));
    positional.push_back(word);
  }
  std::vector<std::string> free;
  for (std::string& name : required_names(schema)) {
    if (arguments.find(name) == nullptr) free.push_back(std::move(name));
  }
  for (std::size_t k = 0; k < positional.size(); ++k) {
    if (k >= free.size()) return invalid(fmt::format("多出来的参数：{}（要的话写成 键=值）", positional[k]));
    const json::Value* property = properties == nullptr ? nullptr : properties->find(free[k]);
    auto value = convert_arg(property, free[k], positional[k]);
    if (!value) return std::unexpected(std::move(value.error()));
    arguments.insert_or_assign(free[k], std::move(*value));
  }
  return arguments;
}

std::optional<std::string> decode_picture(std::string_view data) {
  std::string bytes;
  std::uint32_t group = 0;
  int filled = 0;
  for (const char c : data) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '=') continue;
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    group = (group << 6) | static_cast<std::uint32_t>(v);
    if (++filled == 4) {
      bytes.push_back(static_cast<char>(group >> 16));
      bytes.push_back(static_cast<char>(group >> 8));
      bytes.push_back(static_cast<char>(group));
      group = 0;
      filled = 0;
    }
  }
  if (filled == 1) return std::nullopt;
  if (filled >= 2) bytes.push_back(static_cast<char>(group >> (filled == 2 ? 4 : 10)));
  if (filled == 3) bytes.push_back(static_cast<char>(group >> 2));
  return bytes;
}

fs::path picture_path(const std::optional<std::string>& out, const fs::path& temp, std::string_view tool,
                      std::string_view stamp, std::size_t k, std::size_t count, std::string_view ext) {
  if (!out) return temp / fmt::format("{}-{}-{}.{}", clean_file_part(tool), stamp, k, ext);
  fs::path path(*out);
  if (count == 1) return path;
  const std::string last = path.filename().string();
  const std::size_t dot = last.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? last : last.substr(0, dot);
  return path.replace_filename(fmt::format("{}-{}.{}", stem, k, ext));
}

int call_tool(CliClient& client, const CliOptions& options, const json::Value& tool,
              const std::vector<std::string>& words, Streams io) {
  const std::string* name_text = text_member(tool, "name");
  const std::string name = name_text != nullptr ? *name_text : std::string();
  auto arguments = map_words(tool, words);
  if (!arguments) {
    return usage_error(io.err, fmt::format("{}（vexa help {} 看参数）", arguments.error().message(), short_name(name)));
  }
  json::Object params;
  params.insert_or_assign("arguments", std::move(*arguments));
  params.insert_or_assign("name", name);
  auto result = client.rpc("tools/call", json::Value(std::move(params)));
  if (!result) return print_failure(io.out, options.server, result.error());

  const json::Value* flag = result->find("isError");
  const bool is_error = flag != nullptr && flag->kind() == json::Kind::kBool && flag->as_bool();
  const json::Value* content = result->find("content");
  static const json::Array kNoContent;
  const json::Array& parts =
      content != nullptr && content->kind() == json::Kind::kArray ? content->as_array() : kNoContent;
  auto saved = save_pictures(parts, options, name);
  if (!saved) {
    json::Object failure;
    failure.insert_or_assign("error", saved.error().message());
    failure.insert_or_assign("ok", false);
    return print_json_line(io.out, json::Value(std::move(failure)));
  }
  std::vector<std::string> texts;
  for (const json::Value& part : parts) {
    const std::string* type = text_member(part, "type");
    const std::string* text = text_member(part, "text");
    if (type != nullptr && *type == "text" && text != nullptr) texts.push_back(*text);
  }
  if (options.raw) {
    for (const std::string& t : texts) io.out << t << "\n";
    for (const std::string& p : *saved) io.out << p << "\n";
    io.out.flush();
    return is_error ? kExitFailed : kExitOk;
  }
  json::Value answer = answer_object(texts, is_error);
  if (!saved->empty()) {
    json::Array paths(saved->begin(), saved->end());
    answer.as_object().insert_or_assign("images", json::Value(std::move(paths)));
  }
  const int code = print_json_line(io.out, answer);
  return is_error ? kExitFailed : code;
}

}  // namespace vexa::server::cli
