// What the rest of the program sends to the OBS client: the command kinds, the unbounded command
// channel (many senders, one asynchronous receiver) and the slot of the wiring that holds the
// sending end of the first client started. The client task owns the receiver.
#pragma once

#include <atomic>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "records/fetched_records.h"

namespace tessarix::obs {

struct RecordToggle {
  friend bool operator==(const RecordToggle&, const RecordToggle&) = default;
};
struct StreamToggle {
  friend bool operator==(const StreamToggle&, const StreamToggle&) = default;
};
struct SceneSwitch {
  std::string scene_name;
  friend bool operator==(const SceneSwitch&, const SceneSwitch&) = default;
};
struct SourceToggle {
  std::string scene_name;
  std::string source_name;
  friend bool operator==(const SourceToggle&, const SourceToggle&) = default;
};
struct MuteToggle {
  std::string input_name;
  friend bool operator==(const MuteToggle&, const MuteToggle&) = default;
};
// New settings from save_obs_config, after obs.json was written. Holds the plain password; it is
// never printed.
struct UpdateConfig {
  records::ObsConfig config;
  friend bool operator==(const UpdateConfig&, const UpdateConfig&) = default;
};

// The five kinds a deck button can ask for.
using ObsDeckCommand =
    std::variant<RecordToggle, StreamToggle, SceneSwitch, SourceToggle, MuteToggle>;
using ObsCommand =
    std::variant<RecordToggle, StreamToggle, SceneSwitch, SourceToggle, MuteToggle, UpdateConfig>;

// The deck part of a command; none for UpdateConfig.
std::optional<ObsDeckCommand> deck_command_of(ObsCommand command);

// The receiver is gone; the command was not queued.
struct ObsChannelClosed {};
inline constexpr std::string_view kChannelClosedText = "channel closed";

namespace detail {
struct ObsChannelCore {
  std::mutex mutex;
  std::deque<ObsCommand> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  // Armed by the receiver when it found the queue empty; called once, under the mutex, by the
  // next send or by the last sender leaving. It must only post, never block.
  std::function<void()> waker;
};
}  // namespace detail

// Copyable; every copy counts as a sender. Sending never blocks.
class ObsCommandSender {
 public:
  ObsCommandSender(const ObsCommandSender& other);
  ObsCommandSender(ObsCommandSender&& other) noexcept = default;
  ObsCommandSender& operator=(ObsCommandSender other) noexcept;
  ~ObsCommandSender();

  std::expected<void, ObsChannelClosed> send(ObsCommand command) const;

 private:
  friend std::pair<ObsCommandSender, class ObsCommandReceiver> make_obs_command_channel();
  explicit ObsCommandSender(std::shared_ptr<detail::ObsChannelCore> core);
  void release();
  std::shared_ptr<detail::ObsChannelCore> core_;
};

enum class ObsReceiveStatus : std::uint8_t { empty, closed };

// Move-only, used by one task. Dropping it closes the channel for every sender.
class ObsCommandReceiver {
 public:
  ObsCommandReceiver(ObsCommandReceiver&& other) noexcept = default;
  ObsCommandReceiver& operator=(ObsCommandReceiver other) noexcept;
  ~ObsCommandReceiver();

  // The oldest queued command; `closed` once every sender is gone and the queue is empty.
  std::expected<ObsCommand, ObsReceiveStatus> try_receive();
  // Calls `wake` once when a command arrives or the last sender leaves; at once when one of
  // those already holds. Replaces a waker armed before.
  void notify_when_ready(std::function<void()> wake);
  void disarm();

 private:
  friend std::pair<ObsCommandSender, ObsCommandReceiver> make_obs_command_channel();
  explicit ObsCommandReceiver(std::shared_ptr<detail::ObsChannelCore> core);
  std::shared_ptr<detail::ObsChannelCore> core_;
};

std::pair<ObsCommandSender, ObsCommandReceiver> make_obs_command_channel();

// Where the deck and the settings find the client: made once with the wiring
// (state::Wiring::obs_commands), set at most once, by the first client started over that wiring,
// and read by any thread without a lock.
class ObsCommandSlot {
 public:
  // Unset (nullptr) means that no client was started; once set it stays for the slot's life.
  const ObsCommandSender* sender() const { return published_.load(std::memory_order_acquire); }
  // Stores `sender` when the slot is unset and answers true; otherwise drops it (its channel then
  // closes, unless other copies exist) and answers false.
  bool set(ObsCommandSender sender);

 private:
  std::mutex mutex_;
  std::optional<ObsCommandSender> stored_;
  std::atomic<const ObsCommandSender*> published_{nullptr};
};

}  // namespace tessarix::obs
