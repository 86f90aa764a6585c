#pragma once

#include "vexa-model/src/model_base.hpp"
#include <string>
#include <string_view>

#include "vexa-model/src/channel.hpp"

// The passwords that gateway addresses may carry ("http://user:pw@host"), kept
// out of what the data-source and channel views show: a view gets the masked
// address "http://user:***@host", and a save that sends the masked address
// back keeps the stored one. Pure; any thread.
namespace vexa::model {

inline constexpr std::string_view kMaskedPassword = "***";

// `url` with the password of its user information replaced by "***"; an
// address without a password is returned unchanged.
std::string mask_url_password(std::string_view url);

// The configuration as views show it: the top-level gateway address and
// every address-like string among the channels' parameters masked.
CollectConfig masked_collect_config(CollectConfig config);
ChannelConfig masked_channel(ChannelConfig channel);

// Where `incoming` holds the masked form of an address that `stored` holds
// (the same key of the channel with the same id, or the top-level gateway
// address), puts the stored address back.
void keep_stored_passwords(CollectConfig& incoming, const CollectConfig& stored);
void keep_stored_passwords(ChannelConfig& incoming, const CollectConfig& stored);

}  // namespace vexa::model
