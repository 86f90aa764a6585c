// Drives rounds of live entries, drawn from the input, through the splice
// of a kept tag listing and checks each spliced text, and the places of its
// live values, against the listing written whole; a table replaced between
// rounds is written whole, as the listing does for a new table. Values grow
// and shrink across the size classes (short-string room, the listing's
// spare room, powers of two), numbers take any bits (-0, NaN, infinities),
// texts take any bytes, the work is split in 1 to 4 parts and the buffer
// spliced into has more or less room than the text needs.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/json_writer.hpp"
#include "vexa-server/src/views/tag_json.hpp"

namespace {

namespace json = vexa::core::json;
namespace model = vexa::model;
namespace views = vexa::server::views;

// The input read from the front; past its end every byte reads 0.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint64_t bits() {
    std::uint64_t out = 0;
    for (int i = 0; i < 8; ++i) out = out << 8 | byte();
    return out;
  }
  std::string_view bytes(std::size_t n) {
    const std::size_t from = at_ < size_ ? at_ : size_;
    const std::size_t taken = n < size_ - from ? n : size_ - from;
    at_ = from + taken;
    return {reinterpret_cast<const char*>(data_) + from, taken};
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

constexpr std::size_t kSizes[] = {0,    1,     15,    16,    17,    4095,   4096,    4097,   8192,
                                  8193, 32768, 65535, 65536, 65537, 70'000, 100'000, 131'073};
constexpr std::size_t kMaxTags = 40;

using Entry = std::optional<model::TagValueEntry>;

std::vector<views::TagView> table_of(Input& in, std::size_t round) {
  const std::size_t count = 1 + in.byte() % kMaxTags;
  std::vector<views::TagView> out;
  for (std::size_t i = 0; i < count; ++i) {
    model::TagDef t;
    t.name = "T" + std::to_string(round) + "_" + std::to_string(i);
    out.push_back(views::table_tag_view(t, {}, {}, std::nullopt));
  }
  return out;
}

// A text of a size class or of a size below 256, of the pattern that the
// input gives, repeated.
std::string text_of(Input& in) {
  const std::uint8_t how = in.byte();
  const std::size_t size = how & 0x80 ? kSizes[how % std::size(kSizes)] : in.byte();
  const std::string_view pattern = in.bytes(1 + in.byte() % 16);
  std::string out;
  if (pattern.empty()) return std::string(size, 'x');
  out.reserve(size);
  while (out.size() < size) out.append(pattern.substr(0, size - out.size()));
  return out;
}

Entry entry_of(Input& in, const std::string& name) {
  const std::uint8_t kind = in.byte();
  using Q = model::Quality;
  constexpr Q kQualities[] = {Q::kGood,     Q::kGood,      Q::kUncertain,        Q::kNotInited,
                              Q::kNotExist, Q::kNotFormat, Q::kDeviceDisconnect, Q::kBad};
  const Q quality = kQualities[kind >> 4 & 0x7];
  const std::string at = kind & 0x80 ? "08:00:01" : "08:00:00";
  switch (kind % 6) {
    case 0: return std::nullopt;
    case 1: {
      const std::uint64_t bits = in.bits();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return model::TagValueEntry{name, model::PointValue(d), quality, at, "plugin"};
    }
    case 2: return model::TagValueEntry{name, model::PointValue(bool(kind & 0x40)), quality, at, "sim"};
    case 3: return model::TagValueEntry{name, std::nullopt, quality, text_of(in), "zentra"};
    default: return model::TagValueEntry{name, model::PointValue(text_of(in)), quality, at, "plugin"};
  }
}

struct Whole {
  std::string text;
  std::vector<std::size_t> at;
};

Whole written_whole(const std::vector<views::TagView>& table, const std::vector<Entry>& entries) {
  Whole out;
  views::LiveMarks marks{&out.text, {}};
  json::TextWriter w(out.text, json::Layout::kCompact, vexa::core::NumberForm::kApi);
  w.begin_array();
  for (std::size_t i = 0; i < table.size(); ++i) {
    views::TagView v = table[i];
    v.live = entries[i] ? *entries[i] : views::unpolled_entry(v.tag.name);
    views::write_tag(w, v, views::kListingForm, &marks);
  }
  w.end_array();
  out.at = std::move(marks.at);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  std::vector<views::TagView> table = table_of(in, 0);
  std::vector<Entry> was(table.size());
  Whole kept = written_whole(table, was);
  for (std::size_t round = 1; round <= 64 && !in.done(); ++round) {
    const std::uint8_t op = in.byte();
    if (op % 16 == 0) {
      table = table_of(in, round);
      was.assign(table.size(), std::nullopt);
      kept = written_whole(table, was);
      continue;
    }
    std::vector<Entry> now = was;
    for (std::size_t n = in.byte() % (table.size() + 1); n > 0; --n) {
      const std::size_t i = in.byte() % table.size();
      now[i] = entry_of(in, table[i].tag.name);
    }
    // A buffer with room from none to twice the text before, and text
    // before the splice or none.
    std::string out = op & 0x10 ? "前" : "";
    out.reserve(kept.text.size() * in.byte() / 128);
    const std::string head = out;
    const auto changed = [&](std::size_t i) {
      if (!was[i] || !now[i]) return was[i].has_value() != now[i].has_value();
      return !views::same_live_text(*was[i], *now[i]);
    };
    const auto write = [&](std::string& to, std::size_t i) {
      json::TextWriter w(to, json::Layout::kCompact, vexa::core::NumberForm::kApi);
      views::write_live_part(w, now[i] ? *now[i] : views::unpolled_entry(table[i].tag.name), views::kListingForm, 0);
    };
    const std::size_t parts = 1 + (op >> 5) % 4;
    if (!views::splice_live_texts(kept.text, kept.text.size(), kept.at, out, parts, changed, write)) std::abort();
    const Whole whole = written_whole(table, now);
    if (out.size() != head.size() + whole.text.size()) std::abort();
    if (std::string_view(out).substr(0, head.size()) != head) std::abort();
    if (std::string_view(out).substr(head.size()) != whole.text) std::abort();
    for (std::size_t k = 0; k < whole.at.size(); ++k) {
      if (kept.at[k] != whole.at[k] + head.size()) std::abort();
    }
    kept.text = out.substr(head.size());
    kept.at = whole.at;
    was = std::move(now);
  }
  return 0;
}
