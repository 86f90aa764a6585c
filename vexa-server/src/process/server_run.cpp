#include "vexa-server/src/process/server_run.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vexa-access/src/access.hpp"
#include "vexa-core/src/abortable_loop.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/stale_temporaries.hpp"
#include "vexa-core/src/started_programs.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/unicode_library.hpp"
#include "vexa-core/version.hpp"
#include "vexa-server/src/api/agent_api.hpp"
#include "vexa-server/src/api/tags_api.hpp"
#include "vexa-server/src/mcp/builtin_tools.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-server/src/process/data_dir.hpp"
#include "vexa-server/src/plans/store.hpp"
#include "vexa-server/src/net/descriptor_limit.hpp"
#include "vexa-server/src/net/http_server.hpp"
#include "vexa-server/src/net/product.hpp"
#include "vexa-server/src/update/swap.hpp"
#include "vexa-plugins/src/publisher_keys.hpp"
#include "vexa-plugins/src/staging_sweep.hpp"
#include "vexa-plugins/src/store_paths.hpp"
#include "vexa-plugins/src/supervisor.hpp"
#include "vexa-project/src/project_journal.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-server/src/backup/runs.hpp"
#include "vexa-server/src/backup/snapshots.hpp"
#include "vexa-collect/src/oee_step.hpp"

namespace vexa::server::process {

namespace {

// How often the access service takes in the command line's changes and
// writes the last uses of sessions and tokens.
constexpr auto kAccessRefreshPeriod = std::chrono::seconds(1);

asio::awaitable<void> refresh_access(std::shared_ptr<access::Access> access, core::BlockingPool blocking) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!co_await core::cancellation_requested()) {
    timer.expires_after(kAccessRefreshPeriod);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto step = [&access] { access->refresh(); };
    co_await blocking.run(step);
  }
}

struct DataDirSlot {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;  // guarded by mutex; set once
};

DataDirSlot& data_dir_slot() {
  static DataDirSlot slot;
  return slot;
}

void set_process_data_dir(const std::filesystem::path& dir) {
  auto& slot = data_dir_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.path) slot.path = dir;
}

// The descriptor limit is raised to the hard limit first; the connection cap
// that fits it is computed once the databases are open (run_server). Large
// request bodies go to files in the data directory.
net::HttpServerOptions server_options(const std::filesystem::path& data_dir, core::BlockingPool blocking) {
  net::raise_descriptor_limit();
  net::HttpServerOptions options;
  options.spool_dir = data_dir;
  options.blocking = std::move(blocking);
  return options;
}

// Temporaries of saves (and request bodies) that a dead process left: the
// configuration in the data root, the settings files of the data directory,
// the plan files, the snapshots of the backup folder, and the new program
// that a self-update killed during its copy left beside the program (which
// itself stayed whole).
void remove_stale_temporaries(const ServerStart& start, const std::optional<std::filesystem::path>& plan_folder) {
  std::vector<std::filesystem::path> folders = {start.data_dir};
  if (plan_folder) folders.push_back(*plan_folder);
  if (start.data_root && *start.data_root != start.data_dir) folders.push_back(*start.data_root);
  for (const std::filesystem::path& folder : folders) {
    if (const std::size_t removed = core::remove_stale_temporaries(folder, false); removed > 0) {
      core::log::info("orvanta", "已清理 {} 个中断写入留下的临时文件（{}）", removed, core::display_path(folder));
    }
  }
  if (const std::size_t removed = backup::remove_interrupted_snapshots(start.data_dir); removed > 0) {
    core::log::info("orvanta", "已清理 {} 个中断写入留下的备份临时文件", removed);
  }
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  if (const std::size_t removed = update::remove_interrupted_swaps(exe); removed > 0) {
    core::log::info("orvanta", "已清理 {} 个中断的在线升级留下的临时程序（{}）", removed,
                    core::display_path(exe.parent_path()));
  }
}

// A job begun on the blocking pool that the caller joins later: join()
// waits for it, or runs it on the calling thread when no thread of the pool
// has taken it up yet.
class JoinedLater {
 public:
  JoinedLater(const core::BlockingPool& pool, std::function<void()> fn) : job_(std::make_shared<Job>(std::move(fn))) {
    pool.post([job = job_] { job->run(); });
  }
  void join() const { job_->run(); }

 private:
  struct Job {
    explicit Job(std::function<void()> f) : fn(std::move(f)) {}
    void run() { std::call_once(once, fn); }
    std::function<void()> fn;  // constant after construction
    std::once_flag once;
  };
  std::shared_ptr<Job> job_;
};

}  // namespace

std::optional<std::filesystem::path> process_data_dir() {
  auto& slot = data_dir_slot();
  std::lock_guard lock(slot.mutex);
  return slot.path;
}

asio::awaitable<core::Result<void>> run_server(ServerStart start, net::ShutdownSignal signal,
                                               core::BlockingPool blocking, core::BlockingPool outward,
                                               core::BlockingPool chat) {
  const auto project_store = std::make_shared<const net::ProjectStore>(net::ProjectStore{start.data_dir});
  std::optional<JoinedLater> save_temporaries;
  // The start-up's file work runs on the blocking pool, as all file work.
  auto prepare = [&start, &project_store, &blocking, &save_temporaries]() -> core::Result<void> {
    auto created = create_data_dir(start.data_dir);
    if (!created) return core::fail(created.error());
    // A save that a crash interrupted is completed before anything reads the project.
    project::complete_interrupted_save(project_store->project_dir());
    // The project's first load (every screen parsed) begins now, beside the
    // rest of the start-up; assembly waits for it.
    blocking.post([store = project_store] { (void)store->snapshot(); });
    // Beside the load, which reads no temporary, and beside the assembly,
    // which writes nothing in the project, so that the walk of every screen
    // folder delays neither; it ends before anything is served.
    save_temporaries.emplace(blocking, [dir = project_store->project_dir()] { project::remove_save_temporaries(dir); });
    // Before the plug-in host scans the installed plug-ins: an interrupted
    // upgrade may be finished here.
    vexa::plugins::store::sweep_staging(vexa::plugins::store::plugin_paths(start.data_dir));
    return {};
  };
  if (auto prepared = co_await blocking.run(prepare); !prepared) co_return core::fail(prepared.error());

  const auto executor = co_await asio::this_coro::executor;
  auto server = net::HttpServer::bind(executor, start.listen, server_options(start.data_dir, blocking));
  if (!server) {
    co_return core::fail(
        core::Error(fmt::format("监听 {} 失败（端口被占用？）", start.listen.to_string()), core::ErrorKind::kInternal)
            .caused_by(server.error()));
  }
  const net::SocketAddr bound = (*server)->local_address();
  set_process_data_dir(start.data_dir);

  auto build = [&] {
    return assemble([&] {
      return build_app(start.data_dir, bound, start.mode,
                       AppContext{.executor = executor,
                                  .blocking = blocking,
                                  .allowed_hosts = start.allowed_hosts,
                                  .outward = outward,
                                  .chat = chat,
                                  .on_day_file_opened = (*server)->connection_cap_refresher(),
                                  .service_name = start.service_name,
                                  .project = project_store});
    });
  };
  auto assembled = co_await blocking.run(build);
  if (!assembled) co_return core::fail(assembled.error());
  App app = std::move(*assembled);
  auto sweep = [&start, &app, &server, &save_temporaries] {
    // Before anything is served, so that no temporary of this run is there yet.
    save_temporaries->join();
    remove_stale_temporaries(start, app.state.plans->folder());
    // The databases and logs are open now: the cap counts them.
    return (*server)->refresh_connection_cap();
  };
  const std::size_t cap = co_await blocking.run(sweep);
  core::log::info("orvanta::http", "文件描述符上限 {}，最多同时 {} 个连接", net::descriptor_limit(), cap);
  backup::SchedulerHandle backup_scheduler = backup::spawn_scheduler(app.state, executor);
  auto collect_loop = collect::runtime::spawn_collect_loop(app.state.runtime, executor);
  core::AbortHandle access_refresh =
      core::spawn_abortable(executor, refresh_access(app.state.access, blocking), "access refresh", access::kLogTarget);
  vexa::plugins::host::SupervisorHandle plugin_supervisor = vexa::plugins::host::spawn_supervisor(app.state.plugins);

  core::log::info("orvanta", "{} {} 已启动（模式 {}）：http://{}（MCP: http://{}/mcp，数据目录 {}，只读模式）",
                  net::kProductName, core::kVersion, app.state.mode, bound.to_string(), bound.to_string(),
                  core::display_path(start.data_dir));
  if (vexa::plugins::host::trusts_test_keys()) {
    core::log::warn(
        "orvanta",
        "这是测试构建：信任的是测试密钥而不是发布方的密钥，官方插件源清单和升级清单都按测试密钥验签，切勿用于生产");
  }
  if (start.on_started) start.on_started(bound);

  (*server)->start(app.router);
  // ICU and libcrypto are opened when first used; opened here, they are
  // open before any I/O thread needs them.
  blocking.post([] {
    core::open_crypto_library();
    core::open_unicode_library();
  });
  // The first listing of a large project takes long to make: it is made
  // now, beside the first collection pass, rather than by its first request.
  core::AbortHandle tag_list_warm =
      core::spawn_abortable(executor, api::warm_tag_list(app.state), "tag list warm-up", "orvanta");
  // The tag list tool's tables of the project are made ahead of the first call.
  mcp::prepare_tags_list(app.state);
  if (start.on_serving) start.on_serving();
  co_await signal();
  co_await api::stop_turns(app.state, std::chrono::duration_cast<std::chrono::milliseconds>(kTurnStopLimit));
  co_await (*server)->shutdown(std::chrono::duration_cast<std::chrono::milliseconds>(kDrainLimit));

  // The backup scheduler and the loops are aborted, and every plug-in
  // program and service ends with the release of its handle; then the
  // runtime writes back the open device-state segments.
  backup_scheduler.abort();
  tag_list_warm.abort();
  collect_loop.abort();
  access_refresh.abort();
  app.update_checks.abort();
  plugin_supervisor.abort();
  co_await app.state.plugins->shut_down();
  co_await collect::runtime::flush_device_states(app.state.runtime);
  // The stores close their databases with the state's last holders (the
  // server's router, the loop's handle, the app): on the blocking pool.
  auto release = [&server, &app, &collect_loop] {
    // The last uses of sessions and tokens are written before the store goes.
    app.state.access->refresh();
    server->reset();
    collect_loop = {};
    app = App{};
  };
  co_await blocking.run(release);
  core::log::info("orvanta", "服务已优雅刷盘并退出");
  co_return core::Result<void>{};
}

namespace {

// A runtime whose pools grow once its server answers: until then a start
// runs on the threads its own jobs need.
core::Result<std::unique_ptr<core::AsyncRuntime>> make_runtime() {
  try {
    return std::make_unique<core::AsyncRuntime>(0, 0, core::PoolGrowth::kWhenAsked);
  } catch (const std::system_error& e) {
    return core::fail(
        core::Error("创建异步运行时失败", core::ErrorKind::kInternal).caused_by(core::Error::from_system(e.code())));
  }
}

// `start` with its pools' growth asked for once the server answers.
ServerStart growing_on_serving(ServerStart start, core::AsyncRuntime& runtime) {
  start.on_serving = [&runtime, then = std::move(start.on_serving)] {
    runtime.grow();
    if (then) then();
  };
  return start;
}

}  // namespace

core::Result<void> run_server_blocking(const ServerStart& start, net::ShutdownSignal signal) {
  auto runtime = make_runtime();
  if (!runtime) return core::fail(runtime.error());
  core::Result<void> ran =
      (*runtime)->block_on(run_server(growing_on_serving(start, **runtime), std::move(signal), (*runtime)->blocking(),
                                      (*runtime)->outward(), (*runtime)->chat()));
  end_process_programs();
  return ran;
}

void guard_process_programs() {
  if (auto guarded = core::guard_started_programs(); !guarded) {
    core::log::warn("orvanta", "启动子进程看守失败：{}（服务器被强行结束时，插件进程可能残留）",
                    guarded.error().full());
  }
}

void end_process_programs() {
  if (const int ended = core::end_started_programs(); ended > 0) {
    core::log::info("orvanta", "已结束 {} 个插件留下的后台进程", ended);
  }
}

core::Result<void> run_console_server(const ServerStart& start) {
  auto runtime = make_runtime();
  if (!runtime) return core::fail(runtime.error());
  // Declared after the runtime, so the signal handlers go first.
  net::ShutdownSignal signal = net::shutdown_signal((*runtime)->executor());
  core::Result<void> ran = (*runtime)->block_on(run_server(
      growing_on_serving(start, **runtime), signal, (*runtime)->blocking(), (*runtime)->outward(), (*runtime)->chat()));
  end_process_programs();
  return ran;
}

}  // namespace vexa::server::process
