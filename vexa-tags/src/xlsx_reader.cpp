/*
 * Opens an xlsx package and streams its sheets cell by cell. load() follows relationships from the
 * package root to the workbook part and on to the sheet parts, then loads the shared strings and
 * the date styles, because cells refer to both by index. read_sheet() parses one sheet part with a
 * handler that uses these tables and calls the sink. load() has to succeed first, as it sets up
 * the archive and the tables.
 */
#include "vexa-tags/src/xlsx_reader.hpp"

#include <charconv>
#include <map>
#include <string>

#include "vexa-tags/src/xlsx_sheet.hpp"
#include "vexa-tags/src/xlsx_xml.hpp"
#include "vexa-tags/src/xlsx_zip.hpp"

namespace vexa::tags::xlsx {
namespace {

core::Error invalid(std::string text) { return core::Error(std::move(text), core::ErrorKind::kInvalid); }

// Relationship targets are relative to the folder of the part that names them.
std::string resolve(std::string_view base_dir, std::string_view target) {
  // A leading slash means the path starts at the package root, so the base folder is ignored.
  if (target.starts_with('/')) return std::string(target.substr(1));
  std::string path(base_dir);
  while (target.starts_with("../")) {
    target.remove_prefix(3);
    // `path` ends in a slash, and starting at size - 2 skips it to find the one before. From
    // "xl/worksheets/", the target "../media/a" gives "xl/media/a". With no folder left to climb,
    // the path becomes empty.
    const auto slash = path.find_last_of('/', path.empty() ? 0 : path.size() - 2);
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  }
  return path + std::string(target);
}

std::string rels_of(std::string_view part) {
  // Relationships of a part lie in a _rels folder beside it: "xl/workbook.xml" gives
  // "xl/_rels/workbook.xml.rels".
  const auto slash = part.rfind('/');
  const std::string dir(slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1));
  const std::string file(slash == std::string_view::npos ? part : part.substr(slash + 1));
  return dir + "_rels/" + file + ".rels";
}

std::string dir_of(std::string_view part) {
  // Keeps the trailing slash, which resolve() relies on and which lets a file name be appended
  // directly.
  const auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// Serves both the package root, where office_document matters, and the workbook part, where the
// targets do.
struct RelsHandler : XmlHandler {
  std::map<std::string, std::string, std::less<>> targets;  // id -> target
  std::string office_document;
  void start(std::string_view name, const char** attrs) override {
    if (name != "Relationship") return;
    const auto target = attribute(attrs, "Target");
    targets[std::string(attribute(attrs, "Id"))] = std::string(target);
    // Only the ending is compared, because the transitional and strict forms of the format use
    // different prefixes.
    if (attribute(attrs, "Type").ends_with("/officeDocument")) office_document = std::string(target);
  }
  void end(std::string_view) override {}
};

struct WorkbookHandler : XmlHandler {
  std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
  void start(std::string_view name, const char** attrs) override {
    if (name == "sheet") sheets.emplace_back(attribute(attrs, "name"), attribute(attrs, "id"));
  }
  void end(std::string_view) override {}
};

// One entry per si element, since cells refer to strings by that position. A rich text entry holds
// several t runs, which are joined. Phonetic hints also contain t elements but are not part of the
// cell text, so they are skipped.
struct SharedStringsHandler : XmlHandler {
  std::vector<std::string> strings;
  bool too_many = false;
  bool in_si = false;
  int in_t = 0;
  int in_phonetic = 0;
  void start(std::string_view name, const char**) override {
    if (name == "si") {
      // Each entry costs far more memory than its few bytes of XML.
      if (strings.size() == kMaxSharedStrings) {
        // The flag tells load_shared that the list was cut off by the limit and did not simply
        // end.
        too_many = true;
        stop = true;
        return;
      }
      in_si = true;
      // Added before any text arrives, so an entry without text still takes its place and later
      // indexes do not shift.
      strings.emplace_back();
    } else if (name == "rPh") {
      ++in_phonetic;
    } else if (name == "t") {
      ++in_t;
    }
  }
  void end(std::string_view name) override {
    if (name == "si") in_si = false;
    if (name == "rPh") --in_phonetic;
    if (name == "t") --in_t;
  }
  void text(std::string_view s) override {
    if (in_si && in_t > 0 && in_phonetic == 0) strings.back() += s;
  }
};

bool builtin_date_format(std::uint32_t id) {
  // Built-in formats are used by number without a numFmt entry, so there is no format code to
  // examine.
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// A custom number format shows a date or time when it holds a date or time
// letter outside quoted text, escapes and bracketed sections.
bool custom_date_format(std::string_view code) {
  // For example, `0.00" Days"` is no date because its letters are quoted, while `yyyy-mm` is one
  // at its first letter.
  bool quoted = false;
  int bracket = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (quoted) {
      quoted = c != '"';
    } else if (c == '"') {
      quoted = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      // These three characters give the next one a literal or layout role, so it is skipped too.
      ++i;
    } else if (c == '[') {
      // Brackets hold colours and conditions, so the d in `[Red]0` does not count. `[h]:mm` is
      // still recognised by the letters after the bracket.
      ++bracket;
    } else if (c == ']') {
      bracket = bracket > 0 ? bracket - 1 : 0;
    } else if (bracket == 0 && std::string_view("dDmMyYhHsS").find(c) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::uint32_t to_u32(std::string_view s) {
  // from_chars leaves v alone when it fails, so missing, malformed or overflowing text gives 0,
  // the general number format and not a date.
  std::uint32_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

struct StylesHandler : XmlHandler {
  std::map<std::uint32_t, bool> custom_is_date;
  std::vector<bool> xf_is_date;
  bool in_cell_xfs = false;
  void start(std::string_view name, const char** attrs) override {
    if (name == "numFmt") {
      custom_is_date[to_u32(attribute(attrs, "numFmtId"))] = custom_date_format(attribute(attrs, "formatCode"));
    } else if (name == "cellXfs") {
      // A cell's style index counts only the xf elements in cellXfs. Those in cellStyleXfs must be
      // left out or the indexes would shift.
      in_cell_xfs = true;
    } else if (name == "xf" && in_cell_xfs) {
      const std::uint32_t id = to_u32(attribute(attrs, "numFmtId"));
      const auto it = custom_is_date.find(id);
      // A format defined in the workbook takes precedence over the built-in meaning of its id. The
      // lookup works in one pass because numFmts comes before cellXfs in the styles part.
      xf_is_date.push_back(it != custom_is_date.end() ? it->second : builtin_date_format(id));
    }
  }
  void end(std::string_view name) override {
    if (name == "cellXfs") in_cell_xfs = false;
  }
};

class XlsxWorkbook final : public Workbook {
 public:
  explicit XlsxWorkbook(std::string bytes) : bytes_(std::move(bytes)) {}

  core::Result<void> load() {
    auto zip = open_zip(bytes_, kMaxUnpackedBytes);
    if (!zip) return std::unexpected(zip.error());
    zip_ = std::move(*zip);
    RelsHandler root;
    if (auto ok = parse_part(*zip_, "_rels/.rels", root); !ok) return ok;
    if (root.office_document.empty()) return std::unexpected(invalid("找不到工作簿部件"));
    // Root relationships start at the top of the package, hence the empty base folder.
    const std::string workbook = resolve("", root.office_document);
    WorkbookHandler book;
    if (auto ok = parse_part(*zip_, workbook, book); !ok) return ok;
    RelsHandler rels;
    if (auto ok = parse_part(*zip_, rels_of(workbook), rels); !ok) return ok;
    for (auto& [name, id] : book.sheets) {
      const auto it = rels.targets.find(id);
      // A sheet whose relationship is missing gets an empty path. It stays listed, and read_sheet
      // reports it when it is asked for.
      parts_[name] = it == rels.targets.end() ? std::string() : resolve(dir_of(workbook), it->second);
      // The name is moved only now because the line above still uses it as a key.
      names_.push_back(std::move(name));
    }
    return load_shared(dir_of(workbook));
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  std::expected<void, SheetError> read_sheet(std::string_view name,
                                             const std::function<bool(const Cell&)>& sink) override {
    const auto it = parts_.find(name);
    if (it == parts_.end() || it->second.empty() || !zip_->contains(it->second)) {
      return std::unexpected(SheetError{true, "找不到工作表「" + std::string(name) + "」的数据"});
    }
    auto handler = make_sheet_handler(strings_, date_styles_, sink);
    if (auto ok = parse_part(*zip_, it->second, *handler); !ok) {
      return std::unexpected(SheetError{false, ok.error().message()});
    }
    // A handler that rejects a cell stops the parse and leaves its message here, so it is checked
    // apart from the parser's result. A stop asked for by the sink leaves no message and counts as
    // success.
    if (!handler->error().empty()) return std::unexpected(SheetError{false, handler->error()});
    return {};
  }

 private:
  // Both parts are optional. Without shared strings, a cell that refers to one fails in the sheet
  // handler; without styles, no number is taken for a date.
  core::Result<void> load_shared(const std::string& dir) {
    if (zip_->contains(dir + "sharedStrings.xml")) {
      SharedStringsHandler shared;
      if (auto ok = parse_part(*zip_, dir + "sharedStrings.xml", shared); !ok) return ok;
      if (shared.too_many) {
        return std::unexpected(invalid("共享字符串超过 " + std::to_string(kMaxSharedStrings) + " 个"));
      }
      strings_ = std::move(shared.strings);
    }
    if (zip_->contains(dir + "styles.xml")) {
      StylesHandler styles;
      if (auto ok = parse_part(*zip_, dir + "styles.xml", styles); !ok) return ok;
      date_styles_ = std::move(styles.xf_is_date);
    }
    return {};
  }

  std::string bytes_;
  std::unique_ptr<ZipArchive> zip_;
  std::vector<std::string> names_;
  // Sheet name to part path, empty when unresolved. std::less<> allows lookup by string_view
  // without building a string.
  std::map<std::string, std::string, std::less<>> parts_;
  std::vector<std::string> strings_;
  // Indexed by the style number of a cell.
  std::vector<bool> date_styles_;
};

}  // namespace

core::Result<std::unique_ptr<Workbook>> open_workbook(std::string_view bytes) {
  auto book = std::make_unique<XlsxWorkbook>(std::string(bytes));
  if (auto ok = book->load(); !ok) return std::unexpected(ok.error());
  return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace vexa::tags::xlsx
