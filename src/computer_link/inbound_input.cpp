// Applying a controller's admitted input, the table of what each controller holds down and the
// media worker.
#include "computer_link/inbound_input.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "computer_link/computer_link.h"
#include "deck_actions/remote_keys.h"
#include "records/json_value.h"
#include "runtime/fatal.h"
#include "runtime/log.h"
#include "runtime/named_thread.h"

namespace tessarix::computer_link {

struct InboundComputerInput::MediaQueue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::condition_variable idle;
  std::deque<std::string> commands;
  bool busy = false;  // the worker is running a command it took
  bool closed = false;
  std::once_flag started;
  // Last: destroying it joins the worker while the rest is still there.
  std::jthread worker;
};

namespace {

using records::JsonObject;
using records::JsonValue;

constexpr std::array<std::string_view, 6> kComputerMediaCommands = {
    "mute", "next", "previous", "volume_up", "volume_down", "play_pause"};

const JsonValue* member(const JsonValue& message, std::string_view key) {
  const JsonObject* object = message.as_object();
  return object != nullptr ? object->find(key) : nullptr;
}

const std::string* text_of(const JsonValue& message, std::string_view key) {
  const JsonValue* value = member(message, key);
  return value != nullptr ? value->as_text() : nullptr;
}

// What the applied message leaves held. Only called for a message the injection took, so the
// button is "left" or "right", the key code below 256 and the key name a text.
void record_held(HeldInputEntry& entry, const JsonValue& message, const records::Input& input) {
  if (const auto* button = std::get_if<records::ButtonInput>(&input)) {
    (button->button == "left" ? entry.left_down : entry.right_down) = button->down;
    return;
  }
  const auto* key = std::get_if<records::KeyInput>(&input);
  if (key == nullptr) return;
  if (!key->down) {
    entry.held_keys.erase(key->keycode);
    return;
  }
  const JsonValue* flags = member(message, "flags");
  const std::uint64_t* unsigned_flags = flags != nullptr ? flags->as_u64() : nullptr;
  const std::string* platform = text_of(message, "keycodePlatform");
  entry.held_keys[key->keycode] = HeldKey{
      .flags = unsigned_flags != nullptr ? *unsigned_flags : 0,
      .key = key->key,
      .keycode_platform = platform != nullptr ? *platform : std::string(kDefaultKeycodePlatform),
  };
}

JsonValue key_release(std::uint16_t keycode, const HeldKey& held) {
  return JsonValue(JsonObject{{"type", JsonValue("computer.key")},
                              {"keycode", JsonValue(keycode)},
                              {"key", JsonValue(held.key)},
                              {"keycodePlatform", JsonValue(held.keycode_platform)},
                              {"flags", JsonValue(held.flags)},
                              {"down", JsonValue(false)}});
}

JsonValue button_release(std::string_view button) {
  return JsonValue(JsonObject{{"type", JsonValue("computer.button")},
                              {"button", JsonValue(button)},
                              {"down", JsonValue(false)}});
}

}  // namespace

InboundComputerInput::InboundComputerInput(std::shared_ptr<ComputerInput> input,
                                           MediaCommandRunner media)
    : input_(std::move(input)),
      media_(std::move(media)),
      media_queue_(std::make_unique<MediaQueue>()) {}

InboundComputerInput::~InboundComputerInput() {
  {
    std::lock_guard lock(media_queue_->mutex);
    media_queue_->closed = true;
  }
  media_queue_->arrived.notify_all();
  media_queue_->idle.notify_all();
}

bool InboundComputerInput::offer_media_command(std::string command) {
  MediaQueue& queue = *media_queue_;
  std::call_once(queue.started, [&] {
    auto worker =
        runtime::spawn_named_thread("tessarix-computer-media", [this] { run_media_worker(); });
    if (!worker) runtime::stop_program(kMediaWorkerStartFailure);
    queue.worker = std::move(*worker);
  });
  {
    std::lock_guard lock(queue.mutex);
    // The command being run does not count: the queue holds what still waits.
    if (queue.closed || queue.commands.size() >= kComputerMediaQueueCapacity) return false;
    queue.commands.push_back(std::move(command));
  }
  queue.arrived.notify_one();
  return true;
}

void InboundComputerInput::run_media_worker() {
  MediaQueue& queue = *media_queue_;
  for (;;) {
    std::string command;
    {
      std::unique_lock lock(queue.mutex);
      queue.arrived.wait(lock, [&] { return queue.closed || !queue.commands.empty(); });
      if (queue.closed) return;
      command = std::move(queue.commands.front());
      queue.commands.pop_front();
      queue.busy = true;
    }
    if (!media_ || !media_(command)) runtime::log(std::string(kRemoteMediaFailed) + command);
    {
      std::lock_guard lock(queue.mutex);
      queue.busy = false;
    }
    queue.idle.notify_all();
  }
}

std::expected<void, std::string> apply_inbound_computer_input(InboundComputerInput& inbound,
                                                              const records::JsonValue& message,
                                                              std::string_view held_input_key) {
  const std::string* type = text_of(message, "type");
  if (type != nullptr && *type == "computer.gesture") {
    return std::unexpected(std::string(kMacGesturesOnly));
  }
  if (type != nullptr && *type == "computer.media") {
    const std::string* command = text_of(message, "command");
    if (command == nullptr ||
        std::ranges::find(kComputerMediaCommands, *command) == kComputerMediaCommands.end()) {
      return std::unexpected(std::string(kUnsupportedComputerMedia));
    }
    if (!inbound.offer_media_command(*command)) {
      return std::unexpected(std::string(kComputerMediaBusy));
    }
    return {};
  }
  if (auto injected = inject_computer_input(*inbound.input_, message); !injected) return injected;
  // The injection has read the message already; reading it again costs less than widening the
  // injection's answer for this one caller.
  const auto input = deserialize_input(message);
  auto held = inbound.held_.lock();
  HeldInputEntry& entry = held->try_emplace(std::string(held_input_key)).first->second;
  if (input) record_held(entry, message, *input);
  return {};
}

void release_held_input(InboundComputerInput& inbound, std::string_view held_input_key) {
  HeldInputEntry entry;
  {
    auto held = inbound.held_.lock();
    const auto found = held->find(held_input_key);
    if (found == held->end()) return;
    entry = std::move(found->second);
    held->erase(found);
  }
  // Injected after the lock: a slow desktop must not hold up other controllers' input.
  for (const auto& [keycode, key] : entry.held_keys) {
    (void)inject_computer_input(*inbound.input_, key_release(keycode, key));
  }
  if (entry.left_down) (void)inject_computer_input(*inbound.input_, button_release("left"));
  if (entry.right_down) (void)inject_computer_input(*inbound.input_, button_release("right"));
}

std::optional<HeldInputEntry> held_input_of(InboundComputerInput& inbound,
                                            std::string_view held_input_key) {
  auto held = inbound.held_.lock();
  const auto found = held->find(held_input_key);
  if (found == held->end()) return std::nullopt;
  return found->second;
}

void drain_computer_media_worker(InboundComputerInput& inbound) {
  InboundComputerInput::MediaQueue& queue = *inbound.media_queue_;
  std::unique_lock lock(queue.mutex);
  queue.idle.wait(lock, [&] { return queue.closed || (queue.commands.empty() && !queue.busy); });
}

ComputerKeyboardPath named_key_path(std::shared_ptr<platform::InputInjector> injector) {
  return [injector = std::move(injector)](
             const JsonObject& keyboard_event) -> std::expected<void, std::string> {
    const std::string* event = records::text_member(keyboard_event, "event");
    const std::string* key = records::text_member(keyboard_event, "key");
    if (event == nullptr || key == nullptr) {
      return std::unexpected(std::string(kInvalidComputerInput) + "a key event without its key");
    }
    // A name outside the key table is refused by the table itself. No modifiers: the controller
    // sends its modifier keys as keys of their own.
    return deck_actions::run_remote_key(*injector, *key, *event == "key_down", {});
  };
}

std::function<void(const state::CompanionState& state, const std::string& token)>
computer_link_release_held_input_step() {
  return [](const state::CompanionState& state, const std::string& token) {
    if (const auto link = computer_link_of(state)) {
      release_held_input_under(link->connections(), token);
    }
  };
}

}  // namespace tessarix::computer_link
