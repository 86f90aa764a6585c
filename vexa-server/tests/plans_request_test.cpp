/*
 * Checks how JSON is read into a PlanRequest: which forms are accepted, which defaults are filled
 * in and the exact wording of the errors. Most tests are tables of input and expected text run
 * through outcome(), which reads a request and writes it back as compact JSON, so one string
 * comparison covers the chosen kind, its members and its defaults. A request may be an object
 * tagged by action or an array starting with it. Screens are also inspected as structs, since
 * their own defaults are easier to check there.
 */
#include "vexa-server/src/plans/request.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"

namespace vexa::server::plans {
namespace {

namespace j = core::json;

// The request read, written back compact with every default filled in, or
// "error: " and the reader's message.
std::string outcome(std::string_view json) {
  // Text that is not JSON gets its own prefix, so a typo in a test table cannot pass for a message
  // from the request reader.
  auto value = j::parse_value(json);
  if (!value) return "bad test input: " + value.error().text();
  // The parsed value is moved into the reader and must not be used after this.
  auto read = deserialize_plan_request(std::move(*value));
  return read ? j::to_compact(*read) : "error: " + read.error().message();
}

// Both views point at string literals, which live as long as the program, so the tables can hold
// them without copying.
struct Case {
  std::string_view json;
  std::string_view outcome;
};

TEST(PlanRequestTest, ObjectsTakeTheDefaultsOfTheirKind) {
  // Defaults differ by kind: keep_comm starts as true, the other flags as false, and min_score as
  // 60. A null zentra_url reads as not given and is left out on writing. Operations are kept as
  // raw JSON, so even the bare 3 is accepted at this stage, and the keys inside an operation come
  // back sorted.
  const Case cases[] = {
      {R"({"action": "delete_screen", "id": "s1"})", R"({"action":"delete_screen","id":"s1","cleanup_related":false})"},
      {R"({"action": "push_project", "target": "备机"})",
       R"({"action":"push_project","target":"备机","keep_comm":true})"},
      {R"({"action": "push_project", "target": "t", "keep_comm": false})",
       R"({"action":"push_project","target":"t","keep_comm":false})"},
      {R"({"action": "patch_screen", "id": "s", "ops": []})",
       R"({"action":"patch_screen","id":"s","ops":[],"sync_tags":false})"},
      {R"({"action": "patch_screen", "id": "s", "ops": [{"op": "x", "b": 1, "a": 2}, 3]})",
       R"({"action":"patch_screen","id":"s","ops":[{"a":2,"b":1,"op":"x"},3],"sync_tags":false})"},
      {R"({"action": "auto_bind", "id": "s", "zentra_url": null})",
       R"({"action":"auto_bind","id":"s","min_score":60,"overwrite":false,"include_zentra":false})"},
      {R"({"action": "auto_bind", "id": "s", "zentra_url": "http://gw"})",
       R"({"action":"auto_bind","id":"s","min_score":60,"overwrite":false,"include_zentra":false,"zentra_url":"http://gw"})"},
      {R"({"action": "delete_channel", "id": "c1"})", R"({"action":"delete_channel","id":"c1","force":false})"},
      {R"({"action": "upsert_tags", "tags": []})", R"({"action":"upsert_tags","tags":[]})"},
      {R"({"action": "install_plugin", "path": "/tmp/p.zip"})", R"({"action":"install_plugin","path":"/tmp/p.zip"})"},
      {R"({"action": "rollback_plugin", "id": "p"})", R"({"action":"rollback_plugin","id":"p"})"},
      {R"({"action": "uninstall_plugin", "id": "p"})", R"({"action":"uninstall_plugin","id":"p"})"},
      // Ids are taken as written.
      {R"({"action": "delete_screen", "id": " S 1 "})",
       R"({"action":"delete_screen","id":" S 1 ","cleanup_related":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(outcome(c.json), c.outcome);
  }
}

TEST(PlanRequestTest, MinScoreIsAnyU32) {
  // The range is that of the integer type and nothing narrower, so 150 passes. 4294967295 is 2^32
  // - 1, the largest value, and one more is refused, as is -1. Fractions and numeric strings are
  // type errors and are not converted.
  const Case cases[] = {
      {R"({"action": "auto_bind", "id": "s", "min_score": 150})",
       R"({"action":"auto_bind","id":"s","min_score":150,"overwrite":false,"include_zentra":false})"},
      {R"({"action": "auto_bind", "id": "s", "min_score": 4294967295})",
       R"({"action":"auto_bind","id":"s","min_score":4294967295,"overwrite":false,"include_zentra":false})"},
      {R"({"action": "auto_bind", "id": "s", "min_score": -1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"action": "auto_bind", "id": "s", "min_score": 4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"action": "auto_bind", "id": "s", "min_score": 60.5})",
       "error: invalid type: floating point `60.5`, expected u32"},
      {R"({"action": "auto_bind", "id": "s", "min_score": "60"})", "error: invalid type: string \"60\", expected u32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(outcome(c.json), c.outcome);
  }
}

TEST(PlanRequestTest, FaultsOfTheObjectForm) {
  // The action must match exactly, with neither case folding nor trimming. The expected list names
  // the 14 actions in a fixed order, so adding or moving a kind means changing both copies. Faults
  // inside a nested value, such as a tag without a name, surface with the bare message and no hint
  // of which entry was at fault.
  const Case cases[] = {
      {R"({"id": "s1"})", "error: missing field `action`"},
      {R"({"action": "Rename_tag", "from": "a", "to": "b"})",
       "error: unknown variant `Rename_tag`, expected one of `save_screen`, `patch_screen`, `delete_screen`, "
       "`auto_bind`, `rename_tag`, `delete_tag`, `upsert_alarm_rule`, `upsert_channel`, `delete_channel`, "
       "`upsert_tags`, `install_plugin`, `rollback_plugin`, `uninstall_plugin`, `push_project`"},
      {R"({"action": " delete_tag", "name": "a"})",
       "error: unknown variant ` delete_tag`, expected one of `save_screen`, `patch_screen`, `delete_screen`, "
       "`auto_bind`, `rename_tag`, `delete_tag`, `upsert_alarm_rule`, `upsert_channel`, `delete_channel`, "
       "`upsert_tags`, `install_plugin`, `rollback_plugin`, `uninstall_plugin`, `push_project`"},
      {R"({"action": 3})", "error: invalid type: integer `3`, expected variant identifier"},
      {R"({"action": "rename_tag", "from": "a"})", "error: missing field `to`"},
      // The first required member in declared order.
      {R"({"action": "patch_screen"})", "error: missing field `id`"},
      {R"({"action": "patch_screen", "id": "s"})", "error: missing field `ops`"},
      {R"({"action": "patch_screen", "id": "s", "ops": {}})", "error: invalid type: map, expected a sequence"},
      {R"({"action": "delete_screen", "id": "s", "cleanup_related": "yes"})",
       "error: invalid type: string \"yes\", expected a boolean"},
      {R"({"action": "delete_screen", "id": 7})", "error: invalid type: integer `7`, expected a string"},
      // Keys meet the reader sorted: of two faults the key sorting first.
      {R"({"action": "auto_bind", "overwrite": 1, "id": 2})", "error: invalid type: integer `2`, expected a string"},
      // Keys that name no member of the kind are skipped whatever they hold.
      {R"({"action": "delete_tag", "name": "a", "force": "x", "dry_run": true, "ops": 5})",
       R"({"action":"delete_tag","name":"a"})"},
      {R"({"action": "upsert_tags", "tags": {}})", "error: invalid type: map, expected a sequence"},
      {R"({"action": "upsert_tags", "tags": [{"desc": "x"}]})", "error: missing field `name`"},
      {R"({"action": "upsert_channel", "channel": 5})",
       "error: invalid type: integer `5`, expected struct ChannelConfig"},
      {R"({"action": "upsert_alarm_rule", "rule": {"id": "r"}})", "error: missing field `name`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(outcome(c.json), c.outcome);
  }
}

TEST(PlanRequestTest, ArraysGiveTheMembersInDeclaredOrder) {
  // Lengths in the messages do not count the leading action: ["rename_tag", "a"] has length 1.
  // Trailing members with a default may be left out, as in ["push_project", "t"]. Too few and too
  // many elements give different messages: the first names the variant, the second only the count.
  // An empty array has no action to read, so it reports the missing field.
  const Case cases[] = {
      {R"(["rename_tag", "a", "b"])", R"({"action":"rename_tag","from":"a","to":"b"})"},
      {R"(["delete_screen", "s1"])", R"({"action":"delete_screen","id":"s1","cleanup_related":false})"},
      {R"(["delete_screen", "s1", true])", R"({"action":"delete_screen","id":"s1","cleanup_related":true})"},
      {R"(["push_project", "t"])", R"({"action":"push_project","target":"t","keep_comm":true})"},
      {R"(["rename_tag", "a"])",
       "error: invalid length 1, expected struct variant PlanRequest::RenameTag with 2 elements"},
      {R"(["delete_tag"])", "error: invalid length 0, expected struct variant PlanRequest::DeleteTag with 1 element"},
      {R"(["rename_tag", "a", "b", "c"])", "error: invalid length 3, expected 2 elements in sequence"},
      {R"(["delete_tag", "a", "b"])", "error: invalid length 2, expected 1 element in sequence"},
      {R"([])", "error: missing field `action`"},
      {R"([1, "a"])", "error: invalid type: integer `1`, expected variant identifier"},
      {R"(["delete_screen", "s1", "yes"])", "error: invalid type: string \"yes\", expected a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(outcome(c.json), c.outcome);
  }
}

TEST(PlanRequestTest, OtherValuesAreNoRequest) {
  // Even a string that spells a valid action is refused, because a bare scalar cannot hold the
  // members a request needs. The message quotes the type and value that were found.
  const Case cases[] = {
      {R"("save_screen")", "error: invalid type: string \"save_screen\", expected internally tagged enum PlanRequest"},
      {"5", "error: invalid type: integer `5`, expected internally tagged enum PlanRequest"},
      {"true", "error: invalid type: boolean `true`, expected internally tagged enum PlanRequest"},
      {"null", "error: invalid type: null, expected internally tagged enum PlanRequest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(outcome(c.json), c.outcome);
  }
}

TEST(PlanRequestTest, ScreensAreReadByTheScreenReader) {
  // The parse result is dereferenced without a check because the text is a fixed, well-formed
  // literal.
  auto read = deserialize_plan_request(
      *j::parse_value(R"({"action": "save_screen", "screen": {"id": "s", "title": "泵房", "archetype": "process"}})"));
  ASSERT_TRUE(read) << read.error().message();
  // std::get throws if another kind was read, so this line also checks that the action selected
  // the right alternative.
  const auto& save = std::get<SaveScreenRequest>(*read);
  EXPECT_FALSE(save.sync_tags);
  EXPECT_EQ(save.screen.title, "泵房");
  // Neither the schema nor the canvas is in the input; both values come from the screen reader's
  // defaults.
  EXPECT_EQ(save.screen.schema, "orvanta/screen-v1");
  EXPECT_EQ(save.screen.canvas.width, 1920u);

  // A screen has to be an object: null and an array are both refused. Its canvas, however, may be
  // given as an array of 3 elements, so the fourth one here is reported as a length error.
  const Case cases[] = {
      {R"({"action": "save_screen"})", "error: missing field `screen`"},
      {R"({"action": "save_screen", "screen": null})", "error: invalid type: null, expected struct Screen"},
      {R"({"action": "save_screen", "screen": []})", "error: invalid type: sequence, expected struct Screen"},
      {R"({"action": "save_screen", "screen": {"title": "t", "archetype": "a"}})", "error: missing field `id`"},
      {R"({"action": "save_screen", "screen": {"id": "s", "title": "t", "archetype": "a", "canvas": [1, 2, "d", 4]}})",
       "error: invalid length 4, expected 3 elements in sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(outcome(c.json), c.outcome);
  }
}

}  // namespace
}  // namespace vexa::server::plans
