// The steps of the screen writes: a whole document saved, a stored screen
// patched, the bindings of an automatic-binding report written.

#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "vexa-design/src/autobind.hpp"
#include "vexa-design/src/screen_patch.hpp"
#include "vexa-project/src/change_steps.hpp"
#include "vexa-project/src/screen_checks.hpp"

namespace vexa::project::steps {
namespace {

using core::ErrorKind;

// The message of a document that its gate refused; each writer words its own
// refusal from the reports.
constexpr std::string_view kChecksRefused = "画面体检未通过";

bool passes(ScreenGate gate, const ScreenChecks& checks) {
  switch (gate) {
    case ScreenGate::kNone: return true;
    case ScreenGate::kTopology: return checks.topology.ok;
    case ScreenGate::kTopologyAndGeometry: return checks.passed();
  }
  return false;
}

OpError refused(ScreenChecks checks) {
  OpError e(core::Error(std::string(kChecksRefused), ErrorKind::kConflict));
  e.screen_checks = std::move(checks);
  return e;
}

// The stored screen `id`: its read error, or "目标画面已不存在：{}" (kNotFound).
OpResult<model::Screen> stored(const ProjectSnapshot& snap, const std::string& id) {
  auto loaded = snap.screen(id);
  if (!loaded) return refuse(OpError(core::Error(loaded.error()).with_kind(ErrorKind::kInternal)));
  if (!*loaded) return refuse(core::Error(fmt::format("目标画面已不存在：{}", id), ErrorKind::kNotFound));
  return **loaded;
}

// Saves `w.screen`, then records its symbol misses (a failure counts 0) when
// `record_misses`, then adds the tags it binds that the table lacks when
// `add_tags`. A failure of the last step comes after the save: it is
// reported as written.
OpResult<ScreenWritten> save(const ProjectSnapshot& snap, ChangeSink& sink, ScreenWritten w, bool record_misses,
                             bool add_tags) {
  auto saved = sink.screen(w.screen);
  if (!saved) {
    OpError e(std::move(saved.error()));
    e.saving = true;
    return refuse(std::move(e));
  }
  w.saved = std::move(*saved);
  if (record_misses) w.symbol_misses = sink.symbol_misses(w.screen).value_or(0);
  if (add_tags) {
    auto synced = sync_tags(snap, sink, std::span<const model::Screen>(&w.screen, 1));
    if (!synced) {
      OpError e = std::move(synced.error());
      e.written = true;
      return refuse(std::move(e));
    }
    w.synced_tags = synced->added;
  }
  return w;
}

// The checked document as a write, or its gate's refusal.
OpResult<ScreenWritten> checked(model::Screen screen, ScreenGate gate) {
  ScreenChecks checks(screen);
  if (!passes(gate, checks)) return refuse(refused(std::move(checks)));
  ScreenWritten w;
  w.screen = std::move(screen);
  w.topology = std::move(checks.topology);
  w.geometry = std::move(checks.geometry);
  return w;
}

}  // namespace

OpResult<ScreenWritten> save_screen(const ProjectSnapshot& snap, ChangeSink& sink, change::SaveScreen change) {
  auto w = checked(std::move(change.screen), change.gate);
  if (!w) return w;
  return save(snap, sink, std::move(*w), true, change.sync_tags);
}

OpResult<ScreenWritten> patch_screen(const ProjectSnapshot& snap, ChangeSink& sink, const change::PatchScreen& change) {
  auto current = stored(snap, change.id);
  if (!current) return refuse(std::move(current.error()));
  auto patched = design::apply_patch_ops(*current, change.ops);
  if (!patched) return refuse(std::move(patched.error()));
  auto w = checked(std::move(*patched), change.gate);
  if (!w) return w;
  if (!change.save_unchanged && w->screen == *current) {
    w->saved.path = snap.project_dir / "screens" / w->screen.id / "screen.json";
    return w;
  }
  return save(snap, sink, std::move(*w), true, change.sync_tags);
}

OpResult<ScreenWritten> apply_binding(const ProjectSnapshot& snap, ChangeSink& sink,
                                      const change::ApplyBinding& change) {
  auto current = stored(snap, change.id);
  if (!current) return refuse(std::move(current.error()));
  design::autobind::AppliedBindings bound = design::autobind::apply_bindings(*current, change.report);
  ScreenWritten w;
  w.screen = std::move(bound.screen);
  w.applied_bindings = bound.changed;
  if (bound.changed == 0 && !change.save_unchanged) return w;
  return save(snap, sink, std::move(w), false, true);
}

}  // namespace vexa::project::steps
