/*
 * Checks the validation of a model draft by its exact user-facing messages. Each table case
 * applies one change to a fresh valid draft and expects either success or an error of the invalid
 * kind with the given text. Since a single message comes back, drafts that break two rules also
 * pin the order of the checks. A last test reads the value returned on success, the cleaned list
 * of model ids.
 */
#include "vexa-agent/src/model_validate.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::agent::model {
namespace {

// Must satisfy every rule, or a failure would be blamed on a case's change; the first case in the
// table checks that. timeout_ms is left at its default, which therefore has to lie within the
// accepted range.
ModelDraft valid_draft() {
  ModelDraft d;
  d.name = "深度求索";
  d.api = "chat-completions";
  d.base_url = "https://api.example.com/v1";
  d.model_ids = {"deepseek-chat"};
  d.context_tokens = 128000;
  d.context_tiers = {128000};
  return d;
}

// n counts copies, not bytes. 模 takes three bytes in UTF-8, so 40 copies make 120 bytes, and their
// passing shows that the name limit counts characters.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

constexpr const char* kPlainHttp = "这是明文 http 地址，密钥和对话内容会被窃听；确认风险后勾选继续，或改用 https";
constexpr const char* kBadId = "模型 ID 不对：不能有空格、换行，长度 120 以内";

// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// strings assigned and joined below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// Each case changes the valid draft; an empty message means the draft passes.
TEST(ValidateModelDraftTest, RulesInOrder) {
  struct Case {
    const char* what;
    std::function<void(ModelDraft&)> change;
    // Compared in full, so a change to the validator's wording needs the same change here.
    std::string message;
  };
  // Some cases break two rules at once to fix the order: http with user info reports the plain
  // http, and thirteen ids that each hold a blank report the count, not the bad form.
  const std::vector<Case> cases = {
      {"valid", [](ModelDraft&) {}, ""},
      {"blank name", [](ModelDraft& d) { d.name = " \u3000 "; }, "给模型起个名字"},
      {"40 characters", [](ModelDraft& d) { d.name = repeat("模", 40); }, ""},
      {"41 characters", [](ModelDraft& d) { d.name = repeat("模", 41); }, "名字太长了，40 字以内"},
      {"padded name counts untrimmed", [](ModelDraft& d) { d.name = " " + repeat("a", 40); }, "名字太长了，40 字以内"},
      {"api with capitals", [](ModelDraft& d) { d.api = "Chat-Completions"; }, "不认识的 API 类型"},
      {"api responses", [](ModelDraft& d) { d.api = "responses"; }, ""},
      {"empty url", [](ModelDraft& d) { d.base_url = ""; }, "接口地址不对，例如 https://api.example.com/v1"},
      {"url without scheme", [](ModelDraft& d) { d.base_url = "api.example.com/v1"; }, kBadUrlMessage},
      {"padded url", [](ModelDraft& d) { d.base_url = "  https://api.example.com/v1\u3000"; }, ""},
      {"LOCALHOST over http", [](ModelDraft& d) { d.base_url = "HTTP://LOCALHOST:11434/v1"; }, ""},
      {"[::1] over http", [](ModelDraft& d) { d.base_url = "http://[::1]:8080/v1"; }, ""},
      {"127.x over http", [](ModelDraft& d) { d.base_url = "http://127.1.2.3/v1"; }, ""},
      {"127.1 over http", [](ModelDraft& d) { d.base_url = "http://127.1/v1"; }, ""},
      {"127-named host over http", [](ModelDraft& d) { d.base_url = "http://127.0.0.1.example.org/v1"; }, kPlainHttp},
      {"lan host over http", [](ModelDraft& d) { d.base_url = "http://192.168.1.5/v1"; }, kPlainHttp},
      {"lan host with allow_http",
       [](ModelDraft& d) {
         // The same address fails in the case before; only the consent flag set below lets it
         // pass.
         d.base_url = "http://192.168.1.5/v1";
         d.allow_http = true;
       },
       ""},
      {"ftp", [](ModelDraft& d) { d.base_url = "ftp://files.example.com/v1"; }, "不支持 ftp 协议，只认 http 和 https"},
      {"scheme lower-cased", [](ModelDraft& d) { d.base_url = "WSS://h/v1"; }, "不支持 wss 协议，只认 http 和 https"},
      {"http with user info fails the scheme first",
       [](ModelDraft& d) { d.base_url = "http://user:pw@192.168.1.5/v1"; }, kPlainHttp},
      {"user name", [](ModelDraft& d) { d.base_url = "https://user@api.example.com/v1"; },
       "地址里不要带账号密码，密钥填在 API Key 那一栏"},
      {"password only", [](ModelDraft& d) { d.base_url = "https://:pw@api.example.com/v1"; },
       "地址里不要带账号密码，密钥填在 API Key 那一栏"},
      {"bare #", [](ModelDraft& d) { d.base_url = "https://api.example.com/v1#"; }, "地址里不要带 # 后面的内容"},
      {"query", [](ModelDraft& d) { d.base_url = "https://api.example.com/v1?api-version=1"; }, ""},
      {"no tiers", [](ModelDraft& d) { d.context_tiers.clear(); }, "至少勾一档支持的上下文窗口"},
      {"unknown tier", [](ModelDraft& d) { d.context_tiers = {64000}; }, "上下文窗口档位里有不认识的选项"},
      {"default outside tiers", [](ModelDraft& d) { d.context_tokens = 200000; }, "默认上下文窗口要在勾选的档位里"},
      {"timeout 999", [](ModelDraft& d) { d.timeout_ms = 999; }, "超时要在 1000 到 120000 毫秒之间"},
      {"timeout 120001", [](ModelDraft& d) { d.timeout_ms = 120001; }, "超时要在 1000 到 120000 毫秒之间"},
      {"timeout 1000", [](ModelDraft& d) { d.timeout_ms = 1000; }, ""},
      {"timeout 120000", [](ModelDraft& d) { d.timeout_ms = 120000; }, ""},
      {"tier off",
       [](ModelDraft& d) {
         // The whole list is checked, so a valid first entry does not hide the unknown one after
         // it.
         d.reasoning = {"high", "off"};
       },
       "思考档位里有不认识的选项"},
      {"tier on", [](ModelDraft& d) { d.reasoning = {"on"}; }, ""},
      {"switch on anthropic",
       [](ModelDraft& d) {
         // A mismatch is an error here, whereas thinking_protocol replaces an unusable choice with
         // one that fits the API.
         d.api = "anthropic";
         d.thinking = "switch";
       },
       "这个接口用不了选的思考协议"},
      {"padded protocol", [](ModelDraft& d) { d.thinking = "openai "; }, "这个接口用不了选的思考协议"},
      {"budget on anthropic",
       [](ModelDraft& d) {
         d.api = "anthropic";
         d.thinking = "claude-budget";
       },
       ""},
      {"blank ids",
       [](ModelDraft& d) {
         // Blank entries are dropped before the ids are counted, so two of them amount to none.
         d.model_ids = {"", "  "};
       },
       "至少填一个模型 ID"},
      {"13 ids, some malformed",
       [](ModelDraft& d) {
         d.model_ids.clear();
         for (int i = 0; i < 13; ++i) d.model_ids.push_back("m " + std::to_string(i));
       },
       "一次最多添加 12 个模型 ID"},
      {"12 ids",
       [](ModelDraft& d) {
         // Clearing removes the base draft's id, which would otherwise make thirteen and break the
         // limit.
         d.model_ids.clear();
         for (int i = 0; i < 12; ++i) d.model_ids.push_back("m" + std::to_string(i));
       },
       ""},
      {"blank inside", [](ModelDraft& d) { d.model_ids = {"gpt 4"}; }, kBadId},
      {"ideographic space inside", [](ModelDraft& d) { d.model_ids = {"gpt\u30004"}; }, kBadId},
      {"control character", [](ModelDraft& d) { d.model_ids = {"gpt\u00854"}; }, kBadId},
      {"121 characters", [](ModelDraft& d) { d.model_ids = {repeat("模", 121)}; }, kBadId},
      {"120 characters", [](ModelDraft& d) { d.model_ids = {repeat("模", 120)}; }, ""},
      {"duplicate by case",
       [](ModelDraft& d) {
         // Ids are compared after trimming and without regard to case, so both count as a.
         d.model_ids = {"a", "  A "};
       },
       "模型 ID 有重复"},
      {"duplicate beyond ascii",
       [](ModelDraft& d) {
         // Case folding covers accented letters as well, so É and é match in both places.
         d.model_ids = {"modèle-É", "MODÈLE-é"};
       },
       "模型 ID 有重复"},
  };
  for (const auto& c : cases) {
    ModelDraft d = valid_draft();
    c.change(d);
    const auto verdict = validate_model_draft(d);
    if (c.message.empty()) {
      // gtest evaluates the streamed text only on failure, so error() is not called on a verdict
      // that holds a value.
      EXPECT_TRUE(verdict.has_value()) << c.what << ": " << verdict.error().message();
    } else {
      // ASSERT ends the test here, since reading error() below needs a verdict without a value.
      ASSERT_FALSE(verdict.has_value()) << c.what;
      EXPECT_EQ(verdict.error().message(), c.message) << c.what;
      EXPECT_EQ(verdict.error().kind(), core::ErrorKind::kInvalid) << c.what;
    }
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(ValidateModelDraftTest, SuccessGivesTrimmedIdsInOrder) {
  ModelDraft d = valid_draft();
  // The blank entry disappears without leaving a gap, so three inputs give two ids.
  d.model_ids = {"  a ", "", "b"};
  EXPECT_EQ(validate_model_draft(d).value(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace vexa::agent::model
