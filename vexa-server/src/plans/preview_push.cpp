/*
 * Previews pushing the project to another machine: it looks up the named target, asks that peer
 * for a precheck, words the answer as a summary and stores a plan if the answer carries a token.
 * Target lookup and plan creation run on the blocking pool, with the coroutine suspended
 * meanwhile. The peer's JSON is read leniently: a member that is missing or of the wrong kind
 * counts as absent and fails nothing.
 */
#include "vexa-server/src/plans/preview_parts.hpp"

#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/json_writer.hpp"

namespace vexa::server::plans {
namespace {

namespace j = core::json;

// Lives at namespace scope because member() hands out references to it.
const j::Value kNull;

// The reference points into `o` or at kNull, so it must not be used after the object is moved or
// destroyed.
const j::Value& member(const j::Object& o, std::string_view key) {
  const j::Value* v = o.find(key);
  return v ? *v : kNull;
}

bool non_empty_array(const j::Object& o, std::string_view key) {
  const j::Value& v = member(o, key);
  return v.kind() == j::Kind::kArray && !v.as_array().empty();
}

std::string compact(const j::Value& v) {
  std::string out;
  j::TextWriter w(out);
  w.value(v);
  return out;
}

// "现有：名（url）、…", or how to add a first target.
std::string targets_tail(const std::vector<std::shared_ptr<const PushTarget>>& targets) {
  if (targets.empty()) return "还没加过目标：先在设置页「工程备份与迁移 → 下发到其他机器」里添加（要对方的接收口令）";
  std::string listed;
  for (const auto& t : targets) {
    if (!listed.empty()) listed += "、";
    listed += fmt::format("{}（{}）", t->name(), t->url());
  }
  return "现有：" + listed;
}

}  // namespace

// Moves `pos` past the item it words and past those it skips, so repeated calls walk the array and
// nullopt means the end. With [5, {"label":"A","before":1,"after":2}] and `pos` 0, the number is
// skipped, the text is "A 1→2" and `pos` becomes 2.
std::optional<std::string> describe_change_item(const j::Array& changes, std::size_t& pos) {
  while (pos < changes.size()) {
    const j::Value& item = changes[pos++];
    if (item.kind() != j::Kind::kObject) continue;
    const j::Object& o = item.as_object();
    const j::Value& before = member(o, "before");
    const j::Value& after = member(o, "after");
    // Equal sides still count as a change when `added` or `removed` lists something; the text then
    // shows the same value on both sides.
    if (before == after && !non_empty_array(o, "added") && !non_empty_array(o, "removed")) continue;
    const j::Value& label = member(o, "label");
    return fmt::format("{} {}→{}", label.kind() == j::Kind::kString ? label.as_string() : std::string(),
                       compact(before), compact(after));
  }
  return std::nullopt;
}

asio::awaitable<core::Result<PlanPreview>> push_project(net::AppState state, PushProjectRequest req) {
  // `state` and `req` are by-value parameters held in the coroutine frame, so references to them
  // stay valid across each co_await below.
  const ProjectPush& push = *state.push;
  // The targets are read from their file: on the blocking pool.
  auto find = [&push, &state, &req] { return push.find_target(state.data_dir, req.target); };
  std::shared_ptr<const PushTarget> target = co_await state.blocking.run(find);
  if (!target) {
    auto list = [&push, &state] { return push.load_targets(state.data_dir); };
    const auto targets = co_await state.blocking.run(list);
    co_return core::fail(core::Error(fmt::format("下发目标里没有「{}」。{}", req.target, targets_tail(targets)),
                                     core::ErrorKind::kNotFound));
  }
  core::Result<j::Value> answer = co_await push.send_precheck(state, target, req.keep_comm);
  if (!answer) co_return core::fail(std::move(answer.error()));

  const j::Object none;
  const j::Object& report = answer->kind() == j::Kind::kObject ? answer->as_object() : none;
  const j::Value& token_value = member(report, "token");
  std::string token = token_value.kind() == j::Kind::kString ? token_value.as_string() : std::string();
  std::vector<std::string> changes;
  if (const j::Value& list = member(report, "changes"); list.kind() == j::Kind::kArray) {
    std::size_t pos = 0;
    while (auto text = describe_change_item(list.as_array(), pos)) changes.push_back(std::move(*text));
  }
  const j::Value& unchanged_value = member(report, "unchanged");
  // Only a JSON true counts; a string "true" or a missing key leads to the overwrite summary.
  const bool unchanged = unchanged_value.kind() == j::Kind::kBool && unchanged_value.as_bool();

  PlanPreview p = begin(info_of(PlanKind::kPushProject).word);
  if (const j::Value& warnings = member(report, "warnings"); warnings.kind() == j::Kind::kArray) {
    for (const j::Value& w : warnings.as_array()) {
      if (w.kind() == j::Kind::kString) p.warnings.push_back(w.as_string());
    }
  }
  // Affects the wording alone: with a token, a plan is stored even when nothing would change.
  if (unchanged) {
    p.summary =
        fmt::format("下发到「{}」（{}）：对方工程和本机一样，下发不会改任何东西", target->name(), target->url());
  } else {
    const std::string listed = changes.empty() ? std::string() : fmt::format("（{}）", joined(changes, "，"));
    p.summary = fmt::format("下发到「{}」（{}）：整体覆盖对方工程配置{}；对方会先自动备份，可撤销", target->name(),
                            target->url(), listed);
  }
  j::Object impact;
  impact.insert_or_assign("target", target->view());
  impact.insert_or_assign("keep_comm", req.keep_comm);
  // The answer is moved only now because `report` refers into it; the token and the change texts
  // were copied out earlier.
  impact.insert_or_assign("precheck", std::move(*answer));
  p.impact = std::move(impact);
  // A peer that issued no token accepts no apply: blocked, yet no error of
  // ours to show.
  p.executable = !token.empty();
  p.blocked = !p.executable;
  if (p.executable) {
    PlanStore& plans = *state.plans;
    // The summary and the impact have already read the target, so the action can take it over.
    PushProjectAction pushed{std::move(target), std::move(token)};
    // Moves `pushed` out, so this may run only once.
    auto keep = [&plans, &p, &pushed] { return create_plan(plans, p.action, std::move(pushed)); };
    p.plan_id = co_await state.blocking.run(keep);
    p.expires_in_sec = kPlanLifetimeSec;
  }
  co_return p;
}

}  // namespace vexa::server::plans
