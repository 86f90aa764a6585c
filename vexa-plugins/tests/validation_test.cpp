#include "vexa-plugins/src/validation.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"
#include "vexa-core/tests/zip_fixture.hpp"
#include "vexa-core/version.hpp"
#include "vexa-plugins/src/folder_walk.hpp"
#include "vexa-plugins/tests/plugin_fixture.hpp"

namespace vexa::plugins::store {
namespace {

namespace fs = std::filesystem;

class ValidationTest : public vexa::testing::TempDirTest {
 protected:
  // A search path that holds nothing.
  CommandEnv empty_path() const {
    fs::create_directories(dir_ / "empty-bin");
    return CommandEnv{(dir_ / "empty-bin").string(), std::nullopt, false};
  }
  ValidationReport validate(const fs::path& folder) { return validate_folder(folder, core::kVersion, empty_path()); }
};

constexpr std::string_view kPythonPlugin =
    R"("run":{"command":"python3","args":["server.py"]},"tools":["read_status"],"requires":["python3"])";

TEST_F(ValidationTest, AFolderThatPasses) {
  const fs::path p = dir_ / "demo";
  testing::write_plugin(p, "demo", "0.1.0");
  testing::put(p / "docs" / "notes.md", "12345");
  const ValidationReport r = validate(p);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.path, p.string());
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  EXPECT_EQ(r.files, 2u);
  EXPECT_EQ(r.bytes, fs::file_size(p / "plugin.json") + 5);
  ASSERT_TRUE(r.manifest.has_value());
  EXPECT_EQ(r.manifest->id, "demo");
  EXPECT_EQ(r.run_command, std::nullopt);
}

TEST_F(ValidationTest, TooManyFilesAndABrokenManifestAreBothReported) {
  const fs::path p = dir_ / "big";
  testing::put(p / "plugin.json", R"({"id": "big",)");
  for (int i = 0; i < 2500; ++i) testing::put(p / "lib" / fmt::format("m{}.py", i));
  const ValidationReport r = validate(p);
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_EQ(r.errors[0], kLimitMessage);
  EXPECT_TRUE(r.errors[1].starts_with("说明书格式不对：")) << r.errors[1];
  EXPECT_EQ(r.files, 0u);
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_EQ(r.manifest, std::nullopt);
}

TEST_F(ValidationTest, AMissingRuntimeIsAnError) {
  const fs::path p = dir_ / "py";
  testing::write_plugin(p, "py-tool", "0.1.0", kPythonPlugin);
  testing::put(p / "server.py", "print()");
  const ValidationReport r = validate(p);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.run_command, "python3 server.py");
  EXPECT_EQ(r.errors,
            std::vector<std::string>{"本机找不到命令「python3」（插件靠外部运行时，现场要先装好；本体不替你装）"});
  EXPECT_TRUE(r.manifest.has_value());

  // Found on the search path: no error.
  testing::put(dir_ / "empty-bin" / "python3", "#!/bin/sh\n");
  fs::permissions(dir_ / "empty-bin" / "python3", fs::perms::owner_all);
  EXPECT_TRUE(validate(p).ok);
}

// A Node plug-in whose package.json asks for a newer Node than the one on
// the search path is refused before it is installed; each case has its own
// "node" (a script answering --version) on its own search path.
TEST_F(ValidationTest, ANodeOlderThanThePackageAsksForIsAnError) {
  struct Case {
    std::string_view name;
    std::string_view answer;        // what `node --version` prints; empty: no node at all
    std::string_view package_json;  // empty: none
    std::string_view error;         // "{}" stands for the node program's path; empty: it passes
  };
  const Case cases[] = {
      {"too-old", "echo v18.19.0", R"({"engines":{"node":">=20"}})",
       "本机的 Node 是 v18.19.0（{}），插件要 Node 20 或更新：请装新版 Node，并让服务的 PATH 先找到它"},
      {"minor-too-old", "echo v20.1.0", R"({"engines":{"node":">= 20.19"}})",
       "本机的 Node 是 v20.1.0（{}），插件要 Node 20.19 或更新：请装新版 Node，并让服务的 PATH 先找到它"},
      {"new-enough", "echo v22.3.0", R"({"engines":{"node":">=20"}})", ""},
      {"exactly", "echo v20.0.0", R"({"engines":{"node":">=20.0.0"}})", ""},
      {"other-range-form", "echo v18.19.0", R"({"engines":{"node":"^20"}})", ""},
      {"no-engines", "echo v18.19.0", R"({"name":"x"})", ""},
      {"no-package-json", "echo v18.19.0", "", ""},
      {"no-version", "exit 3", R"({"engines":{"node":">=20"}})", "本机的 node（{}）报不出版本：退出码 3，输出「」"},
      {"missing", "", R"({"engines":{"node":">=20"}})",
       "本机找不到命令「node」（插件靠外部运行时，现场要先装好；本体不替你装）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bin = dir_ / "bins" / c.name;
    fs::create_directories(bin);
    if (!c.answer.empty()) {
      testing::put(bin / "node", fmt::format("#!/bin/sh\n{}\n", c.answer));
      fs::permissions(bin / "node", fs::perms::owner_all);
    }
    const fs::path p = dir_ / "plugins" / c.name;
    testing::write_plugin(p, "node-tool", "0.1.0",
                          R"("run":{"command":"node","args":["main.js"]},"tools":["read_status"],"requires":["node"])");
    testing::put(p / "main.js", "");
    if (!c.package_json.empty()) testing::put(p / "package.json", c.package_json);
    const ValidationReport r = validate_folder(p, core::kVersion, CommandEnv{bin.string(), std::nullopt, false});
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << r.errors.front();
    } else {
      EXPECT_EQ(r.errors, std::vector<std::string>{fmt::format(fmt::runtime(c.error), (bin / "node").string())});
    }
  }
}

TEST_F(ValidationTest, ProgramsOfThePluginAreNotLookedUp) {
  const fs::path a = dir_ / "a";
  testing::write_plugin(a, "a-tool", "0.1.0", R"("run":{"command":"bin/agent","args":["--stdio"]},"tools":["read_a"])");
  testing::put(a / "bin" / "agent", "#!/bin/sh\n");
  fs::permissions(a / "bin" / "agent", fs::perms::owner_all);
  const ValidationReport with_slash = validate(a);
  EXPECT_TRUE(with_slash.ok) << with_slash.errors.front();
  EXPECT_EQ(with_slash.run_command, "bin/agent --stdio");

  const fs::path b = dir_ / "b";
  testing::write_plugin(b, "b-tool", "0.1.0", R"("run":{"command":"server.exe"},"tools":["read_b"])");
  testing::put(b / "server.exe", "MZ");
  fs::permissions(b / "server.exe", fs::perms::owner_all);
  const ValidationReport bare = validate(b);
  EXPECT_TRUE(bare.ok) << bare.errors.front();
  EXPECT_EQ(bare.run_command, "server.exe");
}

// The trial would fail with "Permission denied"; validation says why first.
TEST_F(ValidationTest, AProgramOfThePluginNeedsAnExecuteBit) {
  const fs::path p = dir_ / "noexec";
  testing::write_plugin(p, "noexec", "0.1.0",
                        R"("run":{"command":"bin/agent","linux":{"command":"bin/agent-linux"}},"tools":["read_a"])");
  testing::put(p / "bin" / "agent-linux", "#!/bin/sh\n");
  const ValidationReport plain = validate(p);
  EXPECT_FALSE(plain.ok);
  EXPECT_EQ(plain.errors,
            std::vector<std::string>{
                "run 指向的程序没有可执行权限：bin/agent-linux（在插件目录里执行 chmod +x bin/agent-linux）"});

  struct Case {
    fs::perms perms;
    bool ok;
  };
  const Case cases[] = {
      {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, false},
      {fs::perms::owner_read | fs::perms::owner_exec, true},
      {fs::perms::owner_all | fs::perms::others_exec, true},
  };
  for (const Case& c : cases) {
    fs::permissions(p / "bin" / "agent-linux", c.perms);
    EXPECT_EQ(validate(p).ok, c.ok) << static_cast<unsigned>(c.perms);
  }

  const fs::path svc = dir_ / "svc";
  testing::put(svc / "plugin.json", R"({"id":"svc","name":"外来","description":"d","run":{"command":"python3"},)"
                                    R"("service":{"command":" svc/run"}})");
  testing::put(svc / "svc" / "run", "#!/bin/sh\n");
  testing::put(dir_ / "empty-bin" / "python3", "#!/bin/sh\n");
  fs::permissions(dir_ / "empty-bin" / "python3", fs::perms::owner_all);
  EXPECT_EQ(validate(svc).errors,
            std::vector<std::string>{"service 指向的程序没有可执行权限：svc/run（在插件目录里执行 chmod +x svc/run）"});
  fs::permissions(svc / "svc" / "run", fs::perms::owner_all);
  const ValidationReport started = validate(svc);
  EXPECT_TRUE(started.ok) << started.errors.front();
}

// The hint names the chmod this system's shell takes ("\\" of a manifest
// made on Windows read as "/", a blank quoted); a package carries no
// execute bits when it was made on Windows, and chmod in a working folder
// that goes with the check mends nothing, so its hint is to pack again.
TEST_F(ValidationTest, TheExecuteBitHintFitsTheCommandAndWhereTheFilesCameFrom) {
  const auto json_escaped = [](const std::string& text) {
    std::string out;
    for (const char ch : text) {
      if (ch == '\\') out += '\\';
      out += ch;
    }
    return out;
  };
  struct Case {
    std::string command;  // as plugin.json writes it
    std::string file;     // the zip entry or the file in the folder
    bool package;
    std::string hint;
  };
  const std::string repack =
      "（压缩包里的文件没带可执行权限，Windows 上打的 zip 都这样：在 Linux 上执行 chmod +x {0} "
      "后重新打包，或解压成文件夹、执行 chmod +x {0} 后按文件夹安装）";
  const Case cases[] = {
      {"bin/prog", "bin/prog", false, "（在插件目录里执行 chmod +x bin/prog）"},
      {"bin\\prog", "bin/prog", false, "（在插件目录里执行 chmod +x bin/prog）"},
      {"bin/my prog", "bin/my prog", false, "（在插件目录里执行 chmod +x 'bin/my prog'）"},
      {"bin/prog", "bin/prog", true, fmt::format(fmt::runtime(repack), "bin/prog")},
      {"bin\\prog", "bin\\prog", true, fmt::format(fmt::runtime(repack), "bin/prog")},
  };
  const PluginPaths paths = plugin_paths(dir_ / "data");
  int n = 0;
  for (const Case& c : cases) {
    const std::string manifest = fmt::format(
        R"({{"id":"hint","name":"提示","description":"d","version":"0.1.0","run":{{"command":"{}"}},"tools":["read_a"]}})",
        json_escaped(c.command));
    std::optional<StagedSource> staged;
    const fs::path source = dir_ / fmt::format("case{}", n++);
    if (c.package) {
      // As a Windows packer writes it: no Unix mode recorded.
      vexa::testing::write_file(source.string() + ".zip",
                                vexa::testing::build_zip({vexa::testing::item("plugin.json", manifest),
                                                          vexa::testing::item(c.file, "#!/bin/sh\n")}));
      auto unpacked = stage_source(paths, source.string() + ".zip");
      ASSERT_TRUE(unpacked) << unpacked.error().full();
      staged.emplace(std::move(*unpacked));
    } else {
      testing::put(source / "plugin.json", manifest);
      testing::put(source / c.file, "#!/bin/sh\n");
      staged.emplace(source, std::nullopt);
    }
    const ValidationReport r = validate_staged(*staged, core::kVersion, empty_path());
    EXPECT_EQ(r.errors, std::vector<std::string>{"run 指向的程序没有可执行权限：" + c.command + c.hint})
        << c.command << (c.package ? " (package)" : "");
  }
}

TEST_F(ValidationTest, TheLinuxOverrideIsTheCommandInEffect) {
  const fs::path p = dir_ / "ovr";
  testing::write_plugin(p, "ovr", "0.1.0",
                        R"("run":{"command":"py","args":["s.py"],"linux":{"command":"python9"}},"tools":["read_a"],)"
                        R"("requires":["python9"])");
  testing::put(p / "s.py");
  const ValidationReport r = validate(p);
  EXPECT_EQ(r.run_command, "python9 s.py");
  EXPECT_EQ(r.errors,
            std::vector<std::string>{"本机找不到命令「python9」（插件靠外部运行时，现场要先装好；本体不替你装）"});
}

TEST_F(ValidationTest, RulesAndAnUnreadableManifest) {
  const fs::path rules = dir_ / "rules";
  testing::write_plugin(rules, "Bad", "0.1.0");
  const ValidationReport broken = validate(rules);
  EXPECT_FALSE(broken.ok);
  ASSERT_FALSE(broken.errors.empty());
  EXPECT_TRUE(broken.errors[0].starts_with("id「Bad」不合规")) << broken.errors[0];
  EXPECT_TRUE(broken.manifest.has_value());

  const fs::path none = dir_ / "none";
  testing::put(none / "README.md");
  const ValidationReport missing = validate(none);
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_TRUE(missing.errors[0].starts_with("读不到 plugin.json：")) << missing.errors[0];
  EXPECT_EQ(missing.files, 1u);
  EXPECT_EQ(missing.manifest, std::nullopt);
}

}  // namespace
}  // namespace vexa::plugins::store
