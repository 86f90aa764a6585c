#pragma once

#include "vexa-model/src/model_base.hpp"
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-model/src/channel.hpp"

// The passwords that gateway addresses may carry ("http://user:pw@host") and
// the parameters a channel's protocol marks secret, kept out of what the
// data-source and channel views show: a view gets the masked address
// "http://user:***@host" and "***" for a secret parameter, and a save that
// sends the masked form back keeps the stored value. Pure; any thread.
namespace vexa::model {

inline constexpr std::string_view kMaskedPassword = "***";

// `url` with the password of its user information replaced by "***"; an
// address without a password is returned unchanged.
std::string mask_url_password(std::string_view url);

// The configuration as views show it: the top-level gateway address and
// every address-like string among the channels' parameters masked, and the
// non-empty text of every parameter named in `secret_keys` replaced by "***".
// `secret_keys` gives the secret parameters of a channel (none when not given).
using SecretKeys = std::function<std::vector<std::string>(const ChannelConfig&)>;
CollectConfig masked_collect_config(CollectConfig config, const SecretKeys& secret_keys = nullptr);
ChannelConfig masked_channel(ChannelConfig channel, std::span<const std::string> secret_keys = {});

// Where `incoming` holds the masked form of an address or the "***" of a
// secret that `stored` holds (the same key of the channel with the same id,
// or the top-level gateway address), puts the stored value back.
void keep_stored_passwords(CollectConfig& incoming, const CollectConfig& stored);
void keep_stored_passwords(ChannelConfig& incoming, const CollectConfig& stored);

// keep_stored_passwords(), then every address of `incoming` (the gateway
// address and the address-like parameters of its channels) whose password
// is still the masked "***" loses its password ("http://opr:***@host"
// becomes "http://opr@host"), so that the mask is never stored as a
// password. Returns how many addresses lost it.
std::size_t settle_masked_passwords(CollectConfig& incoming, const CollectConfig& stored);

}  // namespace vexa::model
