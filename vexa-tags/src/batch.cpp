/*
 * Turns the tag names that screen points are bound to into proposals for tags the table lacks. The
 * entry function walks the screens and their points, trims and checks each bound name, and hands
 * the first point with a new name to a helper that fills a tag record from the point and its
 * screen. One set of names, seeded from the table, serves both to skip existing tags and to drop
 * repeats.
 */
#include "vexa-tags/src/batch.hpp"

#include <cmath>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "vexa-model/src/screen_points.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-tags/src/table_io.hpp"

namespace vexa::tags::batch {
namespace {

using model::TagDataType;

// The data type a point's kind word suggests (exact words).
TagDataType data_type_of(const model::PointDef& p) {
  if (p.kind == "bool" || p.kind == "digital") return TagDataType::kBool;
  if (p.kind == "count") return TagDataType::kInt;
  if (p.kind == "state" || p.kind == "text") {
    // A state or text point whose sample is a finite number becomes a float tag: 3.5 gives kFloat,
    // while a text sample, NaN or no sample gives kString.
    const bool finite_number =
        p.value && std::holds_alternative<double>(p.value->v) && std::isfinite(std::get<double>(p.value->v));
    return finite_number ? TagDataType::kFloat : TagDataType::kString;
  }
  return TagDataType::kFloat;
}

model::TagDef proposal(std::string name, const model::ScreenPoint& sp, const model::Screen& screen) {
  const model::PointDef& p = sp.point;
  model::TagDef t;
  t.name = std::move(name);
  t.desc = fmt::format("{} · {}", sp.owner_name, p.label);
  t.group = sp.owner_name;
  t.kind = model::TagKind::kIo;
  t.data_type = data_type_of(p);
  t.access = p.access;
  t.unit = p.unit;
  t.lo = p.lo;
  t.hi = p.hi;
  t.sp = p.sp;
  t.decimals = 2;
  t.device = screen.title;
  t.initial_value = p.value;
  return t;
}

}  // namespace

std::vector<model::TagDef> tags_from_screen_points(model::ScreenSet screens, std::span<const model::TagDef> tags) {
  std::unordered_set<std::string> known;
  for (const model::TagDef& t : tags) known.insert(t.name);
  std::vector<model::TagDef> out;
  for (const model::Screen& screen : screens) {
    for (const model::ScreenPoint& sp : model::screen_points(screen)) {
      if (!sp.point.tag) continue;
      const std::string_view name = core::trim_unicode(*sp.point.tag);
      if (name.empty() || !table_io::is_valid_tag_name(name)) continue;
      // A failed insertion means the name is in the table or already proposed.
      if (!known.emplace(name).second) continue;
      out.push_back(proposal(std::string(name), sp, screen));
    }
  }
  return out;
}

}  // namespace vexa::tags::batch
