#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexa::plugins::host {

// Whether downloaded content was signed by the publisher of the program: true
// when `signature_text` holds an Ed25519 signature (RFC 8032) of `tag`
// followed by `content`, byte for byte, under at least one of `keys`; false
// in every other case, without a reason (the caller words the refusal).
//
// `signature_text` is the detached signature file as text, trimmed of white
// space at both ends and then read as 128 hexadecimal digits, else as padded
// standard base64, else as unpadded URL-safe base64; it must give 64 bytes.
// Each key is 64 hexadecimal digits (either case), trimmed; a key that is
// malformed is skipped. Verification is strict: S must lie below the group
// order, and neither R nor the key may be of small order.
//
// Stateless, no input or output; any thread or task.
bool verify_signature(std::string_view tag, std::string_view content, std::string_view signature_text,
                      const std::vector<std::string>& keys);

}  // namespace vexa::plugins::host
