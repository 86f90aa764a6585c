#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "vexa-core/src/json_value.hpp"

// The agent's chat session store.
namespace vexa::agent::store {

// One image part of a message's content: its media type and base64 data.
struct ImagePart {
  std::string media;
  std::string data;
  friend bool operator==(const ImagePart&, const ImagePart&) = default;
};

// One step of a walk over the parts of a message's content.
struct ImageStep {
  ImagePart part;
  std::size_t next = 0;  // where the walk goes on
};

// The first image part at or after `from`: an element that is an object
// whose `type` is exactly "image"; its `media` when that is a string (an
// empty one stays empty), else "image/jpeg"; its `data` when that is a
// string, else empty. Every other element is skipped. None when the elements
// are used up. Never fails.
std::optional<ImageStep> next_image_part(const core::json::Array& parts, std::size_t from);

}  // namespace vexa::agent::store
