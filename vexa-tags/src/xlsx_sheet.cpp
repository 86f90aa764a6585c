/*
 * Converts the XML events of one worksheet into cells for a callback. Opening tags set the
 * position and decide which text counts, text is gathered as it arrives, and the closing tag of a
 * cell converts it by the cell's type and calls the sink. A bad value and a false from the sink
 * both set `stop`, but only the bad value leaves a message in error(). The handler keeps
 * references to the strings, date styles and sink, so these must outlive it.
 */
#include "vexa-tags/src/xlsx_sheet.hpp"

#include <charconv>
#include <optional>

namespace vexa::tags::xlsx {
namespace {

struct Position {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
};

// "B3" -> zero-based (2, 1).
std::optional<Position> parse_reference(std::string_view ref) {
  std::uint64_t col = 0;
  std::size_t i = 0;
  for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i) {
    // Letters form a base-26 number with digits 1 to 26 and no zero. "AB12" gives 1 * 26 + 2 = 28,
    // so column 27 and row 11 counted from zero. Checking the bound at each letter keeps a long
    // run of letters from overflowing.
    col = col * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
    if (col > 0xFFFFFFFFull) return std::nullopt;
  }
  std::uint64_t row = 0;
  const auto digits = ref.substr(i);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), row);
  // The whole text has to be used up: a reference without letters, without a row number, with row
  // 0 or with trailing characters is refused.
  if (col == 0 || ec != std::errc{} || end != digits.data() + digits.size() || row == 0 || row > 0xFFFFFFFFull) {
    return std::nullopt;
  }
  return Position{static_cast<std::uint32_t>(row - 1), static_cast<std::uint32_t>(col - 1)};
}

class Handler final : public SheetHandler {
 public:
  Handler(const std::vector<std::string>& strings, const std::vector<bool>& dates,
          const std::function<bool(const Cell&)>& sink)
      : strings_(strings), dates_(dates), sink_(sink) {}

  void start(std::string_view name, const char** attrs) override {
    if (name == "row") {
      start_row(attribute(attrs, "r"));
    } else if (name == "c") {
      start_cell(attrs);
    } else if (in_cell_ && (name == "v" || (name == "t" && in_inline_))) {
      // A t element counts only inside an inline string. Formula text lies in another element and
      // is not gathered, so a formula cell yields its stored result.
      capture_ = true;
    } else if (in_cell_ && name == "is") {
      in_inline_ = true;
      // An inline string counts as a value even without text, so such a cell is not taken for one
      // that has no value.
      has_value_ = true;
    } else if (in_inline_ && name == "rPh") {
      ++phonetic_;
    }
  }

  void end(std::string_view name) override {
    if (name == "v" || name == "t") {
      capture_ = false;
      if (name == "v") has_value_ = true;
    } else if (name == "rPh") {
      --phonetic_;
    } else if (name == "is") {
      in_inline_ = false;
    } else if (name == "c" && in_cell_) {
      finish_cell();
    }
  }

  void text(std::string_view s) override {
    // Appends, because a value can consist of several runs. Phonetic runs are left out although
    // their t elements turn capture on.
    if (capture_ && phonetic_ == 0) value_ += s;
  }

  const std::string& error() const override { return error_; }

 private:
  void fail(std::string message) {
    error_ = std::move(message);
    stop = true;
  }

  void start_row(std::string_view r) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(r.data(), r.data() + r.size(), n);
    if (!r.empty() && (ec != std::errc{} || end != r.data() + r.size() || n == 0 || n > 0xFFFFFFFFull)) {
      return fail("行号无效：" + std::string(r));
    }
    // A row without a number follows the previous one, or is row 0 if it comes first. A row
    // numbered 5 is index 4, and an unnumbered row after it is index 5.
    row_ = r.empty() ? (started_ ? row_ + 1 : 0) : static_cast<std::uint32_t>(n - 1);
    started_ = true;
    next_col_ = 0;
  }

  void start_cell(const char** attrs) {
    in_cell_ = true;
    has_value_ = false;
    value_.clear();
    type_ = std::string(attribute(attrs, "t"));
    const auto style = attribute(attrs, "s");
    // Stays 0 when the cell names no style, so the cell takes the first style entry.
    std::uint32_t s = 0;
    std::from_chars(style.data(), style.data() + style.size(), s);
    // The bounds check also covers a workbook without styles, where the list is empty.
    date_style_ = s < dates_.size() && dates_[s];
    const auto ref = attribute(attrs, "r");
    if (ref.empty()) {
      // A cell without a reference goes right after the previous one in its row: after B3 comes
      // column index 2.
      pos_ = {row_, next_col_};
    } else if (auto p = parse_reference(ref)) {
      pos_ = *p;
    } else {
      return fail("单元格位置无效：" + std::string(ref));
    }
    next_col_ = pos_.col + 1;
  }

  void finish_cell() {
    in_cell_ = false;
    Cell cell;
    cell.row = pos_.row;
    cell.col = pos_.col;
    // Comes before the type tests, so a cell that carries only a style is empty whatever its type.
    if (!has_value_) {
      cell.kind = CellKind::kEmpty;
    } else if (type_ == "s") {
      std::size_t index = 0;
      auto [end, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), index);
      // The index must be a complete number within the shared list, as it is used to access the
      // list directly below.
      if (ec != std::errc{} || end != value_.data() + value_.size() || index >= strings_.size()) {
        return fail("共享字符串序号无效：" + value_);
      }
      cell.kind = CellKind::kText;
      cell.text = strings_[index];
    } else if (type_ == "str" || type_ == "inlineStr" || type_ == "d") {
      cell.kind = CellKind::kText;
      cell.text = std::move(value_);
    } else if (type_ == "b") {
      cell.kind = CellKind::kBool;
      cell.boolean = value_ == "1" || value_ == "true";
    } else if (type_ == "e") {
      cell.kind = CellKind::kError;
      // Reached with no type or one not handled above, so plain numbers end up here.
      cell.text = std::move(value_);
    } else if (!read_number(cell)) {
      return fail("数值无效：" + value_);
    }
    if (!sink_(cell)) stop = true;
  }

  bool read_number(Cell& cell) {
    std::string_view v = value_;
    // An empty value element makes an empty cell, not a failed import.
    if (v.empty()) {
      cell.kind = CellKind::kEmpty;
      return true;
    }
    // from_chars does not accept a leading plus sign.
    if (v.front() == '+') v.remove_prefix(1);
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), cell.number);
    // Text left over after the number, as in "12abc", makes the value invalid.
    if (ec != std::errc{} || end != v.data() + v.size()) return false;
    cell.kind = date_style_ ? CellKind::kDate : CellKind::kNumber;
    return true;
  }

  const std::vector<std::string>& strings_;
  const std::vector<bool>& dates_;
  const std::function<bool(const Cell&)>& sink_;
  std::string error_;
  std::uint32_t row_ = 0;
  // Column for the next cell that has no reference; reset at each row.
  std::uint32_t next_col_ = 0;
  // Tells the first row apart from one that follows row 0, as row_ is 0 in both cases.
  bool started_ = false;
  bool in_cell_ = false;
  bool in_inline_ = false;
  bool capture_ = false;
  bool has_value_ = false;
  bool date_style_ = false;
  int phonetic_ = 0;
  std::string type_;
  std::string value_;
  Position pos_;
};

}  // namespace

std::unique_ptr<SheetHandler> make_sheet_handler(const std::vector<std::string>& strings,
                                                 const std::vector<bool>& date_styles,
                                                 const std::function<bool(const Cell&)>& sink) {
  return std::make_unique<Handler>(strings, date_styles, sink);
}

}  // namespace vexa::tags::xlsx
