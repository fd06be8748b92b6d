// pair_with_computer step by step, and the real network it runs over.
#include "computer_link/computer_pairing.h"

#include <boost/asio/ip/address.hpp>
#include <utility>

#include "computer_link/pinned_tls_client.h"
#include "computer_link/plain_http_client.h"
#include "records/json_value.h"
#include "records/json_writer.h"
#include "records/pairing_records.h"
#include "runtime/ascii_text.h"
#include "runtime/random.h"
#include "runtime/run_blocking.h"
#include "state/pairing.h"

namespace tessarix::computer_link {
namespace {

namespace asio = boost::asio;
using Outcome = std::expected<records::LinkedComputer, std::string>;

char lowered(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_six_digit_pin(std::string_view pin) {
  if (pin.size() != 6) return false;
  for (const char c : pin) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An IPv4 or IPv6 address; one with a zone ("fe80::1%eth0") is refused, since the stored links
// hold plain addresses and a file with a zone would be refused whole at the next start.
std::optional<asio::ip::address> read_entered_address(std::string_view text) {
  const std::string_view typed = runtime::trim_ascii_space(text);
  if (typed.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code error;
  const auto address = asio::ip::make_address(typed, error);
  if (error) return std::nullopt;
  return address;
}

// How the address stands in a request: IPv6 in square brackets.
std::string host_text(const asio::ip::address& address) {
  return *request_host_of(address.to_string());
}

// The offer names another computer of a version that speaks computer control, with a
// fingerprint that can be a SHA-256.
bool is_compatible_offer(const records::PairingMetadata& offer) {
  if (offer.id.empty()) return false;
  if (offer.desktop_id.empty() || offer.desktop_id.size() > kMaxPairedDesktopIdBytes) {
    return false;
  }
  if (runtime::trim_ascii_space(offer.desktop_name).empty() ||
      offer.desktop_name.size() > kMaxPairedDesktopNameBytes) {
    return false;
  }
  if (offer.certificate_sha256.size() != kComputerLinkFingerprintBytes) return false;
  for (const char c : offer.certificate_sha256) {
    if (!is_hex_digit(c)) return false;
  }
  return offer.transport_protocol_version >= kMinTransportProtocolVersion &&
         offer.computer_control_version == kRequiredComputerControlVersion;
}

// The entered address and every private IPv4 address the offer advertises; entries that do not
// read as dotted IPv4 are skipped.
state::LinkCandidates address_candidates(const asio::ip::address_v4& entered,
                                         const records::PairingMetadata& offer) {
  state::LinkCandidates advertised;
  for (const std::string& text : offer.connection_addresses) {
    boost::system::error_code error;
    const auto address = asio::ip::make_address_v4(text, error);
    if (!error) advertised.insert(address);
  }
  state::LinkCandidates candidates = collect_private_ipv4_addresses(advertised);
  candidates.insert(entered);
  return candidates;
}

// The confirmation body: five texts, keys in alphabetical order (the object keeps its keys
// sorted, and these five sort alphabetically byte by byte).
std::string confirmation_body(std::string_view name, std::string_view pin,
                              std::string_view session_id, std::string_view request_id) {
  using records::JsonValue;
  const records::JsonObject body{
      {"name", JsonValue(std::string(name))},
      {"pin", JsonValue(std::string(pin))},
      {"platform", JsonValue(std::string("computer"))},
      {"requestId", JsonValue(std::string(request_id))},
      {"sessionId", JsonValue(std::string(session_id))},
  };
  return records::to_compact_text(JsonValue(body));
}

HttpRequest request_of(std::string method, std::string host, std::uint16_t port,
                       std::string target) {
  HttpRequest request;
  request.method = std::move(method);
  request.host = std::move(host);
  request.port = port;
  request.target = std::move(target);
  return request;
}

bool is_failure_status(unsigned status) {
  return status >= 400 && status <= 599;
}

// Steps 7 to 10: the offer, read and checked.
asio::awaitable<std::expected<records::PairingMetadata, std::string>> fetch_offer(
    const ComputerPairing& pairing, const std::string& host, const std::string& normalised_code) {
  std::expected<records::PairingMetadata, std::string> result =
      std::unexpected(std::string(kOpenPairingFirst));
  auto request = request_of("GET", host, kPairingOfferPort, "/pair");
  auto answer = co_await pairing.network.plain(std::move(request));
  if (!answer) {
    result = std::unexpected(std::string(kCouldNotReach) + answer.error().text);
  } else if (!is_failure_status(answer->status)) {
    auto offer = records::read_pairing_metadata(answer->body);
    if (!offer) {
      result = std::unexpected(std::string(kInvalidPairingResponse) + offer.error().to_string());
    } else if (offer->desktop_id == pairing.desktop_id) {
      result = std::unexpected(std::string(kThisComputer));
    } else if (!is_compatible_offer(*offer)) {
      result = std::unexpected(std::string(kNeedsComputerControl));
    } else if (!fingerprint_matches_security_code(offer->certificate_sha256, normalised_code)) {
      result = std::unexpected(std::string(kSecurityCodeMismatch));
    } else {
      result = std::move(*offer);
    }
  }
  co_return result;
}

// Step 11: the address to keep.
asio::awaitable<asio::ip::address> choose_address(const ComputerPairing& pairing,
                                                  const asio::ip::address& entered,
                                                  const records::PairingMetadata& offer) {
  asio::ip::address chosen = entered;
  if (entered.is_v4() && pairing.blocking != nullptr && pairing.network.fastest_address) {
    auto job = [fastest = pairing.network.fastest_address,
                candidates = address_candidates(entered.to_v4(), offer)]() mutable {
      return fastest(std::move(candidates));
    };
    const auto fastest = co_await runtime::run_blocking(*pairing.blocking, std::move(job));
    if (fastest) chosen = *fastest;
  }
  co_return chosen;
}

// Steps 13 and 14: the confirmation through the pinned client, and the credential checked.
asio::awaitable<std::expected<records::PairingConfirmation, std::string>> confirm(
    const ComputerPairing& pairing, const std::string& host, const std::string& pin,
    const records::PairingMetadata& offer) {
  std::expected<records::PairingConfirmation, std::string> result =
      std::unexpected(std::string(kCodeRejected));
  auto client = build_pinned_https_client(offer.certificate_sha256);
  if (!client) {
    result = std::unexpected(std::move(client.error()));
  } else {
    auto request = request_of("POST", host, kPairingConfirmPort, "/pair/confirm");
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = confirmation_body(pairing.desktop_name, pin, offer.id,
                                     runtime::new_uuid_v4_or_stop().hyphenated());
    auto answer = co_await pairing.network.pinned(*client, std::move(request));
    if (!answer) {
      result = std::unexpected(std::string(kSecurePairingFailed) + answer.error().text);
    } else if (answer->status == 409) {
      result = std::unexpected(std::string(kOtherComputerFull));
    } else if (!is_failure_status(answer->status)) {
      auto confirmation = records::read_pairing_confirmation(answer->body);
      if (!confirmation) {
        result = std::unexpected(std::string(kInvalidPairingConfirmation) +
                                 confirmation.error().to_string());
      } else if (confirmation->token.size() < kMinComputerLinkTokenBytes ||
                 confirmation->device.platform != "computer") {
        result = std::unexpected(std::string(kInvalidCredential));
      } else {
        result = std::move(*confirmation);
      }
    }
  }
  co_return result;
}

}  // namespace

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::expected<std::string, std::string> normalize_security_code(std::string_view text) {
  std::string code;
  for (const char c : runtime::trim_ascii_space(text)) {
    if (c == ' ' || c == '-') continue;
    code.push_back(lowered(c));
  }
  if (code.size() != kSecurityCodeLength) return std::unexpected(std::string(kEnterSecurityCode));
  for (const char c : code) {
    if (!is_hex_digit(c)) return std::unexpected(std::string(kEnterSecurityCode));
  }
  return code;
}

bool fingerprint_matches_security_code(std::string_view fingerprint, std::string_view code) {
  if (fingerprint.size() < code.size()) return false;
  for (std::size_t k = 0; k < code.size(); ++k) {
    if (lowered(fingerprint[k]) != code[k]) return false;
  }
  return true;
}

state::LinkCandidates collect_private_ipv4_addresses(const state::LinkCandidates& addresses) {
  state::LinkCandidates kept;
  for (const auto& address : addresses) {
    if (state::is_private_address(platform::Ipv4Address{address.to_uint()})) kept.insert(address);
  }
  return kept;
}

PairingNetwork real_pairing_network() {
  return PairingNetwork{
      .plain =
          [](HttpRequest request) {
            return send_plain_http_request(std::move(request), kPairingOfferTimeLimit);
          },
      .pinned = [](const PinnedHttpsClient& client,
                   HttpRequest request) { return client.send(std::move(request)); },
      .fastest_address =
          [](state::LinkCandidates candidates) {
            return state::choose_link_address(std::move(candidates));
          },
  };
}

asio::awaitable<Outcome> pair_with_computer(const ComputerPairing& pairing, std::string address,
                                            std::string pin, std::string security_code) {
  Outcome result = std::unexpected(std::string(kEnterAddress));
  const auto entered = read_entered_address(address);
  auto code = normalize_security_code(security_code);
  if (auto store_error = computer_store_error(*pairing.links)) {
    result = std::unexpected(std::move(*store_error));
  } else if (!entered) {
    result = std::unexpected(std::string(kEnterAddress));
  } else if (!is_six_digit_pin(pin)) {
    result = std::unexpected(std::string(kEnterPin));
  } else if (!code) {
    result = std::unexpected(std::move(code.error()));
  } else {
    auto offer = co_await fetch_offer(pairing, host_text(*entered), *code);
    if (!offer) {
      result = std::unexpected(std::move(offer.error()));
    } else {
      const auto chosen = co_await choose_address(pairing, *entered, *offer);
      if (!has_room_for_computer_link(*pairing.links, offer->desktop_id)) {
        result = std::unexpected(std::string(kComputerLinkLimitReached));
      } else {
        auto confirmation = co_await confirm(pairing, host_text(chosen), pin, *offer);
        if (!confirmation) {
          result = std::unexpected(std::move(confirmation.error()));
        } else {
          records::StoredComputerLink link{
              .id = offer->desktop_id,
              .name = offer->desktop_name,
              .address = chosen.to_string(),
              .fingerprint = offer->certificate_sha256,
              .token = std::move(confirmation->token),
          };
          records::LinkedComputer linked{.id = link.id,
                                         .name = link.name,
                                         .address = link.address,
                                         .fingerprint = link.fingerprint};
          auto stored = store_computer_link(*pairing.links, std::move(link));
          if (!stored) {
            result = std::unexpected(std::move(stored.error()));
          } else {
            result = std::move(linked);
          }
        }
      }
    }
  }
  co_return result;
}

}  // namespace tessarix::computer_link
