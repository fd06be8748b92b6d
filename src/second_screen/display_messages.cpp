// The second screen's client messages, the session list and the departure clean-up.
#include "second_screen/display_messages.h"

#include <cmath>
#include <limits>
#include <utility>

#include "dispatch/dispatcher.h"
#include "gamepad/gamepad_worker.h"
#include "runtime/log.h"
#include "runtime/run_blocking.h"
#include "second_screen/display_modes.h"
#include "second_screen/second_screen_status.h"
#include "state/broadcast.h"
#include "state/departure_hooks.h"
#include "state/link_helpers.h"
#include "state/wiring.h"

namespace tessarix::second_screen {
namespace {

using records::JsonObject;
using records::JsonValue;

// ---- reading the payload: a key of another JSON type counts as missing

std::optional<std::uint32_t> unsigned_of(const JsonObject& message, std::string_view key) {
  const JsonValue* value = message.find(key);
  const std::uint64_t* number = value == nullptr ? nullptr : value->as_u64();
  if (number == nullptr) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

std::optional<std::int32_t> signed_of(const JsonObject& message, std::string_view key) {
  const JsonValue* value = message.find(key);
  if (value == nullptr) return std::nullopt;
  if (const auto* number = value->as_u64()) return static_cast<std::int32_t>(*number);
  if (const auto* number = value->as_i64()) return static_cast<std::int32_t>(*number);
  return std::nullopt;
}

std::optional<double> real_of(const JsonObject& message, std::string_view key) {
  const JsonValue* value = message.find(key);
  if (value == nullptr) return std::nullopt;
  if (const auto* number = value->as_f64()) return *number;
  if (const auto* number = value->as_u64()) return static_cast<double>(*number);
  if (const auto* number = value->as_i64()) return static_cast<double>(*number);
  return std::nullopt;
}

std::optional<std::string> text_of(const JsonObject& message, std::string_view key) {
  return records::text_member_copy(message, key);
}

bool flag_of(const JsonObject& message, std::string_view key) {
  const JsonValue* value = message.find(key);
  const bool* flag = value == nullptr ? nullptr : value->as_bool();
  return flag != nullptr && *flag;
}

// round(size / scale) with halves away from zero, limited to 0..4294967295 (not a number: 0).
std::uint32_t logical_size(std::uint32_t size, double scale) {
  const double scaled = std::round(static_cast<double>(size) / scale);
  if (std::isnan(scaled) || scaled < 0) return 0;
  if (scaled > std::numeric_limits<std::uint32_t>::max()) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(scaled);
}

JsonObject status_message(const std::string& token) {
  JsonObject message;
  message.insert("type", JsonValue("display.status"));
  message.insert("targetToken", JsonValue(token));
  return message;
}

void send(const state::CompanionState& state, JsonObject message) {
  state::broadcast_json(state, JsonValue(std::move(message)));
}

void send_inactive(const state::CompanionState& state, const std::string& token,
                   std::optional<std::string_view> reason) {
  JsonObject message = status_message(token);
  message.insert("active", JsonValue(false));
  if (reason) message.insert("reason", JsonValue(*reason));
  send(state, std::move(message));
}

void send_active(const state::CompanionState& state, const std::string& token,
                 const records::SecondScreenStatus& status,
                 std::optional<std::string_view> action) {
  JsonObject message = status_message(token);
  message.insert("active", JsonValue(true));
  if (action) message.insert("action", JsonValue(*action));
  message.insert("state", second_screen_status_to_json(status));
  send(state, std::move(message));
}

void start(const state::CompanionState& state, DisplayManager& manager, const std::string& token,
           const JsonObject& message) {
  auto admitted = admit_second_screen_session(manager, token, read_start_request(message));
  if (admitted) {
    send_active(state, token, *admitted, std::nullopt);
    broadcast_second_screen_sessions(state, manager);
    return;
  }
  runtime::log("Second Screen start failed for connected USB device: " +
               runtime::log_escaped(admitted.error()));
  JsonObject reply = status_message(token);
  reply.insert("active", JsonValue(false));
  reply.insert("error", JsonValue(state::second_screen_start_code(admitted.error())));
  reply.insert("message", JsonValue(std::move(admitted.error())));
  send(state, std::move(reply));
}

void refresh(const state::CompanionState& state, DisplayManager& manager,
             const std::string& token) {
  auto restarted = restart_second_screen_video(manager, token);
  if (!restarted) {
    runtime::log("Second Screen video refresh failed: " + runtime::log_escaped(restarted.error()));
    return;
  }
  send_active(state, token, *restarted, "refresh");
}

void position(const state::CompanionState& state, DisplayManager& manager, const std::string& token,
              const JsonObject& message) {
  const auto status = find_second_screen_status(manager, token);
  if (!status) return;
  const std::uint32_t width = status->logical_width != 0 ? status->logical_width : 1366;
  const std::uint32_t height = status->logical_height != 0 ? status->logical_height : 1024;
  const std::string word = text_of(message, "arrangement").value_or("below");
  const state::ScreenOrigin origin =
      state::arrangement_origin_for(word, width, height).value_or(state::ScreenOrigin{0, 1080});
  const std::int32_t x = signed_of(message, "originX").value_or(origin.x);
  const std::int32_t y = signed_of(message, "originY").value_or(origin.y);
  (void)set_second_screen_origin(manager, token, x, y);
  // A session that ended meanwhile reports the empty status.
  const records::SecondScreenStatus now =
      find_second_screen_status(manager, token).value_or(records::SecondScreenStatus{});
  JsonObject reply = status_message(token);
  reply.insert("action", JsonValue("position"));
  reply.insert("originX", JsonValue(x));
  reply.insert("originY", JsonValue(y));
  reply.insert("active", JsonValue(now.is_active));
  reply.insert("state", second_screen_status_to_json(now));
  send(state, std::move(reply));
  broadcast_second_screen_sessions(state, manager);
}

boost::asio::awaitable<void> on_display_control(std::shared_ptr<DisplayManager> manager,
                                                server::ClientMessage message) {
  if (!message.is_usb) {
    handle_display_control(message.state, *manager, message.token, false, message.object);
    co_return;
  }
  // A start blocks for as long as the virtual display takes to come up: never on a network
  // thread. The sender's next message waits meanwhile, as the dispatch is awaited.
  auto job = [&state = message.state, manager, &token = message.token, &object = message.object] {
    handle_display_control(state, *manager, token, true, object);
    return true;
  };
  (void)co_await runtime::run_blocking(state::blocking_pool(*message.state.wiring), std::move(job));
}

}  // namespace

SecondScreenStartRequest read_start_request(const JsonObject& message) {
  SecondScreenStartRequest request{
      .width = unsigned_of(message, "width").value_or(2388),
      .height = unsigned_of(message, "height").value_or(1668),
      .scale_factor = real_of(message, "scaleFactor").value_or(2.0),
      .framerate = unsigned_of(message, "framerate").value_or(60),
      .orientation = text_of(message, "orientation"),
      .device_model = text_of(message, "deviceModel"),
      .logical_width = unsigned_of(message, "logicalWidth"),
      .logical_height = unsigned_of(message, "logicalHeight"),
      .origin_x = std::nullopt,
      .origin_y = std::nullopt,
      .separate_cursor = flag_of(message, "separateCursor"),
  };
  if (request.orientation == "portrait" && request.width > request.height) {
    std::swap(request.width, request.height);
  } else if (request.orientation == "landscape" && request.width < request.height) {
    std::swap(request.width, request.height);
  }
  const auto arrangement = text_of(message, "arrangement");
  if (arrangement) {
    const std::uint32_t width =
        request.logical_width.value_or(logical_size(request.width, request.scale_factor));
    const std::uint32_t height =
        request.logical_height.value_or(logical_size(request.height, request.scale_factor));
    if (const auto origin = state::arrangement_origin_for(*arrangement, width, height)) {
      request.origin_x = origin->x;
      request.origin_y = origin->y;
    }
  }
  if (const auto x = signed_of(message, "originX")) request.origin_x = *x;
  if (const auto y = signed_of(message, "originY")) request.origin_y = *y;
  return request;
}

void handle_display_control(const state::CompanionState& state, DisplayManager& manager,
                            const std::string& token, bool is_usb, const JsonObject& message) {
  if (!is_usb) {
    JsonObject reply = status_message(token);
    reply.insert("active", JsonValue(false));
    reply.insert("error", JsonValue(kUsbRequired));
    reply.insert("message", JsonValue(kUsbOnlyMessage));
    send(state, std::move(reply));
    return;
  }
  const std::string action = text_of(message, "action").value_or("");
  if (action == "start") {
    start(state, manager, token, message);
  } else if (action == "stop") {
    (void)stop_second_screen_session(manager, token);
    send_inactive(state, token, std::nullopt);
    broadcast_second_screen_sessions(state, manager);
  } else if (action == "refresh") {
    refresh(state, manager, token);
  } else if (action == "position") {
    position(state, manager, token, message);
  }
}

JsonValue display_status_reply(DisplayManager& manager, const std::string& token) {
  const auto status = find_second_screen_status(manager, token);
  JsonObject reply = status_message(token);
  reply.insert("active", JsonValue(status && status->is_active));
  reply.insert("state", status ? second_screen_status_to_json(*status) : JsonValue());
  reply.insert("usbOnly", JsonValue(true));
  return JsonValue(std::move(reply));
}

void broadcast_second_screen_sessions(const state::CompanionState& state, DisplayManager& manager) {
  JsonValue sessions = build_second_screen_status(state, manager);
  const auto* list = sessions.as_array();
  JsonObject message;
  message.insert("type", JsonValue("display.status"));
  message.insert("desktopOnly", JsonValue(true));
  message.insert("active", JsonValue(list != nullptr && !list->empty()));
  message.insert("sessions", std::move(sessions));
  message.insert("maxDisplays", JsonValue(static_cast<std::uint64_t>(kMaxSecondScreens)));
  message.insert("usbOnly", JsonValue(true));
  send(state, std::move(message));
}

void stop_sessions_of_disconnected_device(const state::CompanionState& state,
                                          const std::string& token) {
  state::drop_camera_source(state, token);
  state::close_binary_route(state, token);
  if (state.gamepad) gamepad::release_virtual_controller(*state.gamepad, token);
  state::end_trackpad_client_mode(state, token);
  DisplayManager* manager = display_manager(state);
  if (manager == nullptr) return;
  if (!stop_second_screen_session(*manager, token)) return;
  send_inactive(state, token, kUsbDisconnected);
  broadcast_second_screen_sessions(state, *manager);
}

void request_accessory_mode_for_second_screen(const state::CompanionState& state) {
  *state.accessory_request->lock() = state.clock->steady_now() + kAccessoryRequestLifetime;
  runtime::log_line("[tessarix-usb] Second Screen requested Android accessory mode");
}

JsonValue stop_second_screen_from_desktop(const state::CompanionState& state,
                                          DisplayManager& manager, const std::string& session_id) {
  // A session that ended meanwhile (stopped on the phone, the cable gone) is still told, and the
  // window gets the list as it now stands: the stop the user asked for has happened either way.
  (void)stop_second_screen_session(manager, session_id);
  send_inactive(state, session_id, kStoppedFromDesktop);
  broadcast_second_screen_sessions(state, manager);
  return build_second_screen_status(state, manager);
}

std::expected<JsonValue, std::string> configure_second_screen_mode_from_desktop(
    const state::CompanionState& state, DisplayManager& manager, const std::string& session_id,
    std::string_view mode) {
  auto changed = set_session_display_mode(manager, session_id, mode);
  if (!changed) return std::unexpected(std::move(changed.error()));
  send_active(state, session_id, *changed, std::nullopt);
  broadcast_second_screen_sessions(state, manager);
  return build_second_screen_status(state, manager);
}

void add_display_message_handlers(server::MessageTable& table,
                                  std::shared_ptr<DisplayManager> manager) {
  table.add("display.control", [manager](server::ClientMessage message) {
    return on_display_control(manager, message);
  });
  table.add("display.status",
            [manager](server::ClientMessage message) -> boost::asio::awaitable<void> {
              state::broadcast_json(message.state, display_status_reply(*manager, message.token));
              co_return;
            });
  table.add("display.usb.request",
            [](server::ClientMessage message) -> boost::asio::awaitable<void> {
              request_accessory_mode_for_second_screen(message.state);
              co_return;
            });
}

void wire_second_screen(state::Wiring& wiring, server::MessageTable& table,
                        std::shared_ptr<DisplayManager> manager) {
  add_display_message_handlers(table, manager);
  wiring.stream_display = [manager](std::string_view token) {
    return stream_display_of(*manager, token);
  };
  wiring.second_screen_sessions = [manager] { return second_screen_session_count(*manager); };
  wiring.displays = std::move(manager);
}

}  // namespace tessarix::second_screen
