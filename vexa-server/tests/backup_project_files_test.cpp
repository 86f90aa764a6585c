/*
 * Swaps the project files of a running app for a given set and checks both outcomes: a complete
 * replacement, and a refusal that leaves the project folder as it was. The fixture writes an old
 * project before the app starts. Each test then drives the write to its end on the fixture's
 * runtime and compares the reported result with the disk and, after a replacement, with what the
 * next request returns.
 */
#include "vexa-server/src/backup/project_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"
#include "vexa-server/tests/tags_fixture.hpp"

namespace vexa::server::backup {
namespace {

using server::testing::tag;

class ProjectFilesWriteBack : public server::testing::ServedAppTest {
 protected:
  static std::string table_of(std::vector<std::string> names) {
    std::vector<model::TagDef> table;
    for (std::string& n : names) table.push_back(tag(std::move(n)));
    return model::TagDef::write_pretty_list(table);
  }

  void SetUp() override {
    ServedAppTest::SetUp();
    project::testing::write_file(project() / "tags.json", table_of({"OLD1"}));
    project::testing::write_file(project() / "oee.json", "{}\n");
    start_app();
  }

  project::OpResult<project::FileSetChanges> write_back(ProjectFileSet files) {
    return runtime_.block_on(write_project_files(follow_up::writer_of(app_.state), std::move(files)));
  }
};

// The set replaces the project at once for every reader: the next listing
// shows the written table, from a newer snapshot.
TEST_F(ProjectFilesWriteBack, IsSeenByTheNextRequest) {
  ASSERT_NE(call("GET", "/api/tags").body.find(R"("name":"OLD1")"), std::string::npos);
  const std::uint64_t generation = app_.state.project->snapshot()->generation;
  // Under mask 022 a file created with the usual 0666 ends up as 0644, so the 0600 checked below
  // has to come from the writer. The old mask returns before the first ASSERT after the write,
  // which could leave the test early and let the mask leak into later tests.
  const ::mode_t mask = ::umask(022);
  auto r = write_back({{"tags.json", table_of({"NEW1", "NEW2"})}, {"collect.json", "{\"mode\":\"sim\"}\n"}});
  ::umask(mask);
  ASSERT_TRUE(r.has_value()) << r.error().error.full();
  EXPECT_EQ(r->written, (std::vector<std::string>{"collect.json", "tags.json"}));
  // oee.json is missing from the set, so it is deleted: the set is the whole project, not a patch
  // on it.
  EXPECT_NE(std::ranges::find(r->deleted, "oee.json"), r->deleted.end());
  EXPECT_GT(app_.state.project->current()->generation, generation) << "the next snapshot was installed";

  const server::testing::ClientResponse listed = call("GET", "/api/tags");
  ASSERT_EQ(listed.status, 200);
  EXPECT_NE(listed.body.find(R"("name":"NEW2")"), std::string::npos) << listed.body.substr(0, 300);
  EXPECT_EQ(listed.body.find(R"("name":"OLD1")"), std::string::npos);
  EXPECT_FALSE(exists(project() / "oee.json"));
  struct stat st {};
  ASSERT_EQ(::stat((project() / "collect.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new collect.json is owner-only";
}

// tags.json is acceptable here, as the test above shows, so the unchanged tree proves that one bad
// name rejects the whole set.
TEST_F(ProjectFilesWriteBack, RefusesANameOutsideTheWhitelistAndWritesNothing) {
  const auto before = project::testing::tree_of(project());
  auto r = write_back({{"tags.json", table_of({"NEW1"})}, {"../agent-model.json", "{}"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().error.kind(), core::ErrorKind::kInvalid);
  EXPECT_EQ(project::testing::tree_of(project()), before);
}

}  // namespace
}  // namespace vexa::server::backup
