#pragma once

// The generated process screens that the design benchmarks share.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"

namespace vexa::bench {

inline model::Link link(std::string from, std::string to, std::string kind = "flow") {
  model::Link l;
  l.from = std::move(from);
  l.to = std::move(to);
  l.kind = std::move(kind);
  return l;
}

// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// strings assigned and joined below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// Units u0..u{n-1} linked in a line; every fifth unit starts a parallel
// group of three; one point per unit.
inline model::Screen generated_screen(int n) {
  model::Screen s;
  s.id = "bench";
  s.title = "工艺";
  s.archetype = "process";
  for (int i = 0; i < n; ++i) {
    model::Unit u;
    u.id = "u" + std::to_string(i);
    u.name = "设备" + std::to_string(i);
    u.kind = "pump";
    model::PointDef p;
    p.id = u.id + "_pt";
    p.label = "压力";
    p.value = 1.25;
    u.points.push_back(p);
    s.units.push_back(std::move(u));
    if (i > 0) s.links.push_back(link("u" + std::to_string(i - 1), "u" + std::to_string(i)));
  }
  for (int i = 0; i + 3 <= n; i += 5) {
    model::Group g;
    g.id = "g" + std::to_string(i);
    g.kind = "parallel";
    for (int m = i; m < i + 3; ++m) g.members.push_back("u" + std::to_string(m));
    s.groups.push_back(std::move(g));
  }
  s.links.push_back(link("@feed", "u0"));
  s.links.push_back(link("u" + std::to_string(n - 1), "@out"));
  s.links.push_back(link("u" + std::to_string(n - 1), "u0", "return"));
  return s;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The small process screen of the project benchmarks: one pump "p1".
inline model::Screen pump_screen(std::string id, std::string title) {
  model::Screen s;
  s.id = std::move(id);
  s.title = std::move(title);
  s.archetype = "process";
  model::Unit pump;
  pump.id = "p1";
  pump.name = "泵";
  pump.kind = "pump";
  s.units.push_back(std::move(pump));
  return s;
}

// Writes the project folder of `data_dir`: `screens` pump screens
// "screen-000"… titled with `prefix`, and a tag table of `tags` names that
// start with `prefix`.
inline void write_pump_project(const std::filesystem::path& data_dir, const std::string& prefix, int screens,
                               int tags) {
  const std::filesystem::path project = data_dir / "project";
  std::vector<model::TagDef> table(static_cast<std::size_t>(tags));
  for (int i = 0; i < tags; ++i) table[static_cast<std::size_t>(i)].name = fmt::format("{}_{:05}", prefix, i);
  std::filesystem::create_directories(project);
  std::ofstream(project / "tags.json", std::ios::binary) << model::TagDef::write_pretty_list(table);
  for (int i = 0; i < screens; ++i) {
    const model::Screen s = pump_screen(fmt::format("screen-{:03}", i), fmt::format("{} {}", prefix, i));
    std::filesystem::create_directories(project / "screens" / s.id);
    std::ofstream(project / "screens" / s.id / "screen.json", std::ios::binary) << model::screen_file_text(s);
  }
}

}  // namespace vexa::bench
