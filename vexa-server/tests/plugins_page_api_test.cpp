// A plug-in's web page over real HTTP: which files its folder serves, with
// which type and policy, and what stays out of reach; and the page's calls
// of its own plug-in's tools and of a converted plug-in's UI tool, with who
// may make them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/tests/plugins_served_fixture.hpp"

namespace vexa::server::api {
namespace {

namespace fs = std::filesystem;
namespace j = core::json;
using testing::ClientResponse;
using testing::put;

// 20 MiB, that is 20 × 1024 × 1024 = 20,971,520 bytes. The bound is inclusive: a file of exactly
// this size is still served.
constexpr std::size_t kPageLimit = 20'971'520;
// Compared byte for byte with the header, so the space that ends each literal piece counts. The
// sandbox has no allow-same-origin, which gives the page an opaque origin without access to the
// server's cookies or storage. With connect-src 'none' the page's scripts cannot fetch either, and
// frame-ancestors 'self' lets only pages of this server embed it.
constexpr std::string_view kPolicy =
    "sandbox allow-scripts allow-forms allow-modals allow-downloads allow-popups; default-src 'none'; "
    "script-src 'self' 'unsafe-inline' 'unsafe-eval' blob:; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' data: blob:; worker-src blob:; "
    "connect-src 'none'; frame-src 'none'; form-action 'none'; base-uri 'none'; frame-ancestors 'self'";

// A manifest of plug-in `id` named `name`, with `more` members.
std::string manifest(std::string_view id, std::string_view name, std::string_view more) {
  // `more` is spliced in right after the version, so it must be empty or begin with a comma:
  // ,"x":1 ends the object as "version":"1.0.0","x":1}. Nothing is escaped here, so `id` and
  // `name` must hold no quote or backslash.
  return fmt::format(R"({{"id":"{}","name":"{}","description":"测试用","version":"1.0.0"{}}})", id, name, more);
}

// The leading comma makes the result fit `more` of manifest(). The entry goes through the JSON
// writer because one of them contains backslashes, which have to be doubled inside a JSON string.
std::string page_of(std::string_view entry) {
  return fmt::format(R"(,"ui":{{"entry":{}}})", j::to_compact(j::Value(std::string(entry))));
}

// Every test talks HTTP to an app started over a tree of small plug-ins, each built to show one
// situation: a full page, an unusable entry, no page, disabled, converted, or unable to start.
// Tests may add files to the tree later, as the size test does.
class PluginPagesTest : public testing::PluginsServedTest {
 protected:
  // The order matters: the whole tree is written first, then the app starts, and only then can
  // plug-ins be disabled, because that goes through the app's own API.
  void SetUp() override {
    PluginsServedTest::SetUp();
    // The page and tools of "demo": echo (read-only, titled), change (not
    // read-only), fail (answers isError).
    add_program("demo", "演示", "tools=echo:ro:回声,change:rw:改设定,fail:ro",
                R"(,"tools":["echo","change","fail"])" + page_of("web/index.html"));
    const fs::path web = plugins() / "demo" / "web";
    put(web / "index.html", "<h1>演示</h1>");
    put(web / "app.js", "app()");
    // Differs from app.js only in case and has another body, so these tests need a case-sensitive
    // file system; elsewhere this write would replace app.js.
    put(web / "APP.JS", "APP()");
    put(web / "LICENSE", "MIT");
    put(web / "css", "body{}");
    put(web / "assets.old" / "readme", "r");
    put(web / "sub" / "inner.txt", "inner");
    // "web2" begins with "web", so a check that only compared path strings by prefix would take
    // this folder for part of the page folder. The link "sibling" below leads here.
    put(plugins() / "demo" / "web2" / "secret.txt", "secret");
    // Link targets are relative to the folder of the link, so this one is demo/plugin.json. It
    // exists, which means a 404 for it comes from leaving the page folder and not from a dangling
    // link.
    fs::create_symlink("../plugin.json", web / "outside");
    fs::create_symlink("../web2/secret.txt", web / "sibling");
    fs::create_symlink("sub/inner.txt", web / "inside");
    // Entries that name no page folder, and one written with "\".
    for (const auto& [id, entry] : std::vector<std::pair<std::string, std::string>>{
             {"bare", "index.html"}, {"rooted", "/index.html"}, {"nofile", "web/"}, {"back", "\\web\\index.html"}}) {
      // Each of these gets an index.html at the top and a filled web folder, so a 404 is owed to
      // the entry and not to a file that isn't there.
      put(plugins() / id / "plugin.json", manifest(id, id, page_of(entry)));
      put(plugins() / id / "index.html", "top");
      put(plugins() / id / "web" / "index.html", "web");
      put(plugins() / id / "web" / "app.js", "web-app");
    }
    put(plugins() / "nopage" / "plugin.json", manifest("nopage", "无页", ""));
    put(plugins() / "off" / "plugin.json", manifest("off", "停用", page_of("web/index.html")));
    put(plugins() / "off" / "web" / "index.html", "off");
    // Disabled and without a page at once, to show which of the two answers wins.
    put(plugins() / "offbare" / "plugin.json", manifest("offbare", "停用无页", ""));
    // A converted plug-in whose UI tool answers a local address, one whose
    // UI tool answers none, and a page whose program cannot start.
    add_program("kv", "外来", "tools=ui", R"(,"ui":{"tool":"ui"})");
    add_program("kvnone", "外来二", "tools=echo", R"(,"ui":{"tool":"echo"})");
    // The page file exists but bin/missing is not written, so only the start of the program fails.
    put(plugins() / "broken" / "plugin.json",
        manifest("broken", "坏了", R"(,"run":{"command":"bin/missing"},"tools":["echo"])" + page_of("web/index.html")));
    put(plugins() / "broken" / "web" / "index.html", "broken");
    start_app();
    for (const std::string id : {"off", "offbare"}) switch_off(id);
  }
  fs::path plugins() const { return dir_ / "plugins"; }
  // Builds a plug-in that can really run: the manifest starts bin/test_plugin with `tools` as its
  // argument, for example "tools=ui", and the binary is copied to that place. `tools` lands
  // unescaped in a JSON string, and `more` follows the rule of manifest().
  void add_program(const std::string& id, const std::string& name, const std::string& tools, const std::string& more) {
    const fs::path dir = plugins() / id;
    put(dir / "plugin.json",
        manifest(id, name,
                 fmt::format(R"(,"run":{{"command":"bin/test_plugin","args":["mcp","{}"]}}{})", tools, more)));
    // copy_file does not create folders, so bin has to exist first.
    fs::create_directories(dir / "bin");
    fs::copy_file(VEXA_TEST_PLUGIN_BIN, dir / "bin" / "test_plugin");
    fs::permissions(dir / "bin" / "test_plugin", fs::perms::owner_all);
  }
  // ASSERT_EQ leaves only this function, so the caller goes on after a failed switch-off, with the
  // test already marked as failed.
  void switch_off(const std::string& id) {
    ASSERT_EQ(post_json("/api/plugins/" + id + "/enabled", R"({"enabled":false})").status, 200) << id;
  }

  ClientResponse get(const std::string& target) { return send("GET", target); }
  // Without extra headers the call counts as a local one; tests pass remote() to be treated as a
  // remote caller.
  ClientResponse ui_call(const std::string& id, const std::string& body, Headers more = {}) {
    return post_json("/api/plugins/" + id + "/ui-call", body, std::move(more));
  }
  ClientResponse ui_url(const std::string& id, Headers more = {}) {
    return send("POST", "/api/plugins/" + id + "/ui-url", "", std::move(more));
  }
  // The first text of a tool result answered by ui-call.
  static std::string text_of(const ClientResponse& res) {
    // `result` points into `v`, so `v` must outlive it and the text is returned as a copy. A reply
    // without a result gives its whole body instead, which puts the server's error into the
    // failure message.
    const j::Value v = parsed(res);
    const j::Value* result = v.find("result");
    return result ? result->find("content")->as_array().at(0).find("text")->as_string() : "(no result) " + res.body;
  }
};

TEST_F(PluginPagesTest, TheIndexGoesOutWithThePolicyAndItsCompanions) {
  // No slash, one slash and two slashes after "ui" all lead to the entry file.
  for (const std::string target : {"/api/plugins/demo/ui", "/api/plugins/demo/ui/", "/api/plugins/demo/ui//"}) {
    const ClientResponse res = get(target);
    ASSERT_EQ(res.status, 200) << target;
    EXPECT_EQ(res.body, "<h1>演示</h1>") << target;
    // Only these five headers are compared, in the order they were sent. Others are filtered out
    // first and may stand anywhere, while a repeated one of the five would fail the comparison.
    const std::vector<std::string> ordered = {"content-type", "content-security-policy", "x-content-type-options",
                                              "cache-control", "referrer-policy"};
    std::vector<std::string> names;
    for (const auto& [name, value] : res.headers) {
      if (std::find(ordered.begin(), ordered.end(), name) != ordered.end()) names.push_back(name);
    }
    EXPECT_EQ(names, ordered) << target;
    EXPECT_EQ(res.headers.get("content-type").value_or(""), "text/html; charset=utf-8") << target;
    EXPECT_EQ(res.headers.get("content-security-policy").value_or(""), kPolicy) << target;
    EXPECT_EQ(res.headers.get("x-content-type-options").value_or(""), "nosniff") << target;
    EXPECT_EQ(res.headers.get("cache-control").value_or(""), "no-cache") << target;
    EXPECT_EQ(res.headers.get("referrer-policy").value_or(""), "no-referrer") << target;
    // With no-cache and neither etag nor last-modified, a browser has nothing to revalidate with
    // and loads the file anew, so an edited page shows at once. A content-disposition could turn
    // the page into a download.
    for (const std::string absent : {"etag", "last-modified", "content-disposition"}) {
      EXPECT_FALSE(res.headers.contains(absent)) << target << " " << absent;
    }
  }
  // Guards the constant itself: a space lost where two literal pieces meet would change the count.
  EXPECT_EQ(kPolicy.size(), 382u);
  EXPECT_EQ(get("/api/plugins/demo/ui/").body, get("/api/plugins/demo/ui/index.html").body);
  EXPECT_EQ(get("/api/plugins/demo/ui").status, 200) << "remote viewers too";
}

TEST_F(PluginPagesTest, FilesAreTypedByTheRequestedName) {
  struct Case {
    std::string path;
    std::string body;
    std::string type;
  };
  // The type comes from the last part of the requested path, ignoring case: APP.JS counts as js. A
  // name without a dot is looked up whole, so "css" gets the stylesheet type while "LICENSE"
  // matches nothing and falls back to octet-stream. The dot in the folder "assets.old" must not
  // count. "inside" leads to inner.txt, which is text/plain when asked for by its own name.
  const std::vector<Case> cases = {
      {"app.js", "app()", "text/javascript; charset=utf-8"},  {"APP.JS", "APP()", "text/javascript; charset=utf-8"},
      {"LICENSE", "MIT", "application/octet-stream"},         {"css", "body{}", "text/css; charset=utf-8"},
      {"assets.old/readme", "r", "application/octet-stream"}, {"sub/inner.txt", "inner", "text/plain; charset=utf-8"},
      {"inside", "inner", "application/octet-stream"},  // a link that stays inside, typed by its own name
  };
  for (const Case& c : cases) {
    const ClientResponse res = get("/api/plugins/demo/ui/" + c.path);
    ASSERT_EQ(res.status, 200) << c.path;
    EXPECT_EQ(res.body, c.body) << c.path;
    EXPECT_EQ(res.headers.get("content-type").value_or(""), c.type) << c.path;
    // The policy goes with every kind of file, not only with HTML, so a file opened directly in
    // the browser is sandboxed too.
    EXPECT_EQ(res.headers.get("content-security-policy").value_or(""), kPolicy) << c.path;
  }
}

TEST_F(PluginPagesTest, NothingOutsideThePageFolderIsServed) {
  // %5C, %2F and %00 stand for a backslash, a slash and a NUL, so the rules must hold after
  // decoding as well. "sub/../app.js" would end at an existing file inside the folder and is still
  // refused: a ".." is not resolved but rejected.
  const std::vector<std::string> paths = {
      "../plugin.json",
      "a/../../plugin.json",
      "sub/../app.js",
      "a%5C..%5C..%5Cplugin.json",
      "..%2Fplugin.json",
      "outside",
      "sibling",
      "~x",
      "C:x",
      "sub",
      "sub/",
      "missing.js",
      "%20",
      "app.js%00.png",
  };
  for (const std::string& path : paths) {
    const ClientResponse res = get("/api/plugins/demo/ui/" + path);
    // A refused path and a missing file get the same empty 404, so the answer does not tell
    // whether something exists outside the folder.
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.body, "") << path;
    EXPECT_FALSE(res.headers.contains("content-security-policy")) << path;
  }
}

TEST_F(PluginPagesTest, EntriesWithoutAPageFolderServeNothing) {
  // The first three have files on disk but an entry that yields no folder. Serving "bare" from
  // where its entry lies would open the whole plug-in folder, plugin.json included.
  for (const std::string id : {"bare", "rooted", "nofile", "nopage", "missing"}) {
    for (const std::string path : {"", "/index.html", "/app.js", "/web/index.html"}) {
      const ClientResponse res = get("/api/plugins/" + id + "/ui" + path);
      EXPECT_EQ(res.status, 404) << id << path;
      EXPECT_EQ(res.body, "") << id << path;
    }
  }
  // The entry \web\index.html is read as /web/index.html, and without its leading slash the folder
  // is web. The /index.html of "rooted" leaves no folder name by the same steps.
  EXPECT_EQ(get("/api/plugins/back/ui/").body, "web") << "a \\ is read as /";
  EXPECT_EQ(get("/api/plugins/back/ui/app.js").body, "web-app");
}

TEST_F(PluginPagesTest, ADisabledPluginIsRefusedBeforeItsPageIsLookedAt) {
  // A good page, a path with ".." and a plug-in without a page all get the same answer, so the
  // disabled state is checked before the path and the entry.
  for (const std::string target : {"/api/plugins/off/ui/", "/api/plugins/off/ui/index.html",
                                   "/api/plugins/off/ui/../plugin.json", "/api/plugins/offbare/ui"}) {
    const ClientResponse res = get(target);
    EXPECT_EQ(res.status, 404) << target;
    // Unlike the empty 404 of a missing file, this one carries a text that says why.
    EXPECT_EQ(res.body, "插件已停用") << target;
    EXPECT_EQ(res.headers.get("content-type").value_or(""), "text/plain; charset=utf-8") << target;
  }
}

TEST_F(PluginPagesTest, AFileOfTheLimitIsServedAndOneByteMoreIsNot) {
  const fs::path big = plugins() / "demo" / "web" / "big.bin";
  // Written while the app is already running, so the folder is read when a request comes in and
  // not listed once at the start.
  put(big, std::string(kPageLimit, 'b'));
  const ClientResponse whole = get("/api/plugins/demo/ui/big.bin");
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), kPageLimit);
  // The temporary stream is closed at the end of this statement, so the byte is on disk before the
  // next request. The file now has 20,971,521 bytes.
  std::ofstream(big, std::ios::binary | std::ios::app) << 'b';
  const ClientResponse over = get("/api/plugins/demo/ui/big.bin");
  EXPECT_EQ(over.status, 404);
  EXPECT_EQ(over.body, "");
}

TEST_F(PluginPagesTest, APageCallsItsToolsWithAnObjectForArguments) {
  struct Case {
    std::string body;
    std::string echoed;
  };
  // The echo tool answers with the arguments it received, so the text shows what reached the
  // program. Anything but an object, whether absent, null, an array, a number or a string, arrives
  // as {}, and unknown members such as "extra" are ignored.
  const std::vector<Case> cases = {
      {R"({"tool":"echo","arguments":{"a":[1,"二"]}})", R"({"a":[1,"二"]})"},
      {R"({"tool":"echo"})", "{}"},
      {R"({"tool":"echo","arguments":null})", "{}"},
      {R"({"tool":"echo","arguments":[1,2]})", "{}"},
      {R"({"tool":"echo","arguments":7,"extra":true})", "{}"},
      {R"({"tool":"echo","arguments":"x"})", "{}"},
  };
  for (const Case& c : cases) {
    const ClientResponse res = ui_call("demo", c.body);
    ASSERT_EQ(res.status, 200) << c.body << " " << res.body;
    EXPECT_TRUE(res.body.starts_with(R"({"ok":true,"result":{"content":[)")) << res.body;
    EXPECT_EQ(text_of(res), c.echoed) << c.body;
  }
  // The call itself went through, so a tool that reports failure still answers 200, and the
  // failure is told only by isError in the result. A program that cannot start gives 502 instead.
  const ClientResponse failed = ui_call("demo", R"({"tool":"fail"})");
  ASSERT_EQ(failed.status, 200) << failed.body;
  EXPECT_TRUE(parsed(failed).find("result")->find("isError")->as_bool());
  EXPECT_EQ(text_of(failed), "工具失败");
}

TEST_F(PluginPagesTest, RemoteCallersOnlyCallReadOnlyToolsAndLendingPlaysNoPart) {
  // The tools' hints are known once the program has reported them.
  ASSERT_EQ(ui_call("demo", R"({"tool":"echo"})").status, 200);
  // Takes echo away from the AI, so that its later 200 for a remote page shows that the lent
  // switch is not consulted.
  ASSERT_EQ(post_json("/api/plugins/demo/tools", R"({"tool":"echo","lent":false})").status, 200);
  struct Case {
    std::string tool;
    bool local;
    int status;
  };
  // For a remote caller only the read-only hint decides: echo and fail have it, change does not. A
  // local caller may use change as well.
  const std::vector<Case> cases = {
      {"echo", false, 200}, {"fail", false, 200}, {"change", false, 403}, {"echo", true, 200}, {"change", true, 200},
  };
  for (const Case& c : cases) {
    const ClientResponse res = ui_call("demo", fmt::format(R"({{"tool":"{}","arguments":{{"n":1}}}})", c.tool),
                                       c.local ? Headers{} : remote());
    EXPECT_EQ(res.status, c.status) << c.tool << " local=" << c.local << " " << res.body;
    if (c.status == 403) {
      // The text names the tool by its title, 改设定, and not by its name "change". The literal pins
      // the wording, and the next check ties it to the shared function.
      EXPECT_EQ(error_of(res), "工具「改设定」会改东西，远程访问只能用插件页面里只读的功能") << c.tool;
      EXPECT_EQ(error_of(res), plugin_ui_call("改设定"));
    } else if (c.tool != "fail") {
      EXPECT_EQ(text_of(res), R"({"n":1})") << c.tool;
    }
  }
  // The value is copied out of the parsed reply, which is a temporary that is gone after this
  // statement; a reference would dangle.
  const j::Value card = *parsed(get("/api/plugins/demo")).find("plugin");
  for (const j::Value& tool : card.find("tools")->as_array()) {
    // Nothing in this test sets the switch of "fail", so it is left out. The switch of echo was
    // turned off above, and change is not lent even though no call touched it.
    if (tool.find("name")->as_string() == "fail") continue;
    EXPECT_FALSE(tool.find("lent")->as_bool()) << "neither is lent to the AI: " << j::to_compact(tool);
  }
}

TEST_F(PluginPagesTest, BridgeCallsThatCannotBeMadeAreRefused) {
  // The first call tries to start the program and reports that failure. The second finds the
  // plug-in waiting for its restart and gets another text, so the two must stay in this order and
  // close together.
  const ClientResponse broken = ui_call("broken", R"({"tool":"echo"})");
  EXPECT_EQ(broken.status, 502) << broken.body;
  EXPECT_TRUE(error_of(broken).starts_with("插件「坏了」启动失败：")) << broken.body;
  const ClientResponse waiting = ui_call("broken", R"({"tool":"echo"})");
  EXPECT_EQ(waiting.status, 502) << "a plug-in waiting for its restart is a failing plug-in too";
  EXPECT_TRUE(error_of(waiting).starts_with("插件「坏了」正在故障恢复，")) << waiting.body;
  struct Case {
    std::string id;
    std::string body;
    bool local;
    int status;
    std::string error;  // empty: a plain-text rejection of the body reader
  };
  // The rows also fix the order of the checks. "kv" does have a tool "ui", yet is refused for
  // having no page. A remote call of "Echo" gets 404 and not 403, so the tool is looked up, with
  // case respected, before its read-only hint is weighed. Well-formed JSON of the wrong shape
  // gives 422, cut-off JSON gives 400.
  const std::vector<Case> cases = {
      {"missing", R"({"tool":"echo"})", true, 404, "没有装插件「missing」"},
      {"nopage", R"({"tool":"echo"})", true, 400, "这个插件没有页面"},
      {"kv", R"({"tool":"ui"})", true, 400, "这个插件没有页面"},
      {"off", R"({"tool":"echo"})", true, 400, "插件「停用」已停用"},
      {"off", R"({"tool":"echo"})", false, 400, "插件「停用」已停用"},
      {"demo", R"({"tool":"nope"})", true, 404, "插件「演示」没有工具 nope"},
      {"demo", R"({"tool":"Echo"})", false, 404, "插件「演示」没有工具 Echo"},
      {"demo", R"({"arguments":{}})", true, 422, ""},
      {"demo", R"({"tool":1})", true, 422, ""},
      {"demo", R"({"tool":)", true, 400, ""},
  };
  for (const Case& c : cases) {
    const ClientResponse res = ui_call(c.id, c.body, c.local ? Headers{} : remote());
    EXPECT_EQ(res.status, c.status) << c.id << " " << c.body << " " << res.body;
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(res), c.error) << c.id << " " << c.body;
    }
  }
  // send() names no content type here, and the JSON route refuses such a body whatever it holds.
  EXPECT_EQ(send("POST", "/api/plugins/demo/ui-call", R"({"tool":"echo"})").status, 415);
  // A foreign Origin is refused even for a local caller and a read-only tool.
  const ClientResponse cross = ui_call("demo", R"({"tool":"echo"})", {{"origin", "http://evil.example"}});
  EXPECT_EQ(cross.status, 403);
  EXPECT_EQ(error_of(cross), net::kCrossSiteRefusal);
}

TEST_F(PluginPagesTest, AUiToolAnswersItsLocalAddressToLocalCallersOnly) {
  const ClientResponse local = ui_url("kv");
  ASSERT_EQ(local.status, 200) << local.body;
  EXPECT_EQ(local.body, R"({"url":"http://127.0.0.1:17880/"})");

  // Only now, after the successful call above. With "kv" disabled, the first row below shows that
  // a remote caller is refused before the disabled state is looked at.
  switch_off("kv");
  struct Case {
    std::string id;
    bool local;
    int status;
    std::string error;
  };
  // Read together, the rows give the order of checks: not installed (404), no UI tool (400),
  // remote caller (403), disabled (400), and last the tool is run and its answer judged (502).
  // That is why "demo" gives a remote caller 400 while "kvnone" gives 403.
  const std::vector<Case> cases = {
      {"kv", false, 403, std::string(kPluginUiUrl)},
      {"kv", true, 400, "插件「外来」已停用"},
      {"missing", false, 404, "没有装插件「missing」"},
      {"demo", false, 400, "这个插件没有界面工具"},
      {"demo", true, 400, "这个插件没有界面工具"},
      {"kvnone", false, 403, std::string(kPluginUiUrl)},
      {"kvnone", true, 502, "插件「外来二」的 echo 没有返回本机网页地址（只认 127.0.0.1 / localhost）"},
  };
  for (const Case& c : cases) {
    const ClientResponse res = ui_url(c.id, c.local ? Headers{} : remote());
    EXPECT_EQ(res.status, c.status) << c.id << " local=" << c.local << " " << res.body;
    EXPECT_EQ(error_of(res), c.error) << c.id << " local=" << c.local;
  }
  // The table compares with the constant, so a changed text would pass there; this literal pins
  // the wording.
  EXPECT_EQ(std::string(kPluginUiUrl), "这个插件的界面是服务所在电脑上的本机网页，只能在那台电脑上打开");
}

}  // namespace
}  // namespace vexa::server::api
