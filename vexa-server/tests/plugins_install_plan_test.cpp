// The install and upgrade plan built from plug-in folders and zips: the path
// rule, blocked and executable plans with their summaries, warnings, errors
// and impact, the trial run of a program, index downloads and the installed
// version.

#include "vexa-server/src/plugins/install_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexa-plugins/src/store_paths.hpp"
#include "vexa-server/tests/plugin_plans_fixture.hpp"

namespace vexa::server::plugins {
namespace {

namespace fs = std::filesystem;
namespace j = core::json;
using Strings = std::vector<std::string>;
using testing::PluginPlansTest;

// Blank means empty after trimming, and trimming covers the ideographic space U+3000 as well as
// ASCII tabs and newlines. A refused relative path is quoted as it was given: " ./demo " keeps
// both of its spaces in the message.
TEST(RequireAbsPath, TrimsAndRefusesBlankAndRelativePaths) {
  const struct {
    const char* given;
    const char* path;     // the accepted path, or null
    const char* message;  // else the refusal
  } cases[] = {
      {"/dev/demo", "/dev/demo", nullptr},
      {"  /dev/demo\u3000\t", "/dev/demo", nullptr},
      {"", nullptr, "缺少 path（插件开发目录或 .zip 的绝对路径）"},
      {" \u3000 \n", nullptr, "缺少 path（插件开发目录或 .zip 的绝对路径）"},
      {"demo/plugin", nullptr, "path 要写绝对路径（服务所在电脑上的路径）：demo/plugin"},
      {"demo\\plugin", nullptr, "path 要写绝对路径（服务所在电脑上的路径）：demo\\plugin"},
      {" ./demo ", nullptr, "path 要写绝对路径（服务所在电脑上的路径）： ./demo "},
  };
  for (const auto& c : cases) {
    const core::Result<std::string> got = require_abs_path(c.given);
    // A non-null path marks a case that must be accepted. The ASSERT comes before the dereference
    // because a failed result holds no value to read.
    if (c.path != nullptr) {
      ASSERT_TRUE(got) << c.given;
      EXPECT_EQ(*got, c.path);
    } else {
      ASSERT_FALSE(got) << c.given;
      EXPECT_EQ(got.error().full(), c.message);
      EXPECT_EQ(got.error().kind(), core::ErrorKind::kInvalid);
    }
  }
}

// These sources yield an error and no plan at all, unlike a folder that exists but does not
// validate. The first two messages are the ones require_abs_path gives, so the builder applies the
// same path rule.
TEST_F(PluginPlansTest, BadPathsAndUnstageableSourcesFailTheBuilder) {
  EXPECT_EQ(error_of(install_plan("   ")), "缺少 path（插件开发目录或 .zip 的绝对路径）");
  EXPECT_EQ(error_of(install_plan("demo/plugin")), "path 要写绝对路径（服务所在电脑上的路径）：demo/plugin");
  const fs::path missing = dev("missing");
  // Only the start is compared, which leaves whatever follows the path in the message free to
  // change.
  EXPECT_TRUE(error_of(install_plan(missing.string())).starts_with("找不到插件来源：" + missing.string()));
}

// The folder can be read, so the builder still returns a plan, but one without an action. The
// label stays "install_plugin" even though nothing can be executed.
TEST_F(PluginPlansTest, AnUnreadableManifestGivesAValidationOnlyPlan) {
  fs::create_directories(dev("empty"));
  vexa::plugins::testing::put(dev("broken") / "plugin.json", "{not json");
  // One folder has no plugin.json and the other has one that is not JSON. Both must end in the
  // same shape of plan.
  for (const fs::path& folder : {dev("empty"), dev("broken")}) {
    const plans::PluginPlan plan = planned(folder.string());
    EXPECT_TRUE(plan.summary.starts_with("插件校验没过：")) << plan.summary;
    EXPECT_FALSE(plan.errors.empty());
    EXPECT_EQ(plan.action, nullptr);
    EXPECT_EQ(plan.action_label, "install_plugin");
    // Without a manifest there is no id, version or tool list to report, so validation is the sole
    // key. The ASSERT keeps the lookup below from running on an impact of another shape.
    ASSERT_EQ(plan.impact.as_object().size(), 1u) << text(plan.impact);
    EXPECT_FALSE(plan.impact.find("validation")->find("ok")->as_bool());
  }
}

TEST_F(PluginPlansTest, TheDeclarativeExampleReadsAsOneLine) {
  const fs::path folder = declarative(dev("example"), "example", "1.0.0",
                                      R"("skills":["skills/daily-report"],"ui":{"entry":"ui/index.html"})", "示例");
  vexa::plugins::testing::put(folder / "skills/daily-report/SKILL.md",
                              "---\nname: daily-report\ndescription: 日报怎么用\n---\n\n# 日报\n");
  vexa::plugins::testing::put(folder / "ui/index.html", "<html></html>");
  // The padding around the path must not reach the plan: the action and the impact's source below
  // both hold the trimmed path.
  const plans::PluginPlan plan = planned("  " + folder.string() + " ");
  EXPECT_EQ(plan.summary, "安装插件「示例」1.0.0；声明式插件，不跑程序；带 1 项技能；带插件页面");
  EXPECT_EQ(plan.errors, Strings{});
  EXPECT_EQ(plan.warnings, Strings{});
  const std::shared_ptr<const PluginPlanAction> action = action_of(plan);
  ASSERT_TRUE(action);
  const auto& install = std::get<InstallAction>(action->kind());
  EXPECT_EQ(install.path, folder.string());
  EXPECT_EQ(install.id, "example");
  // Only the length of the fingerprint is fixed here, not its value, which leaves the way it is
  // computed open.
  EXPECT_EQ(install.fingerprint.size(), 16u);

  const j::Value& impact = plan.impact;
  EXPECT_EQ(impact.find("mode")->as_string(), "install");
  EXPECT_EQ(text(*impact.find("plugin")), R"({"description":"一句话","id":"example","name":"示例","version":"1.0.0"})");
  // Parts that do not apply stay in the impact as null instead of being left out, so a reader can
  // look up these keys for a declarative plug-in too.
  EXPECT_TRUE(impact.find("from_version")->is_null());
  EXPECT_TRUE(impact.find("run_command")->is_null());
  EXPECT_TRUE(impact.find("kelvane")->is_null());
  EXPECT_TRUE(impact.find("registry")->is_null());
  EXPECT_EQ(text(*impact.find("tools")), "[]");
  EXPECT_EQ(text(*impact.find("skills")), R"(["skills/daily-report"])");
  EXPECT_EQ(impact.find("ui")->as_string(), "ui/index.html");
  EXPECT_EQ(impact.find("source")->as_string(), folder.string());
  EXPECT_EQ(impact.find("install_dir")->as_string(), vexa::plugins::store::plugin_dir(paths_, "example").string());
  // The three files are plugin.json, skills/daily-report/SKILL.md and ui/index.html.
  EXPECT_EQ(impact.find("files")->as_unsigned(), 3u);
  EXPECT_TRUE(impact.find("keeps_state")->as_bool());
  EXPECT_EQ(impact.find("rollback")->as_string(),
            "升级前的版本留在 .prev，可在插件页或 vexa_plugin_toggle(op=rollback) 回退");
  // The keys come out in byte order.
  std::string previous;
  // The strict comparison starts from an empty string, so it also rejects a repeated key and an
  // empty one. For example "files" must come before "from_version", because "i" sorts below "r".
  for (const auto& member : impact.as_object()) {
    EXPECT_LT(previous, member.key);
    previous = member.key;
  }
}

TEST_F(PluginPlansTest, ValidationErrorsBlockWithoutATrial) {
  // A program that would fail its trial at once: no trial error shows.
  const fs::path folder = program(dev("bad"), "demo", "0.1.0", {}, R"(,"data_access":["files"])");
  const plans::PluginPlan plan = planned(folder.string());
  EXPECT_TRUE(plan.summary.starts_with("不能安装：data_access 里「files」不认识")) << plan.summary;
  EXPECT_EQ(plan.action, nullptr);
  for (const std::string& e : plan.errors) EXPECT_FALSE(e.starts_with("试跑没通过")) << e;
  // The tool list is empty because no trial was run. The refused data area is still listed, under
  // the label for an unknown kind, so the impact shows what the manifest asked for.
  EXPECT_EQ(text(*plan.impact.find("tools")), "[]");
  EXPECT_EQ(text(*plan.impact.find("data_access")), R"([{"kind":"files","label":"未知"}])");
  EXPECT_EQ(plan.impact.find("mode")->as_string(), "install");
}

// Of the four specs only echo:ro counts as read-only and is lent. A tool that says nothing about
// it, as in the last case, is treated like a writing one and still appears in the list with both
// flags false.
TEST_F(PluginPlansTest, TheTrialListsToolsAndLendsOnlyBooleanReadOnlyOnes) {
  const struct {
    const char* tools;
    const char* lent_line;
    Strings read_only;
  } cases[] = {
      {"tools=echo:ro", "1 个工具，默认借给 AI 1 个（只读的）", {"true"}},
      {"tools=echo:rostr", "1 个工具，默认借给 AI 0 个（只读的）", {"false"}},
      {"tools=echo:rw", "1 个工具，默认借给 AI 0 个（只读的）", {"false"}},
      {"tools=echo", "1 个工具，默认借给 AI 0 个（只读的）", {"false"}},
  };
  for (const auto& c : cases) {
    // The tool spec doubles as the folder name, which gives each case its own folder, and as the
    // program's argument, which is why it shows up again in the summary's run command.
    const fs::path folder = program(dev(c.tools), "demo", "0.1.0", {c.tools});
    const plans::PluginPlan plan = planned(folder.string());
    ASSERT_EQ(plan.errors, Strings{}) << c.tools;
    EXPECT_EQ(plan.summary, fmt::format("安装插件「Demo」0.1.0；将在插件目录里运行 `bin/test_plugin mcp {}`；{}",
                                        c.tools, c.lent_line));
    const j::Value& tools = *plan.impact.find("tools");
    ASSERT_EQ(tools.as_array().size(), 1u) << text(tools);
    const j::Value& echo = tools.as_array()[0];
    EXPECT_EQ(echo.find("name")->as_string(), "echo");
    // The name is built from the plug-in id and the tool name: demo and echo give
    // plugin__demo__echo.
    EXPECT_EQ(echo.find("mcp_name")->as_string(), "plugin__demo__echo");
    // The comparison is on JSON text, so the flag must be a real boolean: a string would come out
    // with quotes and not match.
    EXPECT_EQ(text(*echo.find("read_only")), c.read_only[0]) << c.tools;
    EXPECT_EQ(text(*echo.find("lent_by_default")), c.read_only[0]) << c.tools;
  }
}

TEST_F(PluginPlansTest, AFailedTrialBlocksThePlan) {
  const fs::path folder = program(dev("exits"), "demo", "0.1.0");
  // This overwrites the manifest that program() has just written, so it has to come second. The
  // program is kept, but its arguments become "exit 3".
  vexa::plugins::testing::put(folder / "plugin.json",
                              R"({"id":"demo","name":"Demo","description":"一句话","version":"0.1.0",)"
                              R"("run":{"command":"bin/test_plugin","args":["exit","3"]},"tools":["echo"]})");
  const plans::PluginPlan plan = planned(folder.string());
  ASSERT_EQ(plan.errors.size(), 1u) << plan.summary;
  // The reason between the two checked ends is left open. The one error is then repeated whole in
  // the summary, after the prefix for a blocked plan.
  EXPECT_TRUE(plan.errors[0].starts_with("试跑没通过（")) << plan.errors[0];
  EXPECT_TRUE(plan.errors[0].ends_with("）；先用 vexa_plugin_try 排错")) << plan.errors[0];
  EXPECT_EQ(plan.summary, "不能安装：" + plan.errors[0]);
  EXPECT_EQ(plan.action, nullptr);
}

// Versions are compared number by number: 1.10.0 is above 1.2.0 because 10 > 2, while a plain text
// comparison would call it a downgrade. 1.2 to 1.2.0 gives neither the unchanged nor the downgrade
// warning.
TEST_F(PluginPlansTest, TheInstalledVersionMakesAnUpgradeWithItsWarnings) {
  const struct {
    const char* installed;
    const char* version;
    Strings warnings;
  } cases[] = {
      {"1.2", "1.2.0", {}},
      {"1.2.0", "1.2.0", {"版本号没变（1.2.0），会覆盖重装；上一版仍会留一份可回退"}},
      {"1.2.0", "1.1.9", {"这是降级：1.2.0 → 1.1.9"}},
      {"1.2.0", "1.10.0", {}},
  };
  for (const auto& c : cases) {
    declarative(vexa::plugins::store::plugin_dir(paths_, "demo"), "demo", c.installed);
    // The installed copy is rewritten in every round, and the host is opened after that, so the
    // plan is made against this round's version.
    open_host();
    const fs::path folder = declarative(dev(c.version), "demo", c.version);
    const plans::PluginPlan plan = planned(folder.string());
    EXPECT_TRUE(plan.summary.starts_with(fmt::format("升级插件「Demo」{} → {}；", c.installed, c.version)))
        << plan.summary;
    EXPECT_EQ(plan.warnings, c.warnings) << c.installed << " → " << c.version;
    EXPECT_NE(plan.action, nullptr) << "warnings never block";
    EXPECT_EQ(plan.impact.find("mode")->as_string(), "upgrade");
    EXPECT_EQ(plan.impact.find("from_version")->as_string(), c.installed);
  }
}

TEST_F(PluginPlansTest, AnIndexDownloadIsComparedWithItsRecord) {
  const fs::path folder = declarative(dev("pkg"), "demo", "1.2.0");
  const struct {
    const char* id;
    const char* version;
    bool insecure;
    Strings errors;
  } cases[] = {
      {"demo", "1.2.0", false, {}},
      {"demo", "1.1.0", false, {"订阅源清单写的是 demo 1.1.0，压缩包里实际是 demo 1.2.0，对不上，不装"}},
      {"other", "1.2.0", false, {"订阅源清单写的是 other 1.2.0，压缩包里实际是 demo 1.2.0，对不上，不装"}},
      {"demo", "1.2.0", true, {}},
  };
  for (const auto& c : cases) {
    // The package is demo 1.2.0 in every case; only what the record claims about it changes. Id
    // and version must both match, so a difference in either one blocks the plan.
    const fs::path zip = downloaded(folder, c.id, c.version, c.insecure);
    const plans::PluginPlan plan = planned(zip.string());
    EXPECT_EQ(plan.errors, c.errors) << c.id << " " << c.version;
    EXPECT_EQ(plan.action == nullptr, !c.errors.empty());
    EXPECT_EQ(plan.impact.find("source")->as_string(), "订阅源「厂内源」https://example.com/demo.zip");
    // The impact repeats the id from the record, even when the package inside says otherwise: in
    // the third case it is "other" although the zip holds demo.
    EXPECT_EQ(plan.impact.find("registry")->find("plugin_id")->as_string(), c.id);
    if (c.errors.empty()) {
      EXPECT_TRUE(plan.summary.ends_with("；来自订阅源「厂内源」，SHA-256 已核对")) << plan.summary;
    }
    // An unencrypted source only warns and leaves the action in place. The ASSERT also guards the
    // access to the first warning below.
    ASSERT_EQ(plan.warnings.empty(), !c.insecure);
    if (c.insecure) {
      EXPECT_TRUE(plan.warnings[0].starts_with("订阅源「厂内源」用的是未加密的内网地址（http）"));
    }
  }
  // The same zip elsewhere is a local package.
  const fs::path local = zip_of(folder, dev("demo.zip"));
  const plans::PluginPlan plan = planned(local.string());
  EXPECT_TRUE(plan.impact.find("registry")->is_null());
  EXPECT_EQ(plan.impact.find("source")->as_string(), local.string());
  EXPECT_EQ(plan.summary.find("订阅源"), std::string::npos) << plan.summary;
  EXPECT_EQ(plan.errors, Strings{});
}

// A package's program runs in the trial only after every check that needs
// no program passed: a package that is not what its index entry names, or a
// zip that names one file twice, starts nothing. The program here is a
// script that leaves a marker when it is started.
TEST_F(PluginPlansTest, NoProgramStartsBeforeThePackagePassedItsChecks) {
  const fs::path marker = dir_ / "ran";
  const std::string manifest = R"({"id":"markerplug","name":"Demo","description":"一句话","version":"0.1.0",)"
                               R"("run":{"command":"bin/start.sh"},"tools":["echo"]})";
  vexa::testing::ZipItem script = vexa::testing::item("bin/start.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  // This is a regular file with mode rwxr-xr-x. The script needs its execute bits to start at all;
  // without them a missing marker would prove nothing.
  script.unix_mode = 0100755;
  const std::string package = vexa::testing::build_zip({vexa::testing::item("plugin.json", manifest), script});
  std::string twice = vexa::testing::build_zip(
      {vexa::testing::item("plugin.json", R"({"id":"quiet","name":"Q","description":"d","version":"1.0.0"})"),
       vexa::testing::item("plugin.jsoN", manifest), script});
  // The archive is built with two distinct names and one is then changed in place. Both names are
  // 11 bytes long, so the sizes and offsets stored in the zip still hold.
  vexa::testing::rename_in_place(twice, "plugin.jsoN", "plugin.json");

  const fs::path mismatched = vexa::plugins::registry::download_dir(paths_.plugins) / "innocent-name-x.zip";
  fs::create_directories(mismatched.parent_path());
  vexa::testing::write_file(mismatched, package);
  // The hash and size are those of the real package, so the id and version are what the plan
  // objects to: innocent-name 9.9.9 against markerplug 0.1.0.
  vexa::plugins::registry::DownloadMeta meta{"s1",
                                             "厂内源",
                                             "https://example.com/index.json",
                                             "https://example.com/p.zip",
                                             "innocent-name",
                                             "9.9.9",
                                             core::sha256_hex(package),
                                             package.size(),
                                             false};
  vexa::testing::write_file(vexa::plugins::registry::source_meta_path(mismatched),
                            vexa::plugins::registry::download_meta_to_pretty_json(meta));
  const plans::PluginPlan plan = planned(mismatched.string());
  EXPECT_EQ(plan.errors,
            Strings{"订阅源清单写的是 innocent-name 9.9.9，压缩包里实际是 markerplug 0.1.0，对不上，不装"});
  EXPECT_FALSE(fs::exists(marker));

  const fs::path doubled = dev("twice.zip");
  fs::create_directories(doubled.parent_path());
  vexa::testing::write_file(doubled, twice);
  // A doubled entry is refused while the zip is being unpacked, as an error instead of a blocked
  // plan, and it shares its message with unsafe paths.
  EXPECT_EQ(error_of(install_plan(doubled.string())), "压缩包里有不安全的路径（绝对路径或 ..）：plugin.json");
  EXPECT_FALSE(fs::exists(marker));

  // The same package as a local zip passes its checks: its trial runs it.
  const fs::path local = dev("local.zip");
  vexa::testing::write_file(local, package);
  // The plan itself is not looked at; only the start matters. This also shows that the script can
  // leave its marker, which gives the two checks for its absence their meaning.
  planned(local.string());
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(PluginPlansTest, TheZipsWorkFolderIsGoneAfterThePlan) {
  const fs::path zip = zip_of(program(dev("prog"), "demo", "0.1.0"), dev("prog.zip"));
  const plans::PluginPlan plan = planned(zip.string());
  EXPECT_EQ(plan.errors, Strings{}) << plan.summary;
  // The plan succeeded and still leaves nothing behind: the staging folder is empty, and the
  // plug-in's own folder is not created, since planning does not install.
  EXPECT_EQ(vexa::plugins::testing::names_in(vexa::plugins::store::staging_dir(paths_)), Strings{});
  EXPECT_FALSE(fs::exists(vexa::plugins::store::plugin_dir(paths_, "demo")));
}

TEST_F(PluginPlansTest, RequestedDataAreasAreNamedInAWarning) {
  const fs::path folder = program(dev("data"), "demo", "0.1.0", {}, R"(,"data_access":["history","oee"])");
  const plans::PluginPlan plan = planned(folder.string());
  EXPECT_EQ(plan.errors, Strings{});
  // Both areas are named by their labels in a single warning, and asking for them does not block
  // the plan. The impact keeps kind and label side by side.
  EXPECT_EQ(plan.warnings, Strings{"插件申请只读读取：历史数据、OEE。运行时会拿到本机接口地址（第一批还没有令牌校验，"
                                   "靠说明书声明和这次确认把关）"});
  EXPECT_EQ(text(*plan.impact.find("data_access")),
            R"([{"kind":"history","label":"历史数据"},{"kind":"oee","label":"OEE"}])");
}

TEST_F(PluginPlansTest, AForeignManifestNamesItsPageServiceAndDroppedParts) {
  const fs::path folder = program(dev("kv"), "kvdemo", "1.0.0");
  // The manifest from program() is replaced after the program is in place, to add the page tool,
  // the timed watch and the service.
  vexa::plugins::testing::put(
      folder / "plugin.json",
      R"({"id":"kvdemo","name":"KV","description":"一句话","version":"1.0.0",)"
      R"("run":{"command":"bin/test_plugin","args":["mcp","tools=echo:ro"]},"tools":["echo"],)"
      R"("ui":{"tool":"echo"},"watch":{"every":5},)"
      R"("service":{"command":"bin/test_plugin","args":["service"],"label":"后台","autostart":false}})");
  const plans::PluginPlan plan = planned(folder.string());
  ASSERT_EQ(plan.errors, Strings{}) << plan.summary;
  EXPECT_EQ(
      plan.summary,
      "安装插件「KV」1.0.0；将在插件目录里运行 `bin/test_plugin mcp tools=echo:ro`；1 个工具，默认借给 AI 1 个（只读的）；"
      "带界面（只能在服务所在电脑上打开）；带后台服务 `bin/test_plugin service`（说明书写了不自动启动，VEXA 不会拉起它）");
  // The extra parentheses are needed because the list has two elements: the macro would otherwise
  // split its arguments at the comma inside the braces.
  EXPECT_EQ(plan.warnings, (Strings{"这些能力在 VEXA 里不生效：定时查看（watch）：VEXA 没有语音播报，不会定时调用",
                                    "说明书里默认借出的工具（echo）不照搬：默认只借只读的，其余要你在插件详情里勾"}));
  // The dropped watch appears here with the same text as in the warning, and the service's command
  // and arguments are joined into one string, "bin/test_plugin service".
  EXPECT_EQ(text(*plan.impact.find("kelvane")),
            R"({"ignored":["定时查看（watch）：VEXA 没有语音播报，不会定时调用"],)"
            R"("service":{"autostart":false,"command":"bin/test_plugin service","label":"后台"},"ui_tool":"echo"})");
}

}  // namespace
}  // namespace vexa::server::plugins
