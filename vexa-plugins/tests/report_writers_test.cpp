/*
 * Pins the exact JSON text of the run, ui and provides fields, and of the value built from a
 * validation report. The field writers emit straight into a sink, so their text shows the order
 * they write in, while the report is first built as a value, whose members the expected texts list
 * by key. Inputs are structs filled by hand or manifests parsed from short texts. Comparing whole
 * compact strings makes an added, dropped or moved member fail.
 */
#include "vexa-plugins/src/report_writers.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"

namespace vexa::plugins::host {
namespace {

namespace manifest = plugins::manifest;

// The object that `write` fills, as compact JSON in the order written.
std::string object_of(const std::function<void(json::Sink&)>& write) {
  // The writer is built on `out` and fills it as calls come in, so the text is complete only after
  // end_object. The field writers emit a key with its value, which is valid only inside an open
  // object.
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  write(w);
  w.end_object();
  return out;
}

manifest::Manifest parsed(std::string_view text) {
  // A text that does not parse marks the test as failed but still yields an empty manifest, so the
  // caller goes on without dereferencing a missing value. The error is read only on that failing
  // path.
  auto m = manifest::parse(text);
  EXPECT_TRUE(m.has_value()) << m.error().message();
  return m ? *m : manifest::Manifest{};
}

TEST(ReportWriters, RunSpec) {
  // An override whose args are nullopt leaves the key out, and so does a run without environment
  // entries.
  manifest::RunSpec run;
  run.command = "python3";
  run.args = {"server.py"};
  run.windows = manifest::RunOverride{"py", std::nullopt};
  EXPECT_EQ(object_of([&](json::Sink& s) { serialize_run_field(s, run); }),
            R"({"run":{"command":"python3","args":["server.py"],"windows":{"command":"py"}}})");

  // Empty args of the run itself disappear, while an override's explicit empty list is written as
  // [], because there it differs from nullopt. B is given before A, yet the env comes out sorted.
  run.args.clear();
  run.env = {{"B", "2"}, {"A", "1"}};
  run.windows.reset();
  run.linux = manifest::RunOverride{"python3", std::vector<std::string>{}};
  EXPECT_EQ(object_of([&](json::Sink& s) { serialize_run_field(s, run); }),
            R"({"run":{"command":"python3","env":{"A":"1","B":"2"},"linux":{"command":"python3","args":[]}}})");
  // An absent run or ui keeps its key and gets null.
  EXPECT_EQ(object_of([&](json::Sink& s) { serialize_run_field(s, std::nullopt); }), R"({"run":null})");
  EXPECT_EQ(object_of([&](json::Sink& s) { serialize_ui_field(s, std::nullopt); }), R"({"ui":null})");
  EXPECT_EQ(object_of([&](json::Sink& s) { serialize_ui_field(s, manifest::UiSpec{"web/index.html"}); }),
            R"({"ui":{"entry":"web/index.html"}})");
}

TEST(ReportWriters, Provides) {
  EXPECT_EQ(object_of([&](json::Sink& s) { serialize_provides_field(s, {}); }), R"({"provides":{}})");

  // Left-out texts, lists and flags are filled in: sub and description become "", conn_params []
  // and supports_browse false. The absent browse tool gets no key at all.
  const manifest::Manifest m =
      parsed(R"({"id":"drv","name":"n","description":"d","version":"0.1.0","tools":["probe_a","read_a"],)"
             R"("run":{"command":"bin/drv"},"provides":{"ask":[{"title":"t","prompt":"p"}],)"
             R"("driver":{"protocol":"demo","probe":"probe_a","read":"read_a",)"
             R"("protocol_meta":{"protocol":"demo","display_name":"Demo","data_types":["float"]}},)"
             R"("symbols":{"b":1,"a":[true]}}})");
  EXPECT_EQ(object_of([&](json::Sink& s) { serialize_provides_field(s, m.provides); }),
            R"({"provides":{"ask":[{"title":"t","sub":"","prompt":"p"}],)"
            R"("driver":{"protocol":"demo","probe":"probe_a","read":"read_a",)"
            R"("protocol_meta":{"protocol":"demo","display_name":"Demo","description":"","conn_params":[],)"
            R"("data_types":["float"],"supports_browse":false}},"symbols":{"a":[true],"b":1}}})");
}

TEST(ValidationReportValue, TheMinimalManifestAndAbsentMembers) {
  // Without a manifest or run command both keys are missing, not null, whereas counts of 0 and
  // empty lists stay.
  store::ValidationReport r;
  r.path = "/tmp/p";
  r.errors = {"e1"};
  EXPECT_EQ(json::to_compact(validation_report_to_value(r)),
            R"({"bytes":0,"errors":["e1"],"files":0,"ok":false,"path":"/tmp/p","warnings":[]})");

  r.ok = true;
  r.errors.clear();
  r.warnings = {"w1"};
  r.files = 3;
  r.bytes = 120;
  r.run_command = "python3 server.py";
  r.manifest = parsed(R"({"id":"mini","name":"n","description":"d","version":"0.1.0"})");
  EXPECT_EQ(json::to_compact(validation_report_to_value(r)),
            R"({"bytes":120,"errors":[],"files":3,)"
            R"("manifest":{"description":"d","id":"mini","name":"n","provides":{},"version":"0.1.0"},)"
            R"("ok":true,"path":"/tmp/p","run_command":"python3 server.py","warnings":["w1"]})");
}

TEST(ValidationReportValue, EveryManifestMember) {
  store::ValidationReport r;
  r.manifest =
      parsed(R"({"id":"full","name":"n","description":"d","version":"0.1.0","icon":"icon.svg",)"
             R"("run":{"command":"python3","args":["s.py"]},"tools":["read_a"],"skills":["sk"],"requires":["python3"],)"
             R"("min_app_version":"0.1.0","tags":["x"],"author":"me","homepage":"https://example.com",)"
             R"("data_access":["tags"],"ui":{"entry":"web/index.html"}})");
  // Only the sixteen keys and one list are compared.
  const json::Value v = validation_report_to_value(r);
  const json::Value* m = v.find("manifest");
  ASSERT_NE(m, nullptr);
  std::vector<std::string> keys;
  for (const json::Member& member : m->as_object()) keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"author", "data_access", "description", "homepage", "icon", "id",
                                            "min_app_version", "name", "provides", "requires", "run", "skills", "tags",
                                            "tools", "ui", "version"}));
  EXPECT_EQ(json::to_compact(*m->find("requires")), R"(["python3"])");
}

}  // namespace
}  // namespace vexa::plugins::host
