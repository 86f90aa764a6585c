// The MQTT driver plug-in under the real collection runtime: a Debian
// `mosquitto` broker on a loopback port, a publisher that updates 10,000
// topics once a second each ({"power":{"kw":…},"ts":<publish time in ms>}),
// and one driver channel of the bundled plug-in `mqtt` (its program run by
// the real plug-in host) whose 10,000 proactive tags read `ts` through a
// JSON path, one collection pass a second. Measured per message: the CPU
// time of the driver's process (every thread, from /proc/<pid>/task/*/
// schedstat) beside a plain libmosquitto subscriber on the same topics that
// decodes every payload with vexa-core's JSON reader and takes the same
// member (its thread's CPU clock), in the same run; goal: ratio <= 1.5. The
// age of the values when a pass has read them (pass end minus `ts`, median
// over the tags) is printed beside. Each case runs five times, interleaved;
// a repetition is three windows of two seconds after a warm-up.

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <mosquitto.h>

#include "bench/bench_report.hpp"
#include "bench/run_figures.hpp"
#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-project/src/project_save.hpp"
#include "vexa-project/src/project_source.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = vexa::core::json;
using Clock = std::chrono::steady_clock;

constexpr int kTopics = 10000;
constexpr auto kWindow = std::chrono::seconds(2);
constexpr int kWindows = 3;

std::string topic_of(int i) { return fmt::format("bench/m{:05}", i); }

double now_ms() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The broker and the publisher, shared by every case, for the whole run.
class Feed {
 public:
  static Feed& get() {
    static Feed feed;
    return feed;
  }
  int port() const { return port_; }
  std::uint64_t published() const { return published_.load(); }

 private:
  Feed() {
    mosquitto_lib_init();
    dir_ = fs::temp_directory_path() / fmt::format("mqtt-bench-{}", ::getpid());
    fs::create_directories(dir_);
    port_ = 20000 + static_cast<int>(::getpid() % 20000);
    std::ofstream(dir_ / "mosquitto.conf") << fmt::format(
        "listener {} 127.0.0.1\npersistence false\nallow_anonymous true\nlog_type none\nmax_queued_messages 0\n{}",
        port_, ::geteuid() == 0 ? "user root\n" : "");
    broker_ = ::fork();
    if (broker_ == 0) {
      const std::string conf = (dir_ / "mosquitto.conf").string();
      ::execlp("mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    client_ = mosquitto_new("bench-pub", true, nullptr);
    if (mosquitto_connect(client_, "127.0.0.1", port_, 30) != MOSQ_ERR_SUCCESS) {
      throw std::runtime_error("the publisher could not connect to mosquitto");
    }
    mosquitto_loop_start(client_);
    publisher_ = std::thread([this] { publish(); });
  }
  ~Feed() {
    stop_ = true;
    publisher_.join();
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
    ::kill(broker_, SIGTERM);
    ::waitpid(broker_, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Every topic once a second, spread evenly: ten topics a millisecond.
  void publish() {
    const auto start = Clock::now();
    for (long tick = 0; !stop_; ++tick) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(tick));
      const double ts = now_ms();
      for (int k = 0; k < kTopics / 1000; ++k) {
        const int i = static_cast<int>((tick * (kTopics / 1000) + k) % kTopics);
        const std::string payload = fmt::format(R"({{"power":{{"kw":{}.5}},"ts":{:.0f}}})", i % 97, ts);
        mosquitto_publish(client_, nullptr, topic_of(i).c_str(), static_cast<int>(payload.size()), payload.data(), 0,
                          false);
        published_.fetch_add(1);
      }
    }
  }

  fs::path dir_;
  int port_ = 0;
  pid_t broker_ = -1;
  mosquitto* client_ = nullptr;
  std::thread publisher_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> published_{0};
};

// The CPU time (ns) of every thread of process `pid`.
double process_cpu_ns(pid_t pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

// The process id of this process's child `name`, or -1.
pid_t child_named(const std::string& name) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string pid, comm, state;
    long ppid = 0;
    if (in >> pid >> comm >> state >> ppid && ppid == ::getpid() && comm == "(" + name + ")") {
      return static_cast<pid_t>(std::stol(pid));
    }
  }
  return -1;
}

// A data directory with the tags, the channel and the installed plug-in.
class Project {
 public:
  Project() : dir_(fs::temp_directory_path() / fmt::format("mqtt-bench-project-{}", ::getpid())), store_(dir_) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "plugins");
    fs::copy(VEXA_BUNDLED_MQTT_DIR, dir_ / "plugins" / "mqtt", fs::copy_options::recursive);
    std::vector<vexa::model::TagDef> tags;
    for (int i = 0; i < kTopics; ++i) {
      vexa::model::TagDef t;
      t.name = fmt::format("M{:05}", i);
      t.channel_id = "mq";
      t.address = topic_of(i) + "#$.ts";
      t.collect_mode = vexa::model::CollectMode::kProactive;
      tags.push_back(std::move(t));
    }
    if (auto saved = vexa::project::save_tags(store_, tags); !saved) throw std::runtime_error(saved.error().full());
  }
  ~Project() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  std::shared_ptr<const vexa::project::ProjectSource> source() const { return vexa::project::store_source(store_); }

 private:
  fs::path dir_;
  vexa::project::ProjectStore store_;
};

// Median over the tags of (now - the value read), in ms.
double value_age_ms(const vexa::collect::Runtime& rt) {
  const double now = now_ms();
  std::vector<double> ages;
  rt.live.read([&](const vexa::collect::CollectState& s) {
    for (const auto& [name, sample] : s.live) {
      if (sample.value && std::holds_alternative<double>(sample.value->v)) {
        ages.push_back(now - std::get<double>(sample.value->v));
      }
    }
  });
  return ages.empty() ? -1 : vexa::bench::percentile(ages, 0.5);
}

void BM_DriverChannel(benchmark::State& state) {
  Feed& feed = Feed::get();
  Project project;
  vexa::core::AsyncRuntime async(1, 2);
  vexa::plugins::host::HostContext context;
  context.blocking = async.blocking();
  context.io = async.executor();
  auto host = vexa::plugins::host::new_host(project.dir(), "1.0.0", std::move(context));
  auto rt = std::make_shared<vexa::collect::Runtime>(project.dir(), project.source(), vexa::collect::RuntimeClock{},
                                                     async.blocking(), host);
  vexa::model::ChannelConfig channel;
  channel.id = "mq";
  channel.name = "MQTT";
  channel.kind = vexa::model::ChannelKind::kPluginDriver;
  channel.plugin_id = "mqtt";
  channel.protocol = "mqtt";
  channel.default_poll_ms = 1000;
  channel.timeout_ms = 30000;
  json::Object params;
  params.insert_or_assign("host", "127.0.0.1");
  params.insert_or_assign("port", feed.port());
  channel.params = std::move(params);
  vexa::model::CollectConfig config;
  config.channels = {channel};
  auto normalised = vexa::model::normalize_collect_config(std::move(config));
  if (!normalised) {
    state.SkipWithError("the channel configuration was refused");
    return;
  }
  rt->config.set(std::move(*normalised));
  auto pass = [&] { async.block_on(vexa::collect::runtime::collect_now(rt)); };
  for (int warm = 0; warm < 3; ++warm) {
    pass();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const pid_t driver = child_named("mqtt_driver");
  if (driver < 0) {
    state.SkipWithError("the driver program is not running");
    return;
  }
  std::vector<double> ages;
  for (auto _ : state) {
    const double cpu0 = process_cpu_ns(driver);
    const std::uint64_t sent0 = feed.published();
    const auto start = Clock::now();
    for (auto next = start; next < start + kWindow; next += std::chrono::seconds(1)) {
      std::this_thread::sleep_until(next);
      pass();
      ages.push_back(value_age_ms(*rt));
    }
    std::this_thread::sleep_until(start + kWindow);
    const double per_message = (process_cpu_ns(driver) - cpu0) / static_cast<double>(feed.published() - sent0);
    state.SetIterationTime(per_message * 1e-9);
  }
  vexa::bench::runs()["age"].push_back(vexa::bench::percentile(ages, 0.5));
  async.block_on(host->shut_down());
}
BENCHMARK(BM_DriverChannel)
    ->Apply(vexa::bench::with_range)
    ->UseManualTime()
    ->Iterations(kWindows)
    ->Unit(benchmark::kMicrosecond);

// The anchor: a plain libmosquitto subscriber that decodes every payload.
struct Plain {
  std::vector<double> ts = std::vector<double>(kTopics, 0);
  std::uint64_t decoded = 0;
};

void on_plain_message(mosquitto*, void* user, const mosquitto_message* m) {
  auto& plain = *static_cast<Plain*>(user);
  auto doc = json::parse_value(std::string_view(static_cast<const char*>(m->payload), m->payloadlen));
  if (!doc) return;
  const json::Value* ts = doc->find("ts");
  if (ts == nullptr || !ts->is_number()) return;
  const int i = std::atoi(m->topic + sizeof("bench/m") - 1);
  if (i >= 0 && i < kTopics) plain.ts[static_cast<std::size_t>(i)] = ts->as_double();
  ++plain.decoded;
}

void BM_PlainSubscriber(benchmark::State& state) {
  Feed& feed = Feed::get();
  Plain plain;
  mosquitto* m = mosquitto_new("bench-plain", true, &plain);
  mosquitto_message_callback_set(m, on_plain_message);
  if (mosquitto_connect(m, "127.0.0.1", feed.port(), 30) != MOSQ_ERR_SUCCESS) {
    state.SkipWithError("the plain subscriber could not connect");
    mosquitto_destroy(m);
    return;
  }
  for (int i = 0; i < kTopics; ++i) mosquitto_subscribe(m, nullptr, topic_of(i).c_str(), 0);
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    while (!stop) mosquitto_loop(m, 50, 1);
  });
  clockid_t cpu_clock;
  pthread_getcpuclockid(loop.native_handle(), &cpu_clock);
  const auto cpu_ns = [&] {
    timespec t{};
    clock_gettime(cpu_clock, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
  };
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (auto _ : state) {
    const double cpu0 = cpu_ns();
    const std::uint64_t sent0 = feed.published();
    std::this_thread::sleep_for(kWindow);
    state.SetIterationTime((cpu_ns() - cpu0) / static_cast<double>(feed.published() - sent0) * 1e-9);
  }
  stop = true;
  loop.join();
  mosquitto_disconnect(m);
  mosquitto_destroy(m);
  if (plain.decoded == 0) state.SkipWithError("the plain subscriber decoded nothing");
}
BENCHMARK(BM_PlainSubscriber)
    ->Apply(vexa::bench::with_range)
    ->UseManualTime()
    ->Iterations(kWindows)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf(
        "CPU per message, %d topics updated once a second: driver channel of the runtime (mqtt_driver) %.2f us "
        "(%.2f-%.2f), plain libmosquitto subscriber decoding the same payloads %.2f us (%.2f-%.2f), ratio %.2f "
        "(goal <= 1.5); age of a value when the pass has read it %s ms\n",
        kTopics, r.time("BM_DriverChannel"), r.aggregate("BM_DriverChannel", "min"),
        r.aggregate("BM_DriverChannel", "max"), r.time("BM_PlainSubscriber"), r.aggregate("BM_PlainSubscriber", "min"),
        r.aggregate("BM_PlainSubscriber", "max"), r.ratio("BM_DriverChannel", "BM_PlainSubscriber"),
        vexa::bench::spread("age").c_str());
  });
}
