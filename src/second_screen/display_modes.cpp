// The start-mode file, phone-matched modes, layouts and the switch between display modes.
#include "second_screen/display_modes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "records/fetched_records.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "second_screen/screen_words.h"
#include "second_screen/virtual_display.h"
#include "trackpad/pointer_injection.h"

namespace tessarix::second_screen {
namespace {

// The physical monitor: the first whose label does not name the virtual display.
std::optional<platform::Monitor> physical_monitor(platform::Displays& displays) {
  for (auto& monitor : displays.monitors()) {
    if (!mentions_product_word(monitor.label)) return std::move(monitor);
  }
  return std::nullopt;
}

}  // namespace

std::string_view start_mode_word(StartMode mode) {
  switch (mode) {
    case StartMode::extended:
      return "extended";
    case StartMode::mirror:
      return "mirror";
  }
  return "extended";
}

StartMode load_second_screen_mode(DisplayManager& manager) {
  const auto& folder = manager.facilities().config_folder;
  const auto config = folder ? folder() : std::nullopt;
  if (!config) return StartMode::extended;
  const auto bytes = runtime::read_whole_file(*config / records::kSecondScreenModeFileName);
  if (!bytes) return StartMode::extended;
  const auto word = records::parse_second_screen_mode_file(*bytes);
  return word && *word == "mirror" ? StartMode::mirror : StartMode::extended;
}

std::expected<void, std::string> save_second_screen_mode(DisplayManager& manager,
                                                         std::string_view mode) {
  const auto& folder = manager.facilities().config_folder;
  const auto config = folder ? folder() : std::nullopt;
  if (!config) return std::unexpected(std::string(kSettingsFolderMissing));
  if (mode != "mirror" && mode != "extended") {
    return std::unexpected(std::string(kChooseExtendedOrMirror));
  }
  if (auto made = runtime::make_private_folder(*config); !made) {
    return std::unexpected(runtime::io_error_text(made.error()));
  }
  const auto written = runtime::write_file_atomically(*config / records::kSecondScreenModeFileName,
                                                      records::write_second_screen_mode_file(mode));
  if (!written) return std::unexpected(runtime::io_error_text(written.error()));
  return {};
}

std::expected<StartMode, std::string> resolve_start_mode(std::string_view mode,
                                                         bool driver_available) {
  if (mode == "extended") {
    if (!driver_available) return std::unexpected(std::string(kExtendedNeedsDriver));
    return StartMode::extended;
  }
  if (mode == "mirror") return StartMode::mirror;
  return std::unexpected(std::string(kChooseExtendedOrMirror));
}

double phone_mode_score(const platform::DisplayModeInfo& mode, std::uint32_t width,
                        std::uint32_t height, std::uint32_t framerate) {
  const double aspect = static_cast<double>(width) / std::max<std::uint32_t>(height, 1);
  const std::int64_t pixels = std::int64_t{width} * height;
  const double refresh = std::min<std::uint32_t>(framerate, 60);
  const double mode_aspect = static_cast<double>(mode.width) / mode.height;
  const std::int64_t mode_pixels = std::int64_t{mode.width} * mode.height;
  return std::abs(aspect - mode_aspect) * 1e12 +
         static_cast<double>(pixels > mode_pixels ? pixels - mode_pixels : mode_pixels - pixels) +
         std::abs(static_cast<double>(mode.refresh) - refresh);
}

std::optional<std::size_t> choose_phone_matched_mode(
    std::span<const platform::DisplayModeInfo> modes, std::uint32_t width, std::uint32_t height,
    std::uint32_t framerate) {
  std::optional<std::size_t> kept;
  double kept_score = 0;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    if (modes[i].width == 0 || modes[i].height == 0) continue;
    const double score = phone_mode_score(modes[i], width, height, framerate);
    // Only a strictly lower score replaces: of equal ones the first enumerated is applied.
    if (!kept || score < kept_score) {
      kept = i;
      kept_score = score;
    }
  }
  return kept;
}

std::expected<void, std::string> apply_phone_matched_mode(DisplayManager& manager,
                                                          DisplaySession& session,
                                                          std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t framerate) {
  platform::Displays& displays = manager.displays();
  const auto monitor = list_windows_displays(displays, session.display_id);
  if (!monitor) return std::unexpected(std::string(kVirtualMonitorNotActive));
  const auto modes = displays.modes(monitor->name);
  const auto kept = choose_phone_matched_mode(modes, width, height, framerate);
  if (!kept) {
    return std::unexpected(fmt::format("Windows reported no usable modes for {}", monitor->name));
  }
  const platform::DisplayModeInfo mode = modes[*kept];
  if (const int code = displays.change_mode(monitor->name, mode, platform::ModeChange::test);
      code != 0) {
    return std::unexpected(fmt::format("Windows rejected {}x{} for {} during validation ({})",
                                       mode.width, mode.height, monitor->name, code));
  }
  if (const int code = displays.change_mode(monitor->name, mode, platform::ModeChange::apply);
      code != 0) {
    return std::unexpected(fmt::format("Windows could not apply {}x{} to {} ({})", mode.width,
                                       mode.height, monitor->name, code));
  }
  return {};
}

std::expected<void, std::string> apply_display_layout(DisplayManager& manager,
                                                      std::span<const LayoutEntry> entries) {
  if (entries.empty()) return std::unexpected(std::string(kNoActiveDisplays));
  if (std::ranges::count_if(entries, &LayoutEntry::primary) != 1) {
    return std::unexpected(std::string(kOnePrimaryInLayout));
  }
  platform::Displays& displays = manager.displays();
  for (const auto& entry : entries) {
    if (!displays.has_current_mode(entry.name)) {
      return std::unexpected(
          fmt::format("Windows could not read the current mode for {}", entry.name));
    }
  }
  for (const auto& entry : entries) {
    if (const int code = displays.stage_position(entry.name, entry.x, entry.y, entry.primary);
        code != 0) {
      return std::unexpected(fmt::format("Windows could not stage the requested layout for {} ({})",
                                         entry.name, code));
    }
  }
  if (const int code = displays.apply_staged_layout(); code != 0) {
    return std::unexpected(
        fmt::format("Windows could not apply the requested display layout ({})", code));
  }
  return {};
}

std::expected<std::vector<LayoutEntry>, std::string> list_monitor_rects(DisplayManager& manager,
                                                                        std::string_view target) {
  auto monitors = manager.displays().monitors();
  if (std::ranges::find(monitors, target, &platform::Monitor::name) == monitors.end()) {
    return std::unexpected(fmt::format("Windows display {} is no longer active", target));
  }
  std::ranges::stable_sort(monitors, [&](const platform::Monitor& a, const platform::Monitor& b) {
    return std::make_tuple(a.name != target, !a.primary, a.x, a.y) <
           std::make_tuple(b.name != target, !b.primary, b.x, b.y);
  });
  std::vector<LayoutEntry> out;
  std::int32_t x = 0;
  for (const auto& monitor : monitors) {
    out.push_back({monitor.name, x, 0, monitor.name == target});
    x = saturating_add(x, monitor.width);
  }
  return out;
}

std::expected<void, std::string> make_monitor_primary(DisplayManager& manager,
                                                      DisplaySession& session) {
  const auto physical = physical_monitor(manager.displays());
  if (!physical) return std::unexpected(std::string(kPhysicalMonitorGone));
  auto saved = session.saved_layout.lock();
  if (physical->primary) {
    saved->reset();
    return {};
  }
  const bool saved_marks_physical =
      *saved && std::ranges::any_of(**saved, [&](const LayoutEntry& entry) {
        return entry.primary && entry.name == physical->name;
      });
  std::expected<void, std::string> applied;
  if (saved_marks_physical) {
    applied = apply_display_layout(manager, **saved);
  } else {
    auto rects = list_monitor_rects(manager, physical->name);
    if (!rects) return std::unexpected(std::move(rects.error()));
    applied = apply_display_layout(manager, *rects);
  }
  if (!applied) return applied;
  saved->reset();
  return {};
}

std::expected<records::SecondScreenStatus, std::string> apply_display_mode(DisplayManager& manager,
                                                                           DisplaySession& session,
                                                                           std::string_view mode) {
  const std::string word = ascii_lowered(mode);
  if (word != "mirror" && word != "primary" && word != "extended") {
    return std::unexpected(std::string(kUnknownDisplayMode));
  }
  records::SecondScreenStatus status = session_status_snapshot(session);
  if (!status.is_active) return std::unexpected(std::string(kSessionGone));
  if (!status.can_extend) {
    if (word == "mirror") return status;
    return std::unexpected(std::string(kModesNeedDriver));
  }

  platform::Displays& displays = manager.displays();
  std::uint32_t capture = session.display_id;
  if (word == "primary") {
    displays.extend_desktop();
    manager.pause(kAfterExtendPause);
    const auto monitor = list_windows_displays(displays, session.display_id);
    if (!monitor) return std::unexpected(std::string(kVirtualDisplayNotActive));
    {
      auto saved = session.saved_layout.lock();
      if (!*saved) {
        std::vector<LayoutEntry> current;
        for (const auto& each : displays.monitors()) {
          current.push_back({each.name, each.x, each.y, each.primary});
        }
        *saved = std::move(current);
      }
    }
    auto rects = list_monitor_rects(manager, monitor->name);
    if (!rects) return std::unexpected(std::move(rects.error()));
    if (auto applied = apply_display_layout(manager, *rects); !applied) {
      return std::unexpected(std::move(applied.error()));
    }
    manager.pause(kAfterLayoutPause);
  } else {
    if (auto restored = make_monitor_primary(manager, session); !restored) {
      return std::unexpected(std::move(restored.error()));
    }
    manager.pause(kAfterLayoutPause);
    if (word == "mirror") capture = kPrimaryDisplayId;
  }

  const auto monitor = list_windows_displays(displays, capture);
  if (!monitor) {
    return std::unexpected(
        std::string(word == "extended" ? kExtendedDisplayNotActive : kPrimaryDisplayUnavailable));
  }
  {
    auto locked = session.status.lock();
    records::SecondScreenStatus& reported = locked->reported;
    reported.display_mode = word;
    reported.origin_x = monitor->x;
    reported.origin_y = monitor->y;
    reported.logical_width = static_cast<std::uint32_t>(std::max(monitor->width, 0));
    reported.logical_height = static_cast<std::uint32_t>(std::max(monitor->height, 0));
    locked->touch_monitor_read_at.reset();
    status = reported;
  }
  focus_second_screen_cursor(manager, session);

  std::optional<SessionFrameSink> sink = *session.frame_sink.lock();
  if (sink) {
    start_video_streamer(manager, session,
                         {.display_id = capture,
                          .width = status.width,
                          .height = status.height,
                          .framerate = status.framerate,
                          .separate_cursor = session.separate_cursor,
                          .sink = std::move(*sink)});
  }
  return status;
}

std::expected<records::SecondScreenStatus, std::string> set_session_display_mode(
    DisplayManager& manager, std::string_view token, std::string_view mode) {
  auto table = manager.sessions.lock();
  const std::string word = ascii_lowered(mode);
  if (word == "primary") {
    for (const auto& [other_token, other] : *table) {
      if (other_token == token) continue;
      if (session_status_snapshot(*other).display_mode == "primary") {
        return std::unexpected(std::string(kOnlyOnePrimary));
      }
    }
  }
  const auto found = table->find(token);
  if (found == table->end()) return std::unexpected(std::string(kSessionGone));
  // The switch runs with the table held, so that starts, stops and touches wait for it.
  return apply_display_mode(manager, *found->second, mode);
}

void focus_second_screen_cursor(DisplayManager& manager, DisplaySession& session) {
  auto locked = session.status.lock();
  const auto monitor = list_windows_displays(
      manager.displays(), capture_display_id(locked->reported, session.display_id));
  if (!monitor) return;
  const platform::ScreenPoint centre{monitor->x + monitor->width / 2,
                                     monitor->y + monitor->height / 2};
  if (auto placed = trackpad::place_cursor_clamped(*manager.facilities().injector, centre);
      !placed) {
    runtime::log_line("[Tessarix] Could not focus Second Screen cursor: " +
                      runtime::log_escaped(placed.error()));
  }
}

}  // namespace tessarix::second_screen
