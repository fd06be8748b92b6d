// The second screen's session table and its sessions: admission (at most two, one per device
// token; a device that starts again replaces its own), start, stop, the video restart, the
// origin, lookups, the frame sink, the stop at exit and the recovery of the primary display at
// start-up. The virtual display itself is virtual_display.h's, the modes display_modes.h's,
// touch touch_input.h's and the messages display_messages.h's.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/displays.h"
#include "platform/input_injection.h"
#include "records/record_lists.h"
#include "records/status_records.h"
#include "runtime/clock.h"
#include "runtime/named_lock.h"

namespace tessarix::second_screen {

// Display identifiers: the primary monitor (shown by a mirror session) and the virtual display's
// two monitors, the only identifiers a session is ever given.
inline constexpr std::uint32_t kPrimaryDisplayId = 100;
inline constexpr std::uint32_t kFirstVirtualDisplayId = 101;
inline constexpr std::uint32_t kSecondVirtualDisplayId = 102;
inline constexpr std::size_t kMaxSecondScreens = 2;

inline constexpr std::string_view kTokenRequired =
    "Second screen session requires a USB device token";
inline constexpr std::string_view kNoFreeDisplay =
    "This experimental Windows display driver supports two simultaneous Second Screens";
inline constexpr std::string_view kMonitorNotActive =
    "Tessarix virtual display is installed but is not active in Windows Display Settings";
inline constexpr std::string_view kSessionGone = "Second Screen session is no longer active";
inline constexpr std::string_view kScreenGone = "Second Screen is no longer active";
inline constexpr std::string_view kCaptureDisplayGone =
    "Second Screen capture display is unavailable";
inline constexpr std::string_view kVideoUnavailable = "Second Screen video is unavailable";
// Restarts closer together than this restart the video once.
inline constexpr std::chrono::milliseconds kVideoRestartInterval{500};

// One finished media frame for the client of a device token.
using FrameSink = std::function<void(const std::string& token, std::vector<std::uint8_t> frame)>;
// The manager's sink bound to one session's device token.
using SessionFrameSink = std::function<void(std::vector<std::uint8_t> frame)>;

// What the video of a session is asked to stream.
struct VideoStreamRequest {
  std::uint32_t display_id = 0;  // the capture monitor
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t framerate = 0;
  bool separate_cursor = false;
  SessionFrameSink sink;
};

// A session's video streamer: starting replaces a running stream, stopping waits for its thread.
class VideoStreamer {
 public:
  virtual ~VideoStreamer() = default;
  virtual void start(VideoStreamRequest request) = 0;
  virtual void stop() = 0;
};
using VideoStreamerFactory = std::function<std::unique_ptr<VideoStreamer>()>;

// What admission is handed for a start.
struct SecondScreenStartRequest {
  std::uint32_t width = 0;  // device pixels, orientation already resolved
  std::uint32_t height = 0;
  double scale_factor = 0;
  std::uint32_t framerate = 0;
  std::optional<std::string> orientation;
  std::optional<std::string> device_model;
  // As the device sent them; the start takes the monitor's own size and position.
  std::optional<std::uint32_t> logical_width;
  std::optional<std::uint32_t> logical_height;
  std::optional<std::int32_t> origin_x;
  std::optional<std::int32_t> origin_y;
  // Kept with the session and handed to the streamer; the video always has the cursor drawn in.
  bool separate_cursor = false;
};

// One monitor of a layout to apply.
struct LayoutEntry {
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool primary = false;
  friend bool operator==(const LayoutEntry&, const LayoutEntry&) = default;
};

// A session's status with what it keeps unreported.
struct SessionStatus {
  records::SecondScreenStatus reported;
  std::optional<std::uint64_t> last_touch_seq;
  // The monitor touches land on, as last enumerated, and when: enumerating costs a round trip
  // to the display server, so a stream of contacts reads it at most every kTouchMonitorRefresh.
  // Starts and mode switches forget it.
  std::optional<platform::Monitor> touch_monitor;
  std::optional<std::chrono::steady_clock::time_point> touch_monitor_read_at;
};
inline constexpr std::chrono::milliseconds kTouchMonitorRefresh{250};

struct ControllerSlot {
  std::unique_ptr<platform::ControllerProcess> process;
  std::optional<std::filesystem::path> path;
};

// One session, shared between the table and whoever serves it. Lock order: the table's lock,
// then a session's own; its status lock and its frame-sink lock are never held together.
class DisplaySession {
 public:
  DisplaySession();

  std::uint32_t display_id = kFirstVirtualDisplayId;  // fixed at admission
  bool separate_cursor = false;
  std::unique_ptr<VideoStreamer> streamer;  // none: the session sends no video
  runtime::NamedLock<std::optional<std::chrono::steady_clock::time_point>> last_video_restart;
  runtime::NamedLock<SessionStatus> status;
  runtime::NamedLock<ControllerSlot> controller;
  runtime::NamedLock<std::optional<std::vector<LayoutEntry>>> saved_layout;
  runtime::NamedLock<std::optional<SessionFrameSink>> frame_sink;
  runtime::NamedLock<std::optional<platform::ScreenPoint>> pending_origin;
};

// Looked up by a token's view without copying it: a touch finds its session without allocating.
struct TokenHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view token) const {
    return std::hash<std::string_view>{}(token);
  }
};
using SessionTable =
    std::unordered_map<std::string, std::shared_ptr<DisplaySession>, TokenHash, std::equal_to<>>;

// Where the controller program of the virtual display may stand: the setting
// TESSARIX_DISPLAY_CONTROLLER (an absolute path, else ignored), the program's own folder and the
// install folders named by the environment.
struct ControllerSearch {
  std::optional<std::filesystem::path> program_folder;
  // Reads one environment variable; none when unset.
  std::function<std::optional<std::string>(const char* name)> environment;
};

// Everything the sessions drive, chosen by the program's entry or a test.
struct DisplayFacilities {
  std::shared_ptr<platform::Displays> displays;
  std::shared_ptr<platform::InputInjector> injector;
  std::shared_ptr<runtime::Clock> clock;
  // Waits that much; a test steps its clock instead.
  std::function<void(std::chrono::milliseconds)> pause;
  // The configuration folder, none when it cannot be determined.
  std::function<std::optional<std::filesystem::path>()> config_folder;
  ControllerSearch controller_search;
  // Empty: sessions are active but send no video.
  VideoStreamerFactory streamers;
};

// The real facilities of this computer: the platform's displays, the given injector, the system
// clock, real sleeps, the configuration folder, the environment and this program's folder.
DisplayFacilities default_display_facilities(std::shared_ptr<platform::Displays> displays,
                                             std::shared_ptr<platform::InputInjector> injector);

// The process's session table, made once by the program's entry and held by its wiring.
class DisplayManager {
 public:
  explicit DisplayManager(DisplayFacilities facilities);

  const DisplayFacilities& facilities() const { return facilities_; }
  platform::Displays& displays() const { return *facilities_.displays; }
  void pause(std::chrono::milliseconds duration) const;

  runtime::NamedLock<SessionTable> sessions;
  runtime::NamedLock<std::optional<FrameSink>> frame_sink;

 private:
  DisplayFacilities facilities_;
};

std::expected<records::SecondScreenStatus, std::string> admit_second_screen_session(
    DisplayManager& manager, std::string_view token, const SecondScreenStartRequest& request);
// Only admission calls it, with the table lock held.
std::expected<void, std::string> start_second_screen_session(
    DisplayManager& manager, DisplaySession& session, const SecondScreenStartRequest& request);
// Undoes what a start did: video, primary, controller, status, pending origin.
void deactivate_display_session(DisplayManager& manager, DisplaySession& session);

// The session's final status; none when the token has no session.
std::optional<records::SecondScreenStatus> stop_second_screen_session(DisplayManager& manager,
                                                                      std::string_view token);
std::expected<records::SecondScreenStatus, std::string> restart_second_screen_video(
    DisplayManager& manager, std::string_view token);
bool set_second_screen_origin(DisplayManager& manager, std::string_view token, std::int32_t x,
                              std::int32_t y);

std::shared_ptr<DisplaySession> find_display_session(DisplayManager& manager,
                                                     std::string_view token);
std::optional<records::SecondScreenStatus> find_second_screen_status(DisplayManager& manager,
                                                                     std::string_view token);
// The key of each session is its device token.
using ListedSession = records::DisplaySessionItem;
// Sorted by originX, then originY, then the token's bytes.
std::vector<ListedSession> list_display_sessions(DisplayManager& manager);
std::size_t second_screen_session_count(DisplayManager& manager);

void install_display_frame_sink(DisplayManager& manager, FrameSink sink);
// At exit: every session out of the table and undone, then the controller ended.
void stop_all_second_screens(DisplayManager& manager);
// A first virtual monitor left as the primary by an earlier run is demoted.
void recover_primary_display_at_startup(DisplayManager& manager);

// Starts (or restarts) the session's video with `request`, making its streamer at first use; a
// manager without streamers sends no video.
void start_video_streamer(DisplayManager& manager, DisplaySession& session,
                          VideoStreamRequest request);

// The rectangle of the monitor an active session of `token` shows; none without one.
std::optional<platform::DesktopBounds> stream_display_of(DisplayManager& manager,
                                                         std::string_view token);

// The session's status, copied under its lock (the default status when that lock is broken).
records::SecondScreenStatus session_status_snapshot(DisplaySession& session);
// 100 for a mirror session, else its virtual monitor.
std::uint32_t capture_display_id(const records::SecondScreenStatus& status,
                                 std::uint32_t display_id);

}  // namespace tessarix::second_screen
