// Admission, start, stop, restart and the lookups of the second-screen session table.
#include "second_screen/display_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "platform/process_runner.h"
#include "runtime/environment.h"
#include "runtime/log.h"
#include "second_screen/display_modes.h"
#include "second_screen/screen_words.h"
#include "second_screen/virtual_display.h"
#include "state/config_folder.h"

namespace tessarix::second_screen {
namespace {

void log_failure(std::string_view prefix, std::string_view text) {
  runtime::log_line(std::string(prefix) + runtime::log_escaped(text));
}

std::uint32_t positive_size(std::int32_t size) {
  return size > 0 ? static_cast<std::uint32_t>(size) : 0;
}

bool reports_display(const SessionTable& table, std::uint32_t display_id) {
  return std::ranges::any_of(table, [&](const auto& entry) {
    return session_status_snapshot(*entry.second).display_id == display_id;
  });
}

}  // namespace

DisplaySession::DisplaySession()
    : last_video_restart("Video refresh"),
      status("Display manager"),
      controller("Display controller"),
      saved_layout("Display layout"),
      frame_sink("Video broadcaster"),
      pending_origin("Display origin") {}

DisplayManager::DisplayManager(DisplayFacilities facilities)
    : sessions("Display session"),
      frame_sink("Display broadcaster"),
      facilities_(std::move(facilities)) {}

void DisplayManager::pause(std::chrono::milliseconds duration) const {
  if (facilities_.pause) facilities_.pause(duration);
}

DisplayFacilities default_display_facilities(std::shared_ptr<platform::Displays> displays,
                                             std::shared_ptr<platform::InputInjector> injector) {
  std::optional<std::filesystem::path> program_folder;
  if (const auto executable = platform::running_executable_path()) {
    program_folder = std::filesystem::path(*executable).parent_path();
  }
  return DisplayFacilities{
      .displays = std::move(displays),
      .injector = std::move(injector),
      .clock = runtime::system_clock(),
      .pause = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
      .config_folder = [] { return state::config_dir(); },
      .controller_search = {.program_folder = std::move(program_folder),
                            .environment = runtime::environment_variable},
      .streamers = {},
  };
}

records::SecondScreenStatus session_status_snapshot(DisplaySession& session) {
  auto locked = session.status.try_lock_unpoisoned();
  if (!locked) return {};
  return (*locked)->reported;
}

std::uint32_t capture_display_id(const records::SecondScreenStatus& status,
                                 std::uint32_t display_id) {
  return status.display_mode == "mirror" ? kPrimaryDisplayId : display_id;
}

void start_video_streamer(DisplayManager& manager, DisplaySession& session,
                          VideoStreamRequest request) {
  if (!session.streamer) {
    if (!manager.facilities().streamers) return;
    session.streamer = manager.facilities().streamers();
    if (!session.streamer) return;
  }
  session.streamer->start(std::move(request));
}

std::expected<records::SecondScreenStatus, std::string> admit_second_screen_session(
    DisplayManager& manager, std::string_view token, const SecondScreenStartRequest& request) {
  const std::string key(trim_ascii_space(token));
  if (key.empty()) return std::unexpected(std::string(kTokenRequired));

  // Held for the whole start, activation included: lookups, touches and other starts wait.
  auto table = manager.sessions.lock();
  if (const auto own = table->find(key); own != table->end()) {
    auto replaced = std::move(own->second);
    table->erase(own);
    deactivate_display_session(manager, *replaced);
  }
  if (table->size() >= kMaxSecondScreens) {
    return std::unexpected(
        fmt::format("Tessarix supports up to {} simultaneous USB displays", kMaxSecondScreens));
  }

  auto session = std::make_shared<DisplaySession>();
  session->separate_cursor = request.separate_cursor;
  if (!reports_display(*table, kFirstVirtualDisplayId)) {
    session->display_id = kFirstVirtualDisplayId;
  } else if (!reports_display(*table, kSecondVirtualDisplayId)) {
    session->display_id = kSecondVirtualDisplayId;
  } else {
    return std::unexpected(std::string(kNoFreeDisplay));
  }
  {
    auto sink = manager.frame_sink.lock();
    if (*sink) {
      *session->frame_sink.lock() = [sink = **sink, key](std::vector<std::uint8_t> frame) {
        sink(key, std::move(frame));
      };
    }
  }

  if (auto started = start_second_screen_session(manager, *session, request); !started) {
    return std::unexpected(std::move(started.error()));
  }

  const records::SecondScreenStatus status = session_status_snapshot(*session);
  for (const std::uint32_t unused : {kFirstVirtualDisplayId, kSecondVirtualDisplayId}) {
    if (status.display_id == unused || reports_display(*table, unused)) continue;
    if (auto detached = detach_virtual_monitor(manager, unused); !detached) {
      log_failure("[Tessarix] ", detached.error());
    }
  }
  table->emplace(key, std::move(session));
  return status;
}

std::expected<void, std::string> start_second_screen_session(
    DisplayManager& manager, DisplaySession& session, const SecondScreenStartRequest& request) {
  platform::Displays& displays = manager.displays();
  const StartMode stored = load_second_screen_mode(manager);
  const bool driver_available =
      displays.provides_virtual_display() ||
      first_existing_controller(manager.facilities().controller_search).has_value() ||
      list_windows_displays(displays, session.display_id).has_value();
  const auto mode = resolve_start_mode(start_mode_word(stored), driver_available);
  if (!mode) return std::unexpected(mode.error());
  const bool extended = *mode == StartMode::extended;

  deactivate_display_session(manager, session);

  if (extended) {
    if (!list_windows_displays(displays, session.display_id)) {
      if (auto active = activate_virtual_monitor(manager, session); !active) return active;
    }
    if (auto matched = apply_phone_matched_mode(manager, session, request.width, request.height,
                                                request.framerate);
        !matched) {
      log_failure("[Tessarix] Could not select a phone-matched Windows display mode: ",
                  matched.error());
    }
  }

  const std::uint32_t capture = extended ? session.display_id : kPrimaryDisplayId;
  const auto monitor = list_windows_displays(displays, capture);
  if (!monitor) return std::unexpected(std::string(kMonitorNotActive));

  {
    auto locked = session.status.lock();
    records::SecondScreenStatus& status = locked->reported;
    status.is_active = true;
    status.display_id = capture;
    status.width = request.width;
    status.height = request.height;
    status.logical_width = positive_size(monitor->width);
    status.logical_height = positive_size(monitor->height);
    status.origin_x = monitor->x;
    status.origin_y = monitor->y;
    status.scale_factor = request.scale_factor > 0 ? request.scale_factor : 1.0;
    status.framerate = request.framerate;
    status.orientation = request.orientation.value_or("landscape");
    status.display_mode = extended ? "extended" : "mirror";
    status.can_extend = extended;
    status.device_model = request.device_model;
    status.is_mouse_down = false;
    locked->touch_monitor_read_at.reset();
  }
  *session.pending_origin.lock() = platform::ScreenPoint{monitor->x, monitor->y};

  if (extended) focus_second_screen_cursor(manager, session);

  std::optional<SessionFrameSink> sink = *session.frame_sink.lock();
  if (sink) {
    const auto or_default = [](std::uint32_t asked, std::int32_t monitor_size,
                               std::uint32_t fallback) {
      if (asked != 0) return asked;
      return monitor_size > 0 ? static_cast<std::uint32_t>(monitor_size) : fallback;
    };
    start_video_streamer(manager, session,
                         {.display_id = capture,
                          .width = or_default(request.width, monitor->width, 1920),
                          .height = or_default(request.height, monitor->height, 1080),
                          .framerate = request.framerate,
                          .separate_cursor = session.separate_cursor,
                          .sink = std::move(*sink)});
  }
  return {};
}

void deactivate_display_session(DisplayManager& manager, DisplaySession& session) {
  if (session.streamer) session.streamer->stop();
  if (session_status_snapshot(session).display_mode == "primary") {
    if (auto restored = make_monitor_primary(manager, session); !restored) {
      log_failure("[Tessarix] Could not restore the physical primary display: ", restored.error());
    }
  }
  {
    // Released, not killed: the controller keeps the virtual display on for other sessions.
    auto slot = session.controller.lock();
    slot->process.reset();
    slot->path.reset();
  }
  {
    auto locked = session.status.lock();
    locked->reported.is_active = false;
    locked->reported.display_id.reset();
    locked->reported.is_mouse_down = false;
    locked->touch_monitor_read_at.reset();
  }
  session.pending_origin.lock()->reset();
}

std::optional<records::SecondScreenStatus> stop_second_screen_session(DisplayManager& manager,
                                                                      std::string_view token) {
  std::shared_ptr<DisplaySession> session;
  bool table_emptied = false;
  {
    auto table = manager.sessions.try_lock_unpoisoned();
    if (!table) return std::nullopt;
    const auto found = (*table)->find(token);
    if (found == (*table)->end()) return std::nullopt;
    session = std::move(found->second);
    (*table)->erase(found);
    table_emptied = (*table)->empty();
  }
  const auto shown = session_status_snapshot(*session).display_id;
  deactivate_display_session(manager, *session);
  if (table_emptied) {
    end_display_controller(manager);
  } else if (shown) {
    if (auto detached = detach_virtual_monitor(manager, *shown); !detached) {
      log_failure("[Tessarix] ", detached.error());
    }
  }
  return session_status_snapshot(*session);
}

std::expected<records::SecondScreenStatus, std::string> restart_second_screen_video(
    DisplayManager& manager, std::string_view token) {
  const auto session = find_display_session(manager, token);
  if (!session) return std::unexpected(std::string(kSessionGone));
  auto last = session->last_video_restart.lock();
  const records::SecondScreenStatus status = session_status_snapshot(*session);
  if (!status.is_active) return std::unexpected(std::string(kScreenGone));
  const auto now = manager.facilities().clock->steady_now();
  if (*last && now - **last < kVideoRestartInterval) return status;
  const std::uint32_t capture = capture_display_id(status, session->display_id);
  if (!list_windows_displays(manager.displays(), capture)) {
    return std::unexpected(std::string(kCaptureDisplayGone));
  }
  std::optional<SessionFrameSink> sink = *session->frame_sink.lock();
  if (!sink) return std::unexpected(std::string(kVideoUnavailable));
  start_video_streamer(manager, *session,
                       {.display_id = capture,
                        .width = status.width,
                        .height = status.height,
                        .framerate = status.framerate,
                        .separate_cursor = session->separate_cursor,
                        .sink = std::move(*sink)});
  *last = now;
  return status;
}

bool set_second_screen_origin(DisplayManager& manager, std::string_view token, std::int32_t x,
                              std::int32_t y) {
  auto table = manager.sessions.try_lock_unpoisoned();
  if (!table) return false;
  const auto found = (*table)->find(token);
  if (found == (*table)->end()) return false;
  DisplaySession& session = *found->second;
  *session.pending_origin.lock() = platform::ScreenPoint{x, y};
  auto locked = session.status.lock();
  // Bookkeeping for the reported layout only: no monitor moves.
  if (locked->reported.display_mode == "extended") {
    locked->reported.origin_x = x;
    locked->reported.origin_y = y;
  }
  return true;
}

std::shared_ptr<DisplaySession> find_display_session(DisplayManager& manager,
                                                     std::string_view token) {
  auto table = manager.sessions.try_lock_unpoisoned();
  if (!table) return nullptr;
  const auto found = (*table)->find(token);
  return found == (*table)->end() ? nullptr : found->second;
}

std::optional<records::SecondScreenStatus> find_second_screen_status(DisplayManager& manager,
                                                                     std::string_view token) {
  const auto session = find_display_session(manager, token);
  if (!session) return std::nullopt;
  return session_status_snapshot(*session);
}

std::vector<ListedSession> list_display_sessions(DisplayManager& manager) {
  records::SecondScreenSessions sessions;
  {
    auto table = manager.sessions.try_lock_unpoisoned();
    if (!table) return {};
    for (const auto& [token, session] : **table) {
      sessions.emplace(token, session_status_snapshot(*session));
    }
  }
  return records::collect_display_session_statuses(sessions);
}

std::size_t second_screen_session_count(DisplayManager& manager) {
  auto table = manager.sessions.try_lock_unpoisoned();
  return table ? (*table)->size() : 0;
}

std::optional<platform::DesktopBounds> stream_display_of(DisplayManager& manager,
                                                         std::string_view token) {
  const auto session = find_display_session(manager, token);
  if (!session) return std::nullopt;
  const auto status = session_status_snapshot(*session);
  if (!status.is_active) return std::nullopt;
  const auto monitor =
      list_windows_displays(manager.displays(), capture_display_id(status, session->display_id));
  if (!monitor) return std::nullopt;
  return platform::DesktopBounds{monitor->x, monitor->y, monitor->width, monitor->height};
}

void install_display_frame_sink(DisplayManager& manager, FrameSink sink) {
  *manager.frame_sink.lock() = std::move(sink);
}

void stop_all_second_screens(DisplayManager& manager) {
  std::vector<std::shared_ptr<DisplaySession>> taken;
  {
    auto table = manager.sessions.lock();
    taken = records::collect_sessions_to_stop(*table);
  }
  for (const auto& session : taken) deactivate_display_session(manager, *session);
  end_display_controller(manager);
}

void recover_primary_display_at_startup(DisplayManager& manager) {
  const auto first = list_windows_displays(manager.displays(), kFirstVirtualDisplayId);
  if (!first || !first->primary) return;
  DisplaySession fresh;
  if (auto restored = make_monitor_primary(manager, fresh); !restored) {
    log_failure("[Tessarix] Could not recover the physical primary display: ", restored.error());
  }
}

}  // namespace tessarix::second_screen
