#include "vexa-server/src/api/screen_bind_api.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/change.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/op_reply.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/src/views/screen_written.hpp"

namespace vexa::server::api {
namespace {

namespace j = core::json;

constexpr std::string_view kNotAnObject = R"(请求体要 {"tags": {point_id: tag}})";

constexpr std::array<std::string_view, 2> kMembers = {"tags", "unit_status_tags"};

net::Response refusal(std::string message) {
  return error_reply(core::Error(std::move(message), core::ErrorKind::kInvalid));
}

bool empty_member(const j::Object& body, std::string_view key) {
  const j::Value* v = body.find(key);
  return !v || (v->kind() == j::Kind::kObject && v->as_object().empty());
}

// A body that names nothing to bind, or a member the route does not know (a
// misspelt "tag"), binds nothing: it is refused rather than answered as done.
std::optional<std::string> shape_refusal(const j::Object& body) {
  for (const j::Member& m : body) {
    if (std::find(kMembers.begin(), kMembers.end(), m.key) == kMembers.end()) {
      return fmt::format("请求体里有不认识的字段「{}」，{}", m.key, kNotAnObject);
    }
  }
  if (empty_member(body, "tags") && empty_member(body, "unit_status_tags")) return std::string(kNotAnObject);
  return std::nullopt;
}

bool has_point(const model::Screen& screen, std::string_view id) {
  auto in = [id](const std::vector<model::PointDef>& points) {
    return std::any_of(points.begin(), points.end(), [id](const model::PointDef& p) { return p.id == id; });
  };
  return std::any_of(screen.units.begin(), screen.units.end(), [&](const model::Unit& u) { return in(u.points); }) ||
         std::any_of(screen.links.begin(), screen.links.end(), [&](const model::Link& l) { return in(l.points); });
}

bool has_unit(const model::Screen& screen, std::string_view id) {
  return std::any_of(screen.units.begin(), screen.units.end(), [id](const model::Unit& u) { return u.id == id; });
}

bool in_table(const std::vector<model::TagDef>& tags, std::string_view name) {
  return std::any_of(tags.begin(), tags.end(), [name](const model::TagDef& t) { return t.name == name; });
}

// The tag a unit status binding names, trimmed as the patch sets it; empty
// for a binding that names none.
std::string_view status_tag_of(const j::Value& binding) {
  if (binding.kind() == j::Kind::kString) return core::trim_unicode(binding.as_string());
  const j::Value* tag = binding.kind() == j::Kind::kObject ? binding.find("tag") : nullptr;
  return tag && tag->kind() == j::Kind::kString ? core::trim_unicode(tag->as_string()) : std::string_view();
}

// Every point and unit the body names must be on the screen and every tag
// it binds in the tag table; an empty name unbinds and needs no tag.
std::optional<std::string> target_refusal(const j::Object& body, const model::Screen& screen,
                                          const std::vector<model::TagDef>& tags) {
  if (const j::Value* points = body.find("tags"); points && points->kind() == j::Kind::kObject) {
    for (const j::Member& m : points->as_object()) {
      if (!has_point(screen, m.key)) return fmt::format("画面「{}」里找不到点位：{}", screen.id, m.key);
      if (m.value.kind() != j::Kind::kString) continue;
      const std::string_view tag = core::trim_unicode(m.value.as_string());
      if (!tag.empty() && !in_table(tags, tag)) return fmt::format("变量「{}」不在点表中，请先在点表页创建", tag);
    }
  }
  if (const j::Value* units = body.find("unit_status_tags"); units && units->kind() == j::Kind::kObject) {
    for (const j::Member& m : units->as_object()) {
      if (!has_unit(screen, m.key)) return fmt::format("画面「{}」里找不到设备：{}", screen.id, m.key);
      const std::string_view tag = status_tag_of(m.value);
      if (!tag.empty() && !in_table(tags, tag)) return fmt::format("运行状态点「{}」不在点表中，请先在点表页创建", tag);
    }
  }
  return std::nullopt;
}

struct Targets {
  core::Result<std::shared_ptr<const model::Screen>> screen;
  core::Result<std::vector<model::TagDef>> tags;
};

net::Response failure_reply(const project::OpError& e, const std::string& id) {
  if (e.error.kind() == core::ErrorKind::kNotFound) {
    return error_reply(core::Error(fmt::format("找不到画面：{}", id), core::ErrorKind::kNotFound));
  }
  return op_error_reply(e);
}

}  // namespace

asio::awaitable<net::Response> bind_screen_tags(net::AppState state, net::Request req) {
  std::string id(req.param("id").value_or(""));
  auto body = net::read_json_body<j::Value>(req);
  if (!body) co_return std::move(body.error());
  if (body->kind() != j::Kind::kObject) {
    co_return error_reply(core::Error(std::string(kNotAnObject), core::ErrorKind::kInvalid));
  }
  if (auto refused = shape_refusal(body->as_object())) co_return refusal(std::move(*refused));
  const net::ProjectStore& store = *state.project;
  auto take = [&store, &id] {
    auto snap = store.snapshot();
    return Targets{snap->screen(id), snap->tags()};
  };
  Targets targets = co_await state.blocking.run(take);
  if (targets.screen && !*targets.screen) {
    co_return error_reply(core::Error(fmt::format("找不到画面：{}", id), core::ErrorKind::kNotFound));
  }
  if (targets.screen && !targets.tags) co_return error_reply(core::Error(targets.tags.error()));
  if (targets.screen) {
    if (auto refused = target_refusal(body->as_object(), **targets.screen, *targets.tags)) {
      co_return refusal(std::move(*refused));
    }
  }
  // The body is the operation's own object: bind_tags reads `tags` and
  // `unit_status_tags`.
  j::Object op = std::move(body->as_object());
  op.insert_or_assign("op", "bind_tags");
  std::vector<j::Value> ops;
  ops.emplace_back(std::move(op));
  // A binding changes no structure: the screen's own topology findings are
  // answered, they do not stop a tag from being bound.
  // A binding that is already in place writes nothing, so repeating it
  // leaves no backup copy behind.
  project::change::PatchScreen change{id, std::move(ops), false, project::ScreenGate::kNone, false};
  auto written = co_await follow_up::write(state, std::move(change));
  if (!written) co_return failure_reply(written.error(), id);
  co_return net::Response::json_text(
      net::kHttpOk, j::to_compact(j::Value(views::screen_written_object(*written)), core::NumberForm::kApi));
}

}  // namespace vexa::server::api
