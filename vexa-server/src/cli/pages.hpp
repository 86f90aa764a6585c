#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vexa-server/src/cli/options.hpp"
#include "vexa-server/src/cli/output.hpp"
#include "vexa-server/src/launch/folder_launcher.hpp"

namespace vexa::server::cli {

// `open`: lists the pages of the web UI (no `page`), or opens one through
// `launcher`; `screen` names a screen for the screens page. Returns 0, 1
// when the opener could not start or did not hand the address on
// (address_handed_on), 2 for an unknown page.
int open_page(const CliOptions& options, const std::optional<std::string>& page,
              const std::optional<std::string>& screen, launch::FolderLauncher& launcher, Streams io);

// `version`: the client's version and the base address it would use.
int print_version(const CliOptions& options, std::ostream& out);

// `text` trimmed, with every UTF-8 byte outside [A-Za-z0-9._~-] written as
// %XX.
std::string encode_path_segment(std::string_view text);

}  // namespace vexa::server::cli
