#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/cli/options.hpp"
#include "vexa-server/src/cli/output.hpp"

namespace vexa::server::cli {

// `help`: the usage text with the server's live tool list, or the
// parameters of the tool `tool`. Asks the server first; when it cannot be
// asked the usage text still prints, with the reason in place of the list.
// Returns 0, or 2 for a name that is no tool and no command word.
int print_help(const CliOptions& options, const std::optional<std::string>& tool, Streams io);

// The one-line summary of a description: up to and including its first
// "。", or up to its first line feed, whichever comes first; at most 60
// characters.
std::string summary(std::string_view description);

}  // namespace vexa::server::cli
