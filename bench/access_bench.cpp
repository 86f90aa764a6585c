// What access control costs a request, through the whole server: two
// orvanta processes on the same project of 500 tags, one with access off
// and one with it on, measured the same way from outside in alternating
// rounds (five; the median ratio with the range of the rounds):
// - a GET /api/tags carried by a signed-in session cookie beside the same
//   GET with access off;
// - a POST /mcp tools/call (vexa_tags_list, limit 50) carried by an API
//   token beside the same call with access off.
// Each side: p50 over one keep-alive client, and the server's CPU time per
// request (user plus system from /proc/<pid>/stat over the window).
// - BM_SignInTiming: POST /api/access/login of an unknown name beside a
//   known name with a wrong password (lock-out limits raised so that
//   neither locks), alternating rounds: the ratio of the p50s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/bench_report.hpp"
#include "bench/load_client.hpp"
#include "bench/run_figures.hpp"
#include "bench/served_process.hpp"
#include "bench/tag_project.hpp"
#include "vexa-access/src/access.hpp"
#include "vexa-access/src/admin.hpp"
#include "vexa-access/src/secrets.hpp"

namespace {

namespace fs = std::filesystem;
namespace bench = vexa::bench;
namespace access = vexa::access;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr int kTags = 500;

void record(const std::string& name, double value) { bench::runs()[name].push_back(value); }

fs::path scratch(std::string_view name) {
  return fs::temp_directory_path() / fmt::format("vexa-access-bench-{}-{}", name, ::getpid());
}

// The value of `result`; ends the program when it failed.
template <typename R>
auto taken(R result) {
  if (!result) {
    std::fprintf(stderr, "setting up access failed: %s\n", result.error().full().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*result);
}

struct Secrets {
  std::string session;
  std::string token;
};

// A data root of `kTags` tags; with `on`, access on, one admin signed in
// (the session written into the store) and one token.
fs::path make_root(std::string_view name, bool on, Secrets& secrets) {
  const fs::path root = scratch(name);
  fs::remove_all(root);
  bench::TagProjectShape shape;
  shape.tags = kTags;
  bench::write_tag_project(root / "data", shape);
  if (!on) return root;
  const fs::path data = root / "data";
  auto store = taken(access::open_access_store(access::access_store_path(data)));
  const std::int64_t now = access::system_clock_ms();
  taken(access::add_user(*store, {"admin", "管理员", access::Role::kAdmin, "bench-password"}, now));
  const auto user = *taken(store->find_user("admin"));
  secrets.session = access::new_session_secret();
  taken(store->add_session({0, access::secret_digest(secrets.session), user.id, now, now}));
  secrets.token = taken(access::add_token(*store, "bench", access::Role::kViewer, std::nullopt, now)).secret;
  taken(access::set_enabled(data, *store, true));
  return root;
}

std::string get_tags(std::string_view extra) {
  return fmt::format("GET /api/tags HTTP/1.1\r\nHost: 127.0.0.1\r\n{}\r\n", extra);
}

std::string tool_call(std::string_view extra) {
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"vexa_tags_list","arguments":{"limit":50}}})";
  return fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: {}\r\n{}\r\n{}",
      body.size(), extra, body);
}

bench::LoadResult load(const bench::Child& child, std::uint16_t port, const std::string& request) {
  bench::LoadOptions options;
  options.request = request;
  options.connections = 1;
  options.threads = 1;
  options.warm_up = std::chrono::milliseconds(300);
  options.window = std::chrono::milliseconds(2000);
  options.count = [&child] { return static_cast<std::uint64_t>(child.cpu_seconds() * 1e6); };
  return bench::run_load(port, options);
}

double cpu_us(const bench::LoadResult& r) {
  return r.requests ? static_cast<double>(r.counted) / static_cast<double>(r.requests) : 0.0;
}

void BM_AccessCost(benchmark::State& state) {
  Secrets secrets;
  const fs::path off_root = make_root("off", false, secrets);
  const fs::path on_root = make_root("on", true, secrets);
  const std::string cookie = fmt::format("Cookie: vexa_session={}\r\n", secrets.session);
  const std::string bearer = fmt::format("Authorization: Bearer {}\r\n", secrets.token);
  for (auto _ : state) {
    const std::uint16_t off_port = bench::free_port();
    auto off = bench::start_orvanta(off_root, off_port);
    const std::uint16_t on_port = bench::free_port();
    auto on = bench::start_orvanta(on_root, on_port);
    // The start page needs no sign-in on either side.
    bench::until_answered(Clock::now(), off_port, "/");
    bench::until_answered(Clock::now(), on_port, "/");
    struct Pair {
      const char* name;
      std::string off;
      std::string on;
    };
    const Pair pairs[] = {{"tags_session", get_tags(""), get_tags(cookie)},
                          {"tool_token", tool_call(""), tool_call(bearer)}};
    for (int round = 0; round < kRounds; ++round) {
      for (const Pair& p : pairs) {
        const bench::LoadResult a = load(*off, off_port, p.off);
        const bench::LoadResult b = load(*on, on_port, p.on);
        if (a.requests == 0 || b.requests == 0) {
          state.SkipWithError("a request failed");
          return;
        }
        record(fmt::format("{}/off_p50_us", p.name), a.p50_us);
        record(fmt::format("{}/on_p50_us", p.name), b.p50_us);
        record(fmt::format("{}/p50_ratio", p.name), b.p50_us / a.p50_us);
        record(fmt::format("{}/cpu_ratio", p.name), cpu_us(b) / cpu_us(a));
        record(fmt::format("{}/off_cpu_us", p.name), cpu_us(a));
        record(fmt::format("{}/on_cpu_us", p.name), cpu_us(b));
      }
    }
  }
  fs::remove_all(off_root);
  fs::remove_all(on_root);
}
BENCHMARK(BM_AccessCost)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::string login(std::string_view name) {
  const std::string body = fmt::format(R"({{"name":"{}","password":"wrong-password"}})", name);
  return fmt::format(
      "POST /api/access/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
      "{}\r\n\r\n{}",
      body.size(), body);
}

void BM_SignInTiming(benchmark::State& state) {
  Secrets secrets;
  const fs::path root = make_root("timing", true, secrets);
  auto settings = taken(access::load_access_settings(root / "data"));
  settings.lockout_failures = 1'000'000'000;
  taken(access::save_access_settings(root / "data", settings));
  for (auto _ : state) {
    const std::uint16_t port = bench::free_port();
    auto server = bench::start_orvanta(root, port);
    bench::until_answered(Clock::now(), port, "/");
    for (int round = 0; round < kRounds; ++round) {
      const bench::LoadResult unknown = load(*server, port, login("nobody"));
      const bench::LoadResult wrong = load(*server, port, login("admin"));
      record("sign_in/unknown_p50_ms", unknown.p50_us / 1000.0);
      record("sign_in/wrong_p50_ms", wrong.p50_us / 1000.0);
      record("sign_in/ratio", unknown.p50_us / wrong.p50_us);
    }
  }
  fs::remove_all(root);
}
BENCHMARK(BM_SignInTiming)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run_benchmarks(argc, argv, [](const bench::FigureReporter&) {
    std::FILE* load = std::fopen("/proc/loadavg", "r");
    char avg[64] = {0};
    if (load != nullptr) {
      if (std::fgets(avg, sizeof avg, load) == nullptr) avg[0] = 0;
      std::fclose(load);
    }
    std::printf("load: %s", avg);
    std::printf("sign-in, unknown name / wrong password p50 %s (unknown %s ms, wrong %s ms)\n",
                bench::spread("sign_in/ratio", "{:.3f} ({:.3f} .. {:.3f})").c_str(),
                bench::spread("sign_in/unknown_p50_ms", "{:.1f} ({:.1f} .. {:.1f})").c_str(),
                bench::spread("sign_in/wrong_p50_ms", "{:.1f} ({:.1f} .. {:.1f})").c_str());
    for (const char* name : {"tags_session", "tool_token"}) {
      const std::string n(name);
      std::printf("%s: access on / off p50 %s (on %s us, off %s us), CPU per request %s (on %s us, off %s us)\n", name,
                  bench::spread(n + "/p50_ratio", "{:.3f} ({:.3f} .. {:.3f})").c_str(),
                  bench::spread(n + "/on_p50_us", "{:.0f}").c_str(), bench::spread(n + "/off_p50_us", "{:.0f}").c_str(),
                  bench::spread(n + "/cpu_ratio", "{:.3f} ({:.3f} .. {:.3f})").c_str(),
                  bench::spread(n + "/on_cpu_us", "{:.0f}").c_str(),
                  bench::spread(n + "/off_cpu_us", "{:.0f}").c_str());
    }
  });
}
