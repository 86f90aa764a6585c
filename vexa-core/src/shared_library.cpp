#include "vexa-core/src/shared_library.hpp"

#include <dlfcn.h>

#include "vexa-core/src/thread_role.hpp"

namespace vexa::core {

Result<SharedLibrary> SharedLibrary::open(const char* soname) {
  assert_may_block();  // the loader reads the library and those it needs
  return open_on_any_thread(soname);
}

Result<SharedLibrary> SharedLibrary::open_on_any_thread(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return fail(Error(why ? why : soname, ErrorKind::kUnavailable));
  }
  return SharedLibrary(handle, soname);
}

void* SharedLibrary::address(const char* name) {
  void* found = ::dlsym(handle_, name);
  if (!found && missing_.empty()) missing_ = name;
  return found;
}

}  // namespace vexa::core
