#include "vexa-core/src/thread_role.hpp"

#include <cstdio>
#include <cstdlib>

// Present when the process runs under a sanitizer: prints the calling stack.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace vexa::core {

namespace {

thread_local ThreadRole t_role = ThreadRole::kOther;

}  // namespace

ThreadRole thread_role() noexcept { return t_role; }

ThreadRoleScope::ThreadRoleScope(ThreadRole role) noexcept : previous_(t_role) { t_role = role; }

ThreadRoleScope::~ThreadRoleScope() { t_role = previous_; }

void assert_may_block() noexcept {
#ifndef NDEBUG
  if (t_role == ThreadRole::kIo) {
    std::fputs("blocking call on an I/O thread: file, database and blocking HTTP work runs on the blocking pool\n",
               stderr);
    if (&__sanitizer_print_stack_trace != nullptr) __sanitizer_print_stack_trace();
    std::abort();
  }
#endif
}

}  // namespace vexa::core
