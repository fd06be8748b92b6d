// The records of pairing: the POST "/pair/confirm" body and the trackpad batch body with the
// body extraction that turns a request into one of them or into a plain-text rejection, the
// `token` URL query, the pairing information a device fetches (PairingInfo) and the endpoints it
// lists, and what this computer reads from another computer's pairing replies. The confirmation
// logic lives in the state (state/pairing.h); the HTTP routes only call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_reader.h"
#include "records/json_value.h"
#include "records/record.h"

namespace tessarix::records {

// ---- request bodies ---------------------------------------------------------------------------

// The body of POST "/pair/confirm". Every text is kept exactly as sent: nothing is trimmed and no
// default is filled in here (the confirmation gives the defaults).
struct ConfirmPairingRequest {
  std::string pin;
  std::optional<std::string> session_id;
  std::optional<std::string> request_id;
  std::optional<std::string> name;
  std::optional<std::string> platform;

  friend bool operator==(const ConfirmPairingRequest&, const ConfirmPairingRequest&) = default;
};

template <>
inline constexpr auto record_of<ConfirmPairingRequest> =
    record("ConfirmPairingRequest", field("pin", &ConfirmPairingRequest::pin),
           field("sessionId", &ConfirmPairingRequest::session_id).leave_out_when_absent(),
           field("requestId", &ConfirmPairingRequest::request_id).leave_out_when_absent(),
           field("name", &ConfirmPairingRequest::name).leave_out_when_absent(),
           field("platform", &ConfirmPairingRequest::platform).leave_out_when_absent());

// The body of POST "/trackpad/input": trackpad messages, each kept unread for the trackpad code.
struct TrackpadInputBatch {
  std::vector<JsonValue> events;

  friend bool operator==(const TrackpadInputBatch&, const TrackpadInputBatch&) = default;
};

template <>
inline constexpr auto record_of<TrackpadInputBatch> =
    record("TrackpadInputBatch", field("events", &TrackpadInputBatch::events));

// The `token` of the URL query of the routes that take a device token there.
struct TokenQuery {
  std::optional<std::string> token;

  friend bool operator==(const TokenQuery&, const TokenQuery&) = default;
};

template <>
inline constexpr auto record_of<TokenQuery> =
    record("TokenQuery", field("token", &TokenQuery::token).leave_out_when_absent());

// ---- what another computer answers while this one pairs with it ---------------------------------

// Read from the other computer's GET "/pair" reply; its other keys are skipped.
struct PairingMetadata {
  std::string id;
  std::string desktop_id;
  std::string desktop_name;
  std::string certificate_sha256;
  std::uint8_t transport_protocol_version = 0;
  std::uint8_t computer_control_version = 0;
  std::vector<std::string> connection_addresses;

  friend bool operator==(const PairingMetadata&, const PairingMetadata&) = default;
};

template <>
inline constexpr auto record_of<PairingMetadata> = record(
    "PairingMetadata", field("id", &PairingMetadata::id),
    field("desktopId", &PairingMetadata::desktop_id),
    field("desktopName", &PairingMetadata::desktop_name),
    field("certificateSha256", &PairingMetadata::certificate_sha256),
    field("transportProtocolVersion", &PairingMetadata::transport_protocol_version),
    field("computerControlVersion", &PairingMetadata::computer_control_version).with_default(),
    field("connectionAddresses", &PairingMetadata::connection_addresses).with_default());

// The device object of the other computer's confirmation: only its platform is read.
struct ConfirmedDevice {
  std::string platform;

  friend bool operator==(const ConfirmedDevice&, const ConfirmedDevice&) = default;
};

template <>
inline constexpr auto record_of<ConfirmedDevice> =
    record("ConfirmedDevice", field("platform", &ConfirmedDevice::platform));

// Read from the other computer's POST "/pair/confirm" reply. The token is a credential.
struct PairingConfirmation {
  std::string token;
  ConfirmedDevice device;

  friend bool operator==(const PairingConfirmation&, const PairingConfirmation&) = default;
};

template <>
inline constexpr auto record_of<PairingConfirmation> =
    record("PairingConfirmation", field("token", &PairingConfirmation::token),
           field("device", &PairingConfirmation::device));

// Both read a whole reply body: every string must be UTF-8 and only whitespace may follow.
std::expected<PairingMetadata, JsonError> read_pairing_metadata(std::string_view bytes);
std::expected<PairingConfirmation, JsonError> read_pairing_confirmation(std::string_view bytes);

// ---- what this computer answers
// ------------------------------------------------------------------

// One advertised address and the URLs under it. The ports are fixed: they do not follow the port
// the server was started on. Only ever written as a JSON value.
struct ConnectionEndpoint {
  std::string interface_name;
  std::string address;
  std::string http_url;
  std::string ws_url;
  std::string trackpad_udp;
  std::string secure_url;
  std::string secure_ws_url;
  std::string secure_trackpad_udp;
  std::string certificate_sha256;

  friend bool operator==(const ConnectionEndpoint&, const ConnectionEndpoint&) = default;
};

template <>
inline constexpr auto record_of<ConnectionEndpoint> = record(
    "ConnectionEndpoint", field("interface", &ConnectionEndpoint::interface_name),
    field("address", &ConnectionEndpoint::address), field("httpUrl", &ConnectionEndpoint::http_url),
    field("wsUrl", &ConnectionEndpoint::ws_url),
    field("trackpadUdp", &ConnectionEndpoint::trackpad_udp),
    field("secureUrl", &ConnectionEndpoint::secure_url),
    field("secureWsUrl", &ConnectionEndpoint::secure_ws_url),
    field("secureTrackpadUdp", &ConnectionEndpoint::secure_trackpad_udp),
    field("certificateSha256", &ConnectionEndpoint::certificate_sha256));

// The list as a JSON array value, in list order.
JsonValue endpoints_to_value(const std::vector<ConnectionEndpoint>& endpoints);

// The reply of GET "/pair", written as compact text in declared order. It never carries the PIN.
struct PairingInfo {
  std::string id;
  std::string desktop_id;
  std::string desktop_name;
  std::string pair_url;
  std::string expires_at;
  std::string secure_url;
  std::string secure_ws_url;
  std::string certificate_sha256;
  std::uint8_t transport_protocol_version = 0;
  std::uint8_t computer_control_version = 0;
  std::vector<std::string> connection_addresses;

  friend bool operator==(const PairingInfo&, const PairingInfo&) = default;
};

template <>
inline constexpr auto record_of<PairingInfo> = record(
    "PairingInfo", field("id", &PairingInfo::id), field("desktopId", &PairingInfo::desktop_id),
    field("desktopName", &PairingInfo::desktop_name), field("pairUrl", &PairingInfo::pair_url),
    field("expiresAt", &PairingInfo::expires_at), field("secureUrl", &PairingInfo::secure_url),
    field("secureWsUrl", &PairingInfo::secure_ws_url),
    field("certificateSha256", &PairingInfo::certificate_sha256),
    field("transportProtocolVersion", &PairingInfo::transport_protocol_version),
    field("computerControlVersion", &PairingInfo::computer_control_version),
    field("connectionAddresses", &PairingInfo::connection_addresses));

// ---- body extraction --------------------------------------------------------------------------

// The largest body a route reads when it sets no limit of its own (POST "/pair/confirm").
inline constexpr std::size_t kDefaultBodyLimit = 2'097'152;
// POST "/trackpad/input" caps its body lower.
inline constexpr std::size_t kTrackpadInputBodyLimit = 16'384;

// Every rejection goes out with this content type and its text as the body.
inline constexpr std::string_view kRejectionContentType = "text/plain; charset=utf-8";
inline constexpr std::string_view kExpectedJsonContentType =
    "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kBodyBufferFailure = "Failed to buffer the request body";
inline constexpr std::string_view kBodyLengthLimitExceeded = "length limit exceeded";
inline constexpr std::string_view kBodySyntaxFailure = "Failed to parse the request body as JSON";
inline constexpr std::string_view kBodyDataFailure =
    "Failed to deserialize the JSON body into the target type";
inline constexpr std::string_view kQueryFailure = "Failed to deserialize query string";

// A finished reply that the route sends at once; the request changes no state.
struct BodyRejection {
  std::uint16_t status = 400;
  std::string text;

  friend bool operator==(const BodyRejection&, const BodyRejection&) = default;
};

// Why the transport stopped reading a body: the route's limit was passed, or the connection failed
// with the transport's own text.
struct BodyReadError {
  bool length_limit_exceeded = false;
  std::string transport_text;
};
// The body as the transport delivered it: all its bytes, or why it did not.
using BodyRead = std::expected<std::string_view, BodyReadError>;

// For a caller that holds the whole body already: the body, or the length-limit error when it is
// longer than `limit` bytes.
BodyRead body_within_limit(std::string_view whole, std::size_t limit);

// A Content-Type of "application/json" or "application/<anything>+json" (type, subtype and suffix
// compared without regard to case, parameters allowed); a missing header, one with bytes outside
// tab and 0x20-0x7E, and one that is no media type are not.
bool is_json_content_type(std::optional<std::string_view> header);

// Where in the body the value whose reading failed lies: "pin", "events[2]", "events[2].type";
// empty at the top level. `error` is the record reader's error over exactly these bytes.
std::string json_error_path(std::string_view body, const JsonError& error);

// The rejection for a body that did not read as the record: 422 for a data error, 400 for a
// syntax or end-of-input error, the path (when there is one) before the reader's printed error.
BodyRejection json_body_rejection(std::string_view body, const JsonError& error);
BodyRejection body_read_rejection(const BodyReadError& error);

// The extraction of both routes, in order: content type (415), body (413 or 400), record (422 or
// 400), then nothing but whitespace may follow (400).
template <class T>
std::expected<T, BodyRejection> extract_json_body(std::optional<std::string_view> content_type,
                                                  const BodyRead& body) {
  if (!is_json_content_type(content_type)) {
    return std::unexpected(BodyRejection{415, std::string(kExpectedJsonContentType)});
  }
  if (!body) return std::unexpected(body_read_rejection(body.error()));
  auto value = read_json_bytes<T>(*body);
  if (!value) return std::unexpected(json_body_rejection(*body, value.error()));
  return std::move(*value);
}

inline std::expected<ConfirmPairingRequest, BodyRejection> extract_confirm_pairing_request(
    std::optional<std::string_view> content_type, const BodyRead& body) {
  return extract_json_body<ConfirmPairingRequest>(content_type, body);
}

inline std::expected<TrackpadInputBatch, BodyRejection> extract_trackpad_input_batch(
    std::optional<std::string_view> content_type, const BodyRead& body) {
  return extract_json_body<TrackpadInputBatch>(content_type, body);
}

// The URL query (the text after "?", none when the URL has no "?") read as form-encoded pairs:
// split at "&", each "key=value" percent-decoded with "+" as a space and invalid UTF-8 replaced.
// Other keys are skipped; `token` twice is refused with 400.
std::expected<TokenQuery, BodyRejection> read_token_query(std::optional<std::string_view> query);

}  // namespace tessarix::records
