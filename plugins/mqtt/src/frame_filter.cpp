#include "plugins/mqtt/src/frame_filter.hpp"

#include <algorithm>

#include "vexa-core/src/text.hpp"

namespace vexa::plugin::mqtt {
namespace {

constexpr unsigned kPublish = 3;

unsigned byte_at(const std::string& s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

}  // namespace

std::string mqtt_varint(std::uint64_t n) {
  std::string out;
  do {
    unsigned char b = n % 128;
    n /= 128;
    if (n > 0) b |= 0x80;
    out += static_cast<char>(b);
  } while (n > 0);
  return out;
}

std::size_t FrameFilter::publish_head_missing() const {
  if (stage_.size() < 2) return 2 - stage_.size();
  const std::size_t topic = byte_at(stage_, 0) * 256 + byte_at(stage_, 1);
  const bool with_id = ((byte_at(header_, 0) >> 1) & 3) != 0;
  const std::size_t fixed = 2 + topic + (with_id ? 2 : 0);
  if (stage_.size() < fixed) return fixed - stage_.size();
  if (!options_.v5) return 0;
  // The property length: one to four bytes, each but the last with the top bit.
  const std::size_t read = stage_.size() - fixed;
  if (read == 0) return 1;
  return (byte_at(stage_, stage_.size() - 1) & 0x80) != 0 && read < 4 ? 1 : 0;
}

void FrameFilter::header_done(std::string& out) {
  if (byte_at(header_, 0) >> 4 == kPublish && length_ > 0) {
    state_ = State::kPublishHead;
    stage_.clear();
    return;
  }
  if (length_ > options_.control_limit) {
    fault_ = Fault::kControlTooLarge;
    return;
  }
  out += header_;
  header_.clear();
  left_ = length_;
  state_ = left_ == 0 ? State::kHeader : State::kForward;
}

void FrameFilter::publish_head_done(std::string& out) {
  ++publishes_;
  const std::size_t topic = byte_at(stage_, 0) * 256 + byte_at(stage_, 1);
  if (!core::is_valid_utf8(std::string_view(stage_).substr(2, topic))) {
    fault_ = Fault::kBadTopic;
    return;
  }
  std::uint64_t properties = 0;
  std::size_t property_bytes = 0;
  if (options_.v5) {
    const bool with_id = ((byte_at(header_, 0) >> 1) & 3) != 0;
    const std::size_t at = 2 + topic + (with_id ? 2 : 0);
    property_bytes = stage_.size() - at;
    for (std::size_t i = stage_.size(); i > at; --i) properties = properties * 128 + (byte_at(stage_, i - 1) & 0x7f);
  }
  left_ = length_ - stage_.size();
  if (properties > left_) {
    // Malformed: the client refuses it as it stands.
    out += header_;
    out += stage_;
    state_ = State::kForward;
  } else if (const std::uint64_t payload = left_ - properties; payload <= options_.payload_limit) {
    out += header_;
    out += stage_;
    state_ = State::kForward;
  } else {
    dropped_.push_back({publishes_, static_cast<std::size_t>(payload)});
    const std::string head =
        stage_.substr(0, stage_.size() - property_bytes) + (options_.v5 ? std::string(1, '\0') : "");
    out += header_[0];
    out += mqtt_varint(head.size());
    out += head;
    state_ = State::kDiscard;
  }
  header_.clear();
  stage_.clear();
  if (left_ == 0) state_ = State::kHeader;
}

void FrameFilter::feed(std::string_view in, std::string& out) {
  while (!in.empty() && fault_ == Fault::kNone) {
    switch (state_) {
      case State::kHeader: {
        header_ += in.front();
        in.remove_prefix(1);
        if (header_.size() == 1) {
          ++begun_;
          break;
        }
        const bool more = (byte_at(header_, header_.size() - 1) & 0x80) != 0;
        if (more && header_.size() == 5) {
          fault_ = Fault::kMalformed;
          break;
        }
        if (more) break;
        length_ = 0;
        for (std::size_t i = header_.size(); i > 1; --i) length_ = length_ * 128 + (byte_at(header_, i - 1) & 0x7f);
        header_done(out);
        break;
      }
      case State::kPublishHead: {
        std::size_t missing = publish_head_missing();
        while (missing > 0 && !in.empty() && stage_.size() < length_) {
          const std::size_t n = std::min({missing, in.size(), static_cast<std::size_t>(length_ - stage_.size())});
          stage_.append(in.substr(0, n));
          in.remove_prefix(n);
          missing = publish_head_missing();
        }
        if (missing == 0) {
          publish_head_done(out);
        } else if (stage_.size() == length_) {
          // Shorter than its own header: the client refuses it as it stands.
          out += header_;
          out += stage_;
          header_.clear();
          stage_.clear();
          state_ = State::kHeader;
        }
        break;
      }
      case State::kForward:
      case State::kDiscard: {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, in.size()));
        if (state_ == State::kForward) out.append(in.substr(0, n));
        in.remove_prefix(n);
        left_ -= n;
        if (left_ == 0) state_ = State::kHeader;
        break;
      }
    }
  }
}

}  // namespace vexa::plugin::mqtt
