#pragma once

// Plug-in plans over a real plug-in host on a temporary data folder: plug-in
// folders kept outside the plug-ins folder as a developer keeps them, zips of
// them, packages left by an index download, and the builders and the
// execution run to completion on the fixture's runtime.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/tests/zip_fixture.hpp"
#include "vexa-plugins/src/downloads.hpp"
#include "vexa-plugins/tests/host_fixture.hpp"
#include "vexa-server/src/plugins/install_plan.hpp"
#include "vexa-server/src/plugins/plan_action.hpp"
#include "vexa-server/src/plugins/plan_execution.hpp"
#include "vexa-server/src/plugins/removal_plans.hpp"

namespace vexa::server::testing {

namespace fs = std::filesystem;

class PluginPlansTest : public vexa::plugins::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    open_host();
  }

  // A folder outside the plug-ins folder.
  fs::path dev(const std::string& name) const { return dir_ / "dev" / name; }

  // A declarative plug-in: plugin.json with id, name, version, then `members`.
  static fs::path declarative(const fs::path& dir, const std::string& id, const std::string& version,
                              const std::string& members = R"("provides":{"ask":[{"title":"t","prompt":"p"}]})",
                              const std::string& name = "Demo") {
    vexa::plugins::testing::put(dir / "plugin.json",
                                fmt::format(R"({{"id":"{}","name":"{}","description":"一句话","version":"{}",{}}})", id,
                                            name, version, members));
    return dir;
  }

  // A program plug-in running the test program in protocol mode with
  // `options`, declaring the tool `echo`.
  static fs::path program(const fs::path& dir, const std::string& id, const std::string& version,
                          const std::vector<std::string>& options = {}, const std::string& more = "") {
    std::string args = R"("mcp")";
    for (const std::string& o : options) args += fmt::format(R"(,"{}")", o);
    vexa::plugins::testing::put(dir / "plugin.json",
                                fmt::format(R"({{"id":"{}","name":"Demo","description":"一句话","version":"{}",)"
                                            R"("run":{{"command":"bin/test_plugin","args":[{}]}},"tools":["echo"]{}}})",
                                            id, version, args, more));
    put_program(dir / "bin" / "test_plugin");
    return dir;
  }

  // A zip at `zip` of the files of `folder` (the program with its mode).
  static fs::path zip_of(const fs::path& folder, const fs::path& zip) {
    std::vector<vexa::testing::ZipItem> items;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (!e.is_regular_file()) continue;
      vexa::testing::ZipItem item =
          vexa::testing::item(fs::relative(e.path(), folder).generic_string(), read(e.path()));
      if (e.path().filename() == "test_plugin") item.unix_mode = 0100755;
      items.push_back(std::move(item));
    }
    fs::create_directories(zip.parent_path());
    vexa::testing::write_file(zip, vexa::testing::build_zip(items));
    return zip;
  }

  // Puts the zip of `folder` into the index download folder with its side
  // file naming `id` and `version`; the package path.
  fs::path downloaded(const fs::path& folder, const std::string& id, const std::string& version,
                      bool insecure = false) {
    const fs::path zip = zip_of(folder, vexa::plugins::registry::download_dir(paths_.plugins) / (id + "-x.zip"));
    vexa::plugins::registry::DownloadMeta meta;
    meta.source_id = "s1";
    meta.source_name = "厂内源";
    meta.index_url = "https://example.com/index.json";
    meta.zip_url = "https://example.com/demo.zip";
    meta.plugin_id = id;
    meta.version = version;
    meta.sha256 = core::sha256_hex(read(zip));
    meta.size = fs::file_size(zip);
    meta.insecure = insecure;
    vexa::testing::write_file(vexa::plugins::registry::source_meta_path(zip),
                              vexa::plugins::registry::download_meta_to_pretty_json(meta));
    return zip;
  }

  core::Result<vexa::server::plans::PluginPlan> install_plan(const std::string& path) {
    return runtime_.block_on(vexa::server::plugins::build_install_plan(host_, path));
  }
  // The plan of `path`, which must build.
  vexa::server::plans::PluginPlan planned(const std::string& path) {
    core::Result<vexa::server::plans::PluginPlan> plan = install_plan(path);
    EXPECT_TRUE(plan) << (plan ? "" : plan.error().full());
    return plan ? std::move(*plan) : vexa::server::plans::PluginPlan{};
  }
  core::Result<vexa::server::plans::PluginPlan> rollback_plan(const std::string& id) {
    return runtime_.block_on(vexa::server::plugins::build_rollback_plan(host_, id));
  }
  core::Result<vexa::server::plans::PluginPlan> uninstall_plan(const std::string& id) {
    return runtime_.block_on(vexa::server::plugins::build_uninstall_plan(host_, id));
  }

  static std::shared_ptr<const vexa::server::plugins::PluginPlanAction> action_of(
      const vexa::server::plans::PluginPlan& plan) {
    auto action = std::dynamic_pointer_cast<const vexa::server::plugins::PluginPlanAction>(plan.action);
    EXPECT_TRUE(action) << plan.summary;
    return action;
  }
  core::Result<vexa::server::plans::PluginApplied> apply(
      std::shared_ptr<const vexa::server::plugins::PluginPlanAction> action) {
    return runtime_.block_on(vexa::server::plugins::apply_plugin_plan(host_, std::move(action)));
  }
  core::Result<vexa::server::plans::PluginApplied> apply(vexa::server::plugins::PluginPlanAction::Kind kind) {
    return apply(std::make_shared<const vexa::server::plugins::PluginPlanAction>(std::move(kind)));
  }
  // Plans `path` and applies the plan, which must succeed.
  vexa::server::plans::PluginApplied installed(const fs::path& path) {
    core::Result<vexa::server::plans::PluginApplied> done = apply(action_of(planned(path.string())));
    EXPECT_TRUE(done) << (done ? "" : done.error().full());
    return done ? std::move(*done) : vexa::server::plans::PluginApplied{};
  }

  static std::string text(const core::json::Value& v) { return core::json::to_compact(v); }
  static std::string error_of(const auto& result) { return result ? std::string("(no error)") : result.error().full(); }
};

}  // namespace vexa::server::testing
