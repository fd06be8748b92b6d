// The computer hello check of a secure client session.
#include "server/websocket/computer_hello.h"

#include <memory>
#include <optional>

#include "records/json_reader.h"
#include "runtime/log.h"
#include "state/companion_data.h"
#include "state/link_helpers.h"
#include "state/registry.h"

namespace tessarix::server {

void check_computer_hello(const state::CompanionState& state, const std::string& token,
                          const std::string& connection_id, std::string_view text) {
  // Most texts are no hello: they are not read twice.
  if (text.find("client.hello") == std::string_view::npos) return;
  const auto message = records::parse_json_value_text(text);
  if (!message || !message->is_object()) return;
  const auto type = records::text_member_copy(*message, "type");
  if (type != "client.hello") return;

  if (!state::is_paired_computer(state, token)) return;
  auto computer_id = records::text_member_copy(*message, "computerId");
  auto computer_name = records::text_member_copy(*message, "computerName");
  auto topology = state::display_topology_from_value(message->get("topology"));
  if (!computer_id || !computer_name || !topology) return;

  std::shared_ptr<state::ComputerEventRelay> link = *state.computer_control->lock();
  if (!link) return;
  const state::LinkedComputerHello hello{std::move(*computer_id), std::move(*computer_name),
                                         std::move(*topology),
                                         state::computer_layout_from_value(message->get("layout"))};
  if (auto accepted = link->accept_linked_computer_hello(hello, token, connection_id); !accepted) {
    runtime::log_line(std::string(kComputerLinkRejected) + accepted.error());
  }
}

void drop_inbound_computer(const state::CompanionState& state, const std::string& token,
                           const std::string& connection_id) {
  // Under the "computer control" lock throughout, so that the link cannot leave the slot (or a
  // new one enter it) while this connection's computer is taken out of it.
  const auto slot = state.computer_control->lock();
  if (*slot) (*slot)->drop_inbound_computer(token, connection_id);
}

}  // namespace tessarix::server
