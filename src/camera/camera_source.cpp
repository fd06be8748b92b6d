// The camera source slot, the settings store, configure_camera and the start watchdog.
#include "camera/camera_source.h"

#include <charconv>
#include <utility>

#include "camera/camera_messages.h"
#include "camera/camera_status.h"
#include "records/json_value.h"
#include "runtime/named_thread.h"
#include "state/broadcast.h"
#include "state/companion_data.h"
#include "state/wiring.h"

namespace tessarix::camera {
namespace {

using records::JsonObject;
using records::JsonValue;

constexpr std::uint32_t kLargestSide = 4096;
constexpr std::size_t kLongestLensId = 256;

// One side of "<width>x<height>": a decimal u32 with at most one leading "+".
std::optional<std::uint32_t> resolution_side(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_even_side(std::uint32_t side) {
  return side % 2 == 0 && side >= 2 && side <= kLargestSide;
}

// The slot's changes that every new state of the source shares: the decoder throws its input
// away and waits for a keyframe.
void start_new_generation(Camera& camera) {
  camera.generation.fetch_add(1);
  camera.awaiting_keyframe.store(true);
}

// The token of the paired phone or tablet `device_id` when it is connected; the refusal text
// otherwise.
std::expected<std::string, std::string> connected_phone_token(const state::CompanionState& state,
                                                              const std::string& device_id) {
  auto held = state.state->try_lock_unpoisoned();
  if (!held) return std::unexpected(std::string(kDeviceStateUnavailable));
  const state::CompanionData& data = **held;
  for (const auto& [token, device] : data.registry) {
    if (device.id != device_id || !is_phone_platform(device.platform)) continue;
    if (!data.live_transports.contains(token)) {
      return std::unexpected(std::string(kConnectPhone));
    }
    return token;
  }
  return std::unexpected(std::string(kChoosePhone));
}

JsonValue optional_text(const std::optional<std::string>& text) {
  return text ? JsonValue(*text) : JsonValue();
}

JsonValue start_or_stop_message(const CameraRequest& request, const std::string& token) {
  JsonObject message{
      {"type", "camera.control"},
      {"targetToken", token},
      {"action", request.start ? "start" : "stop"},
      {"cameraLensId", optional_text(request.lens_id)},
      {"cameraPosition", request.position},
      {"enabled", request.torch},
      {"factor", request.zoom},
      {"fps", request.fps},
      {"resolution", request.resolution},
      {"stabilizationPolicy", optional_text(request.stabilization_policy)},
  };
  // Passed on as the desktop gave it: absent stays absent.
  if (request.screen_saver) message.insert("screenSaver", *request.screen_saver);
  return JsonValue(std::move(message));
}

// The capability check of a start against what the device last reported.
std::expected<void, std::string> check_reported_modes(
    Camera& camera, const CameraRequest& request, std::pair<std::uint32_t, std::uint32_t> size) {
  std::optional<records::CameraCaptureSettings> stored;
  if (auto held = camera.publisher().try_lock_unpoisoned()) {
    const auto found = (*held)->source_settings.find(request.device_id);
    if (found != (*held)->source_settings.end()) stored = found->second;
  }
  if (!stored) {
    if (request.lens_id) return std::unexpected(std::string(kDiscoverLensesFirst));
    return {};
  }
  const bool supported =
      find_camera_capture_mode(stored->modes, request.position, request.lens_id, size.first,
                               size.second, request.fps, LensMatch::any_when_absent);
  if (!supported) return std::unexpected(std::string(kModeUnsupported));
  return {};
}

}  // namespace

bool is_phone_platform(std::string_view platform) {
  return platform == "android" || platform == "ios";
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_camera_resolution(
    std::string_view text) {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  if (text == "480p") {
    size = {640, 480};
  } else if (text == "720p") {
    size = {1280, 720};
  } else if (text == "1080p") {
    size = {1920, 1080};
  } else if (text == "2160p" || text == "4k") {
    size = {3840, 2160};
  } else {
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto width = resolution_side(text.substr(0, x));
    const auto height = resolution_side(text.substr(x + 1));
    if (!width || !height) return std::nullopt;
    size = {*width, *height};
  }
  if (!is_even_side(size->first) || !is_even_side(size->second)) return std::nullopt;
  return size;
}

bool set_camera_source(const state::CompanionState& state, Camera& camera,
                       const std::string& token) {
  // The queue and its thread exist before the first unit can be accepted.
  camera.decoder_queue();
  auto slot = state.camera_source->lock();
  if (*slot) return **slot == token;
  camera.keyframe_requested.store(false, std::memory_order_release);
  *camera.last_keyframe_request.lock() = std::nullopt;
  start_new_generation(camera);
  camera.source_active.store(false);
  *slot = token;
  if (auto held = camera.publisher().try_lock_unpoisoned()) {
    (*held)->last_error.reset();
    (*held)->last_resolution.reset();
    (*held)->source_rotation = 0;
  }
  return true;
}

bool clear_camera_source(const state::CompanionState& state, Camera& camera,
                         const std::string& token) {
  auto slot = state.camera_source->lock();
  if (*slot != token) return false;
  slot->reset();
  camera.source_active.store(false);
  start_new_generation(camera);
  return true;
}

bool expire_camera_source(const state::CompanionState& state, Camera& camera,
                          const std::string& token, std::uint64_t generation) {
  auto slot = state.camera_source->lock();
  if (*slot != token || camera.generation.load() != generation || camera.source_active.load()) {
    return false;
  }
  slot->reset();
  start_new_generation(camera);
  return true;
}

bool update_camera_source(const state::CompanionState& state, Camera& camera,
                          const std::string& token) {
  auto slot = state.camera_source->lock();
  if (*slot != token) return false;
  camera.source_active.store(true);
  return true;
}

std::optional<std::string> current_camera_source(const state::CompanionState& state) {
  auto slot = state.camera_source->try_lock_unpoisoned();
  if (!slot) return std::nullopt;
  return **slot;
}

bool is_active_camera_source(const state::CompanionState& state, const std::string& token) {
  auto slot = state.camera_source->try_lock_unpoisoned();
  return slot && **slot == token;
}

void store_camera_settings_for_device(Camera& camera, const std::string& device_id,
                                      records::CameraCaptureSettings settings,
                                      bool apply_rotation) {
  auto held = camera.publisher().try_lock_unpoisoned();
  if (!held) return;
  if (apply_rotation) (*held)->source_rotation = settings.rotation;
  (*held)->source_settings.insert_or_assign(device_id, std::move(settings));
}

std::expected<void, std::string> configure_camera(const state::CompanionState& state,
                                                  Camera& camera, const CameraRequest& request) {
  if (request.fps < 1 || request.fps > 240) return std::unexpected(std::string(kChooseFrameRate));
  if (request.lens_id && (request.lens_id->empty() || request.lens_id->size() > kLongestLensId)) {
    return std::unexpected(std::string(kInvalidLens));
  }
  if (request.stabilization_policy && *request.stabilization_policy != "responsive" &&
      *request.stabilization_policy != "maximum") {
    return std::unexpected(std::string(kChooseStabilization));
  }
  const auto size = parse_camera_resolution(request.resolution);
  if (!size) return std::unexpected(std::string(kInvalidResolution));
  if (request.start) {
    if (camera.audio().is_audio_setup_running()) {
      return std::unexpected(std::string(kWaitForAudioSetupBeforeCamera));
    }
    if (auto supported = check_reported_modes(camera, request, *size); !supported) {
      return std::unexpected(std::move(supported.error()));
    }
  }
  auto token = connected_phone_token(state, request.device_id);
  if (!token) return std::unexpected(std::move(token.error()));

  if (request.start) {
    if (!set_camera_source(state, camera, *token)) {
      return std::unexpected(std::string(kStopActiveCamera));
    }
    const std::uint64_t generation = camera.generation.load();
    // Detached: it ends by itself after the wait; a thread that cannot start leaves the claim
    // without its time limit.
    auto watchdog =
        runtime::spawn_named_thread("tessarix-camera-timeout", [state, token = *token, generation] {
          if (Camera* owner = camera_of(state)) {
            wait_for_phone_camera(state, *owner, token, generation);
          }
        });
    if (watchdog) watchdog->detach();
  } else {
    camera.audio().release_session(*token);
    clear_camera_source(state, camera, *token);
  }
  state::broadcast_json(state, start_or_stop_message(request, *token));
  return {};
}

void wait_for_phone_camera(const state::CompanionState& state, Camera& camera,
                           const std::string& token, std::uint64_t generation) {
  if (camera.facilities().watchdog_wait) camera.facilities().watchdog_wait();
  if (!expire_camera_source(state, camera, token, generation)) return;
  state::broadcast_json(
      state, JsonValue(JsonObject{
                 {"type", "camera.control"}, {"targetToken", token}, {"action", "stop"}}));
  state::broadcast_json(state, camera_timeout_event(camera));
}

Camera* camera_of(const state::CompanionState& state) {
  if (!state.wiring) return nullptr;
  return state.wiring->camera.get();
}

}  // namespace tessarix::camera
