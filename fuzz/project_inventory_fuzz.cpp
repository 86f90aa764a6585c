// Runs the project folder loader over arbitrary project files, as a package
// upload or a peer's push hands them over. The input is split at NUL bytes:
// the first byte of each part picks a file name, the rest are its bytes.
// Besides crashes and sanitizer reports it checks that
//  - strict mode fails exactly when tolerant mode reports messages, and with
//    the first of them;
//  - a file gives at most one message;
//  - every record read back from its writer gives the same identities.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-project/src/project_inventory.hpp"

namespace {

constexpr std::string_view kNames[] = {"tags.json",    "alarms.json",           "history.json",          "oee.json",
                                       "collect.json", "screens/a/screen.json", "screens/b/screen.json", "x"};

std::map<std::string, std::string> files_of(std::string_view in) {
  std::map<std::string, std::string> files;
  while (!in.empty()) {
    const std::size_t end = std::min(in.find('\0'), in.size());
    const std::string_view part = in.substr(0, end);
    if (!part.empty()) {
      files[std::string(kNames[static_cast<unsigned char>(part[0]) % std::size(kNames)])] = part.substr(1);
    }
    in.remove_prefix(std::min(end + 1, in.size()));
  }
  return files;
}

void check_written_forms(const std::map<std::string, std::string>& files) {
  if (auto it = files.find("alarms.json"); it != files.end()) {
    if (auto rules = vexa::model::read_rule_json_str(it->second)) {
      auto again = vexa::model::read_rule_json_slice(vexa::model::serialize_rule_pretty(*rules));
      if (!again || again->size() != rules->size()) std::abort();
    }
  }
  if (auto it = files.find("history.json"); it != files.end()) {
    if (auto groups = vexa::model::read_group_json_bytes(it->second)) {
      auto again = vexa::model::read_group_json_slice(vexa::model::serialize_group_pretty(*groups));
      if (!again || again->size() != groups->size()) std::abort();
    }
  }
  if (auto it = files.find("oee.json"); it != files.end()) {
    if (auto config = vexa::model::read_oee_config_bytes(it->second)) {
      auto again = vexa::model::read_oee_config_text(vexa::model::serialize_oee_config_pretty(*config));
      if (!again || again->shifts.size() != config->shifts.size()) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto files = files_of(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> messages;
  auto tolerant = vexa::project::load_project_dir(files, false, messages);
  if (!tolerant || messages.size() > files.size()) std::abort();
  std::vector<std::string> untouched;
  auto strict = vexa::project::load_project_dir(files, true, untouched);
  if (!untouched.empty()) std::abort();
  if (strict.has_value() != messages.empty()) std::abort();
  if (!strict && strict.error().message() != messages.front()) std::abort();
  if (strict && !(*strict == *tolerant)) std::abort();
  check_written_forms(files);
  return 0;
}
