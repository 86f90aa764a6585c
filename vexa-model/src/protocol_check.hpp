#pragma once

#include "vexa-model/src/model_base.hpp"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-model/src/enum_words.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-model/src/protocol_meta.hpp"

// The checks of a channel's connection parameters and of one tag address
// against a protocol description. Pure; any thread.
namespace vexa::model {

// Every problem of `params` (the channel's parameters value) against the
// parameters of `meta`, in parameter order; empty when acceptable. Values
// are never converted: a numeric string for an int parameter is a type error.
std::vector<std::string> check_conn_params(const ProtocolMeta& meta, const json::Value& params);

// The first problem of `address` for a tag of `data_type` under `meta`
// (data type, then required, white space, area, offset and bit), or none.
std::optional<std::string> check_address(const ProtocolMeta& meta, std::string_view address, TagDataType data_type);

}  // namespace vexa::model
