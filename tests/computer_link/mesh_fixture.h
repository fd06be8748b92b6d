// A link state for the mesh's tests: stored links whose link tasks are recorded instead of run
// (their outgoing texts kept for reading), inbound computers and routes put straight into the
// maps, a client event channel whose texts for inbound computers are read back by device token, a
// manual clock, and recorders for released held input, applied input and the control-target
// channel. The arrangement store writes into a private folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "computer_link/arrangement_store.h"
#include "computer_link/computer_input.h"
#include "computer_link/link_state.h"
#include "records/client_event.h"
#include "records/computer_link_records.h"
#include "records/json_reader.h"
#include "records/json_value.h"
#include "records/json_writer.h"
#include "runtime/broadcast_channel.h"
#include "runtime/clock.h"
#include "test_files.h"

namespace tessarix::computer_link::mesh_testing {

inline constexpr std::string_view kThisDesktop = "this-desktop-0000";
inline constexpr std::string_view kThisName = "This desk";

// The control-target messages sent since the last look.
inline std::vector<ControlTarget> drain_control_targets(ControlTargetReceiver& receiver) {
  std::vector<ControlTarget> targets;
  while (true) {
    auto received = receiver.try_receive();
    if (received.status != runtime::ReceiveStatus::message) break;
    targets.push_back(*received.message);
  }
  return targets;
}

// One monitor over the whole desktop, as a computer known only by its size reports it.
inline records::DisplayTopology topology(std::int32_t width, std::int32_t height = 1080) {
  return computer_link::topology_of_desktop(
      {.left = 0, .top = 0, .width = width, .height = height});
}

inline records::StoredComputerLink stored(const std::string& id) {
  return records::StoredComputerLink{.id = id,
                                     .name = "Desk " + id,
                                     .address = "10.0.0.2",
                                     .fingerprint = std::string(64, 'f'),
                                     .token = "token-of-" + id + std::string(32, 't')};
}

inline records::ComputerPlacement placement(const std::string& id, double x, double y = 0,
                                            bool enabled = true) {
  return records::ComputerPlacement{.id = id,
                                    .name = "Placed " + id,
                                    .x = x,
                                    .y = y,
                                    .width = 1,
                                    .height = 1,
                                    .enabled = enabled};
}

inline records::JsonValue parse(std::string_view text) {
  auto value = records::parse_json_value_text(text);
  if (!value) throw std::logic_error("test JSON does not parse: " + std::string(text));
  return *std::move(value);
}

inline std::string type_of(const records::JsonValue& message) {
  return std::string(records::text_member_or_empty(message, "type"));
}

struct RecordedTask {
  records::StoredComputerLink link;
  std::shared_ptr<std::atomic<bool>> connected;
  std::shared_ptr<SessionTopology> topology;
  LinkOutgoingReceiver outgoing;
};

struct MeshRecorder {
  std::mutex mutex;
  std::deque<RecordedTask> tasks;
  std::vector<std::string> released;
  // Held-input key and compact text of every input that reached the applier.
  std::vector<std::pair<std::string, std::string>> applied;
};

class NoTask final : public LinkTaskHandle {};

class MeshTest : public ::testing::Test {
 protected:
  // Links, an arrangement and this computer's displays; builds the state afresh.
  void build(std::vector<records::StoredComputerLink> links = {},
             records::ComputerLayout layout = {},
             std::optional<records::DisplayTopology> local = topology(1920)) {
    auto store =
        std::make_shared<ComputerLinkStore>(std::nullopt, std::move(links), std::nullopt, nullptr);
    layout_ = std::make_shared<ComputerLayoutStore>(folder_.path() / "computer-layout.json",
                                                    std::move(layout), std::nullopt);
    TopologySource source;
    if (local) source = [local = *local] { return local; };
    links_ = new_computer_links_runtime(
        std::move(store), layout_,
        {.start_link_task =
             [recorder = recorder_](LinkTaskStart start) -> std::unique_ptr<LinkTaskHandle> {
           std::lock_guard lock(recorder->mutex);
           recorder->tasks.push_back({.link = std::move(start.link),
                                      .connected = std::move(start.connected),
                                      .topology = std::move(start.topology),
                                      .outgoing = std::move(start.outgoing)});
           return std::make_unique<NoTask>();
         },
         .release_held_input =
             [recorder = recorder_](std::string_view key) {
               std::lock_guard lock(recorder->mutex);
               recorder->released.emplace_back(key);
             },
         .desktop_id = std::string(kThisDesktop),
         .display_name = std::string(kThisName),
         .clock = clock_,
         .local_topology = std::move(source),
         .apply_remote_input = [recorder = recorder_](
                                   const records::JsonValue& message,
                                   std::string_view key) -> std::expected<void, std::string> {
           std::lock_guard lock(recorder->mutex);
           recorder->applied.emplace_back(std::string(key), records::to_compact_text(message));
           return {};
         }});
    set_computer_broadcaster(links_, events_);
    control_targets_.emplace(take_control_target_receiver(links_));
  }

  // A session started the real way; with a topology it is a recipient of the peer list.
  void session(const std::string& id, bool connected,
               std::optional<records::DisplayTopology> displays = topology(1920)) {
    connect_linked_computer(links_, id);
    task(id).connected->store(connected);
    if (displays) *task(id).topology->lock() = *displays;
  }
  static std::string token_of(const std::string& id) { return "device-" + id; }
  void inbound(const std::string& id, std::string connection = "connection-1",
               records::DisplayTopology displays = topology(1920)) {
    links_.inbound->lock()->insert_or_assign(id,
                                             InboundComputer{.name = "Inbound " + id,
                                                             .device_token = token_of(id),
                                                             .connection_id = std::move(connection),
                                                             .topology = std::move(displays)});
  }
  void route(const std::string& id, const std::string& via, std::uint8_t hops = 2) {
    links_.relay->lock()->insert_or_assign(
        id,
        RelayRoute{.via = via, .name = "Routed " + id, .topology = topology(1280), .hops = hops});
  }

  RecordedTask& task(const std::string& id) {
    std::lock_guard lock(recorder_->mutex);
    for (auto it = recorder_->tasks.rbegin(); it != recorder_->tasks.rend(); ++it) {
      if (it->link.id == id) return *it;
    }
    throw std::logic_error("no task started for " + id);
  }

  // Everything waiting in a session's outgoing texts, taken out.
  std::vector<records::JsonValue> sent_to_session(const std::string& id) {
    std::vector<records::JsonValue> texts;
    auto& outgoing = task(id).outgoing;
    while (auto text = outgoing.try_receive()) texts.push_back(parse(*text));
    return texts;
  }
  // Every message published for inbound computers since the last call, by device token.
  std::map<std::string, std::vector<records::JsonValue>> take_published() {
    while (true) {
      auto received = published_.try_receive();
      if (received.status == runtime::ReceiveStatus::lagged) continue;
      if (received.status != runtime::ReceiveStatus::message) break;
      const auto& token = received.message->summary.target_token;
      inbox_[token.value_or("")].push_back(parse(received.message->text));
    }
    return std::exchange(inbox_, {});
  }
  std::vector<records::JsonValue> sent_to_inbound(const std::string& id) {
    auto published = take_published();
    auto texts = std::move(published[token_of(id)]);
    published.erase(token_of(id));
    inbox_ = std::move(published);
    return texts;
  }
  // The messages of one type among `messages`.
  static std::vector<records::JsonValue> of_type(const std::vector<records::JsonValue>& messages,
                                                 std::string_view type) {
    std::vector<records::JsonValue> found;
    for (const auto& message : messages) {
      if (type_of(message) == type) found.push_back(message);
    }
    return found;
  }

  std::vector<std::string> released() {
    std::lock_guard lock(recorder_->mutex);
    return std::exchange(recorder_->released, {});
  }
  std::vector<std::pair<std::string, std::string>> applied() {
    std::lock_guard lock(recorder_->mutex);
    return std::exchange(recorder_->applied, {});
  }
  // The control-target messages sent since the last call.
  std::vector<ControlTarget> control_targets() { return drain_control_targets(*control_targets_); }
  std::optional<ControlOwner> owner() { return links_.control->lock()->owner; }

  testing_support::TempFolder folder_;
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<MeshRecorder> recorder_ = std::make_shared<MeshRecorder>();
  ClientEventSender events_ = runtime::make_broadcast_channel<records::ClientEvent>(4096);
  runtime::BroadcastReceiver<records::ClientEvent> published_ = events_.subscribe();
  std::map<std::string, std::vector<records::JsonValue>> inbox_;
  std::optional<ControlTargetReceiver> control_targets_;
  std::shared_ptr<ComputerLayoutStore> layout_;
  ComputerConnections links_;
};

}  // namespace tessarix::computer_link::mesh_testing
