/*
 * Turns history series into CSV text, one line per point, repeating the tag, label and unit of the
 * series on every line.
 */
#include "vexa-history/src/history_csv.hpp"

#include <optional>

#include "vexa-core/src/number_format.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::history {

namespace {

void append_number(std::string& out, const std::optional<double>& v) {
  if (v) out += core::format_number(*v, core::NumberForm::kPlain);
}

// Writes nine fields in the order of kCsvHeader; an absent number still gets its comma, so the
// columns stay aligned.
void append_line(std::string& out, const HistorySeries& s, const HistoryPoint& p) {
  core::append_csv_field(out, s.tag);
  out += ',';
  core::append_csv_field(out, s.label);
  out += ',';
  core::append_csv_field(out, p.time);
  out += ',';
  append_number(out, p.value);
  out += ',';
  core::append_csv_field(out, s.unit);
  out += ',';
  append_number(out, p.min);
  out += ',';
  append_number(out, p.max);
  out += ',';
  // The enum value is the index, so kQualityWords must keep the order of the quality enum.
  out += model::kQualityWords[static_cast<std::size_t>(p.quality)];
  out += ',';
  out += std::to_string(p.samples);
  out += '\n';
}

}  // namespace

std::string export_csv(std::span<const HistorySeries> series) {
  // The byte order mark lets spreadsheet programs recognise UTF-8.
  std::string out = "\xEF\xBB\xBF";
  out += kCsvHeader;
  out += '\n';
  for (const HistorySeries& s : series) {
    for (const HistoryPoint& p : s.points) append_line(out, s, p);
  }
  return out;
}

}  // namespace vexa::history
