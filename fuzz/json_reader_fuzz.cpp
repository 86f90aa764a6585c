// Runs the JSON reader over arbitrary input in all four forms: whole values,
// buffered content and a record that uses every codec and a tagged variant,
// read from the text, from the bytes and from the trees parsed from them. Besides crashes and
// sanitizer reports it checks that written values read back equal and that
// error positions lie inside the input.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vexa-core/src/json_document.hpp"

namespace fz {

using namespace vexa::core::json;

enum class Mode { kA, kB, kC };
constexpr std::string_view kModeWords[] = {"a", "b", "c"};
std::span<const std::string_view> json_words(std::type_identity<Mode>) { return kModeWords; }

// An internally tagged variant, its tag anywhere in the object.
struct Go {
  std::string to;
  Object extra;
};

const RecordOf<Go>& json_record(std::type_identity<Go>) {
  static const auto r = Record::of<Go>("Go", {required<&Go::to>("to")}).keep_extra<&Go::extra>();
  return r;
}

struct Halt {
  std::optional<std::uint32_t> ms;
};

const RecordOf<Halt>& json_record(std::type_identity<Halt>) {
  static const auto r = Record::of<Halt>("Halt", {field<&Halt::ms>("ms")});
  return r;
}

using Step = std::variant<Go, Halt>;

const TaggedOf<Step>& json_tagged(std::type_identity<Step>) {
  static const TaggedOf<Step> t("Step", "op", {"go", "halt"});
  return t;
}

struct Item {
  std::string name;
  std::optional<std::int32_t> n;
  std::array<double, 2> xy{};
  Mode mode = Mode::kA;
  std::optional<Value> any;
  std::map<std::string, std::string> map;
  std::vector<Item> children;
  std::vector<Step> steps;
  Object extra;
};

const RecordOf<Item>& json_record(std::type_identity<Item>) {
  static const auto r = Record::of<Item>("Item",
                                         {
                                             required<&Item::name>("name"),
                                             field<&Item::n>("n"),
                                             field<&Item::xy>("xy"),
                                             field<&Item::mode>("mode"),
                                             field<&Item::any>("any"),
                                             field<&Item::map>("map"),
                                             field<&Item::children>("children"),
                                             field<&Item::steps>("steps"),
                                         })
                            .keep_extra<&Item::extra>();
  return r;
}

struct Doc {
  std::uint32_t w = 0;
  std::optional<std::uint8_t> d;
  bool flag = false;
  double x = 0;
  std::vector<Item> items;
};

const RecordOf<Doc>& json_record(std::type_identity<Doc>) {
  static const auto r = Record::of<Doc>("Doc",
                                        {
                                            field<&Doc::w>("w"),
                                            field<&Doc::d>("d"),
                                            field<&Doc::flag>("flag"),
                                            field<&Doc::x>("x"),
                                            field<&Doc::items>("items"),
                                        })
                            .positional();
  return r;
}

void check_position(const ReadError& e, std::string_view in) {
  if (e.message.empty()) std::abort();
  if (e.line == 0) return;
  if (e.line > in.size() + 1 || e.column > in.size()) std::abort();
}

void check_round_trip(const Value& v, Form form) {
  for (const std::string& text : {to_compact(v), to_pretty(v)}) {
    auto again = parse_value(text, form);
    if (!again || !(*again == v.sorted_copy())) std::abort();
  }
}

void run(std::string_view in, Form form, const ReadOptions& options) {
  auto value = parse_value(in, form);
  if (value) {
    check_round_trip(*value, form);
    if (auto d = read_value<Doc>(*value, options)) {
      (void)to_value(*d);
      check_round_trip(to_value(*d), form);
    }
  } else {
    check_position(value.error(), in);
  }
  auto content = parse_content(in, form);
  if (content.has_value() != value.has_value()) std::abort();
  if (content) {
    if (!(content->sorted_copy() == *value)) std::abort();
    (void)read_content<Doc>(*content, options);
  }
  auto doc = form == Form::kText ? read_text<Doc>(in, options) : read_bytes<Doc>(in, options);
  if (doc) {
    auto back = read_text<Doc>(to_compact(*doc), options);
    if (!back || to_compact(*back) != to_compact(*doc)) std::abort();
  } else {
    check_position(doc.error(), in);
  }
}

}  // namespace fz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  using vexa::core::NumberForm;
  using vexa::core::json::DetachedPosition;
  using vexa::core::json::Form;
  fz::run(in, Form::kBytes, {});
  fz::run(in, Form::kText, {NumberForm::kApi, DetachedPosition::kAfterContainerEnd});
  return 0;
}
