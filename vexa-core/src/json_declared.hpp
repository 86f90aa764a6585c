#pragma once

#include <string>
#include <vector>

namespace vexa::core::json {

// A record or tagged-variant declaration of the program and the faults
// found in it (empty when it is sound).
struct Declared {
  std::string name;
  std::vector<std::string> faults;
};

// Every declaration compiled into the program, each built and checked now,
// in no particular order. A declaration lists itself when its translation
// unit is linked in, before main(); a test of each library calls this.
std::vector<Declared> declared();

namespace detail {
// Called once per declared type by the declarations' static members;
// returns true so that it can initialise one.
bool add_declaration(Declared (*visit)());
}  // namespace detail

}  // namespace vexa::core::json
