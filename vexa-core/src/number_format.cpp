#include "vexa-core/src/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace vexa::core {
namespace {

// A finite double as its shortest round-trip digits d1 d2 ... dn and the
// decimal exponent of the first digit: value = d1.d2...dn * 10^exp.
struct Decimal {
  bool negative = false;
  char digits[24] = {};
  int count = 0;
  int exp = 0;
};

Decimal decompose(double v) {
  char buf[40];
  // Without a precision, the scientific form is the shortest round trip
  // ("1.5e-07", "-0e+00").
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  Decimal d;
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, exp);
  d.exp = exp;
  return d;
}

void append_plain(std::string& out, const Decimal& d, bool point_for_whole) {
  if (d.negative) out += '-';
  const std::string_view digits(d.digits, d.count);
  if (d.exp >= d.count - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(d.exp - (d.count - 1)), '0');
    if (point_for_whole) out += ".0";
  } else if (d.exp >= 0) {
    out += digits.substr(0, d.exp + 1);
    out += '.';
    out += digits.substr(d.exp + 1);
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exp - 1), '0');
    out += digits;
  }
}

void append_scientific(std::string& out, const Decimal& d, bool plus_sign) {
  if (d.negative) out += '-';
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, d.count - 1);
  }
  out += 'e';
  if (d.exp < 0) {
    out += '-';
  } else if (plus_sign) {
    out += '+';
  }
  char buf[8];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::abs(d.exp));
  out.append(buf, res.ptr);
}

void append_non_finite(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else {
    out += v < 0 ? "-inf" : "inf";
  }
}

}  // namespace

void append_number(std::string& out, double value, NumberForm form) {
  if (!std::isfinite(value)) {
    if (form == NumberForm::kFile || form == NumberForm::kApi) {
      out += "null";
    } else {
      append_non_finite(out, value);
    }
    return;
  }
  const Decimal d = decompose(value);
  switch (form) {
    case NumberForm::kFile:
    case NumberForm::kApi:
      if (d.exp >= -5 && d.exp <= 15) {
        append_plain(out, d, true);
      } else {
        append_scientific(out, d, form == NumberForm::kFile);
      }
      return;
    case NumberForm::kPlain: append_plain(out, d, false); return;
    case NumberForm::kPlainPoint: append_plain(out, d, true); return;
    case NumberForm::kDebug: {
      const double a = std::fabs(value);
      if (a != 0 && (a < 1e-4 || a >= 1e16)) {
        append_scientific(out, d, false);
      } else {
        append_plain(out, d, true);
      }
      return;
    }
  }
}

std::string format_number(double value, NumberForm form) {
  std::string out;
  append_number(out, value, form);
  return out;
}

std::string format_rect(double x, double y, double w, double h) {
  std::string out = "Rect { x: ";
  append_number(out, x, NumberForm::kDebug);
  out += ", y: ";
  append_number(out, y, NumberForm::kDebug);
  out += ", w: ";
  append_number(out, w, NumberForm::kDebug);
  out += ", h: ";
  append_number(out, h, NumberForm::kDebug);
  out += " }";
  return out;
}

}  // namespace vexa::core
