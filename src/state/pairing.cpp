// Pairing sessions, endpoints, the network confirmation and cable pairing.
#include "state/pairing.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <unordered_set>
#include <utility>

#include "records/json_writer.h"
#include "records/record.h"
#include "records/text_decoding.h"
#include "runtime/fatal.h"
#include "runtime/log.h"
#include "runtime/random.h"
#include "state/broadcast.h"
#include "state/companion_data.h"
#include "state/config_folder.h"
#include "state/registry.h"
#include "state/snapshot.h"
#include "transport_security/transport_identity.h"

namespace tessarix::state {
namespace {

using records::JsonObject;
using records::JsonValue;
using SteadyTime = std::chrono::steady_clock::time_point;

// The last millisecond of the year 9999; later moments are written as the epoch.
constexpr std::uint16_t kMaxPort = 65535;
constexpr std::uint32_t kPinRange = 900'000;
constexpr std::uint32_t kPinBase = 100'000;

constexpr std::string_view kPairingSuccessType = "pairing.success";
constexpr std::string_view kUsbPairedType = "usb.paired";
constexpr std::string_view kInvalidRequestId = "invalid_request_id";
constexpr std::string_view kTooManyAttempts = "too_many_attempts";
constexpr std::string_view kPairingClosed = "pairing_closed";
constexpr std::string_view kInvalidOrExpiredPin = "invalid_or_expired_pin";
constexpr std::string_view kComputerLimitReached = "computer_limit_reached";
// A device may not claim the desktop's own platform: it would receive the desktop-only messages
// and could never be revoked.
constexpr std::string_view kReservedPlatform = "reserved_platform";
// The desktop learns why the PIN it shows stopped working; it opens a new session to pair.
constexpr std::string_view kPairingClosedAfterFailures =
    "pairing session closed after {} failed confirmations; start pairing again to pair a device";

std::string lowered_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view part) {
    return text.find(part) != std::string_view::npos;
  });
}

// ---- UTF-8 ------------------------------------------------------------------------------------

struct CodePoint {
  char32_t value = 0;
  std::size_t length = 1;  // an invalid byte counts as one character of its own
};

CodePoint decode_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return {0xFFFD, 1};
  }
  if (i + length > text.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  return {value, length};
}

// The Unicode White_Space set.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// ---- ports and hosts --------------------------------------------------------------------------

std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value > kMaxPort) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> port_after_last_colon(std::string_view host) {
  const std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return port_number(host.substr(colon + 1));
}

bool names_port(std::string_view host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    return close != std::string_view::npos && close + 1 < host.size();
  }
  return port_after_last_colon(host).has_value();
}

std::string_view host_part(std::string_view host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(0, close + 1);
  }
  return host.substr(0, host.find(':'));
}

std::uint16_t secure_port_for(std::string_view host) {
  const auto port = port_after_last_colon(host);
  if (!port || *port == kHttpPort) return kSecurePort;
  return static_cast<std::uint16_t>(std::min<unsigned>(*port + 3u, kMaxPort));
}

// ---- the PIN
// --------------------------------------------------------------------------------------

// An unbiased draw of one of the 900,000 PINs: 32-bit values at or above the largest multiple of
// the range are drawn again.
std::string draw_pin() {
  constexpr std::uint64_t kSpace = std::uint64_t{1} << 32;
  constexpr std::uint64_t kAccepted = kSpace - kSpace % kPinRange;
  for (;;) {
    std::array<std::uint8_t, 4> bytes{};
    if (auto filled = runtime::fill_random(bytes); !filled) {
      runtime::stop_program("could not retrieve random bytes for the pairing PIN: " +
                            filled.error());
    }
    const std::uint32_t value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    if (value >= kAccepted) continue;
    return std::to_string(kPinBase + value % kPinRange);
  }
}

// ---- confirmation -------------------------------------------------------------------------------

// Texts compared without an early exit, so the time taken tells nothing about how much of a PIN
// or session id was right. Their lengths are not secret.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool is_valid_request_id(std::string_view id) {
  if (id.size() < kMinRequestIdLength || id.size() > kMaxRequestIdLength) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

PairingReply error_reply(std::uint16_t status, std::string_view code) {
  return PairingReply{status, JsonValue(JsonObject{{"error", JsonValue(code)}})};
}

PairingReply success_reply(const std::string& token, const records::Device& device) {
  return PairingReply{
      200, JsonValue(JsonObject{{"device", records::to_json_value(device)}, {"token", token}})};
}

JsonValue pairing_success_message(const records::Device& device) {
  return JsonValue(JsonObject{{"desktopOnly", true},
                              {"device", records::to_json_value(device)},
                              {"type", JsonValue(kPairingSuccessType)}});
}

records::Device new_device(const runtime::Clock& clock, std::string name, std::string platform) {
  return records::Device{runtime::new_uuid_v4_or_stop().hyphenated(),
                         std::move(name),
                         std::move(platform),
                         timestamp_text(clock),
                         timestamp_text(clock),
                         false,
                         std::nullopt};
}

bool is_locked_out(const PairingAttempts& record, SteadyTime now) {
  return record.locked_until && *record.locked_until > now;
}

bool is_expired_record(const PairingAttempts& record, SteadyTime now) {
  return now - record.window_start > kAttemptWindow && !is_locked_out(record, now);
}

// Room in the attempt table for one more address. Forgetting a record without a lock-out only
// gives that address a fresh count, which the session's budget still bounds; forgetting a running
// lock-out would let the address guess again at once, so those stay, and with the table full of
// them there is no room.
bool make_room_for_address(CompanionData& data, SteadyTime now) {
  if (data.pairing_attempts.size() < kMaxAttemptRecords) return true;
  prune_pairing_attempts(data, now);
  if (data.pairing_attempts.size() < kMaxAttemptRecords) return true;
  auto oldest = data.pairing_attempts.end();
  for (auto entry = data.pairing_attempts.begin(); entry != data.pairing_attempts.end(); ++entry) {
    if (is_locked_out(entry->second, now)) continue;
    if (oldest == data.pairing_attempts.end() ||
        entry->second.window_start < oldest->second.window_start) {
      oldest = entry;
    }
  }
  if (oldest == data.pairing_attempts.end()) return false;
  data.pairing_attempts.erase(oldest);
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_millis(std::string_view text) {
  const auto number = [&](std::size_t at, std::size_t width) -> std::optional<int> {
    if (at + width > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t k = at; k < at + width; ++k) {
      if (text[k] < '0' || text[k] > '9') return std::nullopt;
      value = value * 10 + (text[k] - '0');
    }
    return value;
  };
  const auto is_at = [&](std::size_t at, std::string_view options) {
    return at < text.size() && options.find(text[at]) != std::string_view::npos;
  };
  const auto year = number(0, 4);
  const auto month = number(5, 2);
  const auto day = number(8, 2);
  const auto hour = number(11, 2);
  const auto minute = number(14, 2);
  const auto second = number(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || !is_at(4, "-") || !is_at(7, "-") ||
      !is_at(10, "Tt ") || !is_at(13, ":") || !is_at(16, ":")) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{*year}, std::chrono::month{unsigned(*month)},
                            std::chrono::day{unsigned(*day)}};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t millis = 0;
  if (is_at(at, ".")) {
    ++at;
    const std::size_t start = at;
    int scale = 100;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (scale > 0) millis += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  std::int64_t offset_minutes = 0;
  if (is_at(at, "Zz")) {
    ++at;
  } else if (is_at(at, "+-")) {
    const bool negative = text[at] == '-';
    const auto offset_hour = number(at + 1, 2);
    const auto offset_minute = number(at + 4, 2);
    if (!offset_hour || !offset_minute || !is_at(at + 3, ":") || *offset_hour > 23 ||
        *offset_minute > 59) {
      return std::nullopt;
    }
    offset_minutes = (*offset_hour * 60 + *offset_minute) * (negative ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t days_since_epoch = sys_days{date}.time_since_epoch().count();
  return ((days_since_epoch * 24 + *hour) * 60 + *minute - offset_minutes) * 60'000 +
         std::int64_t{*second} * 1000 + millis;
}

// ---- names and endpoints
// --------------------------------------------------------------------------

std::string desktop_display_name() {
  for (const char* variable : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || !records::is_valid_utf8(value)) continue;
    std::string name(value);
    while (name.ends_with(".local")) name.resize(name.size() - std::string_view(".local").size());
    return name;
  }
  return std::string(kDefaultDesktopName);
}

bool interface_name_is_virtual(std::string_view name) {
  return contains_any(lowered_ascii(name),
                      {"vethernet", "hyper-v", "wsl", "docker", "vmware", "virtualbox", "tailscale",
                       "zerotier", "tunnel", "tun", "vpn"});
}

bool is_private_address(platform::Ipv4Address address) {
  const std::uint8_t a = address.octet(0);
  const std::uint8_t b = address.octet(1);
  return (a == 192 && b == 168) || a == 10 || (a == 172 && b >= 16 && b <= 31);
}

InterfaceRank interface_rank(std::string_view interface_name, platform::Ipv4Address address) {
  InterfaceRank rank;
  rank.lowered_name = lowered_ascii(interface_name);
  if (interface_name_is_virtual(interface_name)) {
    rank.interface_class = 2;
  } else if (contains_any(rank.lowered_name,
                          {"wi-fi", "wifi", "wlan", "ethernet", "eth", "en0", "en1"})) {
    rank.interface_class = 0;
  }
  const std::uint8_t a = address.octet(0);
  const std::uint8_t b = address.octet(1);
  if (a == 192 && b == 168) {
    rank.address_class = 0;
  } else if (a == 10) {
    rank.address_class = 1;
  } else if (a == 172 && b >= 16 && b <= 31) {
    rank.address_class = 2;
  }
  rank.address = address.value;
  return rank;
}

std::optional<records::ConnectionEndpoint> endpoint_for_address(std::string_view interface_name,
                                                                platform::Ipv4Address address,
                                                                std::string_view fingerprint) {
  const std::uint8_t a = address.octet(0);
  if (address.value == 0 || a == 127 || (a == 169 && address.octet(1) == 254)) {
    return std::nullopt;
  }
  const std::string text = address.text();
  const auto with_port = [&](std::uint16_t port) { return text + ':' + std::to_string(port); };
  return records::ConnectionEndpoint{
      std::string(interface_name),
      text,
      "http://" + with_port(kHttpPort),
      "ws://" + with_port(kHttpPort) + "/ws",
      with_port(kTrackpadUdpPort),
      "https://" + with_port(kSecurePort),
      "wss://" + with_port(kSecurePort) + "/ws",
      with_port(kSecureTrackpadUdpPort),
      std::string(fingerprint),
  };
}

std::vector<records::ConnectionEndpoint> collect_connection_endpoints(
    std::span<const platform::InterfaceAddress> addresses, std::string_view fingerprint) {
  struct Ranked {
    InterfaceRank rank;
    records::ConnectionEndpoint endpoint;
  };
  std::vector<Ranked> ranked;
  for (const auto& entry : addresses) {
    auto endpoint = endpoint_for_address(entry.interface_name, entry.address, fingerprint);
    if (!endpoint) continue;
    ranked.push_back(
        Ranked{interface_rank(entry.interface_name, entry.address), std::move(*endpoint)});
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& x, const Ranked& y) { return x.rank < y.rank; });
  std::vector<records::ConnectionEndpoint> endpoints;
  std::unordered_set<std::string> seen;
  for (auto& item : ranked) {
    if (!seen.insert(item.endpoint.address).second) continue;
    endpoints.push_back(std::move(item.endpoint));
  }
  return endpoints;
}

std::vector<records::ConnectionEndpoint> connection_endpoints(const CompanionState& state) {
  if (!state.network_interfaces) return {};
  const auto addresses = state.network_interfaces->list_ipv4_addresses();
  if (!addresses) return {};
  const std::string fingerprint =
      state.transport_identity ? state.transport_identity->fingerprint() : std::string();
  return collect_connection_endpoints(*addresses, fingerprint);
}

std::vector<std::string> pairing_connection_addresses(
    const std::vector<records::ConnectionEndpoint>& endpoints) {
  std::vector<std::string> addresses;
  for (const auto& endpoint : endpoints) {
    if (interface_name_is_virtual(endpoint.interface_name)) continue;
    boost::system::error_code ec;
    const auto parsed = boost::asio::ip::make_address_v4(endpoint.address, ec);
    if (ec || !is_private_address(platform::Ipv4Address{parsed.to_uint()})) continue;
    addresses.push_back(endpoint.address);
  }
  return addresses;
}

std::string endpoint_host_text(const CompanionState& state) {
  const auto endpoints = connection_endpoints(state);
  if (!endpoints.empty()) return endpoints.front().address;
  if (state.network_interfaces) {
    if (const auto primary = state.network_interfaces->primary_address()) return primary->text();
  }
  return "127.0.0.1";
}

// ---- the pairing session
// --------------------------------------------------------------------------

PairingSession open_pairing_session(const CompanionState& state, CompanionData& data) {
  PairingSession session;
  session.pin = draw_pin();
  session.id = runtime::new_uuid_v4_or_stop().hyphenated();
  session.desktop_id = desktop_id();
  session.desktop_name = desktop_display_name();
  session.pair_url =
      "http://" + endpoint_host_text(state) + ':' + std::to_string(kHttpPort) + "/pair";
  session.expires_at =
      timestamp_text(*state.clock, static_cast<std::uint64_t>(kPairingSessionLifetime.count()));
  data.pairing_session = session;
  return session;
}

std::optional<PairingSession> current_pairing_session(CompanionData& data,
                                                      const runtime::Clock& clock) {
  if (!data.pairing_session) return std::nullopt;
  // A text that does not read counts as the epoch: the session is dead at once.
  const std::int64_t expiry = parse_rfc3339_millis(data.pairing_session->expires_at).value_or(0);
  const auto since_epoch =
      std::chrono::floor<std::chrono::milliseconds>(clock.system_now().time_since_epoch());
  const std::int64_t now = std::max<std::int64_t>(since_epoch.count(), 0);
  if (now >= expiry) {
    data.pairing_session.reset();
    return std::nullopt;
  }
  return data.pairing_session;
}

PairingSession start_pairing(const CompanionState& state) {
  auto data = state.state->lock();
  return open_pairing_session(state, *data);
}

std::optional<PairingSession> pairing_status(const CompanionState& state) {
  auto data = state.state->lock();
  return current_pairing_session(*data, *state.clock);
}

void cancel_pairing(const CompanionState& state) {
  auto data = state.state->lock();
  data->pairing_session.reset();
}

std::string pairing_security_code(const CompanionState& state) {
  return state.transport_identity ? state.transport_identity->fingerprint() : std::string();
}

std::string pairing_host(std::optional<std::string_view> host_header,
                         std::string_view fallback_host) {
  std::string host;
  if (host_header && std::all_of(host_header->begin(), host_header->end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
      })) {
    std::string_view trimmed = *host_header;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) {
      trimmed.remove_prefix(1);
    }
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) {
      trimmed.remove_suffix(1);
    }
    host = trimmed;
  }
  if (host.empty()) host = fallback_host;
  if (!names_port(host)) host += ':' + std::to_string(kHttpPort);
  return host;
}

records::PairingInfo pairing_info(const PairingSession& session,
                                  std::optional<std::string_view> host_header,
                                  std::string_view fallback_host, std::string_view fingerprint,
                                  const std::vector<records::ConnectionEndpoint>& endpoints) {
  const std::string host = pairing_host(host_header, fallback_host);
  const std::string secure =
      std::string(host_part(host)) + ':' + std::to_string(secure_port_for(host));
  return records::PairingInfo{
      session.id,
      session.desktop_id,
      session.desktop_name,
      "http://" + host + "/pair",
      session.expires_at,
      "https://" + secure,
      "wss://" + secure + "/ws",
      std::string(fingerprint),
      kTransportProtocolVersion,
      kComputerControlVersion,
      pairing_connection_addresses(endpoints),
  };
}

// ---- confirmation -----------------------------------------------------------------------------

std::string client_address_key(const boost::asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_string();
  return boost::asio::ip::address_v6(address.to_v6().to_bytes()).to_string();
}

std::optional<std::uint64_t> pairing_lockout_remaining(CompanionData& data,
                                                       const std::string& client, SteadyTime now) {
  const auto found = data.pairing_attempts.find(client);
  if (found == data.pairing_attempts.end() || !found->second.locked_until) return std::nullopt;
  if (*found->second.locked_until > now) {
    const auto left =
        std::chrono::duration_cast<std::chrono::seconds>(*found->second.locked_until - now);
    return static_cast<std::uint64_t>(left.count()) + 1;
  }
  // Its count starts again from nothing.
  data.pairing_attempts.erase(found);
  return std::nullopt;
}

void prune_pairing_attempts(CompanionData& data, SteadyTime now) {
  std::erase_if(data.pairing_attempts,
                [&](const auto& entry) { return is_expired_record(entry.second, now); });
}

void record_pairing_failure(CompanionData& data, const std::string& client, SteadyTime now) {
  auto found = data.pairing_attempts.find(client);
  if (found == data.pairing_attempts.end()) {
    if (!make_room_for_address(data, now)) return;
    found = data.pairing_attempts.emplace(client, PairingAttempts{now, std::nullopt, 0}).first;
  }
  PairingAttempts& record = found->second;
  if (now - record.window_start > kAttemptWindow) {
    record.window_start = now;
    record.failures = 1;
    return;
  }
  if (record.failures < std::numeric_limits<std::uint8_t>::max()) ++record.failures;
  if (record.failures >= kFailuresBeforeLockout) record.locked_until = now + kLockoutDuration;
}

bool spend_session_failure(CompanionData& data) {
  if (!data.pairing_session) return false;
  if (++data.pairing_session->failed_confirmations < kSessionFailureBudget) return false;
  data.pairing_session.reset();
  return true;
}

namespace {

// What the confirmation's one hold of the state lock decided; the log line and the broadcasts
// go out after it is released.
struct ConfirmDecision {
  // Implicit, so that a refusal (or a replay), which is its reply alone, is returned as it is.
  ConfirmDecision(PairingReply answer) : reply(std::move(answer)) {}

  PairingReply reply;
  // A new pairing: the device issued and the device list to broadcast.
  std::optional<records::Device> device;
  std::vector<records::Device> devices;
  // This failure spent the session's budget and closed it.
  bool session_closed = false;
};

ConfirmDecision decide_confirmation(const CompanionState& state, const std::string& client_key,
                                    const records::ConfirmPairingRequest& request) {
  auto data = state.state->lock();
  const SteadyTime now = state.clock->steady_now();
  std::erase_if(data->confirmed_pairings,
                [&](const auto& entry) { return entry.second.expires <= now; });
  prune_pairing_attempts(*data, now);

  if (request.request_id) {
    if (!is_valid_request_id(*request.request_id)) return error_reply(400, kInvalidRequestId);
    const auto cached = data->confirmed_pairings.find(*request.request_id);
    if (cached != data->confirmed_pairings.end() && request.session_id &&
        equal_in_constant_time(*request.session_id, cached->second.session_id) &&
        cached->second.client_address == client_key &&
        data->registry.contains(cached->second.token)) {
      return success_reply(cached->second.token, cached->second.device);
    }
  }
  if (const auto remaining = pairing_lockout_remaining(*data, client_key, now)) {
    return PairingReply{429, JsonValue(JsonObject{{"error", JsonValue(kTooManyAttempts)},
                                                  {"retryAfterSeconds", *remaining}})};
  }
  const auto session = current_pairing_session(*data, *state.clock);
  if (!session) return error_reply(423, kPairingClosed);
  const bool session_matches =
      !request.session_id || equal_in_constant_time(*request.session_id, session->id);
  const bool pin_matches = equal_in_constant_time(request.pin, session->pin);
  if (!session_matches || !pin_matches) {
    record_pairing_failure(*data, client_key, now);
    ConfirmDecision refused{error_reply(401, kInvalidOrExpiredPin)};
    refused.session_closed = spend_session_failure(*data);
    return refused;
  }
  if (request.platform == kDesktopPlatform) return error_reply(400, kReservedPlatform);
  if (is_computer_platform(request.platform) &&
      count_computer_devices(data->registry) >= kMaxLinkedComputers) {
    return error_reply(409, kComputerLimitReached);
  }

  const std::string token = new_device_token();
  records::Device device =
      new_device(*state.clock,
                 request.name ? cut_at_utf8_boundary(*request.name, kMaxDeviceNameBytes)
                              : std::string(kDefaultNetworkDeviceName),
                 request.platform ? cut_at_utf8_boundary(*request.platform, kMaxDeviceNameBytes)
                                  : std::string(kDefaultNetworkPlatform));
  data->registry.insert_or_assign(token, device);
  if (request.request_id) {
    data->confirmed_pairings.insert_or_assign(
        *request.request_id,
        ConfirmedPairing{session->id, client_key, token, device, now + kConfirmationLifetime});
  }
  data->pairing_attempts.erase(client_key);
  rebuild_device_list(*data);
  persist_device_registry(state, *data);
  ConfirmDecision paired{success_reply(token, device)};
  paired.device = std::move(device);
  paired.devices = data->snapshot.devices;
  return paired;
}

}  // namespace

PairingReply confirm_pairing(const CompanionState& state, const boost::asio::ip::address& client,
                             const records::ConfirmPairingRequest& request) {
  ConfirmDecision decision = decide_confirmation(state, client_address_key(client), request);
  if (decision.session_closed) runtime::logf(kPairingClosedAfterFailures, kSessionFailureBudget);
  if (decision.device) {
    broadcast_json(state, devices_patch_message(decision.devices));
    broadcast_json(state, pairing_success_message(*decision.device));
  }
  return std::move(decision.reply);
}

// ---- cable pairing ------------------------------------------------------------------------------

std::string cut_at_utf8_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

std::string cable_device_name(std::string_view given) {
  std::vector<CodePoint> points;
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < given.size();) {
    const CodePoint point = decode_at(given, i);
    points.push_back(point);
    starts.push_back(i);
    i += point.length;
  }
  std::size_t first = 0;
  std::size_t last = points.size();
  while (first < last && is_white_space(points[first].value)) ++first;
  while (last > first && is_white_space(points[last - 1].value)) --last;
  if (first == last) return std::string(kDefaultCableDeviceName);
  last = std::min(last, first + kMaxCableNameCharacters);
  const std::size_t begin = starts[first];
  const std::size_t end = starts[last - 1] + points[last - 1].length;
  return std::string(given.substr(begin, end - begin));
}

std::optional<CablePairing> pair_usb_device(const CompanionState& state,
                                            std::optional<std::string_view> token,
                                            std::string_view device_name,
                                            std::string_view platform) {
  CablePairing paired;
  records::Device device;
  std::vector<records::Device> devices;
  {
    auto data = state.state->lock();
    if (token && !token->empty()) {
      const auto known = data->registry.find(std::string(*token));
      if (known != data->registry.end()) {
        known->second.last_seen_at = timestamp_text(*state.clock);
        return CablePairing{std::string(*token), std::nullopt};
      }
    }
    if (!current_pairing_session(*data, *state.clock)) return std::nullopt;
    paired.token = new_device_token();
    device = new_device(*state.clock, cable_device_name(device_name),
                        platform == "ios" ? "ios" : "android");
    data->registry.insert_or_assign(paired.token, device);
    rebuild_device_list(*data);
    persist_device_registry(state, *data);
    devices = data->snapshot.devices;
    paired.message = records::to_compact_text(JsonValue(JsonObject{
        {"desktopId", desktop_id()},
        {"desktopName", desktop_display_name()},
        {"device", records::to_json_value(device)},
        {"token", paired.token},
        {"type", JsonValue(kUsbPairedType)},
    }));
  }
  broadcast_json(state, devices_patch_message(devices));
  broadcast_json(state, pairing_success_message(device));
  return paired;
}

}  // namespace tessarix::state
