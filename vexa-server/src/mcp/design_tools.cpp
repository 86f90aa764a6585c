/*
 * Runs two MCP tools over screens: one checks a screen's topology, geometry and pictures, the
 * other matches its units to candidate tags and can write the result. Both load stored screens
 * through stored_screen() and hand that work to the blocking pool, so the coroutine's own thread
 * does not wait on it. The check also takes a draft from the arguments and stores nothing. The
 * binding tool computes a report first and goes on to write when asked, then triggers a collection
 * if bindings were applied.
 */
#include "vexa-server/src/mcp/builtin_tools.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-design/src/autobind.hpp"
#include "vexa-design/src/layout.hpp"
#include "vexa-design/src/screen_read.hpp"
#include "vexa-design/src/topology.hpp"
#include "vexa-design/src/unit_images.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-server/src/mcp/arguments.hpp"
#include "vexa-server/src/plans/tags.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"

namespace vexa::server::mcp {

namespace j = core::json;
namespace ab = design::autobind;

namespace {

// The optional members keep "not given" apart from false or zero; auto_bind_tool() fills in the
// defaults where it uses them.
struct AutoBindArgs {
  std::string id;
  std::optional<bool> apply;
  std::optional<bool> overwrite;
  std::optional<std::uint64_t> min_score;
  std::optional<bool> include_zentra;
};

const j::RecordOf<AutoBindArgs>& json_record(std::type_identity<AutoBindArgs>) {
  static const auto r = j::Record::of<AutoBindArgs>(
      "AutoBindArgs", {
                          j::field<&AutoBindArgs::id, TextArg>("id"),
                          j::field<&AutoBindArgs::apply, FlagArg>("apply"),
                          j::field<&AutoBindArgs::overwrite, FlagArg>("overwrite"),
                          j::field<&AutoBindArgs::min_score, CountArg<40, 95>>("min_score"),
                          j::field<&AutoBindArgs::include_zentra, FlagArg>("include_zentra"),
                      });
  return r;
}

constexpr std::string_view kAutoBindHint =
    "如需将高置信度 matched 写入画面，可传入 apply=true，或调用 vexa_plan_change(action='auto_bind') 生成确认计划。";

// The stored screen `id` (trimmed already), with the two tool errors.
core::Result<model::Screen> stored_screen(const net::ProjectStore& store, const std::string& id,
                                          std::string_view shown) {
  // Two layers to test: the outer result fails when the read fails, the inner one is empty when
  // there is no such screen. The first becomes kInternal, the second kNotFound, so callers can
  // tell them apart.
  auto loaded = project::load_screen(store, id);
  if (!loaded)
    return core::fail(core::Error(fmt::format("读取画面失败：{}", loaded.error().full()), core::ErrorKind::kInternal));
  if (!*loaded) return core::fail(core::Error(fmt::format("找不到画面：{}", shown), core::ErrorKind::kNotFound));
  return std::move(**loaded);
}

// Gathers three separate checks into one answer. Missed pictures are listed but do not lower "ok":
// a screen with sound topology and geometry and two missed symbols still answers true.
j::Value check_answer(const model::Screen& screen) {
  const design::TopologyReport topology = design::topology_check(screen);
  const design::layout::ScreenLayout laid = design::layout::layout_screen(screen);
  // The pictures by unit id, as the screen detail shows them: of two units
  // with one id the later one's picture stands for both.
  const std::map<std::string, design::layout::UnitImage> images = design::layout::resolve_unit_images(screen);
  j::Array missed;
  for (const model::Unit& unit : screen.units) {
    // at() throws for an unknown key, so this relies on resolve_unit_images() having an entry for
    // every unit id of the same screen.
    const design::layout::UnitImage& image = images.at(unit.id);
    if (!image.missed) continue;
    j::Object m;
    m.insert_or_assign("unit_id", unit.id);
    m.insert_or_assign("name", unit.name);
    m.insert_or_assign("kind", unit.kind);
    m.insert_or_assign("fallback_source", image.source);
    missed.emplace_back(std::move(m));
  }
  j::Object o;
  o.insert_or_assign("geometry", laid.geometry.to_value());
  o.insert_or_assign("missed_symbols", std::move(missed));
  o.insert_or_assign("ok", topology.ok && laid.geometry.ok);
  o.insert_or_assign("screen_id", screen.id);
  o.insert_or_assign("topology", j::to_value(topology));
  return o;
}

}  // namespace

// Takes the screen from the arguments or from the store, then runs check_answer() on it.
// `arguments` is held by value in the coroutine frame, so the references and pointers into it last
// across each co_await.
asio::awaitable<core::Result<j::Value>> check_tool(net::AppState state, j::Value arguments) {
  const j::Value& args = arguments_object(arguments);
  std::optional<model::Screen> screen;
  // A given "screen" wins over "id". If it cannot be read the call fails here and does not fall
  // back to the stored screen, which would answer for something other than the draft.
  if (const j::Value* given = args.find("screen")) {
    auto read = design::deserialize_screen_value(*given);
    if (!read)
      co_return core::fail(core::Error(fmt::format("解析草稿 screen JSON 失败：{}", read.error().text_with_path()),
                                       core::ErrorKind::kInternal));
    screen = std::move(*read);
  } else if (const j::Value* id = args.find("id"); id && id->kind() == j::Kind::kString) {
    const net::ProjectStore& store = *state.project;
    const std::string shown = id->as_string();
    // The trimmed id is used for the lookup, while the error shows the id as the caller typed it:
    // " a1 " looks up "a1" but is reported with its blanks.
    const std::string trimmed(core::trim_unicode(shown));
    // Captures by reference work because this coroutine waits for run() to finish before its
    // locals go away.
    auto load = [&store, &trimmed, &shown] { return stored_screen(store, trimmed, shown); };
    auto loaded = co_await state.blocking.run(load);
    if (!loaded) co_return core::fail(loaded.error());
    screen = std::move(*loaded);
  } else {
    co_return core::fail(core::Error("必须提供 id 或 screen 参数之一", core::ErrorKind::kInvalid));
  }
  auto answer = [&screen]() -> core::Result<j::Value> { return check_answer(*screen); };
  co_return co_await state.blocking.run(answer);
}

// Loads the screen, collects candidates, makes the report, and then either returns it as a preview
// or writes it. The preview path leaves before the first write, so a call without "apply" changes
// no screen.
asio::awaitable<core::Result<j::Value>> auto_bind_tool(net::AppState state, j::Value arguments) {
  const AutoBindArgs args = read_arguments<AutoBindArgs>(arguments);
  if (args.id.empty()) co_return core::fail(missing_argument("id"), core::ErrorKind::kInvalid);
  // The gateway address goes on as given: the candidate collection trims it.
  std::optional<std::string> zentra_url;
  // A "zentra_url" that is not a string counts as not given.
  if (const j::Value* url = arguments_object(arguments).find("zentra_url"); url && url->kind() == j::Kind::kString) {
    zentra_url = url->as_string();
  }
  const net::ProjectStore& store = *state.project;
  auto first_load = [&store, &args] { return stored_screen(store, args.id, args.id); };
  const core::Result<model::Screen> screen = co_await state.blocking.run(first_load);
  if (!screen) co_return core::fail(screen.error());

  std::vector<ab::BindCandidate> candidates =
      co_await plans::collect_bind_candidates(state, args.include_zentra.value_or(false), std::move(zentra_url));
  const auto min_score = static_cast<std::uint32_t>(args.min_score.value_or(ab::kDefaultMinScore));
  // The report is computed from the screen as loaded above. Without "overwrite" the flag passed is
  // false, and without "min_score" the threshold is ab::kDefaultMinScore.
  const ab::AutoBindReport report = ab::auto_bind(*screen, candidates, min_score, args.overwrite.value_or(false));

  j::Object o;
  o.insert_or_assign("report", j::to_value(report));
  // Writing has to be asked for: both a missing "apply" and an explicit false end here, with the
  // report and a hint on how to go on.
  if (!args.apply.value_or(false)) {
    o.insert_or_assign("applied", false);
    o.insert_or_assign("hint", kAutoBindHint);
    co_return j::Value(std::move(o));
  }

  // A report that changes nothing writes nothing.
  project::change::ApplyBinding change{args.id, report, false};
  // The change carries the id and the report, not the loaded screen. The screen can therefore be
  // gone by now although the first load found it, which is why not-found is handled again below.
  auto written = co_await follow_up::apply(state, std::move(change));
  if (!written) {
    const project::OpError& e = written.error();
    // This failure came after the screen was saved, so the new bindings are already stored and the
    // collection must run even though the tool answers with an error.
    if (e.written) co_await collect::runtime::collect_now(state.runtime);
    if (e.written)
      co_return core::fail(
          core::Error(fmt::format("画面已保存，但补建点表变量失败：{}", e.error.full()), core::ErrorKind::kInternal));
    // The order of these tests picks the message: saved but tags not added, then a failed save,
    // then a missing screen, and what remains is reported as a failed read.
    if (e.saving)
      co_return core::fail(core::Error(fmt::format("写入绑点失败：{}", e.error.full()), core::ErrorKind::kInternal));
    if (e.error.kind() == core::ErrorKind::kNotFound) {
      co_return core::fail(core::Error(fmt::format("找不到画面：{}", args.id), core::ErrorKind::kNotFound));
    }
    co_return core::fail(core::Error(fmt::format("读取画面失败：{}", e.error.full()), core::ErrorKind::kInternal));
  }
  // With no binding applied there is nothing new to collect, so the extra round is skipped.
  if (written->applied_bindings > 0) co_await collect::runtime::collect_now(state.runtime);

  const project::SavedScreen& saved = written->saved;
  o.insert_or_assign("applied", true);
  o.insert_or_assign("applied_count", written->applied_bindings);
  // "backup" is present in every applied answer, and is null when the save left no backup path.
  o.insert_or_assign("backup", saved.backup_path() ? j::Value(saved.backup_path()->string()) : j::Value());
  o.insert_or_assign("synced_tags", written->synced_tags);
  co_return j::Value(std::move(o));
}

}  // namespace vexa::server::mcp
