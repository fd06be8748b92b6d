// Checking keyboard events, the worker thread "tessarix-keyboard" and its held keys.
#include "remote_keyboard/remote_keyboard.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "deck_actions/deck_action_rules.h"
#include "deck_actions/hotkeys.h"
#include "deck_actions/remote_keys.h"
#include "runtime/channel.h"
#include "runtime/fatal.h"
#include "runtime/log.h"
#include "runtime/named_thread.h"
#include "trackpad/worker_priority.h"

namespace tessarix::trackpad {
namespace {

constexpr std::string_view kWorkerFailedPrefix = "remote keyboard failed: ";
constexpr std::string_view kQueueClosed = "the keyboard queue is closed";

// Everything queued before it has run once `done` hears back.
struct DrainMark {
  runtime::ChannelSender<bool> done;
};
using QueueItem = std::variant<KeyboardCommand, DrainMark>;

std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
  }));
}

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_key(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

bool contains_key(const std::vector<std::string>& keys, std::string_view key) {
  return std::ranges::any_of(keys, [&](const std::string& held) { return same_key(held, key); });
}

std::expected<std::string, std::string> read_key(const records::JsonObject& message) {
  const records::JsonValue* value = message.find("key");
  const std::string* text = value != nullptr ? value->as_text() : nullptr;
  auto key = text != nullptr ? deck_actions::normalize_remote_key_text(*text) : std::nullopt;
  if (!key || !deck_actions::is_supported_remote_key(*key)) {
    return std::unexpected(std::string(kUnsupportedKeyboardKey));
  }
  return std::move(*key);
}

// Anything but an array means no modifiers.
std::expected<std::vector<std::string>, std::string> read_modifiers(
    const records::JsonObject& message) {
  std::vector<std::string> modifiers;
  const records::JsonValue* value = message.find("modifiers");
  const records::JsonArray* words = value != nullptr ? value->as_array() : nullptr;
  if (words == nullptr) return modifiers;
  if (words->size() > kMaxKeyboardModifiers) {
    return std::unexpected(std::string(kUnsupportedKeyboardModifiers));
  }
  for (const auto& word : *words) {
    const std::string* text = word.as_text();
    if (text == nullptr) return std::unexpected(std::string(kUnsupportedKeyboardModifiers));
    modifiers.push_back(*text);
  }
  if (deck_actions::check_remote_modifiers(modifiers)) {
    return std::unexpected(std::string(kUnsupportedKeyboardModifiers));
  }
  return modifiers;
}

bool is_system_key(std::string_view key) {
  return key.size() > 6 && key.starts_with("system_");
}

// The shortcut as the deck's hotkey action: the modifiers in order, then the key.
std::expected<void, std::string> run_shortcut(platform::InputInjector& injector,
                                              const KeyboardKey& shortcut) {
  if (is_system_key(shortcut.key)) {
    return std::unexpected(std::string(kSystemKeyUnavailable) + shortcut.key);
  }
  records::JsonArray keys;
  for (const auto& modifier : shortcut.modifiers) keys.emplace_back(modifier);
  keys.emplace_back(shortcut.key);
  records::JsonObject action;
  action.insert("type", records::JsonValue("hotkey"));
  action.insert("keys", records::JsonValue(std::move(keys)));
  const records::JsonValue hotkey(std::move(action));
  if (auto valid = deck_actions::validate_deck_action(hotkey); !valid) return valid;
  return deck_actions::run_hotkey_action(injector, hotkey);
}

void run_keyboard_worker(runtime::ChannelReceiver<QueueItem> queue) {
  raise_worker_priority();
  RemoteKeyboard keyboard;
  while (auto item = queue.receive()) {
    if (auto* mark = std::get_if<DrainMark>(&*item)) {
      (void)mark->done.send(true);
      continue;
    }
    auto done = keyboard.run(std::get<KeyboardCommand>(*item));
    if (!done) runtime::log(std::string(kWorkerFailedPrefix) + done.error());
  }
}

}  // namespace

struct KeyboardWorker::Queue {
  std::once_flag start;
  std::atomic<bool> started = false;
  std::optional<runtime::ChannelSender<QueueItem>> sender;
};

KeyboardWorker::KeyboardWorker() : queue_(std::make_unique<Queue>()) {}
// The sender goes with the queue: the thread takes what is left and ends.
KeyboardWorker::~KeyboardWorker() = default;

namespace {

// Starts the worker on first use; it runs until the queue is gone.
const runtime::ChannelSender<QueueItem>& keyboard_sender(KeyboardWorker::Queue& queue) {
  std::call_once(queue.start, [&] {
    auto [sender, receiver] = runtime::make_channel<QueueItem>();
    auto thread = runtime::spawn_named_thread(
        "tessarix-keyboard",
        [receiver = std::move(receiver)]() mutable { run_keyboard_worker(std::move(receiver)); });
    if (!thread) runtime::stop_program(std::string(kKeyboardWorkerStartFailure));
    thread->detach();
    queue.sender.emplace(std::move(sender));
    queue.started = true;
  });
  return *queue.sender;
}

}  // namespace

std::expected<KeyboardAction, std::string> read_keyboard_event(const records::JsonObject& message) {
  const records::JsonValue* event_value = message.find("event");
  const std::string* event = event_value != nullptr ? event_value->as_text() : nullptr;
  if (event == nullptr) return std::unexpected(std::string(kUnsupportedKeyboardEvent));

  if (*event == "key") {
    auto key = read_key(message);
    if (!key) return std::unexpected(std::move(key.error()));
    auto modifiers = read_modifiers(message);
    if (!modifiers) return std::unexpected(std::move(modifiers.error()));
    return KeyboardKey{std::move(*key), std::move(*modifiers)};
  }
  if (*event == "key_down" || *event == "key_up") {
    auto key = read_key(message);
    if (!key) return std::unexpected(std::move(key.error()));
    const bool pressed = *event == "key_down";
    const records::JsonValue* repeat = message.find("repeat");
    const bool repeated =
        pressed && repeat != nullptr && repeat->as_bool() != nullptr && *repeat->as_bool();
    return KeyboardKeyEdge{std::move(*key), pressed, repeated};
  }
  if (*event == "text") {
    const records::JsonValue* value = message.find("text");
    const std::string* text = value != nullptr ? value->as_text() : nullptr;
    if (text == nullptr || text->empty() || scalar_count(*text) > kMaxKeyboardTextCharacters) {
      return std::unexpected(std::string(kKeyboardTextInvalid));
    }
    return KeyboardText{*text};
  }
  if (*event == "reset") return KeyboardReset{};
  return std::unexpected(std::string(kUnsupportedKeyboardEvent));
}

std::expected<void, std::string> handle_remote_keyboard_event(
    KeyboardWorker& worker, std::shared_ptr<platform::InputInjector> injector,
    const records::JsonObject& message, const std::string& device) {
  auto action = read_keyboard_event(message);
  if (!action) return std::unexpected(std::move(action.error()));
  const auto& sender = keyboard_sender(*worker.queue_);
  if (!sender.send(KeyboardCommand{device, std::move(*action), std::move(injector)})) {
    return std::unexpected(std::string(kKeyboardWorkerUnavailable) + std::string(kQueueClosed));
  }
  return {};
}

void release_remote_keys_of(KeyboardWorker& worker,
                            std::shared_ptr<platform::InputInjector> injector,
                            const std::string& device) {
  if (!worker.queue_->started) return;
  (void)keyboard_sender(*worker.queue_)
      .send(KeyboardCommand{device, KeyboardReset{}, std::move(injector)});
}

void drain_keyboard_worker(KeyboardWorker& worker) {
  auto [done, answer] = runtime::make_channel<bool>();
  if (!keyboard_sender(*worker.queue_).send(DrainMark{std::move(done)})) return;
  (void)answer.receive();
}

std::expected<void, std::string> RemoteKeyboard::run(const KeyboardCommand& command) {
  if (!command.injector) return std::unexpected(std::string("no input injector"));
  platform::InputInjector& injector = *command.injector;
  return std::visit(
      [&](const auto& action) -> std::expected<void, std::string> {
        using Action = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<Action, KeyboardText>) {
          return deck_actions::type_remote_text(injector, action.text);
        } else if constexpr (std::is_same_v<Action, KeyboardKey>) {
          return run_shortcut(injector, action);
        } else if constexpr (std::is_same_v<Action, KeyboardKeyEdge>) {
          return press_or_release(injector, command.device, action);
        } else {
          return release_all(injector, command.device);
        }
      },
      command.action);
}

std::vector<std::string> RemoteKeyboard::held_keys(const std::string& device) const {
  const auto found = held_.find(device);
  return found == held_.end() ? std::vector<std::string>{} : found->second;
}

std::expected<void, std::string> RemoteKeyboard::press_or_release(platform::InputInjector& injector,
                                                                  const std::string& device,
                                                                  const KeyboardKeyEdge& edge) {
  if (edge.pressed && edge.repeat) {
    // A repeat belongs to a press this device made; without one it would be a stray press.
    const auto found = held_.find(device);
    if (found == held_.end() || !contains_key(found->second, edge.key)) return {};
    return deck_actions::run_remote_key(injector, edge.key, true, found->second);
  }
  auto& held = held_[device];
  if (edge.pressed) {
    if (!contains_key(held, edge.key)) held.push_back(edge.key);
    return deck_actions::run_remote_key(injector, edge.key, true, held);
  }
  std::erase_if(held, [&](const std::string& key) { return same_key(key, edge.key); });
  if (held.empty()) held_.erase(device);
  // The computer has one key for every device: it goes up when its last holder lets go.
  if (is_held_by_another(device, edge.key)) return {};
  return deck_actions::run_remote_key(injector, edge.key, false, held_keys(device));
}

// Last pressed first, each without modifier strokes: a modifier still in the list must not be
// pressed again while the keys are being let go.
std::expected<void, std::string> RemoteKeyboard::release_all(platform::InputInjector& injector,
                                                             const std::string& device) {
  const auto found = held_.find(device);
  if (found == held_.end()) return {};
  const std::vector<std::string> held = std::move(found->second);
  held_.erase(found);
  std::expected<void, std::string> last_failure;
  for (auto key = held.rbegin(); key != held.rend(); ++key) {
    if (is_held_by_another(device, *key)) continue;
    if (auto released = deck_actions::run_remote_key(injector, *key, false, {}); !released) {
      last_failure = std::move(released);
    }
  }
  return last_failure;
}

bool RemoteKeyboard::is_held_by_another(const std::string& device, std::string_view key) const {
  return std::ranges::any_of(held_, [&](const auto& entry) {
    return entry.first != device && contains_key(entry.second, key);
  });
}

}  // namespace tessarix::trackpad
