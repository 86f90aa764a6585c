#pragma once

// Trial runs for the plug-in library's tests: the trial host over the
// fixture's data root and runtime, with a stand-in for the plug-in table's
// tool rule (keep the declared tools the program reports, note the rest),
// and the trial folders left in the staging folder.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-plugins/src/trial.hpp"
#include "vexa-plugins/tests/plugin_fixture.hpp"

namespace vexa::plugins::testing {

// Keeps the reported tools whose name the manifest declares.
inline host::KeptTools keep_declared(const manifest::Manifest& m, std::vector<json::Value> reported) {
  host::KeptTools out;
  for (json::Value& tool : reported) {
    const json::Value* name = tool.find("name");
    const std::string text = name != nullptr && name->kind() == json::Kind::kString ? name->as_string() : "";
    if (std::find(m.tools.begin(), m.tools.end(), text) != m.tools.end()) {
      out.tools.push_back(std::move(tool));
    } else {
      out.notes.push_back(fmt::format("程序报了说明书里没声明的工具「{}」，已隐藏", text));
    }
  }
  return out;
}

class TrialFixture : public PluginFixture {
 protected:
  host::TrialHost trial_host() const {
    host::TrialHost h;
    h.paths = paths_;
    h.app_version = "0.2.0";
    h.blocking = runtime_.blocking();
    h.reconcile = keep_declared;
    return h;
  }

  host::TryReport try_folder(const fs::path& folder, std::optional<std::string> tool = std::nullopt,
                             json::Value arguments = json::Object()) {
    return runtime_.block_on(host::try_run(trial_host(), folder, std::move(tool), std::move(arguments)));
  }

  // The names in the staging folder that begin with "try-".
  std::vector<std::string> trial_folders() const {
    std::vector<std::string> out;
    for (std::string& name : names_in(store::staging_dir(paths_))) {
      if (name.starts_with("try-")) out.push_back(std::move(name));
    }
    return out;
  }

  // A folder outside the plug-ins folder, as a developer keeps one.
  fs::path dev_dir(const std::string& name) const { return dir_ / "dev" / name; }
};

}  // namespace vexa::plugins::testing
