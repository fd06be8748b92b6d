// The dispatcher's reading of a client's websocket text: the parse, the exact type match and each
// family's handler reading its message, through the message table the program builds, over the
// platform stand-ins, from a paired phone. The input is the text; a first byte 0x01 sends the
// rest over a cable instead of the LAN.
// What must hold: every dispatch ends, text that is not JSON gets exactly the one "bad_message"
// error, and everything a dispatch publishes is a JSON object with a text "type".
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "deck_actions/deck_action_rules.h"
#include "deck_actions/deck_messages.h"
#include "media/media_messages.h"
#include "platform/standin/recording_gamepad_bus.h"
#include "platform/standin/recording_input_injector.h"
#include "platform/standin/recording_shell_opener.h"
#include "platform/standin/standin_clipboard.h"
#include "platform/standin/standin_data_protection.h"
#include "platform/standin/standin_media_session.h"
#include "platform/standin/standin_network_interfaces.h"
#include "records/device_records.h"
#include "records/json_reader.h"
#include "remote_keyboard/input_messages.h"
#include "remote_keyboard/remote_keyboard.h"
#include "runtime/blocking_pool.h"
#include "runtime/clock.h"
#include "dispatch/dispatcher.h"
#include "server/lanes/trackpad_messages.h"
#include "state/companion_data.h"
#include "state/companion_state.h"
#include "state/wiring.h"

namespace {

using namespace tessarix;

const std::string kPhone(64, 'a');
constexpr std::uint8_t kOverCable = 0x01;

// A configuration folder of its own under TESSARIX_FUZZ_TMP (`make fuzz` empties that before each
// target) or the system's temporary folder, removed when the program ends normally.
std::filesystem::path make_state_folder() {
  const char* parent = std::getenv("TESSARIX_FUZZ_TMP");
  std::string pattern =
      (parent != nullptr ? std::filesystem::path(parent) : std::filesystem::temp_directory_path()) /
      "client-message-XXXXXX";
  std::filesystem::create_directories(std::filesystem::path(pattern).parent_path());
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// The state and its wiring, as the program's entry makes them but over stand-ins. The media
// command sender is left out: a command it handled would start a cover search on the network.
class DispatchBench {
 public:
  DispatchBench() {
    ::setenv("TESSARIX_CONFIG_DIR", (folder_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_ / "data-home").c_str(), 1);
    auto messages = std::make_shared<server::MessageTable>();
    server::add_deck_message_handlers(*messages);
    server::add_trackpad_message_handlers(*messages);
    server::add_input_message_handlers(*messages, std::make_shared<trackpad::KeyboardWorker>());
    server::add_media_message_handlers(*messages);
    auto wiring = std::make_shared<state::Wiring>();
    wiring->messages = std::move(messages);
    wiring->blocking = &pool_;
    wiring->platform = state::PlatformFacilities{
        .input_injector = std::make_shared<platform::RecordingInputInjector>(),
        .gamepad_bus = std::make_shared<platform::RecordingGamepadBus>(),
        .media_session = std::make_shared<platform::StandinMediaSession>(),
        .shell_opener = std::make_shared<platform::RecordingShellOpener>(),
        .clipboard = std::make_shared<platform::StandinClipboard>(),
        .usb_bus = nullptr,
        .displays = nullptr,
        .virtual_camera = nullptr,
    };
    wiring->deck_action_check = [](const records::JsonValue& action) {
      return deck_actions::validate_deck_action(action);
    };
    auto started = state::try_new_companion_state(state::CompanionStateOptions{
        .clock = std::make_shared<runtime::ManualClock>(),
        .data_protection = std::make_shared<platform::StandinDataProtection>(),
        .trackpad_handler = [](state::TrackpadCommand&&) {},
        .network_interfaces = std::make_shared<platform::StandinNetworkInterfaces>(),
        .wiring = std::move(wiring),
    });
    if (!started) std::abort();
    state_ = std::make_unique<state::CompanionState>(std::move(started->state));
    auto data = state_->state->lock();
    data->registry[kPhone] = records::Device{.id = "id-phone",
                                             .name = "Phone",
                                             .platform = "android",
                                             .paired_at = "2024-01-01T00:00:00.000Z",
                                             .last_seen_at = std::nullopt,
                                             .is_connected = std::nullopt,
                                             .connection_type = std::nullopt};
  }

  DispatchBench(const DispatchBench&) = delete;
  DispatchBench& operator=(const DispatchBench&) = delete;

  ~DispatchBench() {
    state_.reset();
    pool_.join();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Runs one dispatch to its end; what it published, in order.
  std::vector<std::string> dispatch(std::string text, bool is_usb) {
    auto events = state_->events.subscribe();
    boost::asio::io_context io;
    bool ended = false;
    boost::asio::co_spawn(io,
                          server::handle_client_message(*state_, kPhone, std::move(text), is_usb),
                          [&ended](const std::exception_ptr& failure, server::Dispatched) {
                            if (failure) std::abort();  // a handler let an exception out
                            ended = true;
                          });
    io.run();
    if (!ended) std::abort();  // the dispatch waits on something that never comes
    std::vector<std::string> published;
    for (auto received = events.try_receive(); received.message; received = events.try_receive()) {
      published.push_back(received.message->text);
    }
    return published;
  }

 private:
  std::filesystem::path folder_ = make_state_folder();
  // Before the state: the pool joins its jobs after the state is gone.
  tessarix::runtime::BlockingPool pool_{1};
  std::unique_ptr<state::CompanionState> state_;
};

// Made at the first input, not before: under AFL++ the fork server starts before that, and the
// state's worker threads must belong to the process that runs the inputs.
std::unique_ptr<DispatchBench> bench;

bool is_typed_message(const std::string& text) {
  const auto value = records::parse_json_value_text(text);
  if (!value || value->as_object() == nullptr) return false;
  const auto* type = value->get("type");
  return type != nullptr && type->as_text() != nullptr;
}

bool is_protocol_error(const std::string& text, std::string_view code) {
  const auto value = records::parse_json_value_text(text);
  const auto* found = value ? value->get("code") : nullptr;
  return found != nullptr && found->as_text() != nullptr && *found->as_text() == code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!bench) bench = std::make_unique<DispatchBench>();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool is_usb = !input.empty() && static_cast<std::uint8_t>(input.front()) == kOverCable;
  if (is_usb) input.remove_prefix(1);

  const bool is_json = records::parse_json_value_text(input).has_value();
  const auto published = bench->dispatch(std::string(input), is_usb);
  if (!is_json && (published.size() != 1 || !is_protocol_error(published[0], "bad_message"))) {
    std::abort();
  }
  for (const auto& text : published) {
    if (!is_typed_message(text)) std::abort();
  }
  return 0;
}
