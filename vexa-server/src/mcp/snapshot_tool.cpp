#include "vexa-server/src/mcp/snapshot_tool.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/hex_base64.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/program_run.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-design/src/screen_id.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-server/src/mcp/arguments.hpp"
#include "vexa-server/src/mcp/tool_result.hpp"

namespace vexa::server::mcp {

namespace j = core::json;
namespace fs = std::filesystem;

namespace {

struct SnapshotArgs {
  std::string id;
  std::optional<std::uint64_t> width;
  std::optional<std::uint64_t> height;
};

const j::RecordOf<SnapshotArgs>& json_record(std::type_identity<SnapshotArgs>) {
  static const auto r =
      j::Record::of<SnapshotArgs>("SnapshotArgs", {
                                                      j::field<&SnapshotArgs::id, TextArg>("id"),
                                                      j::field<&SnapshotArgs::width, CountArg<800, 2560>>("width"),
                                                      j::field<&SnapshotArgs::height, CountArg<600, 1440>>("height"),
                                                  });
  return r;
}

constexpr std::array<std::string_view, 8> kFixedBrowsers{
    "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
    "/Applications/Chromium.app/Contents/MacOS/Chromium",
    "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge",
    "/usr/bin/google-chrome",
    "/usr/bin/chromium",
    "/usr/bin/chromium-browser",
    "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
    "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
};
constexpr std::array<std::string_view, 3> kPathBrowsers{"chromium", "chromium-browser", "google-chrome"};

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::atomic<std::uint64_t> g_snapshot_seq{1};

std::string view_of(const j::Value& args) {
  const j::Value* v = args.find("view");
  if (v && v->kind() == j::Kind::kString) {
    const std::string& s = v->as_string();
    if (s == "3d" || s == "visual" || s == "2d") return s;
  }
  return "3d";
}

// A folder of the system temporary folder that only this process can enter,
// removed with what it holds when the call ends.
class PrivateFolder {
 public:
  static core::Result<PrivateFolder> make() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return core::fail(core::Error(ec.message(), core::ErrorKind::kInternal));
    std::string pattern = (base / "orvanta-snap-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return core::fail(core::Error::from_errno(errno));
    return PrivateFolder(fs::path(pattern));
  }
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit PrivateFolder(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

std::string first_chars(std::string_view text, std::size_t count) {
  const std::string clean = core::to_utf8_lossy(text);
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < clean.size(); ++n) {
    ++at;
    while (at < clean.size() && (static_cast<unsigned char>(clean[at]) & 0xC0) == 0x80) ++at;
  }
  return clean.substr(0, at);
}

j::Value picture_result(const j::Value& summary, std::string png) {
  j::Object text;
  text.insert_or_assign("type", "text");
  text.insert_or_assign("text", j::to_pretty(summary, core::NumberForm::kApi));
  j::Object image;
  image.insert_or_assign("type", "image");
  image.insert_or_assign("data", core::base64_encode(png));
  image.insert_or_assign("mimeType", "image/png");
  j::Object o;
  o.insert_or_assign("content", j::Array{j::Value(std::move(text)), j::Value(std::move(image))});
  o.insert_or_assign("isError", false);
  return o;
}

// What one browser run left behind.
struct BrowserRun {
  core::Result<core::ProgramOutput> ran;
  std::optional<std::string> png;  // the file when it could be read
};

}  // namespace

std::optional<fs::path> find_snapshot_browser() {
  if (const char* env = std::getenv("VEXA_CHROME_BIN")) {
    const std::string_view raw(env);
    if (core::to_utf8_lossy(raw) == raw) {
      const fs::path p(std::string(core::trim_unicode(raw)));
      if (!p.empty() && is_file(p)) return p;
    }
  }
  for (std::string_view c : kFixedBrowsers) {
    if (is_file(fs::path(c))) return fs::path(c);
  }
  for (std::string_view name : kPathBrowsers) {
    if (std::optional<fs::path> p = core::find_on_path(name)) return p;
  }
  return std::nullopt;
}

std::string snapshot_host(const net::SocketAddr& addr) {
  if (addr.ip == "0.0.0.0" || addr.ip == "::") return "127.0.0.1";
  if (addr.v6) return "[" + addr.ip + "]";
  return addr.ip;
}

std::vector<std::string> snapshot_browser_args(std::uint32_t width, std::uint32_t height, const fs::path& png,
                                               const std::string& url, bool as_root) {
  std::vector<std::string> args{"--headless=new", "--disable-gpu-sandbox"};
  if (as_root) args.emplace_back("--no-sandbox");
  args.insert(args.end(),
              {"--hide-scrollbars", "--use-gl=angle", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
               "--virtual-time-budget=3500", fmt::format("--window-size={},{}", width, height),
               fmt::format("--screenshot={}", png.string()), url});
  return args;
}

asio::awaitable<j::Value> snapshot_tool(net::AppState state, j::Value arguments) {
  const SnapshotSettings settings;
  co_return co_await snapshot_tool(std::move(state), std::move(arguments), settings);
}

asio::awaitable<j::Value> snapshot_tool(net::AppState state, j::Value arguments, SnapshotSettings settings) {
  const j::Value& given = arguments_object(arguments);
  const SnapshotArgs args = read_arguments<SnapshotArgs>(given);
  if (args.id.empty()) co_return tool_error_owned(missing_argument("id"));

  const net::ProjectStore& store = *state.project;
  auto load = [&store, &args] { return project::load_screen(store, args.id); };
  const core::Result<std::optional<model::Screen>> loaded = co_await state.blocking.run(load);
  if (!loaded) co_return tool_error_owned(fmt::format("读取画面失败：{}", loaded.error().full()));
  if (!*loaded) co_return tool_error_owned(fmt::format("找不到画面：{}", args.id));
  const model::Screen& screen = **loaded;
  // The store loads only ids of lower-case letters, digits and "-", so the
  // id needs no escaping in the page address.
  assert(design::checked_screen_id(args.id, design::ScreenIdRule::kStore) == std::string_view(args.id));

  const std::string view = view_of(given);
  const auto width = static_cast<std::uint32_t>(args.width.value_or(1600));
  const auto height = static_cast<std::uint32_t>(args.height.value_or(900));

  const std::optional<fs::path> browser = find_snapshot_browser();
  if (!browser) {
    co_return tool_error(
        "本机未找到 Chrome/Chromium/Edge 可执行文件，无法执行无头截图（可通过环境变量 VEXA_CHROME_BIN 指定）");
  }
  const std::optional<net::SocketAddr> bound = state.server_addr->get();
  if (!bound) co_return tool_error("服务尚未绑定 HTTP 监听端口，无法截取页面画面");
  const std::string url =
      fmt::format("http://{}:{}/screens/{}?view={}", snapshot_host(*bound), bound->port, args.id, view);

  core::AsyncSemaphore::Permit permit = co_await state.snapshot_gate->acquire();
  if (!permit) co_return tool_error("截图并发通道已关闭");

  const std::uint64_t seq = g_snapshot_seq.fetch_add(1);
  auto folder = PrivateFolder::make();
  if (!folder) co_return tool_error_owned(fmt::format("启动无头浏览器失败：{}", folder.error().full()));
  const fs::path png = folder->path() / fmt::format("orvanta-snap-{}-{}.png", ::getpid(), seq);
  const std::vector<std::string> browser_args = snapshot_browser_args(width, height, png, url, ::geteuid() == 0);

  const fs::path program = *browser;
  const std::chrono::milliseconds deadline = settings.deadline;
  auto run = [&program, &browser_args, &png, deadline] {
    core::ProgramOptions options;
    options.deadline = deadline;
    BrowserRun out{core::run_program(program, browser_args, options), {}};
    if (out.ran && !out.ran->timed_out) {
      std::error_code ec;
      const auto size = fs::file_size(png, ec);
      if (!ec && size >= kSnapshotSmallestPng) {
        if (auto bytes = core::read_file(png)) out.png = std::move(*bytes);
      }
    }
    return out;
  };
  BrowserRun done = co_await state.blocking.run(run);
  { PrivateFolder gone = std::move(*folder); }  // removes the picture and its folder

  if (!done.ran) co_return tool_error_owned(fmt::format("启动无头浏览器失败：{}", done.ran.error().full()));
  if (done.ran->timed_out) {
    co_return tool_error_owned(fmt::format(
        "无头浏览器截图超时（>{}s）", std::chrono::duration_cast<std::chrono::seconds>(kSnapshotDeadline).count()));
  }
  if (!done.png || done.png->size() < kSnapshotSmallestPng) {
    const std::string exit = done.ran->exit_code ? fmt::format("Some({})", *done.ran->exit_code) : std::string("None");
    co_return tool_error_owned(
        fmt::format("未生成有效 PNG 截图（exit={}）：{}", exit, first_chars(done.ran->err, kSnapshotErrorExcerpt)));
  }
  j::Object summary;
  summary.insert_or_assign("bytes", std::uint64_t{done.png->size()});
  summary.insert_or_assign("height", std::uint64_t{height});
  summary.insert_or_assign("screen_id", screen.id);
  summary.insert_or_assign("title", screen.title);
  summary.insert_or_assign("url", url);
  summary.insert_or_assign("view", view);
  summary.insert_or_assign("width", std::uint64_t{width});
  j::Value result = picture_result(j::Value(std::move(summary)), std::move(*done.png));
  co_return result;
}

}  // namespace vexa::server::mcp
