#pragma once

#include <string>

namespace vexa::core {

// The text forms in which the system writes a 64-bit float. Every form uses
// the shortest digit string that reads back to the same double; they differ
// in when an exponent is used and how whole values and non-finite values look.
enum class NumberForm {
  // JSON files and documents: plain from 1e-5 up to below 1e16 with at least
  // one fractional digit (42.0, 0.00001, -0.0), else 1e+16, 1.5e-7;
  // non-finite values are written as null.
  kFile,
  // Compact API answers: as kFile, but the exponent has no plus sign (1e16).
  kApi,
  // Messages and table cells: never an exponent, no ".0" (42, 0.0000001, -0,
  // a 1e21 is a 1 and 21 zeros); NaN, inf and -inf.
  kPlain,
  // As kPlain with ".0" added when the text has no point (42.0, -0.0); the
  // form of a float named inside a strict reader's error message.
  kPlainPoint,
  // Layout rectangles and formula tokens: plain with at least one fractional
  // digit for 0 and 1e-4 <= |x| < 1e16, else 1e16, 5e-5, 1.23456e19 (no plus
  // sign); NaN, inf and -inf.
  kDebug,
};

void append_number(std::string& out, double value, NumberForm form);
std::string format_number(double value, NumberForm form);

// The one-line text of a layout rectangle, each field in kDebug form:
// "Rect { x: 1850.0, y: 40.0, w: 140.0, h: 90.0 }".
std::string format_rect(double x, double y, double w, double h);

}  // namespace vexa::core
