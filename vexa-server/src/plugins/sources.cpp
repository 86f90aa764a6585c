#include "vexa-server/src/plugins/sources.hpp"

#include <filesystem>
#include <utility>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/bundled.hpp"
#include "vexa-plugins/src/catalogue.hpp"
#include "vexa-plugins/src/downloads.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/local_folders.hpp"
#include "vexa-plugins/src/package_download.hpp"
#include "vexa-plugins/src/plugin_views.hpp"
#include "vexa-plugins/src/source_refresh.hpp"
#include "vexa-server/src/net/app_state.hpp"

namespace vexa::server::plugins {

namespace {

namespace fs = std::filesystem;
namespace json = core::json;
namespace registry = vexa::plugins::registry;

const fs::path& plugins_dir(const net::AppState& state) { return state.plugins->paths().plugins; }

template <typename T>
json::Value array_of(const std::vector<T>& items) {
  json::Array out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(json::to_value(item));
  return out;
}

// What the change does to the registry's files, and whether the list it
// answers is refreshed first.
struct EditStep {
  core::Result<void> outcome;
  bool refresh = false;
};

EditStep apply_edit(const fs::path& plugins, const SourceEdit& change) {
  struct Visit {
    const fs::path& plugins;
    EditStep operator()(const AddSource& e) const {
      auto added = registry::add_source(plugins, e.name, e.url);
      if (!added) return {core::fail(std::move(added.error())), true};
      return {{}, true};
    }
    EditStep operator()(const RemoveSource& e) const { return {registry::remove_source(plugins, e.id)}; }
    EditStep operator()(const SwitchSource& e) const {
      return {registry::set_source_enabled(plugins, e.id, e.enabled), true};
    }
    EditStep operator()(const AddFolder& e) const { return {registry::add_local_folder(plugins, e.path)}; }
    EditStep operator()(const ForgetFolder& e) const { return {registry::forget_local_folder(plugins, e.path)}; }
  };
  return std::visit(Visit{plugins}, change);
}

}  // namespace

registry::RegistryIo registry_io(const net::AppState& state) {
  registry::RegistryIo io;
  io.blocking = state.blocking;
  io.outward = state.outward;
  return io;
}

json::Value source_list(const vexa::plugins::host::PluginHost& host, std::vector<registry::Source> sources,
                        bool local_manageable, bool refreshing) {
  const registry::InstalledVersions installed = vexa::plugins::host::installed_versions(host);
  const fs::path& plugins = host.paths().plugins;
  json::Array folders;
  for (std::string& folder : registry::load_local_folders(plugins)) folders.emplace_back(std::move(folder));
  json::Object out;
  out.insert_or_assign("available", array_of(registry::catalogue(plugins, installed, host.app_version())));
  const auto bundled = registry::bundled_folder();
  out.insert_or_assign("bundled_dir", bundled ? json::Value(core::display_path(*bundled)) : json::Value(nullptr));
  out.insert_or_assign("local_dirs", std::move(folders));
  out.insert_or_assign("local_manageable", local_manageable);
  out.insert_or_assign("refreshing", refreshing);
  out.insert_or_assign("sources", array_of(sources));
  return out;
}

asio::awaitable<json::Value> refreshed_source_list(const net::AppState& state, bool force, bool local_manageable) {
  registry::RefreshedList listed = co_await state.source_refresh->refresh(force, registry::kListingWait);
  const bool local = local_manageable;
  co_return co_await state.blocking.run([&state, &listed, &local] {
    return source_list(*state.plugins, std::move(listed.sources), local, listed.refreshing);
  });
}

asio::awaitable<core::Result<json::Value>> edit_sources(const net::AppState& state, SourceEdit change) {
  const fs::path plugins = plugins_dir(state);
  EditStep step = co_await state.blocking.run([&plugins, &change] { return apply_edit(plugins, change); });
  if (!step.outcome) co_return core::fail(core::Error(step.outcome.error().full(), core::ErrorKind::kInvalid));
  if (step.refresh) co_return co_await refreshed_source_list(state, false, true);
  co_return co_await state.blocking.run(
      [&state, &plugins] { return source_list(*state.plugins, registry::load_sources(plugins), true); });
}

asio::awaitable<core::Result<json::Value>> download_from_source(const net::AppState& state, std::string source_id,
                                                                std::string plugin_id) {
  auto stored = co_await registry::download_package(plugins_dir(state), std::move(source_id), std::move(plugin_id),
                                                    registry_io(state));
  if (!stored) co_return core::fail(core::Error(stored.error().full(), core::ErrorKind::kPeer));
  json::Object out;
  out.insert_or_assign("meta", registry::download_meta_to_value(stored->meta));
  out.insert_or_assign("path", core::display_path(stored->path));
  co_return json::Value(std::move(out));
}

}  // namespace vexa::server::plugins
