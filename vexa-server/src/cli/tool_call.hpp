#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/cli/client.hpp"
#include "vexa-server/src/cli/options.hpp"
#include "vexa-server/src/cli/output.hpp"

namespace vexa::server::cli {

// The entry of `tools` called `name`: the trimmed name as typed, else with
// "-" read as "_", else that with "vexa_" in front; case-sensitive. Null when
// none matches. The entry lives in `tools`.
const core::json::Value* find_tool(const std::vector<core::json::Value>& tools, std::string_view name);

// A tool's name as the user may type it: without a leading "vexa_".
std::string short_name(std::string_view name);

// The text elements of the schema's "required" array, in order.
std::vector<std::string> required_names(const core::json::Value* schema);

// One argument word as the property's declared type wants it: strings as
// typed, arrays as JSON or split at ",", anything else as one JSON value.
// Error (kInvalid): the message for a word that is no JSON.
core::Result<core::json::Value> convert_arg(const core::json::Value* property, std::string_view key,
                                            std::string_view word);

// The "arguments" object of a call: --json objects and key=value words in
// the order given, then the positional words filling the required names
// still free. Error (kInvalid): the message of the first bad word.
core::Result<core::json::Object> map_words(const core::json::Value& tool, const std::vector<std::string>& words);

// Base64 in the standard or the URL-safe alphabet; blanks and "=" are
// skipped anywhere. None for any other character or a lone last character.
std::optional<std::string> decode_picture(std::string_view data);

// Where the k-th of `count` pictures of a call goes: `out` as typed for a
// single picture, "<stem>-<k>.<ext>" beside it for several, else
// "<tool>-<stamp>-<k>.<ext>" in `temp`, with the tool's name cleaned down to
// [A-Za-z0-9._-].
std::filesystem::path picture_path(const std::optional<std::string>& out, const std::filesystem::path& temp,
                                   std::string_view tool, std::string_view stamp, std::size_t k, std::size_t count,
                                   std::string_view ext);

// Calls `tool` with `words` and prints the answer; returns 0, 1 or 2.
int call_tool(CliClient& client, const CliOptions& options, const core::json::Value& tool,
              const std::vector<std::string>& words, Streams io);

}  // namespace vexa::server::cli
