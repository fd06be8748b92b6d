// Who may speak for which computer, admission with its hand-over and refusals, the local user's
// take-back and a controller's release. The control lock is never held while held input is
// released or a message sent: both happen after it, so a former owner's keys may come up a moment
// after the new owner's first input went in.
#include "computer_link/computer_control.h"

#include <optional>
#include <utility>

#include "computer_link/relay_routes.h"
#include "records/json_value.h"
#include "runtime/clock.h"

namespace tessarix::computer_link {
namespace {

inline constexpr std::string_view kControlTakeover = "computer.control.takeover";

records::JsonObject takeover_message(const ComputerConnections& links) {
  return records::JsonObject{{"type", records::JsonValue(kControlTakeover)},
                             {"computerId", records::JsonValue(links.wiring->desktop_id)}};
}

bool is_neighbour(const ComputerConnections& links, std::string_view id) {
  if (links.inbound->lock()->contains(id)) return true;
  return links.sessions->lock()->contains(id);
}

}  // namespace

bool is_authorized_computer_source(const ComputerConnections& links, std::string_view source_id,
                                   std::string_view sender_id) {
  if (!is_neighbour(links, sender_id)) return false;
  if (source_id == sender_id) return true;
  auto relay = links.relay->lock();
  const auto found = relay->find(source_id);
  return found != relay->end() && found->second.via == sender_id;
}

bool admit_remote_input(const ComputerConnections& links, std::string_view source_id,
                        std::string_view held_input_key) {
  const auto now = links.wiring->clock->steady_now();
  // What the previous holder of control held, released once the lock is let go.
  std::optional<ControlOwner> displaced;
  bool told_to_stop = false;
  {
    auto control = links.control->lock();
    std::erase_if(control->refused_until, [&](const auto& entry) { return entry.second <= now; });
    if (control->refused_until.contains(source_id)) return false;
    ControlOwner next{.computer_id = std::string(source_id),
                      .held_input_key = std::string(held_input_key)};
    std::optional<ControlOwner> previous = std::exchange(control->owner, std::move(next));
    if (previous && previous->computer_id != source_id) {
      control->refused_until.insert_or_assign(previous->computer_id, now + kControlRefusal);
      told_to_stop = true;
      displaced = std::move(previous);
    } else if (previous && previous->held_input_key != held_input_key) {
      // The same computer now speaks another way (relayed instead of direct, or back): what it
      // held under the old key would otherwise stay down until that connection ends, since every
      // later release looks only at the new key.
      displaced = std::move(previous);
    }
  }
  if (!displaced) return true;
  release_held_input_under(links, displaced->held_input_key);
  // Lost when the former owner cannot be reached; its input is refused for a while anyway.
  if (told_to_stop)
    (void)send_computer_input(links, displaced->computer_id, takeover_message(links));
  return true;
}

std::expected<void, std::string> handle_remote_computer_input(const ComputerConnections& links,
                                                              std::string_view source_id,
                                                              std::string_view held_input_key,
                                                              const records::JsonValue& message) {
  if (!admit_remote_input(links, source_id, held_input_key)) return {};
  const auto& apply = links.wiring->apply_remote_input;
  if (!apply) return std::unexpected(std::string(kRemoteInputUnavailable));
  return apply(message, held_input_key);
}

bool reclaim_local_control(const ComputerConnections& links) {
  std::optional<ControlOwner> owner;
  {
    auto control = links.control->lock();
    owner = std::exchange(control->owner, std::nullopt);
    if (!owner) return false;
    control->refused_until.insert_or_assign(owner->computer_id,
                                            links.wiring->clock->steady_now() + kControlRefusal);
  }
  release_held_input_under(links, owner->held_input_key);
  // Every connected computer, not only the owner: any of them may be about to send input.
  const records::JsonObject message = takeover_message(links);
  for (const auto& [id, connected] : computer_connection_states(links)) {
    if (connected) (void)send_computer_input(links, id, message);
  }
  return true;
}

void release_control_from(const ComputerConnections& links, std::string_view id) {
  std::optional<ControlOwner> owner;
  {
    auto control = links.control->lock();
    if (!control->owner || control->owner->computer_id != id) return;
    owner = std::exchange(control->owner, std::nullopt);
  }
  release_held_input_under(links, owner->held_input_key);
}

}  // namespace tessarix::computer_link
