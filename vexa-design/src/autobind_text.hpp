#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The text rules of automatic binding: identifiers, name tokens, device
// numbers, and the tables of quantity classes, device categories, direction
// pairs and status words that the scorers compare against. Pure; any thread.
namespace vexa::design::autobind {

// One physical-quantity class. `words` are sought in lower-cased label or
// description text, `abbreviations` are compared with name tokens, `units`
// with a whole trimmed, lower-cased engineering unit.
struct QuantityClass {
  std::vector<std::string_view> words;
  std::vector<std::string_view> abbreviations;
  std::vector<std::string_view> units;
};

// One device category: `owner_words` are sought, with case, in an owner's
// name and in candidate text; `codes` are compared with name tokens.
struct DeviceCategory {
  std::vector<std::string_view> owner_words;
  std::vector<std::string_view> codes;
};

struct DirectionPair {
  std::string_view first;
  std::string_view second;
};

// The 22 quantity classes; the position is the class.
std::span<const QuantityClass> quantity_table();
// The 19 device categories, in the order they are tried.
std::span<const DeviceCategory> device_categories();
// 进水/出水, 正极/负极, 上料/下料.
std::span<const DirectionPair> direction_pairs();
// The description words and the name tokens of a run-status signal.
std::span<const std::string_view> status_desc_words();
std::span<const std::string_view> status_name_tokens();

// Full Unicode lower-casing of UTF-8 text (MΩ gives mω); ill-formed bytes
// become U+FFFD.
std::string lower_text(std::string_view text);
// lower_text of the text without leading and trailing Unicode White_Space.
std::string unit_key(std::string_view unit);

// The ASCII letters and digits of `text`, letters lower-cased; everything
// else dropped (PT-101 gives pt101).
std::string normalize_ident(std::string_view text);

// The maximal runs of ASCII letters and digits, lower-cased, in order; any
// other byte separates (LINE1_PT101.PV gives line1, pt101, pv).
std::vector<std::string> name_tokens(std::string_view text);

// The maximal runs of ASCII digits, as views into `text`.
std::vector<std::string_view> digit_runs(std::string_view text);

// Every maximal ASCII digit run read as a number; runs above 4294967295 are
// skipped.
std::vector<std::uint32_t> numbers_in_text(std::string_view text);

// True when a digit run of `text` is `n` in decimal, or `n` zero-padded to two
// digits (3 is in P3 and P03, not in P003, P13 or P30).
bool has_device_number(std::string_view text, std::uint32_t n);
// A device number with its two written forms, for tests over many texts.
struct DeviceNumber {
  explicit DeviceNumber(std::uint32_t n);
  std::uint32_t value;
  std::string plain;   // "3"
  std::string padded;  // "03"
};

// The same test over runs already taken with digit_runs().
bool has_device_number(std::span<const std::string_view> runs, const DeviceNumber& n);

// The device number of an owner: the first digit run of the code, else of the
// owner's name, else of its id; a text without digits, or whose first run is
// above 4294967295, passes to the next.
std::optional<std::uint32_t> owner_device_number(std::string_view owner_name, std::string_view owner_id,
                                                 std::optional<std::string_view> code);

// The quantity class of a label or description and its unit: the first row
// with a word in lower_text(text), else the first row listing unit_key(unit).
std::optional<std::size_t> quantity_dimension(std::string_view text, std::string_view unit);

// A token matches a device code: a one-letter code a token of two or more
// characters that starts with the letter and then a digit (p1, c12a); a
// longer code a token that equals it or starts with it (pump2, inlet).
bool token_matches_code(std::string_view token, std::string_view code);

// A token matches a quantity abbreviation: one or two characters must equal
// the whole token, longer ones may lie anywhere in it.
bool token_matches_abbreviation(std::string_view token, std::string_view abbreviation);

}  // namespace vexa::design::autobind
