// Building the service record and publishing it through libavahi-client on its own poll thread.
#include "server/mdns_advertiser.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>

#include <algorithm>

#include "runtime/log.h"
#include "state/config_folder.h"
#include "state/pairing.h"
#include "transport_security/transport_identity.h"

namespace tessarix::server {

struct MdnsAdvertisement::Responder {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;  // freed with the client
  bool running = false;

  Responder() = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() {
    if (running) avahi_threaded_poll_stop(poll);
    if (client) avahi_client_free(client);
    if (poll) avahi_threaded_poll_free(poll);
  }
};

MdnsAdvertisement::MdnsAdvertisement(std::unique_ptr<Responder> responder)
    : responder_(std::move(responder)) {}
MdnsAdvertisement::MdnsAdvertisement(MdnsAdvertisement&&) noexcept = default;
MdnsAdvertisement& MdnsAdvertisement::operator=(MdnsAdvertisement&&) noexcept = default;
MdnsAdvertisement::~MdnsAdvertisement() = default;

namespace {

std::string avahi_text(int error) {
  return avahi_strerror(error);
}

// A collision or a failure reported after the commit: the record is then not announced.
void on_group_state(AvahiEntryGroup* /*group*/, AvahiEntryGroupState state, void* /*data*/) {
  if (state == AVAHI_ENTRY_GROUP_COLLISION) {
    runtime::log(std::string(kMdnsRegistrationFailed) + "name collision");
  } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
    runtime::log(std::string(kMdnsRegistrationFailed) + "the responder refused the record");
  }
}

void on_client_state(AvahiClient* /*client*/, AvahiClientState /*state*/, void* /*data*/) {}

AvahiStringList* txt_list(const MdnsServiceRecord& record) {
  AvahiStringList* list = nullptr;
  // Avahi prepends, so the entries are added last to first to come out in their order.
  for (auto entry = record.txt.rbegin(); entry != record.txt.rend(); ++entry) {
    list = avahi_string_list_add_pair(list, entry->first.c_str(), entry->second.c_str());
  }
  return list;
}

// The interface indexes to announce on: AVAHI_IF_UNSPEC alone for every interface; interfaces
// that are gone by now are left out.
std::vector<AvahiIfIndex> interface_indexes(const std::vector<std::string>& names) {
  if (names.empty()) return {AVAHI_IF_UNSPEC};
  std::vector<AvahiIfIndex> indexes;
  for (const auto& name : names) {
    if (const unsigned index = if_nametoindex(name.c_str()); index != 0) {
      indexes.push_back(static_cast<AvahiIfIndex>(index));
    }
  }
  return indexes;
}

std::expected<void, std::string> add_records(AvahiEntryGroup* group,
                                             const MdnsServiceRecord& record) {
  const auto indexes = interface_indexes(record.interfaces);
  if (indexes.empty()) return std::unexpected("no announced interface exists");
  for (const auto& host_address : record.addresses) {
    const unsigned index = if_nametoindex(host_address.interface_name.c_str());
    if (index == 0) continue;
    AvahiAddress address{};
    if (!avahi_address_parse(host_address.address.c_str(), AVAHI_PROTO_INET, &address)) continue;
    const int added =
        avahi_entry_group_add_address(group, static_cast<AvahiIfIndex>(index), AVAHI_PROTO_INET,
                                      AVAHI_PUBLISH_NO_REVERSE, record.host_name.c_str(), &address);
    if (added < 0) return std::unexpected(avahi_text(added));
  }
  AvahiStringList* txt = txt_list(record);
  for (const AvahiIfIndex index : indexes) {
    const int added = avahi_entry_group_add_service_strlst(
        group, index, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{}, record.instance_name.c_str(),
        std::string(kMdnsServiceType).c_str(), nullptr, record.host_name.c_str(), record.port, txt);
    if (added < 0) {
      avahi_string_list_free(txt);
      return std::unexpected(avahi_text(added));
    }
  }
  avahi_string_list_free(txt);
  return {};
}

}  // namespace

std::vector<std::string> mdns_interface_names(
    const std::vector<records::ConnectionEndpoint>& endpoints) {
  std::vector<std::string> names;
  for (const auto& endpoint : endpoints) {
    if (state::interface_name_is_virtual(endpoint.interface_name)) continue;
    if (std::find(names.begin(), names.end(), endpoint.interface_name) == names.end()) {
      names.push_back(endpoint.interface_name);
    }
  }
  if (names.empty() && !endpoints.empty()) names.push_back(endpoints.front().interface_name);
  return names;
}

MdnsServiceRecord build_mdns_service_record(
    std::string_view desktop_id, std::string_view instance_name, std::string_view fingerprint,
    const std::vector<records::ConnectionEndpoint>& endpoints,
    const std::vector<MdnsHostAddress>& every_address) {
  MdnsServiceRecord record;
  record.instance_name = instance_name;
  record.host_name = "quillmarsh-" + std::string(desktop_id.substr(0, 8)) + ".local";
  record.port = state::kHttpPort;
  record.txt = {{"id", std::string(desktop_id)},
                {"version", std::to_string(state::kTransportProtocolVersion)},
                {"tls", std::to_string(state::kSecurePort)},
                {"fp", std::string(fingerprint)}};
  record.interfaces = mdns_interface_names(endpoints);
  if (record.interfaces.empty()) {
    record.addresses = every_address;
  } else {
    for (const auto& endpoint : endpoints) {
      if (std::find(record.interfaces.begin(), record.interfaces.end(), endpoint.interface_name) !=
          record.interfaces.end()) {
        record.addresses.push_back({endpoint.interface_name, endpoint.address});
      }
    }
  }
  return record;
}

std::expected<MdnsAdvertisement, std::string> register_mdns_service(
    const MdnsServiceRecord& record) {
  auto responder = std::make_unique<MdnsAdvertisement::Responder>();
  responder->poll = avahi_threaded_poll_new();
  if (!responder->poll) return std::unexpected(std::string(kMdnsUnavailable) + "out of memory");
  int error = 0;
  responder->client = avahi_client_new(avahi_threaded_poll_get(responder->poll), AvahiClientFlags{},
                                       on_client_state, nullptr, &error);
  if (!responder->client) return std::unexpected(std::string(kMdnsUnavailable) + avahi_text(error));
  responder->group = avahi_entry_group_new(responder->client, on_group_state, nullptr);
  if (!responder->group) {
    return std::unexpected(std::string(kMdnsConfigurationFailed) +
                           avahi_text(avahi_client_errno(responder->client)));
  }
  if (auto added = add_records(responder->group, record); !added) {
    return std::unexpected(std::string(kMdnsConfigurationFailed) + added.error());
  }
  // Nothing runs on the poll thread before it starts, so the group is set up without its lock.
  if (const int committed = avahi_entry_group_commit(responder->group); committed < 0) {
    return std::unexpected(std::string(kMdnsRegistrationFailed) + avahi_text(committed));
  }
  if (avahi_threaded_poll_start(responder->poll) < 0) {
    return std::unexpected(std::string(kMdnsRegistrationFailed) + "the poll thread did not start");
  }
  responder->running = true;
  return MdnsAdvertisement(std::move(responder));
}

std::optional<MdnsAdvertisement> advertise_mdns_service(const state::CompanionState& state) {
  const std::string id = state::desktop_id();
  const std::string fingerprint =
      state.transport_identity ? state.transport_identity->fingerprint() : std::string();
  std::vector<MdnsHostAddress> every_address;
  if (state.network_interfaces) {
    if (auto listed = state.network_interfaces->list_ipv4_addresses()) {
      for (const auto& item : *listed) {
        every_address.push_back({item.interface_name, item.address.text()});
      }
    }
  }
  const auto record = build_mdns_service_record(id, state::desktop_display_name(), fingerprint,
                                                state::connection_endpoints(state), every_address);
  auto advertisement = register_mdns_service(record);
  if (!advertisement) {
    runtime::log(advertisement.error());
    return std::nullopt;
  }
  runtime::log(std::string(kMdnsAdvertised) + runtime::log_escaped(state::desktop_display_name()));
  return std::move(*advertisement);
}

}  // namespace tessarix::server
