// The remote keyboard: a device's "keyboard.event" checked into one command and queued for the
// thread "tessarix-keyboard", which presses and types through the deck's key helpers. The worker
// remembers, per device, the keys it has pressed and not released, and lets go of them on a reset
// and when the device leaves, so a lost connection never leaves a key down on the computer.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/input_injection.h"
#include "records/json_value.h"
#include "trackpad/system_gesture.h"  // kSystemKeyUnavailable, the same refusal as a gesture's

namespace tessarix::trackpad {

inline constexpr std::string_view kUnsupportedKeyboardEvent = "unsupported remote keyboard event";
inline constexpr std::string_view kUnsupportedKeyboardKey = "unsupported remote keyboard key";
inline constexpr std::string_view kUnsupportedKeyboardModifiers =
    "unsupported remote keyboard modifiers";
inline constexpr std::string_view kKeyboardTextInvalid = "keyboard text is empty or too long";
inline constexpr std::string_view kKeyboardWorkerUnavailable =
    "remote keyboard worker unavailable: ";
inline constexpr std::string_view kKeyboardWorkerStartFailure =
    "could not start remote keyboard worker";

inline constexpr std::size_t kMaxKeyboardTextCharacters = 64;  // Unicode scalar values
inline constexpr std::size_t kMaxKeyboardModifiers = 6;

// Type the text.
struct KeyboardText {
  std::string text;
  friend bool operator==(const KeyboardText&, const KeyboardText&) = default;
};
// A shortcut: the modifiers and the key pressed and released together.
struct KeyboardKey {
  std::string key;
  std::vector<std::string> modifiers;
  friend bool operator==(const KeyboardKey&, const KeyboardKey&) = default;
};
// One key pressed or released on its own; `repeat` marks an auto-repeat press.
struct KeyboardKeyEdge {
  std::string key;
  bool pressed = true;
  bool repeat = false;
  friend bool operator==(const KeyboardKeyEdge&, const KeyboardKeyEdge&) = default;
};
// Let go of every key the device holds; also what a departing device gets.
struct KeyboardReset {
  friend bool operator==(const KeyboardReset&, const KeyboardReset&) = default;
};
using KeyboardAction = std::variant<KeyboardText, KeyboardKey, KeyboardKeyEdge, KeyboardReset>;

struct KeyboardCommand {
  std::string device;  // the sender's device token
  KeyboardAction action;
  // The injector of the wiring the command came through; the worker presses and types with it.
  std::shared_ptr<platform::InputInjector> injector;
};

// The checks of a "keyboard.event" message; the action, or one of the texts above.
std::expected<KeyboardAction, std::string> read_keyboard_event(const records::JsonObject& message);

// The queue of the thread "tessarix-keyboard", made once by the program's wiring (a test makes
// its own). The thread starts at the first command and ends once the queue is gone.
class KeyboardWorker {
 public:
  KeyboardWorker();
  ~KeyboardWorker();
  KeyboardWorker(const KeyboardWorker&) = delete;
  KeyboardWorker& operator=(const KeyboardWorker&) = delete;

  struct Queue;

 private:
  friend std::expected<void, std::string> handle_remote_keyboard_event(
      KeyboardWorker& worker, std::shared_ptr<platform::InputInjector> injector,
      const records::JsonObject& message, const std::string& device);
  friend void release_remote_keys_of(KeyboardWorker& worker,
                                     std::shared_ptr<platform::InputInjector> injector,
                                     const std::string& device);
  friend void drain_keyboard_worker(KeyboardWorker& worker);

  std::unique_ptr<Queue> queue_;
};

// Checks the message and queues its command for the worker; never waits.
std::expected<void, std::string> handle_remote_keyboard_event(
    KeyboardWorker& worker, std::shared_ptr<platform::InputInjector> injector,
    const records::JsonObject& message, const std::string& device);

// Queues a reset for a device that has left; nothing when the worker never started (no key can
// be down then).
void release_remote_keys_of(KeyboardWorker& worker,
                            std::shared_ptr<platform::InputInjector> injector,
                            const std::string& device);

// Waits until the worker has run every command queued before this call.
void drain_keyboard_worker(KeyboardWorker& worker);

// The worker's own state: the held keys of each device in the order pressed, without duplicates
// (names compared ignoring ASCII case). Used on the worker thread only.
class RemoteKeyboard {
 public:
  // Performs one command; the failure the worker logs, if any.
  std::expected<void, std::string> run(const KeyboardCommand& command);

  std::vector<std::string> held_keys(const std::string& device) const;

 private:
  std::expected<void, std::string> press_or_release(platform::InputInjector& injector,
                                                    const std::string& device,
                                                    const KeyboardKeyEdge& edge);
  std::expected<void, std::string> release_all(platform::InputInjector& injector,
                                               const std::string& device);
  bool is_held_by_another(const std::string& device, std::string_view key) const;

  std::map<std::string, std::vector<std::string>, std::less<>> held_;
};

}  // namespace tessarix::trackpad
