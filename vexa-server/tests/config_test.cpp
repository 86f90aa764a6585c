/*
 * Checks how the server finds, reads, validates and writes its configuration, against real files
 * in a temporary folder and with the environment under control. The tests mostly go through
 * load_server_config, which takes an explicit path or, given none, looks at VEXA_CONFIG and then
 * at config.toml in the data root. Failures are compared by their outer message and their list of
 * causes, since both reach the operator. The later tests cover the steps around loading: resolving
 * the data directory, rendering a template that must load again, and comparing paths. The fixture
 * unsets the variables that steer the lookup, and a test then sets what it needs for one scope.
 */
#include "vexa-server/src/process/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"

namespace vexa::server::process {
namespace {

namespace fs = std::filesystem;
using vexa::testing::ScopedEnv;

class ConfigTest : public vexa::testing::TempDirTest {
 protected:
  // Creates the parent folders as needed and returns the full path, so a call can stand directly
  // as the argument of load_server_config. An existing file of that name is replaced.
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read. Binary mode writes the text byte for byte, the invalid UTF-8 case
    // included.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  // These guards start each test with the variables unset, so that the settings of the machine
  // running the tests cannot decide a result.
  ScopedEnv root_{"VEXA_DATA_ROOT", nullptr};
  ScopedEnv data_{"VEXA_DATA_DIR", nullptr};
  ScopedEnv config_{"VEXA_CONFIG", nullptr};
  ScopedEnv program_data_{"ProgramData", nullptr};
};

TEST_F(ConfigTest, DataRootAndDefaultDataDirFromTheEnvironment) {
  {
    // Spaces and tabs around the value are trimmed before it is used as a path.
    ScopedEnv root("VEXA_DATA_ROOT", "  /srv/plant \t");
    EXPECT_EQ(process::data_root(), fs::path("/srv/plant"));
    EXPECT_EQ(process::default_data_dir(), fs::path("/srv/plant/data"));
    // VEXA_DATA_DIR wins over the root's "data" folder, and a relative value is returned as given
    // instead of being joined to the root.
    ScopedEnv data("VEXA_DATA_DIR", "rel/d");
    EXPECT_EQ(process::default_data_dir(), fs::path("rel/d"));
  }
  {
    // With no data root set, ProgramData is the next source. The blank and the undecodable root
    // below count as unset and fall through to it.
    ScopedEnv pd("ProgramData", "/pd");
    EXPECT_EQ(process::data_root(), fs::path("/pd/Orvanta"));
    ScopedEnv blank_root("VEXA_DATA_ROOT", " \u3000 ");  // ideographic space is white space too
    EXPECT_EQ(process::data_root(), fs::path("/pd/Orvanta"));
    // These two bytes are not valid UTF-8.
    ScopedEnv bad_root("VEXA_DATA_ROOT", "\xff\xfe");
    EXPECT_EQ(process::data_root(), fs::path("/pd/Orvanta"));
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
    // The fallback depends on who runs the tests: root gets the system-wide folder, other users
    // the one under XDG_DATA_HOME.
    const fs::path expected = ::geteuid() == 0 ? fs::path("/var/lib/orvanta") : fs::path("/xdg/orvanta");
    EXPECT_EQ(process::data_root(), expected);
  }
}

TEST_F(ConfigTest, NoFileGivesTheDefaultsAndCreatesNothing) {
  ScopedEnv root("VEXA_DATA_ROOT", dir_.c_str());
  auto cfg = process::load_server_config(std::nullopt);
  ASSERT_TRUE(cfg) << cfg.error().report();
  EXPECT_EQ(cfg->listen.to_string(), "127.0.0.1:8620");
  EXPECT_EQ(cfg->log_level, "info");
  EXPECT_EQ(cfg->log_retention_days, 14u);
  EXPECT_EQ(cfg->data_dir, dir_ / "data");
  EXPECT_EQ(cfg->base_dir, dir_);
  // Loading must stay free of side effects: neither a config file nor the data folder named in the
  // result may appear on disk.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(ConfigTest, LocatingTheFile) {
  ScopedEnv root("VEXA_DATA_ROOT", dir_.c_str());
  write("config.toml", "listen = \"0.0.0.0:9000\"\n");
  EXPECT_EQ(process::load_server_config(std::nullopt)->listen.to_string(), "0.0.0.0:9000");
  {
    // A blank VEXA_CONFIG does not fall back to the config.toml written above: the listen address
    // is the default 8620, not 9000.
    ScopedEnv blank("VEXA_CONFIG", "   ");
    EXPECT_EQ(process::load_server_config(std::nullopt)->listen.to_string(), "127.0.0.1:8620");
  }
  {
    // A file that was named but is missing is an error, while a missing config.toml at the data
    // root just gives the defaults.
    ScopedEnv missing("VEXA_CONFIG", (dir_ / "nope.toml").c_str());
    auto r = process::load_server_config(std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "读取配置文件失败：" + (dir_ / "nope.toml").string());
    EXPECT_EQ(r.error().causes().size(), 1u);
  }
  fs::create_directories(dir_ / "folder.toml");
  auto folder = process::load_server_config(dir_ / "folder.toml");
  ASSERT_FALSE(folder) << "a folder given as the file is an error, not an empty file";
  EXPECT_EQ(folder.error().message(), "读取配置文件失败：" + (dir_ / "folder.toml").string());
  // The text and number are those of EISDIR on Linux.
  EXPECT_EQ(folder.error().causes(), std::vector<std::string>{"Is a directory (os error 21)"});
  const fs::path other = write("other/o.toml", "log_level = \"debug\"\n");
  auto r = process::load_server_config(other);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->log_level, "debug");
  // base_dir is the folder of the file that was read, which relative data directories are later
  // resolved against.
  EXPECT_EQ(r->base_dir, dir_ / "other");
  // A folder named config.toml at the data root counts as no file.
  fs::remove(dir_ / "config.toml");
  fs::create_directories(dir_ / "config.toml");
  EXPECT_TRUE(process::load_server_config(std::nullopt));
}

// What is not a small regular file is refused before it is read: a device
// would never end, a FIFO would wait for a writer, a huge file would be held
// whole in memory.
TEST_F(ConfigTest, OnlySmallRegularFilesAreRead) {
  const fs::path fifo = dir_ / "fifo.toml";
  // No process opens the other end, so a loader that opened this path for a plain blocking read
  // would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Two bytes of comment mark, 1048576 of filling and a newline make 1048579 bytes, three over the
  // 1 MiB limit. The content is valid TOML, so size is the only ground for refusal.
  const fs::path huge = write("huge.toml", "# " + std::string(1024 * 1024, 'x') + "\n");
  std::string cap_text = "log_level = \"debug\"\n";
  // Pads the 20 bytes of the setting with 1048556 newlines to exactly 1 MiB. Blank lines are valid
  // TOML, so the file must load, which shows that the limit itself is still allowed.
  cap_text.resize(1024 * 1024, '\n');
  const fs::path at_cap = write("cap.toml", cap_text);
  ASSERT_EQ(fs::file_size(at_cap), 1024u * 1024u);
  struct Case {
    fs::path path;
    std::string cause;
  };
  const std::vector<Case> refused = {
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},
      {huge, "File too large (os error 27)"},
  };
  for (const auto& c : refused) {
    auto r = process::load_server_config(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), "读取配置文件失败：" + c.path.string());
    EXPECT_EQ(r.error().causes(), std::vector<std::string>{c.cause});
  }
  {
    // The same refusal has to hold for a path that comes from the environment.
    ScopedEnv from_env("VEXA_CONFIG", "/dev/zero");
    EXPECT_FALSE(process::load_server_config(std::nullopt));
  }
  auto r = process::load_server_config(at_cap);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(r->log_level, "debug");
}

TEST_F(ConfigTest, OnlyTheGivenKeysChange) {
  auto cfg = process::load_server_config(write("c.toml", "listen = \"0.0.0.0:9000\"\n"));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->log_level, "info");
  EXPECT_EQ(cfg->log_retention_days, 14u);
  EXPECT_EQ(cfg->data_dir, process::default_data_dir());
  EXPECT_TRUE(cfg->allowed_hosts.empty());
  auto hosts = process::load_server_config(write("h.toml", "allowed_hosts = [\"scada.example\", \"hmi\"]\n"));
  ASSERT_TRUE(hosts) << hosts.error().full();
  EXPECT_EQ(hosts->allowed_hosts, (std::vector<std::string>{"scada.example", "hmi"}));
  EXPECT_TRUE(cfg->release_keys.empty());
  EXPECT_TRUE(cfg->plugin_index_keys.empty());
  const std::string a(64, 'a');
  // Upper-case letters and digits are valid hexadecimal too, and the key must come back as
  // written, not lower-cased.
  const std::string b = std::string(32, 'B') + std::string(32, '0');
  auto keys = process::load_server_config(
      write("k.toml", fmt::format("release_keys = [\"{}\", \"{}\"]\nplugin_index_keys = [\"{}\"]\n", a, b, b)));
  ASSERT_TRUE(keys) << keys.error().full();
  EXPECT_EQ(keys->release_keys, (std::vector<std::string>{a, b}));
  EXPECT_EQ(keys->plugin_index_keys, std::vector<std::string>{b});
  // Written again from the template, the file keeps them.
  auto again = process::load_server_config(write("k2.toml", process::render_config_template(*keys)));
  ASSERT_TRUE(again) << again.error().full();
  EXPECT_EQ(again->release_keys, keys->release_keys);
  EXPECT_EQ(again->plugin_index_keys, keys->plugin_index_keys);
}

// Each text breaks one rule, and the loader must report the same outer message with exactly one
// cause.
TEST_F(ConfigTest, RefusedFiles) {
  struct Case {
    std::string text;
    std::string cause_part;
  };
  // The causes are matched in part, with the words that tell one refusal from another. Where a
  // position is given, columns count from 1: in `release_keys = ["` the opening quote of the value
  // is character 17. 4294967296 is one more than a u32 holds, and key names are case-sensitive, so
  // `Listen` is unknown.
  const std::vector<Case> cases = {
      {"port = 1\n",
       "unknown field `port`, expected one of `listen`, `data_dir`, `log_level`, `log_retention_days`, `allowed_hosts`"},
      {"allowed_hosts = \"a.example\"\n", "expected a sequence for key `allowed_hosts`"},
      {"allowed_hosts = [\"a.example\", 1]\n", "expected a string for key `allowed_hosts`"},
      {"release_keys = \"" + std::string(64, 'a') + "\"\n", "expected a sequence for key `release_keys`"},
      {"release_keys = [\"" + std::string(63, 'a') + "\"]\n",
       "line 1, column 17: invalid value: string \"" + std::string(63, 'a') +
           "\", expected 64 hexadecimal digits for key `release_keys`"},
      {"plugin_index_keys = [\"" + std::string(64, 'a') + "\", \"" + std::string(63, 'a') + "g\"]\n",
       "expected 64 hexadecimal digits for key `plugin_index_keys`"},
      {"Listen = \"0.0.0.0:1\"\n", "unknown field `Listen`"},
      {"log_retention_days = -1\n", "expected u32"},
      {"log_retention_days = 4294967296\n", "expected u32"},
      {"log_retention_days = \"14\"\n", "expected u32"},
      {"log_retention_days = 1.5\n", "expected u32"},
      {"listen = \"localhost:8620\"\n", "invalid socket address"},
      {"listen = \"8620\"\n", "invalid socket address"},
      {"listen = 8620\n", "expected a string"},
      {"log_level = \"a\"\nlog_level = \"b\"\n", "TOML parse error"},
      {"data_dir = [\"x\"]\n", "expected a string"},
      {"[section]\nlisten = \"0.0.0.0:1\"\n", "unknown field `section`"},
      {"listen = \n", "TOML parse error"},
      {"log_level = \"\xff\"\n", "UTF-8"},
  };
  for (const auto& c : cases) {
    const fs::path p = write("bad.toml", c.text);
    auto r = process::load_server_config(p);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), "配置文件格式不对：" + p.string()) << c.text;
    ASSERT_EQ(r.error().causes().size(), 1u) << c.text;
    EXPECT_NE(r.error().causes()[0].find(c.cause_part), std::string::npos) << c.text << " → " << r.error().causes()[0];
  }
}

TEST_F(ConfigTest, RetentionBoundsAreAccepted) {
  // Both ends of the u32 range are accepted as they are; -1 and 4294967296, one step outside, are
  // among the refused files.
  EXPECT_EQ(load_server_config(write("a.toml", "log_retention_days = 0\n"))->log_retention_days, 0u);
  EXPECT_EQ(load_server_config(write("b.toml", "log_retention_days = 4294967295\n"))->log_retention_days, 4294967295u);
}

TEST_F(ConfigTest, DataDirResolution) {
  auto cfg = process::load_server_config(write("cfg/config.toml", "data_dir = \"data2\"\n"));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(process::resolve_data_dir(*cfg, std::nullopt), dir_ / "cfg" / "data2");
  // A directory passed by the caller wins over the configured one and is not joined to base_dir.
  EXPECT_EQ(process::resolve_data_dir(*cfg, fs::path("data3")), fs::path("data3"));
  cfg->data_dir = "/abs/d";
  EXPECT_EQ(process::resolve_data_dir(*cfg, std::nullopt), fs::path("/abs/d"));
  cfg->data_dir = "rel";
  // Without a base folder there is nothing to join to, so the relative path is returned unchanged.
  cfg->base_dir.reset();
  EXPECT_EQ(process::resolve_data_dir(*cfg, std::nullopt), fs::path("rel"));
}

TEST_F(ConfigTest, TemplateRoundTrip) {
  // Values that would break a naive quoted string: backslashes, double quotes, a tab and non-ASCII
  // text.
  const std::vector<std::string> data_dirs = {"/var/lib/orvanta/data", "C:\\ProgramData\\Orvanta\\data",
                                              "/odd/\"quoted\" dir", "/tab\there", "/工程/数据"};
  for (const auto& d : data_dirs) {
    ServerConfig cfg;
    cfg.listen = *net::SocketAddr::parse("[::1]:9001");
    cfg.data_dir = d;
    // The surrounding spaces are to be trimmed, while the inner quote must survive escaping and
    // parsing; the value read back is debug followed by one quote.
    cfg.log_level = " debug\" ";
    cfg.log_retention_days = 30;
    const std::string text = process::render_config_template(cfg);
    // The exact count shows that no value added or swallowed a line. It has to be adjusted
    // whenever the template gains or loses one.
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 19) << text;
    // allowed_hosts is empty here, so the template shows the key as a commented-out example.
    EXPECT_NE(text.find("\n# allowed_hosts = [\"scada.example.local\"]"), std::string::npos) << text;
    EXPECT_NE(text.find("\nlisten = \"[::1]:9001\"\n"), std::string::npos);
    EXPECT_NE(text.find("\nlog_retention_days = 30\n"), std::string::npos);
    auto back = process::load_server_config(write("t.toml", text));
    ASSERT_TRUE(back) << d << "\n" << text << back.error().report();
    std::string expected_dir = d;
    // Backslashes are written as forward slashes, so the Windows path comes back as
    // C:/ProgramData/Orvanta/data and not as it was set.
    std::replace(expected_dir.begin(), expected_dir.end(), '\\', '/');
    EXPECT_EQ(back->data_dir, fs::path(expected_dir));
    EXPECT_EQ(back->listen, cfg.listen);
    EXPECT_EQ(back->log_level, "debug\"");
    EXPECT_EQ(back->log_retention_days, 30u);
  }
  ServerConfig win;
  win.data_dir = "C:\\ProgramData\\Orvanta\\data";
  EXPECT_NE(render_config_template(win).find("\ndata_dir = \"C:/ProgramData/Orvanta/data\"\n"), std::string::npos);
  // rfind with position 0 matches only at the start, so the heading must be the first thing in the
  // file.
  EXPECT_EQ(render_config_template(win).rfind("# Orvanta 服务端配置文件", 0), 0u);
}

TEST_F(ConfigTest, PathWithin) {
  fs::create_directories(dir_ / "App" / "Data");
  fs::create_directories(dir_ / "App2");
  EXPECT_TRUE(process::path_within(dir_ / "App" / "Data", dir_ / "App"));
  EXPECT_TRUE(process::path_within(dir_ / "App", dir_ / "App"));
  // "App2" begins with the text "App" but is a sibling: the comparison has to go by path
  // components, not by string prefix.
  EXPECT_FALSE(process::path_within(dir_ / "App2", dir_ / "App"));
  EXPECT_TRUE(process::path_within(dir_ / "App" / "not" / "yet", dir_ / "App")) << "through the nearest ancestor";
  EXPECT_TRUE(process::path_within(dir_ / "App" / ".." / "App" / "x", dir_ / "App"));
  EXPECT_FALSE(process::path_within(dir_ / "App" / ".." / "App2", dir_ / "App"));
  // ".." after a component that does not exist is folded before the walk up.
  EXPECT_TRUE(process::path_within(dir_ / "App2" / "missing" / ".." / ".." / "App" / "data", dir_ / "App"));
  // Folds to App2/x, which lies outside, although the path as written starts inside App.
  EXPECT_FALSE(process::path_within(dir_ / "App" / "missing" / ".." / ".." / "App2" / "x", dir_ / "App"));
  EXPECT_TRUE(process::path_within(dir_ / "App" / "missing" / "..", dir_ / "App"));
  // The key is lower-cased beyond ASCII as well. The expected value is built from the key of App
  // because the temporary folder's own name is subject to the same folding.
  EXPECT_EQ(process::normalize_path_key(dir_ / "App" / "MiXeD" / "ÄÖ"),
            fs::path(process::normalize_path_key(dir_ / "App").string() + "/mixed/äö"));
}

}  // namespace
}  // namespace vexa::server::process
