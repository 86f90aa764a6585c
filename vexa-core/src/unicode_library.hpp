#pragma once

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

namespace vexa::core {

// ICU's character properties and case mapping, opened when first needed
// instead of linked: the library and its data (and the C++ runtime it
// needs) cost every start the loader's work, and no answer before the first
// non-ASCII label or title calls them.
struct UnicodeLibrary {
  decltype(&::u_charType) char_type = nullptr;
  decltype(&::u_hasBinaryProperty) has_binary_property = nullptr;
  decltype(&::ucasemap_utf8ToLower) utf8_to_lower = nullptr;
  // The case map of the root locale with no options, shared: ICU maps with
  // it through a const pointer only.
  const UCaseMap* root_case_map = nullptr;
};

// The library, opened once (thread-safe) by the first caller on any thread:
// the design checks call it on I/O threads too. The server opens it on the
// blocking pool once it listens (open_unicode_library), so that the I/O
// threads find it open. Throws std::runtime_error when it cannot be opened
// (a broken installation).
const UnicodeLibrary& unicode_library();

// Opens the library ahead of its first use; reads files: on the blocking
// pool. A library that cannot be opened is reported by its first use.
void open_unicode_library() noexcept;

}  // namespace vexa::core
