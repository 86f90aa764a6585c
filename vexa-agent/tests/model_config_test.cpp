/*
 * Checks how model settings are stored as a JSON file in a data folder, read back, deleted and
 * turned into the view shown to people. Tests either plant raw text in the file or save a sample,
 * then load it and compare. Saving writes a temporary file and renames it over the target, and an
 * operations class that fails at a chosen step shows that the earlier file survives. The key is
 * written to the file, but neither the view nor a log line may contain it.
 */
#include "vexa-agent/src/model_config.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/tests/test_support.hpp"

namespace vexa::agent::model {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;

// Distinctive enough that finding it in a log line or a view can only mean that the key got there.
constexpr const char* kSecret = "sk-secret-abc123";

class ModelConfigTest : public vexa::testing::TempDirTest {
 protected:
  fs::path file() const { return dir_ / kModelConfigFile; }
  // Writes around save_model_config, so a test can plant text that saving would not produce.
  // Binary mode keeps the bytes as given, and opening truncates, so nothing of an earlier text
  // remains.
  void put(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
  // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type, so
  // the result can be compared with 0600 directly.
  unsigned mode() const {
    struct stat st {};
    EXPECT_EQ(::stat(file().c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // Leaves timeout_ms and last_probe_ok unset, which the tests of the written text rely on.
  static AgentModelConfig sample() {
    AgentModelConfig c;
    c.model.id = "default";
    c.model.name = "通义千问";
    c.model.base_url = "https://api.example.com/v1";
    c.model.key = kSecret;
    c.model.model_id = "qwen-max";
    c.model.context_tokens = 128000;
    c.model.context_tiers = {128000};
    c.updated_at = "2026-12-27 13:05:00";
    return c;
  }
};

TEST_F(ModelConfigTest, NoFileGivesTheUnconfiguredView) {
  EXPECT_FALSE(load_model_config(dir_).has_value());
  // Without a configuration the view offers 128000 context tokens and tool support. A stored file
  // that lacks these keys reads as 200000 and no tool support, so the two sets of defaults must
  // not be merged.
  const ModelSettingsView v = model_view(std::nullopt);
  EXPECT_EQ(json::to_compact(v),
            R"({"configured":false,"name":"","api":"chat-completions","target":"","model_id":"","has_key":false,)"
            R"("allow_http":false,"supports_tools":true,"context_tokens":128000,"timeout_ms":null,"updated_at":"",)"
            R"("last_probe_ok":null,"last_probe_msg":"","can_edit":false,"can_apply_plan":false})");
}

TEST_F(ModelConfigTest, UnreadableOrBlankFilesAreNotConfigured) {
  const std::vector<std::string> files = {
      "{}",
      R"({"model":{}})",
      R"({"model":{"base_url":"  ","model_id":"\u3000"}})",
      R"({"model":null})",
      R"({"model":{"base_url":"https://a/v1","model_id":"m","context_tokens":"128000"}})",
      R"({"model":{"base_url":"https://a/v1","model_id":"m","context_tokens":-1}})",
      R"({"model":{"base_url":"https://a/v1","model_id":"m","context_tokens":128000.0}})",
      R"({"model":{"base_url":"https://a/v1","model_id":"m","context_tokens":4294967296}})",
      R"({"model":{"base_url":"https://a/v1","model_id":"m","name":null}})",
      R"({"model":{"base_url":"https://a/v1","model_id":"m","model_id":"n"}})",
      R"({"model":{"base_url":"https://a/v1","model_id":"m"}} x)",
      "\xEF\xBB\xBF"
      R"({"model":{"base_url":"https://a/v1","model_id":"m"}})",
      "not json",
  };
  for (const auto& text : files) {
    put(text);
    EXPECT_FALSE(load_model_config(dir_).has_value()) << text;
  }
}

TEST_F(ModelConfigTest, MissingKeysTakeTheirDefaults) {
  // Unknown keys are skipped at both levels, whatever they hold, so a file with additional members
  // still loads.
  put(R"({"model":{"base_url":"https://a.example/v1","model_id":"m1","unknown":[1,{"x":null}]},"extra":true})");
  const auto c = load_model_config(dir_);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->model.api, "chat-completions");
  EXPECT_TRUE(c->model.enabled);
  EXPECT_EQ(c->model.context_tokens, 200000u);
  EXPECT_TRUE(c->model.context_tiers.empty());
  EXPECT_FALSE(c->model.supports_tools);
  EXPECT_FALSE(c->model.timeout_ms.has_value());
  EXPECT_FALSE(c->last_probe_ok.has_value());
  const ModelSettingsView v = model_view(c);
  EXPECT_TRUE(v.configured);
  EXPECT_EQ(v.context_tokens, 200000u);
  EXPECT_EQ(v.target, "https://a.example/v1");
}

TEST_F(ModelConfigTest, ViewOfStoredSettings) {
  struct Case {
    // Spliced in after a trailing comma, so it needs at least one member to give valid JSON.
    std::string model;  // the members of "model" besides base_url and model_id
    bool configured;
    std::uint32_t context_tokens;
    bool has_key;
  };
  // With tiers the view shows a tier and not the stored number: 150000 with [128000,400000] gives
  // 400000. With no tiers 150000 shows as 128000, while the default 200000 shows as itself. A key
  // of blanks still counts as a key, unlike a blank address or model id. A disabled model loads,
  // but its view is not configured.
  const std::vector<Case> cases = {
      {R"("context_tokens":150000,"context_tiers":[128000,400000])", true, 400000, false},
      {R"("context_tokens":150000,"context_tiers":[])", true, 128000, false},
      {R"("enabled":false)", false, 200000, false},
      {R"("key":"   ")", true, 200000, true},
      {R"("key":"")", true, 200000, false},
  };
  for (const auto& c : cases) {
    put(R"({"model":{"base_url":"https://a/v1","model_id":"m",)" + c.model + "}}");
    const auto loaded = load_model_config(dir_);
    ASSERT_TRUE(loaded.has_value()) << c.model;
    const ModelSettingsView v = model_view(loaded);
    EXPECT_EQ(v.configured, c.configured) << c.model;
    EXPECT_EQ(v.context_tokens, c.context_tokens) << c.model;
    EXPECT_EQ(v.has_key, c.has_key) << c.model;
  }
}

TEST_F(ModelConfigTest, SavedFileIsPrettyAndReadsBack) {
  AgentModelConfig c = sample();
  c.model.reasoning = {"high"};
  ASSERT_TRUE(save_model_config(dir_, c).has_value());
  // Compared as exact text, so member order, two-space indentation, unescaped Chinese and the
  // missing final newline are all part of the format. The two unset optionals differ: timeout_ms
  // is written as null, while last_probe_ok is left out.
  EXPECT_EQ(read(file()), R"({
  "model": {
    "id": "default",
    "name": "通义千问",
    "api": "chat-completions",
    "base_url": "https://api.example.com/v1",
    "key": "sk-secret-abc123",
    "model_id": "qwen-max",
    "enabled": true,
    "context_tokens": 128000,
    "context_tiers": [
      128000
    ],
    "supports_tools": false,
    "supports_images": false,
    "reasoning": [
      "high"
    ],
    "thinking": "",
    "timeout_ms": null
  },
  "allow_http": false,
  "updated_at": "2026-12-27 13:05:00",
  "last_probe_msg": ""
})");
  const auto back = load_model_config(dir_);
  ASSERT_TRUE(back.has_value());
  // Comparing the serialised forms covers all written members at once, without an equality
  // operator on the type.
  EXPECT_EQ(json::to_compact(*back), json::to_compact(c));

  // The same members in their other state: a set probe result now appears, even when it is false,
  // and an empty list stays on one line.
  c.last_probe_ok = false;
  c.model.timeout_ms = 30000;
  c.model.reasoning.clear();
  ASSERT_TRUE(save_model_config(dir_, c).has_value());
  const std::string text = read(file());
  EXPECT_NE(text.find("\"reasoning\": [],"), std::string::npos);
  // The line break right after the number shows that no comma follows, so timeout_ms is still the
  // last member of "model".
  EXPECT_NE(text.find("\"timeout_ms\": 30000\n"), std::string::npos);
  EXPECT_NE(text.find("\"last_probe_ok\": false,"), std::string::npos);
}

// Null is accepted here because the member is optional; it reads the same as a missing key. For
// "name", which is not optional, null makes the whole file unreadable.
TEST_F(ModelConfigTest, NullProbeOutcomeReadsAsUnset) {
  put(R"({"model":{"base_url":"https://a/v1","model_id":"m"},"last_probe_ok":null})");
  const auto c = load_model_config(dir_);
  ASSERT_TRUE(c.has_value());
  EXPECT_FALSE(c->last_probe_ok.has_value());
  EXPECT_FALSE(model_view(c).last_probe_ok.has_value());
}

TEST_F(ModelConfigTest, SavingTwiceIsByteIdentical) {
  ASSERT_TRUE(save_model_config(dir_, sample()).has_value());
  const std::string first = read(file());
  ASSERT_TRUE(save_model_config(dir_, sample()).has_value());
  EXPECT_EQ(read(file()), first);
  // The rename that ends a successful save moves the temporary file away, so none may be left.
  EXPECT_FALSE(fs::exists(dir_ / kModelConfigTempFile));
}

TEST_F(ModelConfigTest, FileIsOwnerOnlyAlsoOverAWiderOne) {
  // Neither folder exists yet, so saving has to create both levels first.
  ASSERT_TRUE(save_model_config(dir_ / "new" / "data", sample()).has_value());
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "new" / "data" / kModelConfigFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Starts from a target that others can read; the saved file must not inherit that mode.
  put("{}");
  ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
  // A leftover temporary file of wide mode is not reused either.
  std::ofstream(dir_ / kModelConfigTempFile) << "old";
  // An explicit chmod is needed because the umask may narrow the mode that a new file gets.
  ASSERT_EQ(::chmod((dir_ / kModelConfigTempFile).c_str(), 0666), 0);
  ASSERT_TRUE(save_model_config(dir_, sample()).has_value());
  EXPECT_EQ(mode(), 0600u);
}

// Fails one step of the save with the given error.
class FailingOps : public core::AtomicFileOps {
 public:
  // The steps in the order a save runs them; those before the failing one really act on the disk.
  enum class Step { kOpen, kWrite, kSync, kRename };
  FailingOps(Step step, int err) : step_(step), err_(err) {}
  // The operations report failure as a negative errno, so err_ is held positive and negated on
  // return. When this step is not the chosen one, the base class does the real work.
  int open_truncate(const fs::path& p, unsigned mode) override {
    return step_ == Step::kOpen ? -err_ : AtomicFileOps::open_truncate(p, mode);
  }
  long write(int fd, const char* data, std::size_t size) override {
    return step_ == Step::kWrite ? -err_ : AtomicFileOps::write(fd, data, size);
  }
  int sync(int fd) override { return step_ == Step::kSync ? -err_ : AtomicFileOps::sync(fd); }
  int rename(const fs::path& from, const fs::path& to) override {
    return step_ == Step::kRename ? -err_ : AtomicFileOps::rename(from, to);
  }

 private:
  Step step_;
  int err_;
};

TEST_F(ModelConfigTest, FailedStepsKeepThePreviousFile) {
  ASSERT_TRUE(save_model_config(dir_, sample()).has_value());
  const std::string before = read(file());
  AgentModelConfig changed = sample();
  // The new settings must differ from the saved ones; otherwise the comparison with the old text
  // would pass even if the file had been overwritten.
  changed.model.model_id = "other";
  struct Case {
    FailingOps::Step step;
    std::string message;
    // After a failed open, write or sync no temporary file may remain. After a failed rename the
    // complete temporary file stays beside the target.
    bool temp_left;
  };
  const std::string temp = core::display_path(dir_ / kModelConfigTempFile);
  const std::string target = core::display_path(file());
  const std::vector<Case> cases = {
      {FailingOps::Step::kOpen, "写入临时模型配置失败：" + temp, false},
      {FailingOps::Step::kWrite, "写入临时模型配置失败：" + temp, false},
      {FailingOps::Step::kSync, "写入临时模型配置失败：" + temp, false},
      {FailingOps::Step::kRename, "保存模型配置失败：" + target, true},
  };
  for (const auto& c : cases) {
    FailingOps ops(c.step, ENOSPC);
    const auto saved = save_model_config(dir_, changed, ops);
    ASSERT_FALSE(saved.has_value()) << c.message;
    EXPECT_EQ(saved.error().message(), c.message);
    // The message names the step and the path; the system's reason is kept apart as the single
    // cause.
    ASSERT_EQ(saved.error().causes().size(), 1u);
    EXPECT_EQ(saved.error().causes()[0], core::Error::from_errno(ENOSPC).message());
    EXPECT_EQ(read(file()), before) << c.message;
    EXPECT_EQ(fs::exists(dir_ / kModelConfigTempFile), c.temp_left) << c.message;
    // Keeps a leftover from being seen by the next case's exists check. Removing a file that is
    // not there is no error.
    fs::remove(dir_ / kModelConfigTempFile);
  }
}

TEST_F(ModelConfigTest, FolderThatCannotBeMadeGivesTheSystemText) {
  // Makes a regular file, so that no folder can be created beneath it. The failure then comes back
  // in the system's words, without the texts used for the writing steps.
  put("x");
  const auto saved = save_model_config(file() / "data", sample());
  ASSERT_FALSE(saved.has_value());
  EXPECT_FALSE(saved.error().message().empty());
  EXPECT_EQ(saved.error().message().find("模型配置"), std::string::npos);
}

TEST_F(ModelConfigTest, DeleteRemovesTheFileAndIgnoresAMissingOne) {
  // Nothing has been saved yet, so this covers deleting what is not there, which counts as
  // success.
  EXPECT_TRUE(delete_model_config(dir_).has_value());
  ASSERT_TRUE(save_model_config(dir_, sample()).has_value());
  EXPECT_TRUE(delete_model_config(dir_).has_value());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(load_model_config(dir_).has_value());

  // The inner folder matters: an empty folder could still go through a plain remove, a filled one
  // cannot.
  fs::create_directories(file() / "inside");  // exists, but cannot be removed as a file
  const auto removed = delete_model_config(dir_);
  ASSERT_FALSE(removed.has_value());
  EXPECT_FALSE(removed.error().message().empty());
}

TEST_F(ModelConfigTest, TheKeyReachesNoLogLine) {
  // Must be created before the first save, so that the lines of all the calls below are captured.
  const core::log::ScopedCapture capture;
  ASSERT_TRUE(save_model_config(dir_, sample()).has_value());
  const auto loaded = load_model_config(dir_);
  (void)model_view(loaded);
  // Failing paths are included because error texts are where file content could slip into a log
  // line.
  FailingOps ops(FailingOps::Step::kRename, EACCES);
  (void)save_model_config(dir_, sample(), ops);
  // The number as base_url makes reading fail in a file that also holds the key, so a complaint
  // quoting the text would show it.
  put(std::string(R"({"model":{"key":")") + kSecret + R"(","base_url":1}})");
  (void)load_model_config(dir_);
  EXPECT_EQ(json::to_compact(model_view(loaded)).find(kSecret), std::string::npos);
  for (const auto& e : capture.events()) EXPECT_EQ(e.message.find(kSecret), std::string::npos) << e.message;
}

// Missing members take defaults and unknown ones are skipped, but wrong types, repeated keys and a
// body that is no object are refused. 1e5 is refused although it equals 100000, since an integer
// member takes no exponent form. A null timeout_ms is accepted as unset, while a null api is not.
TEST(SaveModelReqTest, ReadsWithDefaultsAndRefusesBadBodies) {
  const auto empty = json::read_text<SaveModelReq>(R"({"whatever":[1]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(json::to_compact(*empty),
            R"({"name":"","api":"chat-completions","base_url":"","key":"","model_id":"","allow_http":false,)"
            R"("supports_tools":true,"context_tokens":128000})");
  const auto full = json::read_text<SaveModelReq>(R"({"timeout_ms":null,"context_tokens":400000,"key":"k"})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->context_tokens, 400000u);
  EXPECT_FALSE(full->timeout_ms.has_value());
  for (const char* bad : {R"({"api":null})", R"({"name":"a","name":"b"})", R"({"timeout_ms":-5})",
                          R"({"supports_tools":"yes"})", R"({"context_tokens":1e5})", "[]"}) {
    EXPECT_FALSE(json::read_text<SaveModelReq>(bad).has_value()) << bad;
  }
}

// Only the shape can be checked, since the value depends on the clock and the local time zone.
TEST(UpdatedAtTest, LocalSecondsForPeople) {
  EXPECT_TRUE(std::regex_match(updated_at_text(std::chrono::system_clock::now()),
                               std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

}  // namespace
}  // namespace vexa::agent::model
