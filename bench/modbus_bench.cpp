// The Modbus TCP driver plug-in through the real server: 2,000 holding
// registers spread over 20 devices (the tests' libmodbus fixture device, 20
// processes on loopback ports, 100 registers each), one plugin_driver
// channel per device and one io tag per register, all of them read by one
// full collection pass of the runtime, which calls the bundled modbus-tcp
// program through the real plug-in host. Its anchor is a plain libmodbus
// loop making the same requests (one read of 100 registers per device, over
// connections opened once). Both run five times, interleaved; the summary
// prints the medians with their ranges, the ratio, and the requests that
// reached the devices per pass of each. Cases at device answer delays of 0
// ms (loopback, no device time at all) and 2 ms (a quick field device);
// beside each, the same 20 read calls made straight through the plug-in
// host, which splits the pass into the plug-in's part and the runtime's.
// The runtime reads the channels of a pass at once; the 20 channels here
// share one plug-in program, whose calls the host makes one after another.
// Last, one device with all 2,000 registers on one channel, read in the
// same 20 requests of 100: nothing overlaps there, so it shows the cost
// per request of the server beside the plain loop's.

#include <modbus.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_report.hpp"
#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/driver_channel.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-project/src/project_save.hpp"
#include "vexa-project/src/project_source.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kDevices = 20;
constexpr int kRegisters = 100;    // per device: 2,000 in all
constexpr int kRequestSize = 100;  // registers per request, in both cases

// The two layouts measured: 20 devices of 100 registers (one request each,
// one channel each), and one device of 2,000 registers (one channel, the
// same 20 requests: its channel asks the plug-in for at most 100 registers
// a request), where nothing can overlap and only the cost per request shows.
struct Layout {
  int devices;
  int registers;  // per device
};
constexpr Layout kSpread{kDevices, kRegisters};
constexpr Layout kOneDevice{1, kDevices* kRegisters};

// One fixture device process; its port, and the requests it recorded.
class Device {
 public:
  Device(const fs::path& record, int delay_ms, int registers) : record_(record) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string values = "0=";
    for (int i = 0; i < registers; ++i) values += fmt::format("{}{}", i == 0 ? "" : ",", 1000 + i % 1000);
    std::vector<std::string> args = {
        VEXA_MODBUS_FIXTURE,       "--record", record.string(), "--delay-ms", std::to_string(delay_ms), "--size",
        std::to_string(registers), "--hr",     values};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string seen;
    char c = 0;
    while (seen.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) seen += c;
    close(out[0]);
    if (seen.starts_with("port ")) port_ = std::stoi(seen.substr(5));
  }
  ~Device() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  long requests() const {
    std::ifstream in(record_);
    long n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

 private:
  fs::path record_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The data directory with the bundled plug-in installed, the tag table and
// the 20 devices.
struct Setup {
  fs::path dir;
  std::vector<std::unique_ptr<Device>> devices;
  vexa::core::AsyncRuntime async{1, 2};
  std::shared_ptr<vexa::plugins::host::PluginHost> host;
  std::shared_ptr<vexa::collect::Runtime> runtime;
  bool ok = true;

  Layout layout;

  explicit Setup(int delay_ms, Layout layout_ = kSpread)
      : dir(fs::temp_directory_path() / fmt::format("modbus-bench-{}-{}-{}", ::getpid(), delay_ms, layout_.devices)),
        layout(layout_) {
    std::signal(SIGPIPE, SIG_IGN);
    fs::remove_all(dir);
    fs::create_directories(dir / "plugins");
    fs::copy(VEXA_MODBUS_BUNDLED_DIR, dir / "plugins" / "modbus-tcp", fs::copy_options::recursive);
    for (int d = 0; d < layout.devices; ++d) {
      devices.push_back(std::make_unique<Device>(dir / fmt::format("device-{:02}.log", d), delay_ms, layout.registers));
      ok = ok && devices.back()->port() > 0;
    }
    vexa::project::ProjectStore store(dir);
    std::vector<vexa::model::TagDef> tags;
    for (int d = 0; d < layout.devices; ++d) {
      for (int i = 0; i < layout.registers; ++i) {
        vexa::model::TagDef t;
        t.name = fmt::format("D{:02}_R{:04}", d, i);
        t.data_type = vexa::model::TagDataType::kInt;
        t.channel_id = fmt::format("plc{:02}", d);
        t.address = fmt::format("4{:04}", i + 1);
        t.collect_mode = vexa::model::CollectMode::kProactive;
        tags.push_back(std::move(t));
      }
    }
    ok = ok && vexa::project::save_tags(store, std::move(tags)).has_value();
    vexa::plugins::host::HostContext context;
    context.blocking = async.blocking();
    context.io = async.executor();
    host = vexa::plugins::host::new_host(dir, "1.0.0", std::move(context));
    runtime = std::make_shared<vexa::collect::Runtime>(dir, vexa::project::store_source(store),
                                                       vexa::collect::RuntimeClock{}, async.blocking(), host);
    vexa::model::CollectConfig config;
    for (int d = 0; d < layout.devices; ++d) {
      vexa::model::ChannelConfig c;
      c.id = fmt::format("plc{:02}", d);
      c.name = fmt::format("{}号 PLC", d);
      c.kind = vexa::model::ChannelKind::kPluginDriver;
      c.plugin_id = "modbus-tcp";
      c.protocol = "modbus-tcp";
      c.default_poll_ms = 100;
      c.timeout_ms = 5000;
      vexa::core::json::Object params;
      params.insert_or_assign("host", "127.0.0.1");
      params.insert_or_assign("port", devices[static_cast<std::size_t>(d)]->port());
      if (layout.registers > kRequestSize) params.insert_or_assign("max_registers", kRequestSize);
      c.params = std::move(params);
      config.channels.push_back(std::move(c));
    }
    auto normalised = vexa::model::normalize_collect_config(std::move(config));
    ok = ok && normalised.has_value();
    if (normalised) runtime->config.set(std::move(*normalised));
  }
  ~Setup() {
    async.block_on(host->shut_down());
    devices.clear();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  long requests() const {
    long n = 0;
    for (const auto& d : devices) n += d->requests();
    return n;
  }
};

std::map<std::string, double> g_requests_per_pass;
std::map<std::string, bool> g_all_good;

bool all_good(const Setup& s) {
  const int good = s.runtime->live.read([](const vexa::collect::CollectState& c) {
    int n = 0;
    for (const auto& [name, sample] : c.live) n += sample.quality == vexa::model::Quality::kGood ? 1 : 0;
    return n;
  });
  return good == s.layout.devices * s.layout.registers;
}

std::string case_key(const char* what, int delay_ms, Layout layout) {
  return fmt::format("{}/{}/{}", what, delay_ms, layout.devices);
}

void server_pass(benchmark::State& state, int delay_ms, Layout layout = kSpread) {
  Setup setup(delay_ms, layout);
  if (!setup.ok) {
    state.SkipWithError("the devices or the project could not be set up");
    return;
  }
  for (int settle = 0; settle < 2; ++settle) setup.async.block_on(vexa::collect::runtime::collect_now(setup.runtime));
  const long before = setup.requests();
  long passes = 0;
  for (auto _ : state) {
    setup.async.block_on(vexa::collect::runtime::collect_now(setup.runtime));
    ++passes;
  }
  const std::string key = case_key("server", delay_ms, layout);
  g_requests_per_pass[key] = static_cast<double>(setup.requests() - before) / static_cast<double>(passes);
  g_all_good[key] = all_good(setup);
  state.counters["requests_per_pass"] = g_requests_per_pass[key];
}

// The same 20 read calls straight through the plug-in host, without the
// runtime: what of the pass is the plug-in and its session, and what the
// runtime's own.
void host_calls(benchmark::State& state, int delay_ms) {
  Setup setup(delay_ms);
  if (!setup.ok) {
    state.SkipWithError("the devices or the project could not be set up");
    return;
  }
  std::vector<vexa::core::json::Value> arguments;
  const auto config = setup.runtime->config.get();
  for (int d = 0; d < kDevices; ++d) {
    std::vector<std::string> names;
    std::vector<vexa::model::TagDef> tags;
    for (int i = 0; i < kRegisters; ++i) {
      vexa::model::TagDef t;
      t.name = fmt::format("D{:02}_R{:04}", d, i);
      t.data_type = vexa::model::TagDataType::kInt;
      t.address = fmt::format("4{:04}", i + 1);
      names.push_back(t.name);
      tags.push_back(std::move(t));
    }
    arguments.push_back(
        vexa::collect::driver_read_arguments(config.channels[static_cast<std::size_t>(d)].params, names, tags));
  }
  vexa::collect::PluginHost& seam = *setup.host;
  const auto round = [&]() -> vexa::asio::awaitable<bool> {
    bool ok = true;
    for (const vexa::core::json::Value& args : arguments) {
      auto result = co_await seam.call_tool("modbus-tcp", "read", args, std::chrono::milliseconds(5000));
      ok = ok && result.has_value();
    }
    co_return ok;
  };
  if (!setup.async.block_on(round())) state.SkipWithError("a read call failed");
  for (auto _ : state) {
    if (!setup.async.block_on(round())) state.SkipWithError("a read call failed");
  }
}

void plain_loop(benchmark::State& state, int delay_ms, Layout layout = kSpread) {
  const fs::path dir =
      fs::temp_directory_path() / fmt::format("modbus-bench-plain-{}-{}-{}", ::getpid(), delay_ms, layout.devices);
  fs::create_directories(dir);
  std::vector<std::unique_ptr<Device>> devices;
  std::vector<modbus_t*> links;
  for (int d = 0; d < layout.devices; ++d) {
    devices.push_back(std::make_unique<Device>(dir / fmt::format("device-{:02}.log", d), delay_ms, layout.registers));
    modbus_t* ctx = modbus_new_tcp_pi("127.0.0.1", std::to_string(devices.back()->port()).c_str());
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 1, 0);
    if (modbus_connect(ctx) != 0) state.SkipWithError("a device did not take the connection");
    links.push_back(ctx);
  }
  std::vector<std::uint16_t> words(kRequestSize);
  long before = 0;
  for (const auto& d : devices) before += d->requests();
  long passes = 0;
  for (auto _ : state) {
    for (modbus_t* ctx : links) {
      for (int at = 0; at < layout.registers; at += kRequestSize) {
        if (modbus_read_registers(ctx, at, kRequestSize, words.data()) != kRequestSize) {
          state.SkipWithError("a read failed");
        }
      }
    }
    ++passes;
  }
  long after = 0;
  for (const auto& d : devices) after += d->requests();
  g_requests_per_pass[case_key("plain", delay_ms, layout)] =
      static_cast<double>(after - before) / static_cast<double>(passes);
  for (modbus_t* ctx : links) {
    modbus_close(ctx);
    modbus_free(ctx);
  }
  devices.clear();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void BM_ServerPass0(benchmark::State& state) { server_pass(state, 0); }
void BM_PlainLoop0(benchmark::State& state) { plain_loop(state, 0); }
void BM_HostCalls0(benchmark::State& state) { host_calls(state, 0); }
void BM_ServerPass2(benchmark::State& state) { server_pass(state, 2); }
void BM_HostCalls2(benchmark::State& state) { host_calls(state, 2); }
void BM_PlainLoop2(benchmark::State& state) { plain_loop(state, 2); }
void BM_ServerOneDevice0(benchmark::State& state) { server_pass(state, 0, kOneDevice); }
void BM_PlainOneDevice0(benchmark::State& state) { plain_loop(state, 0, kOneDevice); }
void BM_ServerOneDevice2(benchmark::State& state) { server_pass(state, 2, kOneDevice); }
void BM_PlainOneDevice2(benchmark::State& state) { plain_loop(state, 2, kOneDevice); }
BENCHMARK(BM_ServerPass0)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop0)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostCalls0)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerPass2)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostCalls2)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop2)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerOneDevice0)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainOneDevice0)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerOneDevice2)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainOneDevice2)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    for (int delay : {0, 2}) {
      const std::string server = fmt::format("BM_ServerPass{}", delay);
      const std::string plain = fmt::format("BM_PlainLoop{}", delay);
      const std::string what = fmt::format(
          "read of 2000 registers over 20 devices through the server's driver channels (device delay {} ms):", delay);
      vexa::bench::print_beside(r, what.c_str(), server.c_str(), "plain libmodbus loop", plain.c_str());
      std::printf(
          "  requests per pass: server %.1f, plain loop %.1f; every tag good after the runs: %s (goal <= 1.3)\n",
          g_requests_per_pass[case_key("server", delay, kSpread)],
          g_requests_per_pass[case_key("plain", delay, kSpread)],
          g_all_good[case_key("server", delay, kSpread)] ? "yes" : "no");
      const std::string host = fmt::format("BM_HostCalls{}", delay);
      vexa::bench::print_beside(r, "  the same 20 read calls straight through the plug-in host, without the runtime:",
                                host.c_str(), "plain libmodbus loop", plain.c_str());
      const std::string one = fmt::format("BM_ServerOneDevice{}", delay);
      const std::string plain_one = fmt::format("BM_PlainOneDevice{}", delay);
      const std::string what_one =
          fmt::format("  one device, one channel, 2000 registers in the same 20 requests (device delay {} ms):", delay);
      vexa::bench::print_beside(r, what_one.c_str(), one.c_str(), "plain libmodbus loop", plain_one.c_str());
      std::printf("    requests per pass: server %.1f, plain loop %.1f; every tag good after the runs: %s\n",
                  g_requests_per_pass[case_key("server", delay, kOneDevice)],
                  g_requests_per_pass[case_key("plain", delay, kOneDevice)],
                  g_all_good[case_key("server", delay, kOneDevice)] ? "yes" : "no");
    }
  });
}
