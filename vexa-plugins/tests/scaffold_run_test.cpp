// The generated Python and Node plug-ins run: written to a development
// folder they pass the folder check, and a trial run calls their tool. Python
// is Debian's python3; Node is the one the build found for the web UI
// (VEXA_NODE_PROGRAM), put first on the search path as a field machine has
// it. A display name with a quote and "</script>" changes nothing.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-plugins/src/scaffold.hpp"
#include "vexa-plugins/src/validation.hpp"
#include "vexa-plugins/tests/trial_fixture.hpp"

#ifndef VEXA_NODE_PROGRAM
#error "VEXA_NODE_PROGRAM names the node program of the build (see vexa-plugins/CMakeLists.txt)"
#endif

namespace vexa::plugins::host {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;

// PATH with a folder in front, for the life of the object.
class PathInFront {
 public:
  explicit PathInFront(const fs::path& folder) {
    const char* now = std::getenv("PATH");
    if (now != nullptr) old_ = now;
    const std::string path = old_ ? folder.string() + ":" + *old_ : folder.string();
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathInFront() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  PathInFront(const PathInFront&) = delete;
  PathInFront& operator=(const PathInFront&) = delete;

 private:
  std::optional<std::string> old_;
};

class ScaffoldRunTest : public testing::TrialFixture {
 protected:
  fs::path write_files(const ScaffoldResult& r, const std::string& id) {
    const fs::path dir = dev_dir(id);
    for (const ScaffoldFile& f : r.files) testing::put(dir / f.path, f.content);
    return dir;
  }
};

TEST_F(ScaffoldRunTest, GeneratedProgramsPassTheCheckAndAnswerTheirTool) {
  const fs::path node(VEXA_NODE_PROGRAM);
  ASSERT_TRUE(fs::is_regular_file(node)) << "no node program found by the build: " << node;
  const PathInFront path(node.parent_path());
  const struct {
    const char* id;
    const char* lang;
    const char* name;
  } cases[] = {
      {"py-plain", "python", "演示插件"},
      {"js-plain", "node", "演示插件"},
      {"py-quoted", "python", "坏\"名</script>"},
      {"js-quoted", "node", "坏\"名</script>"},
  };
  for (const auto& c : cases) {
    ScaffoldRequest request;
    request.id = c.id;
    request.name = c.name;
    request.lang = c.lang;
    request.with_ui = true;
    auto made = scaffold(request);
    ASSERT_TRUE(made) << made.error().message();
    const fs::path dir = write_files(*made, c.id);

    const store::ValidationReport checked = store::validate_folder(dir, "0.2.0");
    EXPECT_EQ(checked.errors, std::vector<std::string>{}) << c.id;
    json::Object arguments;
    arguments.insert_or_assign("text", "你好世界");
    const std::string tool = std::string(c.id).replace(2, 1, "_") + "_hello";
    const TryReport r = try_folder(dir, tool, std::move(arguments));
    ASSERT_TRUE(r.ok) << c.id << ": " << json::to_pretty(try_report_to_value(r));
    ASSERT_TRUE(r.call_result);
    EXPECT_EQ(json::to_compact(*r.call_result), R"({"content":[{"text":"收到：你好世界","type":"text"}]})") << c.id;
    EXPECT_EQ(json::to_compact(r.server_info), fmt::format(R"({{"name":"{}","version":"0.1.0"}})", c.id));
    ASSERT_EQ(r.tools.size(), 1u) << c.id;
    EXPECT_EQ(r.tools[0].find("title")->as_string(), c.name) << c.id;
    EXPECT_TRUE(r.tools[0].find("annotations")->find("readOnlyHint")->as_bool()) << c.id;
  }
}

}  // namespace
}  // namespace vexa::plugins::host
