#include "vexa-collect/src/driver_channel.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <iterator>
#include <unordered_map>

#include <fmt/format.h>

#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"

namespace vexa::collect {
namespace {

namespace json = core::json;
using model::CollectError;
using model::Quality;

constexpr std::string_view kOfflineDefault = "现场设备断开连接";

// The members of one sample that a read answer's rules look at, each the
// last of its name: views of the answer's text or of the reader's strings.
struct SampleFields {
  bool object = false;                      // the member is an object (otherwise it is a bad sample)
  std::string_view updated_at;              // a non-empty string, else empty
  std::optional<std::string_view> quality;  // a string
  std::optional<model::PointValue> value;   // a boolean, finite number or string
  std::optional<std::string_view> error;    // a string
};

std::optional<model::PointValue> scalar_value(const json::Scalar& s) {
  switch (s.kind) {
    case json::Kind::kBool: return model::PointValue(s.boolean);
    case json::Kind::kUnsigned:
    case json::Kind::kSigned:
    case json::Kind::kFloat: {
      const double d = s.kind == json::Kind::kUnsigned ? static_cast<double>(s.u)
                       : s.kind == json::Kind::kSigned ? static_cast<double>(s.i)
                                                       : s.f;
      if (!std::isfinite(d)) return std::nullopt;
      return model::PointValue(d);
    }
    case json::Kind::kString: return model::PointValue(std::string(s.str));
    default: return std::nullopt;
  }
}

std::optional<std::string_view> string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v == nullptr || v->kind() != json::Kind::kString) return std::nullopt;
  return v->as_string();
}

SampleFields fields_of(const json::Value& member) {
  SampleFields f;
  f.object = member.kind() == json::Kind::kObject;
  if (!f.object) return f;
  f.updated_at = string_member(member, "updated_at").value_or(std::string_view());
  f.quality = string_member(member, "quality");
  if (const json::Value* v = member.find("value");
      v != nullptr && v->kind() != json::Kind::kArray && v->kind() != json::Kind::kObject) {
    f.value = scalar_value(json::scalar_of(*v));
  }
  f.error = string_member(member, "error");
  return f;
}

Quality quality_word(std::string_view word) {
  // Most samples say it in the plain form.
  if (word == "good") return Quality::kGood;
  const std::string w = core::ascii_lower(core::trim_unicode(word));
  if (w == "0" || w == "ok" || w == "good") return Quality::kGood;
  if (w == "uncertain") return Quality::kUncertain;
  if (w == "notinited" || w == "not_inited") return Quality::kNotInited;
  if (w == "notexist" || w == "not_exist") return Quality::kNotExist;
  if (w == "notformat" || w == "not_format") return Quality::kNotFormat;
  if (w == "offline" || w == "timeout" || w == "disconnect" || w == "devicedisconnect" || w == "device_disconnect") {
    return Quality::kDeviceDisconnect;
  }
  return Quality::kBad;
}

// The sample of `name` from its member's fields (none: the answer lacks it).
LiveSample driver_sample(const std::string& name, const SampleFields* member, const std::string& now) {
  LiveSample s{name, std::nullopt, Quality::kNotExist, {}, {}};
  s.updated_at = member != nullptr && !member->updated_at.empty() ? std::string(member->updated_at) : now;
  if (member == nullptr) return s;
  if (!member->object) {
    s.quality = Quality::kBad;
    return s;
  }
  s.quality = member->quality ? quality_word(*member->quality) : Quality::kBad;
  if (s.quality == Quality::kGood) {
    s.value = member->value;
    if (!s.value) s.quality = Quality::kNotFormat;
  } else if (member->error) {
    s.error = std::string(*member->error);
  }
  return s;
}

// One sample per name from `members` (key and fields, ascending by key, each
// key once), a name not among them not_exist.
LiveSampleMap samples_for(std::span<const std::pair<std::string_view, SampleFields>> members,
                          std::span<const std::string> names, const std::string& now) {
  LiveSampleMap out;
  // Names mostly come in the ascending order of the members, so the member
  // after the one found last is tried before a search.
  auto next = members.begin();
  const auto member_of = [&](const std::string& name) -> const SampleFields* {
    if (next != members.end() && next->first == name) return &(next++)->second;
    const auto it = std::lower_bound(members.begin(), members.end(), name,
                                     [](const auto& m, const std::string& key) { return m.first < key; });
    if (it == members.end() || it->first != name) return nullptr;
    next = std::next(it);
    return &it->second;
  };
  // A repeated name gets the same sample again, so the first one stays.
  for (const std::string& name : names) out.emplace_hint(out.end(), name, driver_sample(name, member_of(name), now));
  return out;
}

using Members = std::vector<std::pair<std::string_view, SampleFields>>;

// `members` in document order made ascending with each key once, the last
// of a repeated key kept, as a parsed object keeps them.
void sort_members(Members& members) {
  const auto before = [](const auto& a, const auto& b) { return a.first < b.first; };
  const auto out_of_order = [](const auto& a, const auto& b) { return a.first >= b.first; };
  if (std::adjacent_find(members.begin(), members.end(), out_of_order) == members.end()) return;
  std::stable_sort(members.begin(), members.end(), before);
  // Of equal keys, now next to each other in document order, the last stays.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  members.resize(kept);
}

// The answer's refusal before its samples are looked at: offline, or no
// samples object.
std::optional<CollectError> answer_refusal(const json::Value* online, const json::Value* error,
                                           const json::Value* detail, bool samples_object) {
  if (online != nullptr && online->kind() == json::Kind::kBool && !online->as_bool()) {
    const auto text = [](const json::Value* v) -> std::optional<std::string> {
      if (v == nullptr) return std::nullopt;
      if (v->kind() == json::Kind::kString) return v->as_string();
      return std::string(kOfflineDefault);
    };
    std::optional<std::string> why = text(error);
    if (!why) why = text(detail);
    return CollectError::comm(why.value_or(std::string(kOfflineDefault)));
  }
  if (!samples_object) return CollectError::protocol("驱动插件返回缺少 samples 字典");
  return std::nullopt;
}

// The read answer in `text` walked once with the strict reader, keeping of
// it only what the read rules look at. Every member is read through the
// same calls that build a parsed value, so a text that parse_value()
// refuses is refused here at the same place with the same message.
class AnswerReader {
 public:
  explicit AnswerReader(std::string_view text) : text_(text), reader_(text, json::Form::kText) {}

  std::expected<LiveSampleMap, CollectError> read(std::span<const std::string> names, const std::string& now) {
    if (auto st = top(); !st) return std::unexpected(refused(st.error()));
    if (auto st = reader_.finish(); !st) return std::unexpected(refused(st.error()));
    if (auto refusal = answer_refusal(online_ ? &*online_ : nullptr, error_ ? &*error_ : nullptr,
                                      detail_ ? &*detail_ : nullptr, samples_object_)) {
      return std::unexpected(std::move(*refusal));
    }
    sort_members(members_);
    return samples_for(members_, names, now);
  }

 private:
  static CollectError refused(const json::ReadError& e) {
    return CollectError::protocol("解析驱动插件返回 JSON 失败：" + e.text());
  }

  // A view the reader gives, kept: the text's own bytes stay where they are,
  // a string with escapes (decoded in the reader's scratch) is copied.
  std::string_view keep(std::string_view v) {
    const std::less_equal<const char*> le;
    if (le(text_.data(), v.data()) && le(v.data() + v.size(), text_.data() + text_.size())) return v;
    return kept_.emplace_back(v);
  }

  // A value the rules do not look at: checked as a parse checks it.
  json::Status discard() { return reader_.check(); }

  json::Status kept_value(std::optional<json::Value>& out) {
    auto v = reader_.value();
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
  }

  // Walks the members of the object the reader is at: `on_key(key)` sees
  // each key while its bytes are still the reader's and says what the member
  // is for, `on_value(that)` then reads the member's value.
  template <typename OnKey, typename OnValue>
  json::Status each_member(OnKey on_key, OnValue on_value) {
    if (auto st = reader_.enter_object(); !st) return st;
    for (;;) {
      auto key = reader_.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      auto what = on_key(**key);
      if (auto st = reader_.member_value(); !st) return st;
      if (auto st = on_value(what); !st) return st;
    }
    return reader_.leave_object();
  }

  enum class Slot { kOther, kOnline, kError, kDetail, kSamples };

  json::Status top() {
    auto shape = reader_.peek();
    if (!shape) return std::unexpected(std::move(shape.error()));
    if (*shape != json::Shape::kObject) return discard();
    return each_member(
        [](std::string_view k) {
          return k == "samples"  ? Slot::kSamples
                 : k == "online" ? Slot::kOnline
                 : k == "error"  ? Slot::kError
                 : k == "detail" ? Slot::kDetail
                                 : Slot::kOther;
        },
        [this](Slot slot) -> json::Status {
          switch (slot) {
            case Slot::kSamples: return samples();
            case Slot::kOnline: return kept_value(online_);
            case Slot::kError: return kept_value(error_);
            case Slot::kDetail: return kept_value(detail_);
            case Slot::kOther: break;
          }
          return discard();
        });
  }

  // A `samples` member; a later one replaces what an earlier one gave.
  json::Status samples() {
    members_.clear();
    auto shape = reader_.peek();
    if (!shape) return std::unexpected(std::move(shape.error()));
    samples_object_ = *shape == json::Shape::kObject;
    if (!samples_object_) return discard();
    return each_member([this](std::string_view name) { return keep(name); },
                       [this](std::string_view name) -> json::Status {
                         SampleFields fields;
                         if (auto st = sample(fields); !st) return st;
                         members_.emplace_back(name, std::move(fields));
                         return {};
                       });
  }

  enum class Field { kOther, kUpdatedAt, kQuality, kValue, kError };

  json::Status sample(SampleFields& f) {
    auto shape = reader_.peek();
    if (!shape) return std::unexpected(std::move(shape.error()));
    f.object = *shape == json::Shape::kObject;
    if (!f.object) return discard();
    return each_member(
        [](std::string_view k) {
          return k == "value"        ? Field::kValue
                 : k == "quality"    ? Field::kQuality
                 : k == "updated_at" ? Field::kUpdatedAt
                 : k == "error"      ? Field::kError
                                     : Field::kOther;
        },
        [this, &f](Field which) -> json::Status {
          auto next = reader_.peek();
          if (!next) return std::unexpected(std::move(next.error()));
          if (which == Field::kOther || *next == json::Shape::kArray || *next == json::Shape::kObject) {
            if (auto st = discard(); !st) return st;
            // An array or an object counts as no text and no value.
            if (which != Field::kOther) {
              json::Scalar none;
              none.kind = json::Kind::kArray;
              set(f, which, none);
            }
            return {};
          }
          auto s = reader_.scalar();
          if (!s) return std::unexpected(std::move(s.error()));
          set(f, which, *s);
          return {};
        });
  }

  void set(SampleFields& f, Field which, const json::Scalar& s) {
    const bool text = s.kind == json::Kind::kString;
    switch (which) {
      case Field::kUpdatedAt: f.updated_at = text ? keep(s.str) : std::string_view(); break;
      case Field::kQuality: f.quality = text ? std::optional<std::string_view>(keep(s.str)) : std::nullopt; break;
      case Field::kValue: f.value = scalar_value(s); break;
      case Field::kError: f.error = text ? std::optional<std::string_view>(keep(s.str)) : std::nullopt; break;
      case Field::kOther: break;
    }
  }

  std::string_view text_;
  json::Reader reader_;
  std::deque<std::string> kept_;  // strings with escapes, decoded
  std::optional<json::Value> online_, error_, detail_;
  bool samples_object_ = false;
  Members members_;
};

std::string local_now() { return core::format_local(std::chrono::system_clock::now(), "%H:%M:%S"); }

// The text of a tool result's first content element; a result flagged
// isError is a kComm error, one without that text a kProtocol error.
std::expected<const std::string*, CollectError> result_text(const json::Value& result) {
  const json::Value* content = result.find("content");
  const json::Value* first = nullptr;
  if (content != nullptr && content->kind() == json::Kind::kArray && !content->as_array().empty()) {
    first = &content->as_array().front();
  }
  const json::Value* text = first != nullptr ? first->find("text") : nullptr;
  if (text != nullptr && text->kind() != json::Kind::kString) text = nullptr;
  const json::Value* is_error = result.find("isError");
  if (is_error != nullptr && is_error->kind() == json::Kind::kBool && is_error->as_bool()) {
    return std::unexpected(CollectError::comm(text != nullptr ? text->as_string() : std::string("驱动插件返回错误")));
  }
  if (text == nullptr) return std::unexpected(CollectError::protocol("驱动插件返回缺少文本内容"));
  return &text->as_string();
}

}  // namespace

std::expected<json::Value, CollectError> parse_driver_result(const json::Value& result) {
  auto text = result_text(result);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = json::parse_value(**text);
  if (!parsed) {
    return std::unexpected(CollectError::protocol("解析驱动插件返回 JSON 失败：" + parsed.error().text()));
  }
  return std::move(*parsed);
}

Quality driver_quality(const json::Value* quality) {
  if (quality == nullptr || quality->kind() != json::Kind::kString) return Quality::kBad;
  return quality_word(quality->as_string());
}

std::expected<LiveSampleMap, CollectError> read_driver_answer(const json::Value& answer,
                                                              std::span<const std::string> names) {
  return read_driver_answer(answer, names, local_now());
}

std::expected<LiveSampleMap, CollectError> read_driver_answer(const json::Value& answer,
                                                              std::span<const std::string> names,
                                                              const std::string& now) {
  const json::Value* samples = answer.find("samples");
  const bool samples_object = samples != nullptr && samples->kind() == json::Kind::kObject;
  if (auto refusal =
          answer_refusal(answer.find("online"), answer.find("error"), answer.find("detail"), samples_object)) {
    return std::unexpected(std::move(*refusal));
  }
  Members members;
  members.reserve(samples->as_object().size());
  for (const json::Member& m : samples->as_object()) members.emplace_back(m.key, fields_of(m.value));
  sort_members(members);
  return samples_for(members, names, now);
}

std::expected<LiveSampleMap, CollectError> read_driver_text(std::string_view text, std::span<const std::string> names,
                                                            const std::string& now) {
  return AnswerReader(text).read(names, now);
}

namespace {

// Where a member's value begins in the text a reader reads.
using ValueAt = std::optional<std::size_t>;

// Steps over the members of the object the reader stands at; `on_member(key,
// reader)` sees each key, then reads or skips its value. False when the
// text does not read.
template <typename OnMember>
bool walk_object(json::Reader& r, OnMember on_member) {
  if (!r.enter_object()) return false;
  for (;;) {
    auto key = r.next_key();
    if (!key) return false;
    if (!*key) break;
    // The key's bytes may be the reader's own until its next string.
    const std::string k(**key);
    if (!r.member_value() || !r.peek() || !on_member(k, r)) return false;
  }
  return r.leave_object().has_value();
}

// What collect's result_text() looks at in a tool result, each the last
// member of its key: where "content" and its first element's "text" lie,
// and whether "isError" is true.
struct ResultParts {
  bool readable = true;
  bool is_error = false;
  ValueAt text;  // the text, a JSON string
  std::size_t text_size = 0;
};

ResultParts result_parts(std::string_view result) {
  ResultParts out;
  json::Reader r(result, json::Form::kText);
  auto shape = r.peek();
  if (!shape) return ResultParts{false, false, std::nullopt};
  if (*shape != json::Shape::kObject) {
    if (!r.check() || !r.finish()) return ResultParts{false, false, std::nullopt};
    return out;
  }
  ValueAt content;
  const bool walked = walk_object(r, [&](const std::string& key, json::Reader& at) {
    if (key == "content") {
      content = at.offset();
    } else if (key == "isError") {
      auto flag = at.peek();
      if (!flag) return false;
      if (*flag != json::Shape::kBool) {
        out.is_error = false;
      } else {
        auto b = at.scalar();
        if (!b) return false;
        out.is_error = b->boolean;
        return true;
      }
    }
    return at.check().has_value();
  });
  if (!walked || !r.finish()) return ResultParts{false, false, std::nullopt};
  if (!content) return out;
  json::Reader items(result.substr(*content), json::Form::kText);
  if (auto kind = items.peek(); !kind || *kind != json::Shape::kArray) return out;
  if (!items.enter_array()) return ResultParts{false, false, std::nullopt};
  auto first = items.next_element();
  if (!first) return ResultParts{false, false, std::nullopt};
  if (!*first) return out;
  auto item = items.peek();
  if (!item) return ResultParts{false, false, std::nullopt};
  if (*item != json::Shape::kObject) return out;
  // The text that counts is checked when it is read; one that a later text
  // replaces is checked here.
  const auto checked = [&](const ValueAt& text) {
    if (!text) return true;
    json::Reader again(result.substr(*text), json::Form::kText);
    return again.check().has_value();
  };
  const bool item_walked = walk_object(items, [&](const std::string& key, json::Reader& at) {
    if (key != "text") return at.check().has_value();
    auto kind = at.peek();
    if (!kind || !checked(out.text)) return false;
    out.text = std::nullopt;
    if (*kind != json::Shape::kString) return at.check().has_value();
    const std::size_t start = at.offset();
    out.text = *content + start;
    if (!at.skip()) return false;
    out.text_size = at.offset() - start;
    return true;
  });
  if (!item_walked) return ResultParts{false, false, std::nullopt};
  return out;
}

}  // namespace

std::expected<LiveSampleMap, CollectError> read_driver_result(std::string_view result,
                                                              std::span<const std::string> names,
                                                              const std::string& now) {
  // A text that does not read as one JSON value: what a parse of it tells.
  const auto parsed = [&]() -> std::expected<LiveSampleMap, CollectError> {
    auto value = json::parse_value(result);
    if (!value) return std::unexpected(CollectError::protocol("解析驱动插件返回 JSON 失败：" + value.error().text()));
    auto text = result_text(*value);
    if (!text) return std::unexpected(std::move(text.error()));
    return read_driver_text(**text, names, now);
  };
  const ResultParts parts = result_parts(result);
  if (!parts.readable) return parsed();
  std::optional<json::Reader> reader;
  std::optional<std::string_view> text;
  if (parts.text) {
    reader.emplace(result.substr(*parts.text), json::Form::kText);
    reader->reserve(parts.text_size);
    auto s = reader->scalar();
    if (!s) return parsed();
    text = s->str;
  }
  if (parts.is_error)
    return std::unexpected(CollectError::comm(text ? std::string(*text) : std::string("驱动插件返回错误")));
  if (!text) return std::unexpected(CollectError::protocol("驱动插件返回缺少文本内容"));
  return read_driver_text(*text, names, now);
}

std::chrono::milliseconds driver_read_timeout(std::uint64_t timeout_ms) {
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(timeout_ms, 500, 30000));
}

namespace {

template <typename Index>
json::Value read_arguments(const json::Value& params, std::span<const std::string> names, const Index& index,
                           std::string_view channel_id) {
  json::Array list;
  list.reserve(names.size());
  for (const std::string& name : names) {
    const auto it = index.find(name);
    const model::TagDef* tag = it == index.end() ? nullptr : it->second;
    // The members in ascending order, as a sorted object keeps them.
    json::Object entry;
    entry.reserve(3);
    entry.push_back("address", json::Value(tag ? core::trim_unicode(tag->address) : std::string_view()));
    const auto type = tag ? tag->data_type : model::TagDataType::kFloat;
    entry.push_back("data_type", json::Value(model::kTagDataTypeWords[static_cast<std::size_t>(type)]));
    entry.push_back("name", json::Value(name));
    list.emplace_back(std::move(entry));
  }
  json::Object args;
  if (!channel_id.empty()) args.insert_or_assign("channel_id", json::Value(channel_id));
  args.insert_or_assign("params", params);
  args.insert_or_assign("tags", json::Value(std::move(list)));
  return json::Value(std::move(args));
}

}  // namespace

json::Value driver_read_arguments(const json::Value& params, std::span<const std::string> names,
                                  std::span<const model::TagDef> tags, std::string_view channel_id) {
  std::unordered_map<std::string_view, const model::TagDef*> index;
  for (const model::TagDef& t : tags) index.insert_or_assign(t.name, &t);
  return read_arguments(params, names, index, channel_id);
}

json::Value driver_read_arguments(const json::Value& params, std::span<const std::string> names, const TagIndex& index,
                                  std::string_view channel_id) {
  return read_arguments(params, names, index, channel_id);
}

std::string arguments_text(const json::Value& arguments) {
  std::string text;
  json::TextWriter(text).value(arguments.sorted_copy());
  return text;
}

std::shared_ptr<const std::string> KeptReadArguments::get(const model::ChannelConfig& channel,
                                                          std::span<const std::string> names, const TagIndex& index,
                                                          std::shared_ptr<const void> index_owner) {
  {
    std::lock_guard lock(mutex_);
    const auto it = by_channel_.find(channel.id);
    const auto same_owner = [&](const std::weak_ptr<const void>& kept) {
      return !kept.expired() && !kept.owner_before(index_owner) && !index_owner.owner_before(kept);
    };
    if (it != by_channel_.end() && same_owner(it->second.index_owner) && it->second.params == channel.params &&
        std::ranges::equal(it->second.names, names)) {
      return it->second.arguments;
    }
  }
  auto arguments = std::make_shared<const std::string>(
      arguments_text(driver_read_arguments(channel.params, names, index, channel.id)));
  Kept kept{index_owner, channel.params, std::vector<std::string>(names.begin(), names.end()), arguments};
  {
    std::lock_guard lock(mutex_);
    by_channel_.insert_or_assign(channel.id, std::move(kept));
  }
  return arguments;
}

asio::awaitable<std::expected<LiveSampleMap, CollectError>> read_driver_channel(
    const model::ChannelConfig& channel, std::vector<std::string> names, std::span<const model::TagDef> tags,
    PluginHost& host, core::BlockingPool blocking, const TagIndex* index) {
  json::Value args = index != nullptr ? driver_read_arguments(channel.params, names, *index, channel.id)
                                      : driver_read_arguments(channel.params, names, tags, channel.id);
  co_return co_await read_driver_channel(channel, std::move(names), std::move(args), host, std::move(blocking));
}

namespace {

// The plug-in and tool a channel's read goes to, and its time limit.
struct DriverRead {
  std::string plugin_id;
  std::string tool;
  std::chrono::milliseconds timeout;
};

asio::awaitable<std::expected<DriverRead, CollectError>> driver_read_of(const model::ChannelConfig& channel,
                                                                        PluginHost& host, core::BlockingPool blocking) {
  std::string plugin_id = channel.plugin_id.value_or(std::string());
  const auto handle = co_await host.find_driver(plugin_id, std::move(blocking));
  if (!handle) co_return std::unexpected(CollectError::config(fmt::format("驱动插件「{}」未安装或已停用", plugin_id)));
  co_return DriverRead{std::move(plugin_id), handle->driver.read, driver_read_timeout(channel.timeout_ms)};
}

}  // namespace

asio::awaitable<std::expected<LiveSampleMap, CollectError>> read_driver_channel(const model::ChannelConfig& channel,
                                                                                std::vector<std::string> names,
                                                                                json::Value args, PluginHost& host,
                                                                                core::BlockingPool blocking) {
  auto read = co_await driver_read_of(channel, host, std::move(blocking));
  if (!read) co_return std::unexpected(std::move(read.error()));
  auto result =
      co_await host.call_tool(std::move(read->plugin_id), std::move(read->tool), std::move(args), read->timeout);
  if (!result) co_return std::unexpected(CollectError::comm(result.error().message()));
  auto text = result_text(*result);
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return read_driver_text(**text, names, local_now());
}

asio::awaitable<std::expected<LiveSampleMap, CollectError>> read_driver_channel(
    const model::ChannelConfig& channel, std::vector<std::string> names, std::shared_ptr<const std::string> arguments,
    PluginHost& host, core::BlockingPool blocking) {
  auto read = co_await driver_read_of(channel, host, std::move(blocking));
  if (!read) co_return std::unexpected(std::move(read.error()));
  auto result = co_await host.call_tool_text(std::move(read->plugin_id), std::move(read->tool), std::move(arguments),
                                             read->timeout);
  if (!result) co_return std::unexpected(CollectError::comm(result.error().message()));
  co_return read_driver_result(result->text(), names, local_now());
}

}  // namespace vexa::collect
