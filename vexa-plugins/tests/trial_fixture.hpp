#pragma once

// Trial runs for the plug-in library's tests: the trial host over the
// fixture's data root and runtime, and the trial folders left in the
// staging folder.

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

class TrialFixture : public PluginFixture {
 protected:
  host::TrialHost trial_host() const {
    host::TrialHost h;
    h.paths = paths_;
    h.app_version = "0.2.0";
    h.blocking = runtime_.blocking();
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
