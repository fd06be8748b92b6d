// Small pieces the companion's HTTP routes share: JSON and rejection replies, header and query
// reads, and the constant-time device-token lookup.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/device_records.h"
#include "records/json_value.h"
#include "records/pairing_records.h"
#include "server/http/http_router.h"
#include "state/companion_state.h"

namespace tessarix::server {

// Compact JSON with the content type "application/json".
HttpResponse json_value_response(http::status status, const records::JsonValue& body);
// A framework rejection: its status and plain-text body.
HttpResponse rejection_response(const records::BodyRejection& rejection);

// The first header of this name, as sent.
std::optional<std::string_view> header_value(const HttpRequestHead& request, http::field field);
// The text after "?" of the target; none without a "?".
std::optional<std::string_view> query_of(const HttpRequestHead& request);
// The token of an "Authorization: Bearer <token>" header (visible text, exact "Bearer " prefix).
std::optional<std::string> bearer_token(const HttpRequestHead& request);

// The registry entry of `token`, compared against every key in constant time for each, so that the
// time taken does not tell how much of a guessed token was right. The caller holds the state lock.
records::Device* find_device(state::CompanionData& data, std::string_view token);

}  // namespace tessarix::server
