/*
 * Picks a display name from the environment or the system, falling back to a fixed text, and
 * caches it for the process. The choice itself depends only on its two arguments.
 */
#include "vexa-server/src/push/machine_name.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>

#include "vexa-core/src/text.hpp"

namespace vexa::server::push {

namespace {

std::optional<std::string> system_host_name() {
  std::array<char, 256> buf{};
  // The zero-filled last byte is withheld from the call, so the text is terminated even when a
  // long name gets cut.
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return std::nullopt;
  return std::string(buf.data());
}

}  // namespace

std::string machine_name_from(std::optional<std::string_view> computer_name,
                              std::optional<std::string_view> host_name) {
  std::string name = "未命名机器";
  // Trimming serves only as a test here: " PC " keeps its spaces, while a host name is stored
  // trimmed. A blank or invalid value falls through to the host name.
  if (computer_name && core::is_valid_utf8(*computer_name) && !core::trim_unicode(*computer_name).empty()) {
    name = *computer_name;
  } else if (host_name) {
    const std::string decoded = core::to_utf8_lossy(*host_name);
    if (const std::string_view trimmed = core::trim_unicode(decoded); !trimmed.empty()) name = trimmed;
  }
  return std::string(core::first_chars(name, kMachineNameChars));
}

const std::string& machine_name() {
  // Initialised once even with concurrent first callers; later changes to the environment are not
  // picked up.
  static const std::string name = [] {
    const char* computer = std::getenv("COMPUTERNAME");
    const auto host = system_host_name();
    return machine_name_from(computer ? std::optional<std::string_view>(computer) : std::nullopt,
                             host ? std::optional<std::string_view>(*host) : std::nullopt);
  }();
  return name;
}

}  // namespace vexa::server::push
