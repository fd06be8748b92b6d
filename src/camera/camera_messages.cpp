// The camera's client messages and media frames.
#include "camera/camera_messages.h"

#include <utility>

#include "camera/camera_intake.h"
#include "camera/camera_source.h"
#include "camera/camera_status.h"
#include "records/record.h"
#include "dispatch/dispatcher.h"
#include "state/broadcast.h"
#include "state/registry.h"

namespace tessarix::camera {
namespace {

using records::JsonObject;
using records::JsonValue;

// A flag of a message: only the JSON value true counts.
bool flag(const JsonObject& message, std::string_view key) {
  const JsonValue* value = message.find(key);
  return value != nullptr && value->as_bool() != nullptr && *value->as_bool();
}

// The "sessionId" of an audio status: a number that fits 32 bits, else 0.
std::uint32_t session_id_of(const JsonObject& message) {
  const JsonValue* value = message.find("sessionId");
  if (value == nullptr || value->as_u64() == nullptr || *value->as_u64() > UINT32_MAX) return 0;
  return static_cast<std::uint32_t>(*value->as_u64());
}

std::optional<std::string> text_of(const JsonObject& message, std::string_view key) {
  const JsonValue* value = message.find(key);
  if (value == nullptr || value->as_text() == nullptr) return std::nullopt;
  return *value->as_text();
}

JsonValue desktop_event(const state::CompanionState& state, Camera& camera) {
  records::CameraStatus status = ensure_camera_publisher(camera);
  const auto source_id = state::device_id_for_owned_token(state, current_camera_source(state));
  // The diagnostics name the streaming device too, as the commands' replies do: the window takes
  // them as the whole camera status.
  status.source_device_id = source_id;
  return JsonValue(JsonObject{
      {"type", "camera.status"},
      {"desktopOnly", true},
      {"active", status.source_active},
      {"sourceDeviceId", source_id ? JsonValue(*source_id) : JsonValue()},
      {"diagnostics", records::to_json_value(status)},
  });
}

// Whether the token's camera runs as the confirmed source: what audio requests need.
bool is_confirmed_source(const state::CompanionState& state, Camera& camera,
                         const std::string& token) {
  return is_active_camera_source(state, token) && camera.source_active.load();
}

void handle_audio_request(const state::CompanionState& state, Camera& camera,
                          const std::string& token, const JsonObject& message) {
  auto started = camera.audio().start_session(
      state, token, flag(message, "microphone"), flag(message, "speaker"),
      [&](const std::string& asking) { return is_confirmed_source(state, camera, asking); });
  if (started) return;
  state::broadcast_json(state, JsonValue(JsonObject{{"type", "camera.control"},
                                                    {"targetToken", token},
                                                    {"action", "audioError"},
                                                    {"message", started.error()}}));
}

void handle_audio_status(const state::CompanionState& state, Camera& camera,
                         const std::string& token, const JsonObject& message) {
  if (!is_active_camera_source(state, token)) return;
  camera.audio().apply_status(token, session_id_of(message), flag(message, "microphone"),
                              flag(message, "speaker"), text_of(message, "error"));
}

using CameraHandler = void (*)(const state::CompanionState&, Camera&, const std::string&,
                               const JsonObject&);

server::MessageHandler on_camera(CameraHandler handler) {
  return [handler](server::ClientMessage message) -> boost::asio::awaitable<void> {
    if (Camera* camera = camera_of(message.state)) {
      handler(message.state, *camera, message.token, message.object);
    }
    co_return;
  };
}

}  // namespace

void handle_camera_status(const state::CompanionState& state, Camera& camera,
                          const std::string& token, const JsonObject& message) {
  const bool asked = flag(message, "active");
  bool became_source = false;
  if (asked && !camera.audio().is_audio_setup_running() &&
      set_camera_source(state, camera, token)) {
    became_source = update_camera_source(state, camera, token);
  }
  const bool was_source = is_active_camera_source(state, token);
  if (!became_source) {
    camera.audio().release_session(token);
    clear_camera_source(state, camera, token);
  }
  const bool allowed = !(asked && !became_source);
  const JsonValue* position = message.find("cameraPosition");
  state::broadcast_json(state,
                        JsonValue(JsonObject{
                            {"type", "camera.status"},
                            {"targetToken", token},
                            {"active", became_source},
                            {"cameraPosition", position != nullptr ? *position : JsonValue()},
                            {"audioVersion", 1},
                            {"audioSupported", false},
                            {"audioAvailable", camera.audio().snapshot().available},
                            {"allowed", allowed},
                            {"error", allowed ? JsonValue() : JsonValue(kCameraUnavailable)},
                        }));

  const auto device_id = state::device_id_for_owned_token(state, token);
  std::optional<records::CameraCaptureSettings> settings;
  if (const JsonValue* capture = message.find("capture")) {
    settings = parse_camera_capture_settings(*capture);
  }
  const bool reported = device_id && settings;
  if (reported) store_camera_settings_for_device(camera, *device_id, *settings, became_source);
  if (was_source || reported || became_source) {
    state::broadcast_json(state, desktop_event(state, camera));
  }
}

void take_camera_media_frame(const state::CompanionState& state, const std::string& token,
                             const records::MediaFrame& frame) {
  Camera* camera = camera_of(state);
  if (camera == nullptr) return;
  const auto payload =
      std::span(reinterpret_cast<const std::uint8_t*>(frame.payload.data()), frame.payload.size());
  switch (static_cast<records::MediaKind>(frame.header.kind)) {
    case records::MediaKind::camera_video: {
      // The session drops the intake's refusals without a word.
      [[maybe_unused]] const auto queued = receive_camera_packet(state, *camera, token, payload);
      if (is_active_camera_source(state, token) && report_camera_intake_stats(*camera)) {
        state::broadcast_json(state, JsonValue(JsonObject{{"type", "camera.control"},
                                                          {"targetToken", token},
                                                          {"action", "keyframe"}}));
      }
      return;
    }
    case records::MediaKind::microphone_audio:
      if (is_active_camera_source(state, token)) {
        camera->audio().accept_microphone_packet(token, payload, frame.header.sequence);
      } else {
        camera->audio().release_session(token);
      }
      return;
    case records::MediaKind::none:
    case records::MediaKind::screen_video:
    case records::MediaKind::touch_input:
    case records::MediaKind::unused_5:
    case records::MediaKind::speaker_audio:
      return;
  }
}

void broadcast_camera_status(const state::CompanionState& state, const std::string& token) {
  Camera* camera = camera_of(state);
  if (camera == nullptr) return;
  camera->audio().release_session(token);
  if (!clear_camera_source(state, *camera, token)) return;
  state::broadcast_json(
      state,
      JsonValue(JsonObject{{"type", "camera.status"}, {"desktopOnly", true}, {"active", false}}));
}

JsonValue camera_timeout_event(Camera& camera) {
  return JsonValue(JsonObject{
      {"type", "camera.status"},
      {"desktopOnly", true},
      {"active", false},
      {"error", kCameraTimeout},
      {"message", kPhoneDidNotStart},
      {"diagnostics", records::to_json_value(ensure_camera_publisher(camera))},
  });
}

void add_camera_message_handlers(server::MessageTable& table) {
  table.add("camera.status", on_camera(handle_camera_status));
  table.add("camera.audio.request", on_camera(handle_audio_request));
  table.add("camera.audio.status", on_camera(handle_audio_status));
}

}  // namespace tessarix::camera
