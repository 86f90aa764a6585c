// The screen snapshot tool with a fake browser script (its arguments, the
// picture rules, the deadline, the gate and the clean-up) and, where Debian's
// Chromium is installed, the real page of a served screen in each view.

#include "vexa-server/src/mcp/snapshot_tool.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/beast/core/detail/base64.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/tests/process_state.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-server/src/mcp/executor.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::mcp {
namespace {

namespace fs = std::filesystem;
namespace j = core::json;
namespace pt = project::testing;
using namespace std::chrono_literals;

// Records its arguments in args.txt, notes its start and end in runs.log,
// then acts as the word in mode says.
constexpr std::string_view kFakeBrowser = R"sh(#!/bin/sh
here=$(dirname "$0")
printf '%s\n' "$@" > "$here/args.txt"
echo s >> "$here/runs.log"
for a in "$@"; do case "$a" in --screenshot=*) out="${a#--screenshot=}";; esac; done
case "$(cat "$here/mode")" in
  none) printf 'no picture \377 here' >&2; exit 0;;
  small) head -c 256 /dev/zero > "$out"; printf 'too small' >&2;;
  exact) head -c 257 /dev/zero > "$out";;
  png-exit-1) { printf '\211PNG\r\n\032\n'; head -c 400 /dev/zero; } > "$out"; exit 1;;
  slow) echo $$ > "$here/pgid"; sleep 30 & sleep 30;;
  wait) sleep 1; head -c 300 /dev/zero > "$out";;
  killed) head -c 256 /dev/zero > "$out"; kill -TERM $$;;
  chatty) i=0; while [ $i -lt 40 ]; do printf '0123456789'; i=$((i+1)); done >&2; exit 2;;
esac
echo e >> "$here/runs.log"
)sh";

class SnapshotTest : public server::testing::ServedAppTest {
 protected:
  SnapshotTest() : ServedAppTest(4) {}

  void SetUp() override {
    ServedAppTest::SetUp();
    // One saved screen is enough for the tests below; its title, 画面 line-1, is what the summary
    // must repeat.
    ASSERT_TRUE(project::save_screen(store(), pt::screen("line-1")));
    bin_ = dir_ / "browser";
    fs::create_directories(bin_);
    browser_ = bin_ / "fake-chrome";
    // The stream is a temporary, so it is flushed and closed at the end of this statement. Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(browser_) << kFakeBrowser;
    fs::permissions(browser_, fs::perms::owner_all);
    mode("exact");
    tmp_ = dir_ / "tmp";
    fs::create_directories(tmp_);
    // Both variables are in place before the app starts. TMPDIR points into the test's own
    // directory, so whatever the tool leaves behind shows up in tmp_is_empty().
    env_.emplace_back(std::make_unique<vexa::testing::ScopedEnv>("VEXA_CHROME_BIN", browser_.c_str()));
    env_.emplace_back(std::make_unique<vexa::testing::ScopedEnv>("TMPDIR", tmp_.c_str()));
    start_app();
  }

  void TearDown() override {
    // The overrides are dropped before the base class tears down, not later with the fixture's
    // members. They cover different variables, so their order does not matter.
    env_.clear();
    ServedAppTest::TearDown();
  }

  // Opening the stream truncates the file, so the word replaces the one before. The script reads
  // it at each start, so a change holds from the next run on.
  void mode(std::string_view m) { std::ofstream(bin_ / "mode") << m; }

  // Runs one call to its end and hands back the tool result. An address given here goes into a new
  // cell in a copy of the state, so app_.state keeps its own address for later calls.
  j::Value snap(std::string_view arguments, SnapshotSettings settings = {}, std::optional<net::SocketAddr> addr = {}) {
    net::AppState state = app_.state;
    if (addr) state.server_addr = std::make_shared<net::ServerAddrCell>(addr);
    return runtime_.block_on(snapshot_tool(state, j::parse_value(arguments).value(), settings));
  }

  static std::string text_of(const j::Value& result) {
    return result.find("content")->as_array().front().find("text")->as_string();
  }
  // The error text is a JSON document of its own inside the content item, so it is parsed a second
  // time to reach its error member.
  static std::string error_of(const j::Value& result) {
    EXPECT_TRUE(result.find("isError")->as_bool()) << text_of(result);
    return j::parse_value(text_of(result)).value().find("error")->as_string();
  }
  static j::Value summary_of(const j::Value& result) {
    EXPECT_FALSE(result.find("isError")->as_bool()) << text_of(result);
    return j::parse_value(text_of(result)).value();
  }

  // One argument for each line of args.txt, in the order given. The script overwrites that file at
  // each start, so this is the latest run; with no run yet the list is empty.
  std::vector<std::string> recorded_args() const {
    std::vector<std::string> out;
    std::ifstream in(bin_ / "args.txt");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The rest of the first argument with this prefix, or an empty string: "--window-size=" on
  // "--window-size=1280,720" gives "1280,720".
  std::string recorded_arg(std::string_view prefix) const {
    for (const std::string& a : recorded_args()) {
      if (a.starts_with(prefix)) return a.substr(prefix.size());
    }
    return {};
  }
  // Holds only when the tool has removed the directory it made as well as the picture inside it.
  bool tmp_is_empty() const { return fs::is_empty(tmp_); }

  fs::path bin_, browser_, tmp_;
  std::vector<std::unique_ptr<vexa::testing::ScopedEnv>> env_;
};

TEST_F(SnapshotTest, ArgumentListAndSummary) {
  // The blanks around the id must be gone in the URL and in the summary below.
  const j::Value result = snap(R"({"id":" line-1 ","view":"2d","width":1280,"height":720})");
  const j::Value summary = summary_of(result);
  const std::string png = recorded_arg("--screenshot=");
  const fs::path png_path(png);
  // The name carries the process id, which is the test's own since the tool runs in this process,
  // then a number that does not start with 0.
  EXPECT_TRUE(std::regex_match(png_path.filename().string(),
                               std::regex(fmt::format("orvanta-snap-{}-[1-9][0-9]*\\.png", ::getpid()))))
      << png;
  // The picture lies one level below TMPDIR, in a directory made for the call.
  EXPECT_EQ(png_path.parent_path().parent_path(), tmp_);
  std::vector<std::string> expected{"--headless=new", "--disable-gpu-sandbox"};
  // Chromium does not start as root with its sandbox on, so the flag is expected for root alone
  // and the test passes under either kind of user.
  if (::geteuid() == 0) expected.emplace_back("--no-sandbox");
  for (const char* a : {"--hide-scrollbars", "--use-gl=angle", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                        "--virtual-time-budget=3500", "--window-size=1280,720"}) {
    expected.emplace_back(a);
  }
  // The path varies from run to run, so it is taken from the recording. This entry therefore
  // checks the flag's place in the list; the path's form was checked above.
  expected.push_back("--screenshot=" + png);
  expected.emplace_back("http://127.0.0.1:8620/screens/line-1?view=2d");
  // The whole list is compared, so an added, dropped or moved flag fails here. The URL comes last.
  EXPECT_EQ(recorded_args(), expected);

  std::vector<std::string> keys;
  for (const auto& [k, v] : summary.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"bytes", "height", "screen_id", "title", "url", "view", "width"}));
  // The script's exact mode writes 257 zero bytes, the smallest size that counts as a picture.
  EXPECT_EQ(summary.find("bytes")->as_unsigned(), 257u);
  EXPECT_EQ(summary.find("screen_id")->as_string(), "line-1");
  EXPECT_EQ(summary.find("title")->as_string(), "画面 line-1");
  EXPECT_EQ(summary.find("url")->as_string(), "http://127.0.0.1:8620/screens/line-1?view=2d");
  const j::Array& content = result.find("content")->as_array();
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(content[1].find("type")->as_string(), "image");
  EXPECT_EQ(content[1].find("mimeType")->as_string(), "image/png");
  const std::string data = content[1].find("data")->as_string();
  // decoded_size is an upper bound. 257 bytes become 344 characters, for which it gives 344 / 4 *
  // 3 = 258; decode returns the true count, 257, and the string is cut to that.
  std::string decoded(boost::beast::detail::base64::decoded_size(data.size()), '\0');
  decoded.resize(boost::beast::detail::base64::decode(decoded.data(), data.data(), data.size()).first);
  EXPECT_EQ(decoded, std::string(257, '\0'));
  EXPECT_TRUE(tmp_is_empty());
}

// Whole numbers from 0 up are clamped, the width to 800..2560 and the height to 600..1440, so 100
// becomes 800 and 5000 becomes 2560. A negative number, a fraction, a string or 1e3 counts as not
// given and takes 1600 or 900. View names must match exactly, so "Visual" and " 2d" fall back to
// 3d.
TEST_F(SnapshotTest, SizesAndViewsAreClampedOrDefaulted) {
  const struct {
    const char* arguments;
    const char* window;
    const char* view;
  } cases[] = {
      {R"({"id":"line-1"})", "1600,900", "3d"},
      {R"({"id":"line-1","width":100})", "800,900", "3d"},
      {R"({"id":"line-1","width":5000})", "2560,900", "3d"},
      {R"({"id":"line-1","width":-5})", "1600,900", "3d"},
      {R"({"id":"line-1","width":1200.5})", "1600,900", "3d"},
      {R"({"id":"line-1","width":"1200"})", "1600,900", "3d"},
      {R"({"id":"line-1","width":1e3})", "1600,900", "3d"},
      {R"({"id":"line-1","height":2000})", "1600,1440", "3d"},
      {R"({"id":"line-1","height":600})", "1600,600", "3d"},
      {R"({"id":"line-1","height":10})", "1600,600", "3d"},
      {R"({"id":"line-1","view":"Visual"})", "1600,900", "3d"},
      {R"({"id":"line-1","view":" 2d"})", "1600,900", "3d"},
      {R"({"id":"line-1","view":"visual"})", "1600,900", "visual"},
      {R"({"id":"line-1","view":"2d"})", "1600,900", "2d"},
      {R"({"id":"line-1","view":3})", "1600,900", "3d"},
  };
  for (const auto& c : cases) {
    const j::Value summary = summary_of(snap(c.arguments));
    // The size the browser was given and the size the summary reports are held against the same
    // text, so they cannot drift apart.
    EXPECT_EQ(recorded_arg("--window-size="), c.window) << c.arguments;
    EXPECT_EQ(summary.find("view")->as_string(), c.view) << c.arguments;
    EXPECT_EQ(fmt::format("{},{}", summary.find("width")->as_unsigned(), summary.find("height")->as_unsigned()),
              c.window);
  }
}

// The size of the file decides, not the exit code: 257 bytes pass, even with exit 1, and 256 do
// not. A browser ended by a signal has no exit code and is reported as None. A byte of standard
// error that is not UTF-8, here \377, is shown as U+FFFD.
TEST_F(SnapshotTest, PictureRules) {
  const struct {
    const char* mode;
    const char* error;  // empty: a picture
  } cases[] = {
      {"exact", ""},
      {"png-exit-1", ""},
      {"small", "未生成有效 PNG 截图（exit=Some(0)）：too small"},
      {"none", "未生成有效 PNG 截图（exit=Some(0)）：no picture \xEF\xBF\xBD here"},
      {"killed", "未生成有效 PNG 截图（exit=None）："},
  };
  for (const auto& c : cases) {
    mode(c.mode);
    const j::Value result = snap(R"({"id":"line-1"})");
    if (*c.error == '\0') {
      EXPECT_FALSE(result.find("isError")->as_bool()) << c.mode << " " << text_of(result);
    } else {
      EXPECT_EQ(error_of(result), c.error) << c.mode;
    }
    // The small and killed runs leave a 256-byte file behind, so this shows that refused pictures
    // are removed too.
    EXPECT_TRUE(tmp_is_empty()) << c.mode;
  }
  // Of a long standard error the first 300 characters are shown.
  mode("chatty");
  std::string tens;
  // The script prints 40 times ten characters; 30 times ten must come back.
  for (int i = 0; i < 30; ++i) tens += "0123456789";
  EXPECT_EQ(error_of(snap(R"({"id":"line-1"})")), "未生成有效 PNG 截图（exit=Some(2)）：" + tens);
}

// The script sleeps for 30 seconds, once in the background and once in front, while the call is
// given 400 ms.
TEST_F(SnapshotTest, TheDeadlineKillsTheBrowser) {
  mode("slow");
  const auto started = std::chrono::steady_clock::now();
  const j::Value result = snap(R"({"id":"line-1"})", SnapshotSettings{400ms});
  // The message is fixed text: it names 25s although this call had a shorter deadline.
  EXPECT_EQ(error_of(result), "无头浏览器截图超时（>25s）");
  // Ten seconds leave room for a slow machine, yet stay well below the script's 30, so the call
  // cannot have waited the browser out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(tmp_is_empty());
  // No process of the script's group is left: its background sleep is gone too.
  int pgid = 0;
  std::ifstream(bin_ / "pgid") >> pgid;
  // The number stays 0 if the script never wrote the file, and 0 names no group that could be
  // looked up.
  ASSERT_GT(pgid, 0);
  bool alive = true;
  // A killed process can linger until it is reaped, so the group gets up to 100 * 20 ms = 2 s to
  // vanish.
  for (int i = 0; i < 100 && alive; ++i) {
    alive = vexa::testing::group_alive(pgid);
    if (alive) std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(alive);
}

TEST_F(SnapshotTest, AThirdCallWaitsForAPermit) {
  // This mode keeps each browser busy for a second, so the three calls overlap. With a quick
  // script they might run one after another and the gate would not be tested.
  mode("wait");
  std::vector<std::thread> callers;
  std::atomic<int> pictures{0};
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] {
      const j::Value result = snap(R"({"id":"line-1"})");
      if (!result.find("isError")->as_bool()) ++pictures;
    });
  }
  for (auto& t : callers) t.join();
  // All three get a picture: the call over the limit waits its turn and is not refused.
  EXPECT_EQ(pictures.load(), 3);
  // Never more than two browsers at once: s s e s e e.
  std::ifstream in(bin_ / "runs.log");
  int running = 0, most = 0;
  for (std::string line; std::getline(in, line);) {
    // The script writes e before it exits, so a browser started after another has ended logs its s
    // after that e. The order s s e s e e counts 1 2 1 2 1 0.
    running += line == "s" ? 1 : -1;
    most = std::max(most, running);
  }
  // Exactly 2 shows both sides: no third browser ran alongside, and two calls really did run at
  // once.
  EXPECT_EQ(most, 2);
  EXPECT_TRUE(tmp_is_empty());
}

// An id that is absent, blank or not a string, and arguments that are not an object, give the same
// missing-argument error. Ids are case-sensitive, so Line-1 is not found although line-1 is saved.
TEST_F(SnapshotTest, RefusalsBeforeTheBrowserRuns) {
  const struct {
    const char* arguments;
    const char* error;
  } cases[] = {
      {"{}", "缺少必填参数 id"},
      {"null", "缺少必填参数 id"},
      {R"({"id":"  "})", "缺少必填参数 id"},
      {R"({"id":5})", "缺少必填参数 id"},
      {R"({"id":"Line-1"})", "找不到画面：Line-1"},
      {R"({"id":"../line-1"})", "找不到画面：../line-1"},
      {R"({"id":"nothing"})", "找不到画面：nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(snap(c.arguments)), c.error) << c.arguments;
  // Recording its arguments is the script's first step, so a missing args.txt proves that none of
  // the calls above started it.
  EXPECT_FALSE(fs::exists(bin_ / "args.txt"));
  // The screen is still there but its file no longer parses, which must read as a failure to load
  // and not as an unknown screen. Just the start is compared, since the rest is the reader's own
  // detail.
  pt::write_file(project() / "screens/line-1/screen.json", "{");
  EXPECT_TRUE(error_of(snap(R"({"id":"line-1"})")).starts_with("读取画面失败："))
      << error_of(snap(R"({"id":"line-1"})"));
}

TEST_F(SnapshotTest, HostTextOfTheBoundAddress) {
  const struct {
    const char* bound;
    const char* url;
  } cases[] = {
      {"0.0.0.0:8620", "http://127.0.0.1:8620/screens/line-1?view=3d"},
      {"[::]:8621", "http://127.0.0.1:8621/screens/line-1?view=3d"},
      {"[::1]:8620", "http://[::1]:8620/screens/line-1?view=3d"},
      {"127.0.0.1:9000", "http://127.0.0.1:9000/screens/line-1?view=3d"},
  };
  for (const auto& c : cases) {
    // The address is used as text alone; nothing has to listen on it, since the script does not
    // open the URL.
    const j::Value summary = summary_of(snap(R"({"id":"line-1"})", {}, net::SocketAddr::parse(c.bound).value()));
    EXPECT_EQ(summary.find("url")->as_string(), c.url) << c.bound;
    EXPECT_EQ(recorded_args().back(), c.url) << c.bound;
  }
  net::AppState unbound = app_.state;
  // An empty address given to snap() means to keep the app's own, so the unbound state has to be
  // built by hand.
  unbound.server_addr = std::make_shared<net::ServerAddrCell>(std::nullopt);
  EXPECT_EQ(error_of(runtime_.block_on(snapshot_tool(unbound, j::parse_value(R"({"id":"line-1"})").value()))),
            "服务尚未绑定 HTTP 监听端口，无法截取页面画面");
}

TEST_F(SnapshotTest, BrowserLookup) {
  // The fixture has already pointed the variable at the script.
  EXPECT_EQ(find_snapshot_browser(), browser_);
  {
    const std::string padded = "  " + browser_.string() + " ";
    vexa::testing::ScopedEnv env("VEXA_CHROME_BIN", padded.c_str());
    EXPECT_EQ(find_snapshot_browser(), browser_);
  }
  // A directory, a missing file and a blank value are passed over, and the search goes on
  // elsewhere. What it finds depends on the machine, so either outcome passes: an empty optional
  // also differs from the skipped path.
  for (const std::string& skipped : {bin_.string(), (bin_ / "missing").string(), std::string("  ")}) {
    vexa::testing::ScopedEnv env("VEXA_CHROME_BIN", skipped.c_str());
    const auto found = find_snapshot_browser();
    EXPECT_NE(found, fs::path(skipped));
    if (found) {
      EXPECT_TRUE(fs::is_regular_file(*found));
    }
  }
  // With nothing on the fixed list or PATH the answer names the setting.
  vexa::testing::ScopedEnv env("VEXA_CHROME_BIN", nullptr);
  vexa::testing::ScopedEnv path("PATH", bin_.c_str());
  // PATH can be narrowed for the test but the fixed list cannot, so on a machine with a browser
  // installed there the message goes unchecked.
  if (!find_snapshot_browser()) {
    EXPECT_EQ(error_of(snap(R"({"id":"line-1"})")),
              "本机未找到 Chrome/Chromium/Edge 可执行文件，无法执行无头截图（可通过环境变量 VEXA_CHROME_BIN 指定）");
  }
}

// ---- the real browser on the served page

class RealSnapshotTest : public server::testing::ServedAppTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so no server is started and the test body does not
    // run.
    if (!fs::is_regular_file("/usr/bin/chromium")) GTEST_SKIP() << "Chromium is not installed";
    ServedAppTest::SetUp();
    // A real browser needs far longer than a plain request. This outlasts the 25s of the tool's
    // own time-out message, so a hanging browser shows up as the tool's error.
    request_timeout_ = 60s;
    model::Screen s = pt::screen("snap-line", {pt::unit("p1", "进料泵", {pt::point("pv", std::nullopt, "流量")}),
                                               pt::unit("t1", "储罐", {}, "tank")});
    s.title = "截图测试";
    model::Link link;
    link.from = "p1";
    link.to = "t1";
    s.links = {link};
    ASSERT_TRUE(project::save_screen(store(), s));
    env_ = std::make_unique<vexa::testing::ScopedEnv>("VEXA_CHROME_BIN", "/usr/bin/chromium");
    start_app();
    // The port is known only once the server runs. Chromium really opens the URL, so the address
    // cell must hold this port before the first snapshot.
    app_.state.server_addr->set(net::SocketAddr::v4("127.0.0.1", server_->port()));
  }

  // The picture of a snapshot through POST /mcp, checked and saved.
  std::string picture(std::string_view view) {
    // Doubled braces are fmt's way to write one brace; the single pair takes the view. 1024 by 700
    // lies inside the tool's limits, so it must come back unchanged.
    const std::string body = fmt::format(
        R"({{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{{"name":"vexa_snapshot","arguments":{{"id":"snap-line","view":"{}","width":1024,"height":700}}}}}})",
        view);
    const j::Value res = parsed(call("POST", "/mcp", body));
    // A JSON-RPC error has no result member. It is reported with the whole answer, and the empty
    // string tells the caller there is no picture.
    const j::Value* result = res.find("result");
    if (!result) {
      ADD_FAILURE() << j::to_compact(res);
      return {};
    }
    const j::Array& content = result->find("content")->as_array();
    EXPECT_FALSE(result->find("isError")->as_bool()) << content[0].find("text")->as_string();
    // An error result carries its text alone, so this stops before the second item is read.
    if (content.size() != 2) return {};
    const j::Value summary = j::parse_value(content[0].find("text")->as_string()).value();
    EXPECT_EQ(summary.find("view")->as_string(), view);
    EXPECT_EQ(summary.find("title")->as_string(), "截图测试");
    const std::string data = content[1].find("data")->as_string();
    std::string png(boost::beast::detail::base64::decoded_size(data.size()), '\0');
    png.resize(boost::beast::detail::base64::decode(png.data(), data.data(), data.size()).first);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(summary.find("bytes")->as_unsigned(), png.size());
    // The width and height end at byte 24: 8 of signature, 4 of chunk length, 4 of chunk type,
    // then 4 each. Shorter data cannot be measured.
    if (png.size() < 24) return png;
    // Reads four bytes, the highest first: 00 00 04 00 is 4 << 8 = 1024. Each goes through uint8_t
    // because a plain char may be signed, and a byte from 0x80 up would then spill ones into the
    // higher bits.
    auto be32 = [&png](std::size_t at) {
      return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
             (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 1024u);
    EXPECT_EQ(be32(20), 700u);
    // The pictures are kept for a person to look at when the variable names a directory; the view
    // in the name keeps the three apart.
    if (const char* out = std::getenv("VEXA_TEST_ARTIFACTS")) {
      fs::create_directories(out);
      std::ofstream(fs::path(out) / fmt::format("snapshot-{}.png", view), std::ios::binary) << png;
    }
    return png;
  }

  std::unique_ptr<vexa::testing::ScopedEnv> env_;
};

TEST_F(RealSnapshotTest, ChromiumPhotographsEachViewOfTheServedPage) {
  const std::string flat = picture("2d");
  const std::string visual = picture("visual");
  const std::string scene = picture("3d");
  EXPECT_FALSE(flat.empty());
  // The two views must render differently; the same bytes would mean that the page ignored the
  // view in its URL.
  EXPECT_NE(flat, visual);
  EXPECT_FALSE(scene.empty());
}

}  // namespace
}  // namespace vexa::server::mcp
