// The computer link's commands, step by step.
#include "commands/computer_commands.h"

#include <fmt/core.h>

#include <string>
#include <utility>
#include <vector>

#include "commands/desktop_commands.h"
#include "computer_link/arrangement_geometry.h"
#include "computer_link/arrangement_sharing.h"
#include "computer_link/arrangement_store.h"
#include "computer_link/computer_capture.h"
#include "computer_link/computer_link.h"
#include "computer_link/computer_pairing.h"
#include "computer_link/edge_crossing.h"
#include "computer_link/nearby_computers.h"
#include "computer_link/pinned_tls_client.h"
#include "platform/service_browser.h"
#include "records/computer_link_records.h"
#include "records/json_value.h"
#include "records/json_writer.h"
#include "records/record.h"
#include "state/link_helpers.h"
#include "state/registry.h"
#include "state/wiring.h"

namespace tessarix::commands {
namespace {

namespace asio = boost::asio;
namespace cl = computer_link;
using records::JsonObject;
using records::JsonValue;

constexpr std::string_view kComputerLinkMissing = "The computer link is not part of this build";

template <class T>
CommandAnswer value_answer(const T& value) {
  return records::to_compact_json(value);
}

CommandAnswer text_answer(std::string text) {
  return std::unexpected(std::move(text));
}

// The desktop program's link; the commands answer that it is missing anywhere else.
std::shared_ptr<cl::ComputerLink> link_of(const DesktopCommands& commands) {
  return cl::computer_link_of(commands.pairing);
}

// Asks the other computer to forget this one. Nothing changes here whatever it answers.
asio::awaitable<std::expected<void, std::string>> revoke_on_other_computer(
    const cl::ComputerConnections& links, std::string id) {
  std::expected<void, std::string> result;
  if (auto broken = cl::computer_store_error(*links.links)) {
    result = std::unexpected(std::move(*broken));
  } else if (auto link = cl::find_computer_link(*links.links, id); !link) {
    result = std::unexpected(std::string(cl::kLinkedComputerNotFound));
  } else {
    auto host = cl::request_host_of(link->address);
    auto client = cl::build_pinned_https_client(link->fingerprint);
    if (!host) {
      result = std::unexpected(std::string(kSavedComputerAddressInvalid));
    } else if (!client) {
      result = std::unexpected(std::move(client.error()));
    } else {
      cl::HttpRequest request;
      request.method = "POST";
      request.host = std::move(*host);
      request.port = cl::kPairingConfirmPort;
      request.target = "/computer/revoke-self";
      request.headers.emplace_back("Authorization", "Bearer " + link->token);
      auto answer = co_await client->send(std::move(request));
      if (!answer) {
        result = std::unexpected(std::string(kOtherComputerOffline));
      } else if (answer->status >= 400 && answer->status <= 599) {
        result = std::unexpected(std::string(kOtherComputerCouldNotRevoke));
      }
    }
  }
  co_return result;
}

// Places a newly paired computer beside the arrangement as it stands now, not as it stood when the
// pairing began: arrangements that linked computers shared during the pairing's network wait were
// merged into it meanwhile, and storing the older copy would drop the computers they brought. The
// update lock keeps a merge from landing between the reading and the storing.
std::expected<void, std::string> place_paired_computer(const cl::ComputerConnections& links,
                                                       const records::LinkedComputer& paired) {
  const auto update = cl::lock_computer_update(links);
  auto arrangement = cl::computer_layout_snapshot(*links.layout);
  if (!arrangement) return std::unexpected(std::move(arrangement.error()));
  if (cl::find_placement(paired.id, *arrangement)) return {};
  auto placed = cl::find_adjacent_space(*arrangement, records::ComputerPlacement{
                                                          .id = paired.id,
                                                          .name = paired.name,
                                                          .x = 0,
                                                          .y = 0,
                                                          .width = 1.0,
                                                          .height = 1.0,
                                                          .enabled = true,
                                                      });
  if (!placed) return placed;
  auto stored = cl::store_computer_layout(*links.layout, *std::move(arrangement));
  if (!stored) return std::unexpected(std::move(stored.error()));
  return {};
}

}  // namespace

asio::awaitable<CommandAnswer> pair_computer(SharedCommands commands, CommandArguments arguments) {
  auto address = arguments.required<std::string>("address");
  auto pin = arguments.required<std::string>("pin");
  auto code = arguments.required<std::string>("securityCode");
  const auto link = link_of(*commands);
  CommandAnswer answer = text_answer(std::string(kComputerLinkMissing));
  if (!address) {
    answer = text_answer(std::move(address.error()));
  } else if (!pin) {
    answer = text_answer(std::move(pin.error()));
  } else if (!code) {
    answer = text_answer(std::move(code.error()));
  } else if (link) {
    const cl::ComputerConnections& links = link->connections();
    auto arrangement = cl::computer_layout_snapshot(*links.layout);
    if (!arrangement) {
      answer = text_answer(std::move(arrangement.error()));
    } else {
      const cl::ComputerPairing pairing{
          .links = links.links,
          .desktop_id = links.wiring->desktop_id,
          .desktop_name = links.wiring->display_name,
          .blocking = commands->pairing.wiring ? commands->pairing.wiring->blocking : nullptr,
          .network = link->pairing_network(),
      };
      auto paired = co_await cl::pair_with_computer(pairing, std::move(*address), std::move(*pin),
                                                    std::move(*code));
      if (!paired) {
        answer = text_answer(std::move(paired.error()));
      } else {
        const std::expected<void, std::string> placed = place_paired_computer(links, *paired);
        if (!placed) {
          answer = text_answer(std::move(placed.error()));
        } else {
          cl::connect_linked_computer(links, paired->id);
          cl::share_computer_layout_with_all(links);
          answer = value_answer(*paired);
        }
      }
    }
  }
  co_return answer;
}

asio::awaitable<CommandAnswer> unlink_computer(SharedCommands commands,
                                               CommandArguments arguments) {
  auto id = arguments.required<std::string>("id");
  auto local_only = arguments.required<bool>("localOnly");
  const auto link = link_of(*commands);
  CommandAnswer answer = text_answer(std::string(kComputerLinkMissing));
  if (!id) {
    answer = text_answer(std::move(id.error()));
  } else if (!local_only) {
    answer = text_answer(std::move(local_only.error()));
  } else if (link) {
    const cl::ComputerConnections& links = link->connections();
    auto arrangement = cl::computer_layout_snapshot(*links.layout);
    std::expected<void, std::string> done;
    if (!arrangement) {
      done = std::unexpected(std::move(arrangement.error()));
    } else {
      done = cl::remove_computer_from_layout(*arrangement, *id);
    }
    if (done && !*local_only) {
      auto revoked = co_await revoke_on_other_computer(links, *id);
      done = std::move(revoked);
    }
    if (done) {
      auto stored = cl::store_computer_layout(*links.layout, std::move(*arrangement));
      if (!stored) done = std::unexpected(std::move(stored.error()));
    }
    if (done) done = cl::remove_computer_link(*links.links, *id);
    if (done) {
      const cl::ComputerCapture& capture = link->capture();
      if (cl::read_capture_status(capture).active_computer_id == *id) {
        cl::clear_control_target(capture);
        cl::sync_capture_grab(capture);
      }
      cl::remove_computer_session(links, *id);
      answer = std::string("null");
    } else {
      answer = text_answer(std::move(done.error()));
    }
  }
  co_return answer;
}

CommandAnswer computer_links(const DesktopCommands& commands, const CommandArguments&) {
  const auto link = link_of(commands);
  if (!link) return text_answer(std::string(kComputerLinkMissing));
  auto stored = cl::computer_links_snapshot(*link->connections().links);
  if (!stored) return text_answer(std::move(stored.error()));
  return value_answer(cl::computer_link_statuses(link->connections()));
}

CommandAnswer computer_layout(const DesktopCommands& commands, const CommandArguments&) {
  const auto link = link_of(commands);
  if (!link) return text_answer(std::string(kComputerLinkMissing));
  auto arrangement = cl::computer_layout_snapshot(*link->connections().layout);
  if (!arrangement) return text_answer(std::move(arrangement.error()));
  return records::computer_layout_to_json(*arrangement);
}

CommandAnswer save_computer_layout(const DesktopCommands& commands,
                                   const CommandArguments& arguments) {
  auto next = arguments.required<records::ComputerLayout>("next");
  if (!next) return text_answer(std::move(next.error()));
  const auto link = link_of(commands);
  if (!link) return text_answer(std::string(kComputerLinkMissing));
  const cl::ComputerConnections& links = link->connections();
  if (!cl::layout_has_only_linked_computers(*links.links, *next) &&
      !cl::sync_layout_connections(links, *next)) {
    return text_answer(std::string(kLayoutHasUnpairedComputer));
  }
  auto stored = cl::store_computer_layout(*links.layout, std::move(*next));
  if (!stored) return text_answer(std::move(stored.error()));
  cl::share_computer_layout_with_all(links);
  // Control on a computer the new arrangement leaves out, or disables, comes home.
  const cl::ComputerCapture& capture = link->capture();
  if (const auto active = cl::read_capture_status(capture).active_computer_id) {
    const auto placed = cl::find_placement(*active, *stored);
    if (!placed || !placed->enabled) {
      cl::clear_control_target(capture);
      cl::sync_capture_grab(capture);
    }
  }
  return records::computer_layout_to_json(*stored);
}

CommandAnswer reset_computer_pairings(const DesktopCommands& commands, const CommandArguments&) {
  const auto link = link_of(commands);
  if (!link) return text_answer(std::string(kComputerLinkMissing));
  // Every step runs, whatever the ones before it answered.
  cl::stop_computer_capture_hooks(link->capture());
  std::vector<std::string> errors;
  if (auto registry = state::reset_computer_pairings(commands.pairing); !registry) {
    errors.push_back(std::move(registry.error()));
  }
  {
    const cl::ComputerConnections& links = link->connections();
    const auto update = cl::lock_computer_update(links);
    cl::reset_computer_sessions(links);
    if (auto cleared = cl::clear_computer_links(*links.links); !cleared) {
      errors.push_back(std::move(cleared.error()));
    }
    if (auto reset = cl::reset_computer_layout(*links.layout); !reset) {
      errors.push_back(std::move(reset.error()));
    }
  }
  if (errors.empty()) return std::string("null");
  std::string joined;
  for (const std::string& error : errors) {
    if (!joined.empty()) joined += "; ";
    joined += error;
  }
  return text_answer(std::string(kResetNotFullySaved) + joined);
}

CommandAnswer computer_connection_status(const DesktopCommands& commands, const CommandArguments&) {
  const auto link = link_of(commands);
  if (!link) return text_answer(std::string(kComputerLinkMissing));
  JsonObject states;
  for (const auto& [id, connected] : cl::computer_connection_states(link->connections())) {
    states.insert(id, JsonValue(connected));
  }
  return records::to_compact_text(JsonValue(std::move(states)));
}

CommandAnswer computer_display_topologies(const DesktopCommands& commands,
                                          const CommandArguments&) {
  const auto link = link_of(commands);
  if (!link) return text_answer(std::string(kComputerLinkMissing));
  const cl::ComputerConnections& links = link->connections();
  JsonObject peers;
  for (const auto& [id, topology] : cl::collect_display_topologies(links)) {
    peers.insert(id, records::display_topology_to_value(topology));
  }
  JsonObject reply;
  if (links.wiring && links.wiring->local_topology) {
    reply.insert("local", records::display_topology_to_value(links.wiring->local_topology()));
  }
  reply.insert("peers", JsonValue(std::move(peers)));
  return records::to_compact_text(JsonValue(std::move(reply)));
}

CommandAnswer discover_nearby_computers(const DesktopCommands& commands, const CommandArguments&) {
  const auto link = link_of(commands);
  if (!link) return text_answer(std::string(kComputerLinkMissing));
  const std::string& own_id = link->connections().wiring->desktop_id;
  const auto browser = platform::make_service_browser();
  const auto connector = state::make_tcp_link_connector();
  auto found = cl::discover_nearby_computers_body(*browser, own_id, *connector);
  if (!found) return text_answer(std::move(found.error()));
  return value_answer(*found);
}

CommandAnswer start_computer_capture(const DesktopCommands& commands, const CommandArguments&) {
  const auto link = link_of(commands);
  if (!link) return text_answer(std::string(kComputerLinkMissing));
  auto started = cl::start_computer_capture_hooks(link->capture());
  if (!started) return text_answer(std::move(started.error()));
  return value_answer(*started);
}

CommandAnswer stop_computer_capture(const DesktopCommands& commands, const CommandArguments&) {
  const auto link = link_of(commands);
  if (!link) return text_answer(std::string(kComputerLinkMissing));
  cl::stop_computer_capture_hooks(link->capture());
  return value_answer(cl::read_capture_status(link->capture()));
}

CommandAnswer computer_capture_status(const DesktopCommands& commands, const CommandArguments&) {
  const auto link = link_of(commands);
  if (!link) return text_answer(std::string(kComputerLinkMissing));
  return value_answer(cl::read_capture_status(link->capture()));
}

}  // namespace tessarix::commands
