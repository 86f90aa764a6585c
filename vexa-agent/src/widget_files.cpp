/*
 * Keeps drawings as HTML pages in one folder and reads them back by id. A save builds the id from
 * time and title, writes the page under the first free name and then prunes the folder. A read
 * checks the id, cuts title and fragment out of the stored page and passes them through
 * `build_widget_page` again, so older drawings get the present page frame. The folder itself is
 * the shared state, and exclusive creation of files settles the case of two saves choosing one
 * name.
 */
#include "vexa-agent/src/widget_files.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

#include "vexa-agent/src/widget_page.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/unicode_library.hpp"
#include "vexa-core/src/write_atomic.hpp"

namespace vexa::agent::widget {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTitleChars = 40;
constexpr std::size_t kSlugChars = 24;
// These two markers enclose the fragment in a stored page and have to match what
// `build_widget_page` writes. If they differ, `render_page` returns the stored file without
// wrapping it again.
constexpr std::string_view kHeadEnd = "</head><body>\n";
constexpr std::string_view kTailStart = "\n<script>";

// The first `n` code points of `s` (a byte that begins no valid sequence
// counts as one).
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < n && at < s.size(); ++i) {
    char32_t c = 0;
    std::size_t len = core::decode_utf8(s, at, c);
    at += len == 0 ? 1 : len;
  }
  return s.substr(0, at);
}

// Chinese characters count as alphabetic in Unicode and so stay in slugs. The mask covers all
// number categories, not just decimal digits.
bool letter_or_digit(char32_t c) {
  const core::UnicodeLibrary& icu = core::unicode_library();
  const auto cp = static_cast<UChar32>(c);
  return icu.has_binary_property(cp, UCHAR_ALPHABETIC) || (U_MASK(icu.char_type(cp)) & U_GC_N_MASK) != 0;
}

std::string stored_title(std::string_view title) {
  return std::string(first_chars(core::trim_unicode(title), kTitleChars));
}

// Padding to a fixed width makes the order of names equal the order of times, which `prune` relies
// on: 5 becomes "0000000000005".
std::string padded_ms(std::int64_t ms) {
  std::string digits = std::to_string(ms);
  if (digits.size() < 13) digits.insert(0, 13 - digits.size(), '0');
  return digits;
}

std::int64_t now_in_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Looks at the entry itself and not at a link's target, so a dangling link also counts as a taken
// name.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// The system's text of a failed write: the innermost cause.
std::string system_text(const core::Error& error) {
  return error.causes().empty() ? error.message() : error.causes().back();
}

// Deletes the drawing pages with the smallest names beyond the newest
// kKeptWidgets; listing and deleting failures leave the folder as it is.
void prune(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> pages;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".html") pages.push_back(it->path());
  }
  if (ec || pages.size() <= kKeptWidgets) return;
  std::sort(pages.begin(), pages.end());
  // The names are sorted with the oldest first, so of 52 pages those at index 0 and 1 go. Adding
  // on the left side avoids an unsigned subtraction.
  for (std::size_t i = 0; i + kKeptWidgets < pages.size(); ++i) fs::remove(pages[i], ec);
}

// Keeps the joined path inside the folder: separators and ".." could lead elsewhere, and an
// absolute right-hand side would make the path operator discard `dir` altogether.
bool acceptable_id(std::string_view id) {
  return !id.empty() && id.front() != '.' && id.find_first_of("/\\:") == std::string_view::npos &&
         id.find("..") == std::string_view::npos;
}

// `from` must not be empty, since an empty match would never move `at` forward.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t at = 0;;) {
    std::size_t hit = s.find(from, at);
    if (hit == std::string_view::npos) return out.append(s.substr(at));
    out.append(s.substr(at, hit - at)).append(to);
    at = hit + from.size();
  }
}

std::string stored_page_title(std::string_view page) {
  std::size_t open = page.find("<title>");
  if (open == std::string_view::npos) return {};
  open += 7;
  std::size_t close = page.find("</title>", open);
  if (close == std::string_view::npos) return {};
  std::string title = replace_all(page.substr(open, close - open), "&quot;", "\"");
  title = replace_all(title, "&lt;", "<");
  title = replace_all(title, "&gt;", ">");
  // The ampersand is decoded last. Done earlier, a title holding the literal text "&lt;", stored
  // as "&amp;lt;", would turn into "<".
  return replace_all(title, "&amp;", "&");
}

}  // namespace

std::string title_slug(std::string_view title) {
  std::string_view head = first_chars(core::trim_unicode(title), kSlugChars);
  std::string slug;
  for (std::size_t i = 0; i < head.size();) {
    char32_t c = 0;
    std::size_t len = core::decode_utf8(head, i, c);
    if (len != 0 && letter_or_digit(c)) {
      // Other characters collapse into one "_", and the test for an empty slug guards `back()`.
      // "OEE 对比!" becomes "OEE_对比_" and loses the last "_" below.
      slug.append(head.substr(i, len));
    } else if (slug.empty() || slug.back() != '_') {
      slug += '_';
    }
    i += len == 0 ? 1 : len;
  }
  std::size_t begin = slug.find_first_not_of('_');
  if (begin == std::string::npos) return "widget";
  return slug.substr(begin, slug.find_last_not_of('_') + 1 - begin);
}

core::Result<SavedWidget> save_widget_page(const fs::path& dir, std::string_view title, std::string_view widget_code) {
  return save_widget_page(dir, title, widget_code, now_in_ms());
}

core::Result<SavedWidget> save_widget_page(const fs::path& dir, std::string_view title, std::string_view widget_code,
                                           std::int64_t now_ms) {
  SavedWidget saved;
  saved.title = stored_title(title);
  saved.created_at_ms = now_ms;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return core::fail("创建画图目录失败：" + ec.message(), core::ErrorKind::kInternal);
  std::string base = padded_ms(now_ms) + "-" + title_slug(saved.title);
  std::string page = build_widget_page(saved.title, widget_code);
  // Tries base, base-2, base-3 and so on. The existence test merely spares a useless write; the
  // exclusive write decides who gets the name.
  for (unsigned counter = 1;; ++counter) {
    saved.id = counter == 1 ? base : base + "-" + std::to_string(counter);
    fs::path path = dir / (saved.id + ".html");
    if (entry_exists(path)) continue;
    auto written = core::write_atomic(path, page, /*replace=*/false);
    if (!written) return core::fail("保存画图文件失败：" + system_text(written.error()), core::ErrorKind::kInternal);
    if (!*written) continue;  // taken by a save at the same moment
    saved.path = path.string();
    break;
  }
  // Runs after the write so that the new page is part of the count. Its failures don't affect the
  // result, as the drawing is already stored.
  prune(dir);
  return saved;
}

std::optional<fs::path> card_path(const fs::path& dir, std::string_view id) {
  if (!acceptable_id(id)) return std::nullopt;
  fs::path path = dir / (std::string(id) + ".html");
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(path, ec))) return std::nullopt;
  return path;
}

std::optional<std::string> render_page(const fs::path& dir, std::string_view id) {
  auto path = card_path(dir, id);
  if (!path) return std::nullopt;
  auto text = core::read_file(*path);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  std::string_view page = *text;
  std::size_t head = page.find(kHeadEnd);
  // Searches from the end because the fragment may contain a script on a new line itself; the last
  // one is taken as the start of the page's tail.
  std::size_t tail = page.rfind(kTailStart);
  // The markers can share a newline: with "</head><body>" directly followed by a script line,
  // `tail` is head + 13 but the fragment would begin at head + 14, and the length below would wrap
  // around.
  if (head == std::string_view::npos || tail == std::string_view::npos || tail < head + kHeadEnd.size()) {
    return std::move(*text);
  }
  std::size_t begin = head + kHeadEnd.size();
  return build_widget_page(stored_page_title(page), page.substr(begin, tail - begin));
}

}  // namespace vexa::agent::widget
