#pragma once

// The project of the tag listing benchmarks, written through the real file
// store: a tag table (every fifth tag calculated from the two before it),
// screens of one pump unit binding consecutive tags, and alarm rules each
// watching one tag and snapshotting the next; and the whole server as
// start-up builds it over a data directory, on a free loopback port.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-server/src/net/http_server.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::bench {

// Ends the program when a project file could not be written.
template <typename R>
void must(const R& written, std::string_view what) {
  if (written) return;
  std::fprintf(stderr, "writing %.*s failed: %s\n", static_cast<int>(what.size()), what.data(),
               written.error().full().c_str());
  std::exit(1);
}

inline std::string tag_name(int i) { return fmt::format("Line{:02}.Sensor_{:04}", i % 40, i); }

struct TagProjectShape {
  int tags = 5000;
  int screens = 50;
  int points_per_screen = 20;
  int alarm_rules = 500;
};

inline void write_tag_project(const std::filesystem::path& dir, const TagProjectShape& shape) {
  const project::ProjectStore store{dir};
  std::vector<model::TagDef> tags;
  for (int i = 0; i < shape.tags; ++i) {
    model::TagDef t;
    t.name = tag_name(i);
    t.desc = "传感器";
    t.group = fmt::format("区域{}", i % 12);
    t.unit = "m³/h";
    if (i % 5 == 4) {
      t.kind = model::TagKind::kCalc;
      t.expression = fmt::format("{} * 0.5 + {}", tag_name(i - 1), tag_name(i - 2));
    }
    tags.push_back(std::move(t));
  }
  must(project::save_tags(store, tags), "tags.json");
  for (int s = 0; s < shape.screens; ++s) {
    model::Screen screen;
    screen.id = fmt::format("line-{}", s);
    screen.title = fmt::format("产线 {}", s);
    screen.archetype = "process";
    model::Unit unit;
    unit.id = "u1";
    unit.name = "泵组";
    unit.kind = "pump";
    for (int p = 0; p < shape.points_per_screen; ++p) {
      model::PointDef point;
      point.id = fmt::format("p{}", p);
      point.label = "流量";
      point.kind = "analog";
      point.tag = tag_name(s * shape.points_per_screen + p);
      unit.points.push_back(std::move(point));
    }
    screen.units.push_back(std::move(unit));
    must(project::save_screen(store, screen), screen.id);
  }
  std::vector<model::AlarmRule> rules;
  for (int r = 0; r < shape.alarm_rules; ++r) {
    model::AlarmRule rule;
    rule.id = fmt::format("r{}", r);
    rule.name = "超限";
    rule.tag = tag_name(r * 7 % shape.tags);
    rule.threshold = 80;
    rule.snapshot_tags = {tag_name((r * 7 + 1) % shape.tags)};
    rules.push_back(std::move(rule));
  }
  must(project::save_alarm_rules(store, rules), "alarms.json");
}

// The whole server over the project in `dir`, serving until destroyed.
struct OurServer {
  // Thread counts of 0 take those of a real start (core::AsyncRuntime's defaults).
  explicit OurServer(const std::filesystem::path& dir, unsigned io_threads = 4, unsigned blocking_threads = 2)
      : runtime(io_threads, blocking_threads),
        app(server::process::build_app(dir, server::net::SocketAddr::v4("127.0.0.1", 0), "console",
                                       server::process::AppContext{runtime.executor(), runtime.blocking()})
                .value()),
        server(std::move(
            *server::net::HttpServer::bind(runtime.executor(), server::net::SocketAddr::v4("127.0.0.1", 0)))) {
    server->start(app.router);
  }
  ~OurServer() { runtime.block_on(server->shutdown(std::chrono::seconds(1))); }
  std::uint16_t port() const { return server->local_address().port; }

  core::AsyncRuntime runtime;
  server::process::App app;
  std::unique_ptr<server::net::HttpServer> server;
};

}  // namespace vexa::bench
