#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "vexa-core/src/error.hpp"

namespace vexa::core {

// A shared library that the program opens when it first needs it instead of
// linking it: every library linked in costs each start the loader's symbol
// lookups of its own (libxlsxwriter some 900), and the first answer needs none
// of these. Opening reads files: a library whose first use may come on an
// I/O thread is opened on any thread, and the server opens it on the blocking
// pool early so that the I/O threads find it open. Its functions are bound by
// name into slots of the caller's own table, typed by the library's header.
class SharedLibrary {
 public:
  // Opens the library by its run-time name (its soname), with every symbol
  // bound at once; it stays open for the life of the process. Reads files:
  // never on an I/O thread. Error (kind kUnavailable): the loader's message.
  static Result<SharedLibrary> open(const char* soname);
  // open() without its check of the calling thread.
  static Result<SharedLibrary> open_on_any_thread(const char* soname);

  // Sets `slot` to the function `name`; a name the library lacks leaves the
  // slot null and is kept for missing().
  template <typename F>
  SharedLibrary& bind(const char* name, F& slot) {
    slot = reinterpret_cast<F>(address(name));
    return *this;
  }
  // The first name bind() did not find; empty when all were there.
  const std::string& missing() const { return missing_; }
  const std::string& soname() const { return soname_; }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* address(const char* name);

  void* handle_;
  std::string soname_;
  std::string missing_;
};

// A table written from one list of the library's function names, `LIST(X)`
// calling X(name) for each: `struct T { LIST(VEXA_LIBRARY_SLOT) };` declares a
// slot per name typed by the library's header, and `lib LIST(VEXA_LIBRARY_BIND);`
// in open_table's `bind_all` (its table named `table`) binds each under its
// own name, so that no slot is declared and left unbound.
#define VEXA_LIBRARY_SLOT(name) decltype(&::name) name = nullptr;
#define VEXA_LIBRARY_BIND(name) .bind(#name, table.name)

// Where a library may first be opened.
enum class OpenOn { kBlockingPool, kAnyThread };

// The library with every slot of `bind_all(library)` bound; the error (kind
// kUnavailable) begins with `what` ("加密库加载失败", say) and names the library
// or the first missing function.
template <typename Table, typename BindAll>
Result<Table> open_table(const char* soname, std::string_view what, BindAll bind_all,
                         OpenOn on = OpenOn::kBlockingPool) {
  auto library = on == OpenOn::kAnyThread ? SharedLibrary::open_on_any_thread(soname) : SharedLibrary::open(soname);
  if (!library) return fail(Error(fmt::format("{}：{}", what, library.error().message()), ErrorKind::kUnavailable));
  Table table;
  bind_all(*library, table);
  if (!library->missing().empty()) {
    return fail(Error(fmt::format("{}：{} 缺少 {}", what, soname, library->missing()), ErrorKind::kUnavailable));
  }
  return table;
}

// The table of an opened library, for callers with no error to answer: throws
// std::runtime_error with the error when the library could not be opened (a
// broken installation).
template <typename Table>
const Table& opened_or_throw(const Result<Table>& table) {
  if (!table) throw std::runtime_error(table.error().full());
  return *table;
}

}  // namespace vexa::core
