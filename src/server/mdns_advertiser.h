// The desktop's mDNS/DNS-SD advertisement "_quillmarsh._tcp.local.": the service record built
// from the desktop's identity and endpoints (plain data, so it is testable without a responder),
// and its registration with the platform's own responder (the Avahi daemon), which lives exactly
// as long as the returned handle.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/pairing_records.h"
#include "state/companion_state.h"

namespace tessarix::server {

inline constexpr std::string_view kMdnsServiceType = "_quillmarsh._tcp";
inline constexpr std::string_view kMdnsUnavailable = "nearby discovery unavailable: ";
inline constexpr std::string_view kMdnsConfigurationFailed =
    "nearby service configuration failed: ";
inline constexpr std::string_view kMdnsRegistrationFailed = "nearby service registration failed: ";
inline constexpr std::string_view kMdnsAdvertised = "advertised nearby desktop as ";

// One address the advertised host name resolves to, on the interface it is announced on.
struct MdnsHostAddress {
  std::string interface_name;
  std::string address;  // dotted IPv4

  friend bool operator==(const MdnsHostAddress&, const MdnsHostAddress&) = default;
};

struct MdnsServiceRecord {
  std::string instance_name;
  std::string host_name;  // "quillmarsh-<first 8 of the desktop id>.local"
  std::uint16_t port = 4177;
  std::vector<std::pair<std::string, std::string>> txt;  // id, version, tls, fp in this order
  // The interfaces the record is announced on; empty for every interface.
  std::vector<std::string> interfaces;
  // What the host name resolves to on those interfaces.
  std::vector<MdnsHostAddress> addresses;

  friend bool operator==(const MdnsServiceRecord&, const MdnsServiceRecord&) = default;
};

// The names of the endpoints' interfaces that are not virtual, in order and without repeats; the
// first endpoint's alone when all are virtual; none (no restriction) for no endpoints.
std::vector<std::string> mdns_interface_names(
    const std::vector<records::ConnectionEndpoint>& endpoints);

// The record. `every_address` is what the host name resolves to when there is no restriction
// (every interface address the computer has); otherwise the endpoints on the chosen interfaces.
MdnsServiceRecord build_mdns_service_record(
    std::string_view desktop_id, std::string_view instance_name, std::string_view fingerprint,
    const std::vector<records::ConnectionEndpoint>& endpoints,
    const std::vector<MdnsHostAddress>& every_address);

// The registration; withdrawn when the handle goes.
class MdnsAdvertisement {
 public:
  struct Responder;
  explicit MdnsAdvertisement(std::unique_ptr<Responder> responder);
  MdnsAdvertisement(MdnsAdvertisement&&) noexcept;
  MdnsAdvertisement& operator=(MdnsAdvertisement&&) noexcept;
  ~MdnsAdvertisement();

 private:
  std::unique_ptr<Responder> responder_;
};

// Registers `record` with the Avahi daemon. The error is the line to log: "nearby discovery
// unavailable" when no daemon answers, else a configuration or registration failure.
std::expected<MdnsAdvertisement, std::string> register_mdns_service(
    const MdnsServiceRecord& record);

// The server start's step: builds the record from the state, registers it and logs the outcome.
std::optional<MdnsAdvertisement> advertise_mdns_service(const state::CompanionState& state);

}  // namespace tessarix::server
