#include "vexa-model/src/collect_secrets.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace vexa::model {

namespace {

// Every string member of a channel's parameters (an object of settings).
template <typename F>
void for_each_string(json::Value& params, F f) {
  if (params.kind() != json::Kind::kObject) return;
  for (auto& member : params.as_object()) {
    if (member.value.kind() == json::Kind::kString) f(member.key, member.value);
  }
}

const json::Value* stored_param(const ChannelConfig& channel, std::string_view key) {
  const json::Value* value = channel.params.find(key);
  return value && value->kind() == json::Kind::kString ? value : nullptr;
}

// The stored value when `sent` is its masked form (of an address, or of a
// secret), else `sent`.
void restore(std::string& sent, const std::string& stored) {
  if (sent == stored) return;
  if (sent == mask_url_password(stored) || (sent == kMaskedPassword && !stored.empty())) sent = stored;
}

const ChannelConfig* channel_with_id(const CollectConfig& config, std::string_view id) {
  for (const ChannelConfig& c : config.channels) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// Where the password of an address's user information stands: the colon
// before it and the "@" after it, as offsets into the address.
struct PasswordSpan {
  std::size_t colon;
  std::size_t at;
};

std::optional<PasswordSpan> password_span(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const auto start = sep + 3;
  const auto end = url.find_first_of("/?#", start);
  const auto authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return PasswordSpan{start + colon, start + at};
}

// `url` without its password when that password is the masked "***"; true
// when it was.
bool drop_masked_password(std::string& url) {
  const auto span = password_span(url);
  if (!span || std::string_view(url).substr(span->colon + 1, span->at - span->colon - 1) != kMaskedPassword) {
    return false;
  }
  url.erase(span->colon, span->at - span->colon);
  return true;
}

}  // namespace

std::string mask_url_password(std::string_view url) {
  const auto span = password_span(url);
  if (!span) return std::string(url);
  std::string out(url.substr(0, span->colon + 1));
  out += kMaskedPassword;
  out += url.substr(span->at);
  return out;
}

ChannelConfig masked_channel(ChannelConfig channel, std::span<const std::string> secret_keys) {
  for_each_string(channel.params, [secret_keys](const std::string& key, json::Value& value) {
    const bool secret = std::find(secret_keys.begin(), secret_keys.end(), key) != secret_keys.end();
    if (secret && !value.as_string().empty()) {
      value = json::Value(kMaskedPassword);
    } else {
      value = json::Value(mask_url_password(value.as_string()));
    }
  });
  return channel;
}

CollectConfig masked_collect_config(CollectConfig config, const SecretKeys& secret_keys) {
  config.zentra_url = mask_url_password(config.zentra_url);
  for (ChannelConfig& c : config.channels) {
    const std::vector<std::string> secrets = secret_keys ? secret_keys(c) : std::vector<std::string>{};
    c = masked_channel(std::move(c), secrets);
  }
  return config;
}

void keep_stored_passwords(ChannelConfig& incoming, const CollectConfig& stored) {
  const ChannelConfig* before = channel_with_id(stored, incoming.id);
  if (before == nullptr) return;
  for_each_string(incoming.params, [&](const std::string& key, json::Value& value) {
    const json::Value* old = stored_param(*before, key);
    if (old == nullptr) return;
    std::string text = value.as_string();
    restore(text, old->as_string());
    value = json::Value(std::move(text));
  });
}

void keep_stored_passwords(CollectConfig& incoming, const CollectConfig& stored) {
  restore(incoming.zentra_url, stored.zentra_url);
  for (ChannelConfig& c : incoming.channels) keep_stored_passwords(c, stored);
}

std::size_t settle_masked_passwords(CollectConfig& incoming, const CollectConfig& stored) {
  keep_stored_passwords(incoming, stored);
  std::size_t dropped = drop_masked_password(incoming.zentra_url) ? 1 : 0;
  for (ChannelConfig& c : incoming.channels) {
    for_each_string(c.params, [&dropped](const std::string&, json::Value& value) {
      std::string text = value.as_string();
      if (!drop_masked_password(text)) return;
      value = json::Value(std::move(text));
      ++dropped;
    });
  }
  return dropped;
}

}  // namespace vexa::model
