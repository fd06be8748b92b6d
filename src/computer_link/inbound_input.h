// A controlling computer's input as this computer carries it out once control has admitted it:
// gestures refused (only a Mac performs them), media commands handed to their own worker thread,
// everything else injected, and every key and button a controller pressed remembered under its
// held-input key, so that whatever it holds is let go when it loses control, is replaced or goes
// away. Which computer may drive this one is decided before this (computer_control).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "computer_link/computer_input.h"
#include "runtime/named_lock.h"

namespace tessarix::platform {
class InputInjector;
}
namespace tessarix::records {
class JsonValue;
}
namespace tessarix::state {
struct CompanionState;
}

namespace tessarix::computer_link {

inline constexpr std::string_view kMacGesturesOnly =
    "Native Mac gestures require a Mac destination";
inline constexpr std::string_view kUnsupportedComputerMedia = "Unsupported computer media command";
inline constexpr std::string_view kComputerMediaBusy = "Computer media queue is busy";
inline constexpr std::string_view kMediaWorkerStartFailure =
    "could not start computer media worker";
inline constexpr std::string_view kRemoteMediaFailed = "remote media command failed: ";
// Recorded for a key whose message does not say which platform named its code.
inline constexpr std::string_view kDefaultKeycodePlatform = "macos";

// Media commands waiting for their worker. A person presses media keys one at a time; a backlog
// this deep means the media controls have stopped answering, and a refusal says so.
inline constexpr std::size_t kComputerMediaQueueCapacity = 64;

// One key a controller pressed and has not let go, as its release must name it again.
struct HeldKey {
  std::uint64_t flags = 0;
  std::string key;
  std::string keycode_platform;
  friend bool operator==(const HeldKey&, const HeldKey&) = default;
};

// What one controller holds down on this computer. Keys by virtual-key code (below 256).
struct HeldInputEntry {
  std::map<std::uint16_t, HeldKey> held_keys;
  bool left_down = false;
  bool right_down = false;
  friend bool operator==(const HeldInputEntry&, const HeldInputEntry&) = default;
};

// By held-input key: a neighbour's device token for its own input, "remote:" and the computer's
// id for relayed input and input over an outgoing session.
using HeldInput = std::map<std::string, HeldInputEntry, std::less<>>;

// Carries out one media command ("play_pause", "volume_up", ...); false when it could not.
// Blocking; runs on the media worker.
using MediaCommandRunner = std::function<bool(std::string_view command)>;

// The held input and the media worker of one process, made once by the wiring (a test makes its
// own). The worker "tessarix-computer-media" starts with the first media command and ends with
// this object; commands still waiting then are dropped.
class InboundComputerInput {
 public:
  // `media` empty: every media command fails on the worker (and is logged).
  InboundComputerInput(std::shared_ptr<ComputerInput> input, MediaCommandRunner media);
  ~InboundComputerInput();
  InboundComputerInput(const InboundComputerInput&) = delete;
  InboundComputerInput& operator=(const InboundComputerInput&) = delete;

  struct MediaQueue;

 private:
  friend std::expected<void, std::string> apply_inbound_computer_input(
      InboundComputerInput& inbound, const records::JsonValue& message,
      std::string_view held_input_key);
  friend void release_held_input(InboundComputerInput& inbound, std::string_view held_input_key);
  friend std::optional<HeldInputEntry> held_input_of(InboundComputerInput& inbound,
                                                     std::string_view held_input_key);
  friend void drain_computer_media_worker(InboundComputerInput& inbound);

  bool offer_media_command(std::string command);
  void run_media_worker();

  std::shared_ptr<ComputerInput> input_;
  MediaCommandRunner media_;
  runtime::NamedLock<HeldInput> held_{"computer held input"};
  // Last: the worker thread ends before anything it uses goes.
  std::unique_ptr<MediaQueue> media_queue_;
};

// Applies one admitted input message (the whole client message) of the controller whose input is
// recorded under `held_input_key`. Answers kMacGesturesOnly for "computer.gesture" whatever it
// holds; kUnsupportedComputerMedia or kComputerMediaBusy for "computer.media" (queued without
// waiting, never recorded); otherwise the injection's own refusal, in which case nothing is
// recorded. An applied button or key-down is recorded, its release forgets it again.
std::expected<void, std::string> apply_inbound_computer_input(InboundComputerInput& inbound,
                                                              const records::JsonValue& message,
                                                              std::string_view held_input_key);

// Lets go of everything recorded under the key and forgets it: every key-up in code order, then
// the left button, then the right one. Nothing for a key with nothing recorded. The injections'
// refusals are not reported: there is nobody left to tell.
void release_held_input(InboundComputerInput& inbound, std::string_view held_input_key);

// What is recorded under the key; none when nothing has been applied for it since its last
// release.
std::optional<HeldInputEntry> held_input_of(InboundComputerInput& inbound,
                                            std::string_view held_input_key);

// Waits until the media worker has run every command queued before this call.
void drain_computer_media_worker(InboundComputerInput& inbound);

// How a linked computer's named keys reach the desktop: the remote keyboard's key table and key
// injection, each key pressed or released on its own, at once on the caller's thread.
ComputerKeyboardPath named_key_path(std::shared_ptr<platform::InputInjector> injector);

// The departure step for a device that leaves, loses its pairing or revokes this computer: lets go
// of what the link recorded under its token. Nothing before the desktop has installed the link.
std::function<void(const state::CompanionState& state, const std::string& token)>
computer_link_release_held_input_step();

}  // namespace tessarix::computer_link
