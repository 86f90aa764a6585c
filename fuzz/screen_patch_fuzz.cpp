// Runs the screen patch operations over arbitrary input, as an AI client
// sends them. The input is a JSON array of operations, applied to a fixed
// screen, or an object {"screen": ..., "ops": [...]} that brings its own
// screen. Besides crashes and sanitizer reports it checks that
//  - the input screen is never changed, and a second call gives the same result;
//  - a failure is one non-empty message;
//  - a result passes the validation, reads back from its own value form to
//    the same document, and gets a topology report with a score of at most
//    100 whose verdict matches its errors.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vexa-core/src/json_reader.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-design/src/screen_patch.hpp"
#include "vexa-design/src/screen_read.hpp"
#include "vexa-design/src/topology.hpp"
#include "vexa-design/src/validate.hpp"

namespace {

namespace core = vexa::core;
namespace design = vexa::design;
namespace json = vexa::core::json;

model::Unit unit(std::string id, std::string kind, std::string point_id) {
  model::Unit u;
  u.name = "设备" + id;
  u.id = std::move(id);
  u.kind = std::move(kind);
  if (!point_id.empty()) {
    model::PointDef p;
    p.id = std::move(point_id);
    p.label = "压力";
    p.unit = "kPa";
    p.value = 1.5;
    u.points.push_back(std::move(p));
  }
  return u;
}

model::Link link(std::string from, std::string to, std::string kind) {
  model::Link l;
  l.from = std::move(from);
  l.to = std::move(to);
  l.kind = std::move(kind);
  return l;
}

// Pump a and valve c in a parallel group, tank b between them, a return
// link, a zone and KPIs: something for every operation to find.
const model::Screen& base_screen() {
  static const model::Screen s = [] {
    model::Screen s;
    s.id = "fuzz";
    s.title = "画面";
    s.archetype = "process";
    s.units = {unit("a", "pump", "pa"), unit("b", "tank", ""), unit("c", "valve", "pc")};
    s.links = {link("a", "b", "flow"), link("b", "a", "return"), link("b", "c", "flow")};
    model::Group g;
    g.id = "g";
    g.kind = "parallel";
    g.members = {"a", "c"};
    s.groups = {g};
    model::Zone z;
    z.id = "z1";
    z.name = "区域";
    s.zones = {z};
    s.panels.kpis = {model::KpiItem{"产量", std::nullopt, std::nullopt, "件"}};
    return s;
  }();
  return s;
}

void check(const model::Screen& screen, const json::Array& ops) {
  const model::Screen before = screen;
  const auto result = design::apply_patch_ops(screen, ops);
  if (!(screen == before)) std::abort();
  const auto again = design::apply_patch_ops(screen, ops);
  if (result.has_value() != again.has_value()) std::abort();
  if (!result) {
    if (result.error().empty() || result.error() != again.error()) std::abort();
    return;
  }
  if (!(*result == *again)) std::abort();
  if (!design::validate_screen(*result).empty()) std::abort();
  const auto back = design::deserialize_screen_from_value(model::screen_to_value(*result));
  if (!back || !(*back == *result)) std::abort();
  const design::TopologyReport report = design::topology_check(*result);
  if (report.score > 100 || report.ok != report.errors.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto value = json::parse_value(in, json::Form::kBytes);
  if (!value) return 0;
  if (value->kind() == json::Kind::kArray) {
    check(base_screen(), value->as_array());
    return 0;
  }
  const json::Value* screen = value->find("screen");
  const json::Value* ops = value->find("ops");
  if (!screen || !ops || ops->kind() != json::Kind::kArray) return 0;
  auto read = design::deserialize_screen_value(*screen);
  if (read) check(*read, ops->as_array());
  return 0;
}
