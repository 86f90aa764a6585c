/*
 * Reads text and images out of a message's loosely shaped `content`, attaches thinking text to a
 * reply and masks a model's key and address query in error text. Content of an unexpected shape
 * gives compact JSON or an empty result, not an error. Apart from put_thinking, which edits the
 * message in place, the functions leave their arguments unchanged and return new values.
 */
#include "vexa-agent/src/chat.hpp"

#include "vexa-agent/src/json_fields.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::agent::model {

namespace json = core::json;

// The static is built on the first call, which C++ guards against concurrent callers, and the
// returned reference stays valid afterwards.
const json::RecordOf<TokenUsage>& json_record(std::type_identity<TokenUsage>) {
  static const auto r = json::Record::of<TokenUsage>("TokenUsage", {
                                                                       json::field<&TokenUsage::input>("input"),
                                                                       json::field<&TokenUsage::output>("output"),
                                                                       json::field<&TokenUsage::total>("total"),
                                                                   });
  return r;
}

std::string content_text(const json::Value& content) {
  switch (content.kind()) {
    case json::Kind::kNull: return {};
    case json::Kind::kString: return content.as_string();
    case json::Kind::kArray: {
      std::string out;
      for (const json::Value& part : content.as_array()) {
        // An empty `text` string still wins over `content`. Parts are joined without a separator,
        // so "a" and "b" give "ab".
        if (const std::string* text = fields::string_of(part, "text")) {
          out += *text;
        } else if (const std::string* inner = fields::string_of(part, "content")) {
          out += *inner;
        }
      }
      return out;
    }
    default: return json::to_compact(content);
  }
}

std::vector<store::ImagePart> image_parts(const json::Value& content) {
  std::vector<store::ImagePart> out;
  if (content.kind() != json::Kind::kArray) return out;
  const json::Array& parts = content.as_array();
  // Moving `part` out leaves `step->next` intact, which the loop needs to find where the search
  // resumes.
  for (auto step = store::next_image_part(parts, 0); step; step = store::next_image_part(parts, step->next)) {
    out.push_back(std::move(step->part));
  }
  return out;
}

void put_thinking(json::Value& message, std::string_view text) {
  if (message.kind() != json::Kind::kObject || core::trim_unicode(text).empty()) return;
  message.as_object().insert_or_assign("_thinking", json::Value(text));
}

namespace {

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // The search resumes behind the inserted text, so a replacement is not searched again. `what`
  // must not be empty: an empty string matches at every position and the loop would not end.
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
}

}  // namespace

std::string mask_url_credentials(std::string_view text, const Model& model) {
  std::string out(text);
  if (!model.key.empty()) replace_all(out, model.key, "***");
  const std::string_view base = model.base_url;
  const auto sep = base.find("://");
  const auto mark = sep == std::string_view::npos ? sep : base.find('?', sep + 3);
  if (mark != std::string_view::npos && mark + 1 < base.size()) replace_all(out, base.substr(mark + 1), "***");
  return out;
}

}  // namespace vexa::agent::model
