#include "vexa-server/src/process/app.hpp"

#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "vexa-access/src/access.hpp"
#include "vexa-agent/src/service.hpp"
#include "vexa-alarm/src/alarm_store.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-server/src/notify/notifier.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/private_dir.hpp"
#include "vexa-history/src/history_store.hpp"
#include "vexa-history/src/oee_store.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/version.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/source_refresh.hpp"
#include "vexa-project/src/project_source.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-server/src/api/access_rules.hpp"
#include "vexa-server/src/api/api_router.hpp"
#include "vexa-server/src/net/host_allowlist.hpp"
#include "vexa-server/src/api/mcp_api.hpp"
#include "vexa-server/src/launch/folder_launcher.hpp"
#include "vexa-server/src/backup/snapshots.hpp"
#include "vexa-server/src/mcp/host_plugin_tools.hpp"
#include "vexa-server/src/mcp/plugin_tools.hpp"
#include "vexa-server/src/mcp/tool_list.hpp"
#include "vexa-server/src/plans/outside.hpp"
#include "vexa-server/src/plans/store.hpp"
#include "vexa-server/src/plugins/plugin_plans.hpp"
#include "vexa-server/src/plugins/sources.hpp"
#include "vexa-server/src/push/project_push.hpp"
#include "vexa-server/src/update/update_state.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/views/store_fallbacks.hpp"
#include "vexa-server/src/web/serve.hpp"

namespace vexa::server::process {

namespace {

// A job started on the blocking pool whose result the caller takes with
// get(). A job that no pool thread has taken up yet by then runs on the
// caller's thread, so that waiting never needs a free thread of the pool
// (assembly itself runs on one).
template <typename R>
class Started {
 public:
  template <typename F>
  Started(const core::BlockingPool& pool, F fn) : job_(std::make_shared<Job>(std::move(fn))) {
    result_ = job_->task.get_future();
    if (pool) {
      pool.post([job = job_] { job->run_once(); });
    } else {
      job_->run_once();
    }
  }

  // The job's result, or what it threw.
  R get() {
    job_->run_once();
    return result_.get();
  }

 private:
  struct Job {
    template <typename F>
    explicit Job(F fn) : task(std::move(fn)) {}
    void run_once() {
      if (!taken.test_and_set()) task();
    }
    std::packaged_task<R()> task;
    std::atomic_flag taken;
  };

  std::shared_ptr<Job> job_;
  std::future<R> result_;
};

template <typename F>
Started<std::invoke_result_t<F&>> begin_on(const core::BlockingPool& pool, F fn) {
  return Started<std::invoke_result_t<F&>>(pool, std::move(fn));
}

std::string_view static_mode(std::string_view mode) {
  if (mode == "console") return "console";
  if (mode == "windows_service") return "windows_service";
  throw std::invalid_argument("run mode must be console or windows_service: " + std::string(mode));
}

core::Result<alarm::engine::AlarmEngine> load_engine(core::Result<std::unique_ptr<alarm::engine::AlarmStore>> store) {
  if (!store) return core::fail(std::move(store.error()));
  return alarm::engine::AlarmEngine::load(std::move(*store));
}

// Logs the warning of a store on its fallback and notes it in `fallbacks`.
void fell_back(views::StoreFallbacks& fallbacks, std::string store, std::string message) {
  core::log::warn(collect::kRuntimeLog, "{}", message);
  fallbacks.items.push_back(views::StoreFallback{std::move(store), std::move(message)});
}

// The alarm engine `loaded` over <data>/data/alarms.sqlite, else over a
// store in memory with a warning; fails only when neither can be opened.
core::Result<alarm::engine::AlarmEngine> open_alarm_engine(const std::filesystem::path& data_dir,
                                                           core::Result<alarm::engine::AlarmEngine> loaded,
                                                           views::StoreFallbacks& fallbacks) {
  namespace engine = alarm::engine;
  const std::filesystem::path path = engine::alarm_database_path(data_dir);
  if (loaded) return loaded;
  fell_back(
      fallbacks, "alarms",
      fmt::format("打开报警 SQLite 库 {} 失败（{}），回退到内存模式", core::display_path(path), loaded.error().full()));
  auto fallback = load_engine(engine::open_alarm_store_in_memory());
  if (!fallback)
    return core::fail(core::Error("初始化内存报警引擎失败", core::ErrorKind::kInternal).caused_by(fallback.error()));
  return fallback;
}

// The history store `store` over <data>/data/history, else, with a warning, over a
// private folder "orvanta-hist-fallback-<pid>" in the system's temporary
// folder; fails only when neither can be opened.
core::Result<std::unique_ptr<history::HistoryStore>> open_history(
    const std::filesystem::path& data_dir, const std::function<void()>& on_day_file_opened,
    core::Result<std::unique_ptr<history::HistoryStore>> store, views::StoreFallbacks& fallbacks) {
  const std::filesystem::path folder = history::history_folder_path(data_dir);
  if (store) return store;
  fell_back(
      fallbacks, "history",
      fmt::format("打开历史库目录 {} 失败（{}），改用临时目录", core::display_path(folder), store.error().full()));
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  auto fallback = core::private_dir((ec ? std::filesystem::path("/tmp") : temp) /
                                    fmt::format("orvanta-hist-fallback-{}", ::getpid()));
  if (!fallback)
    return core::fail(core::Error("初始化兜底历史库失败", core::ErrorKind::kInternal).caused_by(fallback.error()));
  core::log::info(collect::kRuntimeLog, "历史库改用临时目录 {}", core::display_path(*fallback));
  store = history::open_history_store(*fallback, on_day_file_opened);
  if (!store)
    return core::fail(core::Error("初始化兜底历史库失败", core::ErrorKind::kInternal).caused_by(store.error()));
  return store;
}

// The OEE store `store` on <data>/data/oee.sqlite, else, with a warning, in memory;
// fails only when neither opens.
core::Result<std::unique_ptr<history::OeeStore>> open_oee(const std::filesystem::path& data_dir,
                                                          core::Result<std::unique_ptr<history::OeeStore>> store,
                                                          views::StoreFallbacks& fallbacks) {
  const std::filesystem::path path = history::oee_database_path(data_dir);
  if (store) return store;
  fell_back(fallbacks, "oee",
            fmt::format("打开设备统计 SQLite 库 {} 失败（{}），回退到内存模式", core::display_path(path),
                        store.error().full()));
  store = history::open_oee_store_in_memory();
  if (!store)
    return core::fail(core::Error("初始化内存 OEE 引擎失败", core::ErrorKind::kInternal).caused_by(store.error()));
  return store;
}

// The plug-in host over the data directory; it reads the bound address
// from the state's cell whenever a program starts.
std::shared_ptr<vexa::plugins::host::PluginHost> open_plugin_host(const std::filesystem::path& data_dir,
                                                                  std::shared_ptr<net::ServerAddrCell> server_addr,
                                                                  const AppContext& context) {
  vexa::plugins::host::HostContext host_context;
  host_context.blocking = context.blocking;
  host_context.io = context.executor;
  host_context.server_addr = [cell = std::move(server_addr)]() -> std::optional<vexa::plugins::host::BoundAddress> {
    const std::optional<net::SocketAddr> bound = cell->get();
    if (!bound) return std::nullopt;
    return vexa::plugins::host::BoundAddress{bound->ip, bound->port};
  };
  return vexa::plugins::host::new_host(data_dir, std::string(core::kVersion), std::move(host_context));
}

std::shared_ptr<const net::HostAllowlist> host_allowlist(std::vector<std::string> names,
                                                         const std::vector<std::string>& allowed_hosts) {
  names.insert(names.end(), allowed_hosts.begin(), allowed_hosts.end());
  return std::make_shared<const net::HostAllowlist>(names);
}

}  // namespace

core::Result<App> build_app(std::filesystem::path data_dir, std::optional<net::SocketAddr> server_addr,
                            std::string_view mode, const AppContext& context,
                            std::shared_ptr<launch::FolderLauncher> folders) {
  net::AppState state;
  state.mode = static_mode(mode);
  state.project =
      context.project ? context.project : std::make_shared<const net::ProjectStore>(net::ProjectStore{data_dir});
  state.server_addr = std::make_shared<net::ServerAddrCell>(server_addr);
  // The project's first load (every screen read and parsed) overlaps the
  // opening of the stores below; taken first, so that it has a thread of
  // the pool to itself. Nothing is served before assembly ends.
  auto project_loaded = begin_on(context.blocking, [project = state.project] { return project->snapshot(); });
  // Subsystem stores join here in this order, each with its fallback: plug-in
  // host (its supervision task starts with the server run), collect configuration, alarm engine,
  // history store, OEE store, the realtime runtime that holds them, agent
  // sessions, pending change plans.
  state.plugins = open_plugin_host(data_dir, state.server_addr, context);
  // The databases open side by side (a new one waits on the disk a few
  // times); their fallbacks and warnings follow in the order above. Each
  // job holds what it reads, so none outlives what it refers to when
  // assembly ends early.
  auto host_names = begin_on(context.blocking, [] { return net::machine_host_names(); });
  auto alarm_opened = begin_on(context.blocking, [path = alarm::engine::alarm_database_path(data_dir)] {
    return load_engine(alarm::engine::open_alarm_store(path));
  });
  auto history_opened = begin_on(
      context.blocking, [folder = history::history_folder_path(data_dir), on_opened = context.on_day_file_opened] {
        return history::open_history_store(folder, on_opened);
      });
  auto oee_opened = begin_on(context.blocking,
                             [path = history::oee_database_path(data_dir)] { return history::open_oee_store(path); });
  auto sessions_opened = begin_on(context.blocking, [data_dir] { return agent::store::open_session_store(data_dir); });
  views::StoreFallbacks fallbacks;
  auto alarm_engine = open_alarm_engine(data_dir, alarm_opened.get(), fallbacks);
  if (!alarm_engine) return core::fail(std::move(alarm_engine.error()));
  auto history_store = open_history(data_dir, context.on_day_file_opened, history_opened.get(), fallbacks);
  if (!history_store) return core::fail(std::move(history_store.error()));
  auto oee_store = open_oee(data_dir, oee_opened.get(), fallbacks);
  if (!oee_store) return core::fail(std::move(oee_store.error()));
  state.runtime = std::make_shared<collect::Runtime>(
      data_dir, project::store_source(*state.project), collect::RuntimeClock{}, context.blocking, state.plugins,
      std::move(*alarm_engine), std::move(*history_store), std::move(*oee_store));
  state.write_lock = std::make_shared<core::AsyncMutex>(context.executor);
  state.backup_lock = std::make_shared<core::AsyncMutex>(context.executor);
  state.delete_steps = backup::deletion_steps();
  state.snapshot_gate = std::make_shared<core::AsyncSemaphore>(context.executor, 2);
  state.blocking = context.blocking;
  state.outward = context.outward ? context.outward : context.blocking;
  state.chat = context.chat ? context.chat : state.outward;
  state.plugin_tools = context.plugin_tools ? context.plugin_tools : mcp::host_plugin_tools(state.plugins);
  state.source_refresh = std::make_shared<vexa::plugins::registry::SourceRefresh>(
      state.plugins->paths().plugins, plugins::registry_io(state), context.executor);
  state.folders = folders ? std::move(folders) : launch::desktop_folder_launcher();
  auto sessions = sessions_opened.get();
  if (!sessions) {
    return core::fail(core::Error(fmt::format("初始化内置智能体会话库失败：{}", sessions.error().message()),
                                  core::ErrorKind::kInternal));
  }
  state.agent = std::make_shared<agent::AgentService>(std::move(*sessions), context.blocking);
  auto access_opened = access::Access::open(data_dir, context.blocking);
  if (!access_opened) return core::fail(std::move(access_opened.error()));
  state.access = std::move(*access_opened);
  state.plans = std::make_shared<plans::PlanStore>(data_dir / plans::kPlanFolderName);
  state.plans->reload();
  if (!fallbacks.items.empty()) state.fallbacks = std::make_shared<const views::StoreFallbacks>(std::move(fallbacks));
  state.plugin_plans = plugins::plugin_plans();
  state.push = push::project_push();
  state.data_dir = std::move(data_dir);
  state.started = std::chrono::steady_clock::now();
  state.notify = notify::start_notifier(state);
  // The update checks start here, once the state exists.
  state.update = update::load_last_update(state.data_dir, state.outward, context.service_name);
  update::CheckLoopHandle update_checks = update::spawn_check_loop(state.update, context.executor);

  auto router = std::make_shared<net::Router>();
  router->get("/mcp", net::with_state(state, api::handle_get));
  router->post("/mcp", api::post_handler(state));
  router->nest("/api", api::api_router(state));
  router->fallback(web::serve_embedded_handler);
  const bool loopback = server_addr && net::is_loopback_ip(server_addr->ip);
  // Every route and tool has its rule, or the server does not start: the
  // tools as the plug-in host offers them, whatever side the state was given.
  api::guard_routes(*router, state.access, loopback);
  api::check_tool_rules(mcp::mcp_tool_list(*mcp::host_plugin_tools(state.plugins)));
  router->filter(net::same_origin_guard(loopback));
  router->filter(net::host_guard(host_allowlist(host_names.get(), context.allowed_hosts)));
  router->filter(net::insert_peer_ip);
  // The runtime takes in the project as it is before any request can change
  // it: a change saved before the loop's first pass is then a change the
  // pass puts in force, not the baseline it starts from. Taken last, so that
  // the rest of the assembly runs beside the project's first load.
  project_loaded.get();
  (void)collect::runtime::take_in_snapshot(*state.runtime, *state.project->snapshot());
  return App{std::move(state), std::move(router), std::move(update_checks)};
}

core::Result<App> assemble(const std::function<core::Result<App>()>& step) {
  try {
    return step();
  } catch (const std::logic_error& e) {
    return core::fail(core::Error(fmt::format("组装应用失败：{}", e.what()), core::ErrorKind::kInternal));
  }
}

}  // namespace vexa::server::process
