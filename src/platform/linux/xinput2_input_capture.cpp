// The X11 capture's thread: the connection and its start report, raw events in, our own events
// out, the grab applied between events and the events it hands this client sorted into taken
// and given back, and the connection's end (stop, or a display that went away) always letting go
// of the grab.
#include "platform/linux/xinput2_input_capture.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "platform/linux/x_errors.h"
#include "platform/linux/x_pointer.h"
#include "runtime/log.h"
#include "runtime/named_thread.h"

// Last: Xlib's macros (None, Bool, Status) must not reach the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace tessarix::platform {
namespace {

constexpr std::string_view kDisplayLost = "the X display went away";
// Without events the loop still looks at its stop request this often.
constexpr int kLongestPollMs = 500;

// X's core button numbers.
constexpr int kButtonLeft = 1;
constexpr int kButtonMiddle = 2;
constexpr int kButtonRight = 3;
constexpr int kWheelUp = 4;
constexpr int kWheelDown = 5;
constexpr int kWheelLeft = 6;
constexpr int kWheelRight = 7;
constexpr int kButtonBack = 8;
constexpr int kButtonForward = 9;

std::string open_failure(const std::string& name) {
  return name.empty() ? std::string("no X display could be opened")
                      : "X display " + name + " could not be opened";
}

// The XInput2 opcode of the display, or why it cannot deliver raw events to a watcher that holds
// no grab (that needs 2.1; 2.2 is asked for, every server since 2012 has it).
std::expected<int, std::string> xinput2_opcode(::Display* display) {
  int opcode = 0;
  int event_base = 0;
  int error_base = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base)) {
    return std::unexpected(std::string("the X display has no XInput extension"));
  }
  int major = 2;
  int minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
      (major == 2 && minor < 2)) {
    return std::unexpected(std::string("the X display has no XInput 2.2"));
  }
  return opcode;
}

// The XTEST devices: what comes from them a program made.
std::set<int> xtest_devices(::Display* display) {
  std::set<int> ids;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  if (devices == nullptr) return ids;
  for (int k = 0; k < count; ++k) {
    const XIDeviceInfo& device = devices[k];
    const bool slave = device.use == XISlavePointer || device.use == XISlaveKeyboard;
    if (slave && device.name != nullptr &&
        std::string_view(device.name).find("XTEST") != std::string_view::npos) {
      ids.insert(device.deviceid);
    }
  }
  XIFreeDeviceInfo(devices);
  return ids;
}

CapturedButton button_of(int number) {
  switch (number) {
    case kButtonLeft:
      return CapturedButton::left;
    case kButtonMiddle:
      return CapturedButton::middle;
    case kButtonRight:
      return CapturedButton::right;
    case kButtonBack:
      return CapturedButton::back;
    case kButtonForward:
      return CapturedButton::forward;
    default:
      return CapturedButton::other;
  }
}

// The wheel notch a core button number stands for; none for a real button.
std::optional<CapturedWheel> wheel_of(int number) {
  switch (number) {
    case kWheelUp:
      return CapturedWheel{.horizontal = false, .delta = kWheelUnitsPerNotch};
    case kWheelDown:
      return CapturedWheel{.horizontal = false, .delta = -kWheelUnitsPerNotch};
    case kWheelLeft:
      return CapturedWheel{.horizontal = true, .delta = -kWheelUnitsPerNotch};
    case kWheelRight:
      return CapturedWheel{.horizontal = true, .delta = kWheelUnitsPerNotch};
    default:
      return std::nullopt;
  }
}

}  // namespace

class Xinput2InputCapture::Session {
 public:
  // Starts the thread, which connects and tells the watcher how that went.
  static std::expected<std::unique_ptr<Session>, std::string> start(Xinput2InputCapture& owner,
                                                                    CaptureWatch watch);
  ~Session() {
    thread_.request_stop();
    wake();
    if (thread_.joinable()) thread_.join();  // the thread lets go of the grab and the display
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The thread has ended on its own (the display went away).
  bool ended() const { return ended_; }
  int wake_fd() const { return wake_fd_.get(); }
  void wake() const {
    const std::uint64_t one = 1;
    // A full counter already wakes the thread.
    [[maybe_unused]] const auto written = ::write(wake_fd_.get(), &one, sizeof one);
  }

 private:
  Session(Xinput2InputCapture& owner, UniqueFd wake_fd, CaptureWatch watch)
      : owner_(owner), wake_fd_(std::move(wake_fd)), watch_(std::move(watch)) {}

  static void on_connection_lost(::Display*, void* session) {
    static_cast<Session*>(session)->lost_ = true;
  }

  // The connection of the thread's own with the raw events of every device selected: the
  // pointer's first, then the keyboard's.
  std::expected<void, CaptureStartFailure> connect();
  void run(const std::stop_token& stop);
  void read_events();
  void handle_raw(const XIRawEvent& raw);
  // A key or button event the server handed this client because it holds the keyboard or the
  // pointer: kept when the grab takes it, else given back to the desktop.
  void handle_grabbed_key(const XKeyEvent& key);
  void handle_grabbed_button(const XButtonEvent& button);
  // Lets the held device go on: `keep` takes the event and has the server stop again after the
  // next one it hands here; otherwise the server lets go of the device and delivers the event
  // as if nothing had been grabbed.
  void allow_after(bool keep, int keep_mode, int give_back_mode, Time time);
  // Reports the pointer's position for a run of motion events that ended.
  void flush_motion();
  void report(CapturedInput input, bool synthetic);
  // Where the pointer is now, as the server says; none while it is on another screen.
  std::optional<CapturedPointerMove> query_pointer();
  void apply_grab();
  // Takes the grab set's keys and buttons with every modifier combination another client has not
  // taken; false when the connection broke meanwhile.
  bool take_grab();
  void apply_park();
  void release_grab();
  void close();

  Xinput2InputCapture& owner_;
  ::Display* display_ = nullptr;
  Window root_ = 0;
  int opcode_ = 0;
  UniqueFd wake_fd_;
  CaptureWatch watch_;
  std::set<int> xtest_;
  // The thread's own.
  bool lost_ = false;
  bool motion_pending_ = false;
  bool motion_synthetic_ = false;
  // The device's own movement over the run, before the server applies it to the pointer.
  double motion_dx_ = 0;
  double motion_dy_ = 0;
  // Where the server last said the pointer was, moved along by the parks made since.
  std::optional<CapturedPointerMove> last_position_;
  // Shortcuts of other programs inside the grab set are logged once a session.
  bool grab_refusal_logged_ = false;
  // The keycodes and button numbers that the grab in force takes.
  std::set<unsigned> grab_keys_;
  std::set<unsigned> grab_buttons_;
  // While a taken press has the server hand the whole keyboard here: the key whose release ends
  // that, and the taken keys down since. The same for the pointer, which the server hands back
  // once no button is down.
  std::optional<unsigned> keyboard_held_by_;
  std::set<unsigned> keys_taken_;
  std::set<unsigned> buttons_taken_;
  std::atomic<bool> ended_{false};
  std::jthread thread_;
};

std::expected<std::unique_ptr<Xinput2InputCapture::Session>, std::string>
Xinput2InputCapture::Session::start(Xinput2InputCapture& owner, CaptureWatch watch) {
  UniqueFd wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_fd) return std::unexpected(std::string("no event descriptor for the input capture"));
  std::unique_ptr<Session> session(new Session(owner, std::move(wake_fd), std::move(watch)));
  // The handlers may ask for a park or the grab from the first event on, before start returns.
  {
    std::lock_guard lock(owner.wake_mutex_);
    owner.wake_fd_ = session->wake_fd();
  }
  auto thread = runtime::spawn_named_thread(
      "tessarix-computer-input",
      [raw = session.get()](const std::stop_token& stop) { raw->run(stop); });
  if (!thread) {
    owner.forget_wake_fd();
    return std::unexpected(thread.error());
  }
  session->thread_ = std::move(*thread);
  return session;
}

std::expected<void, CaptureStartFailure> Xinput2InputCapture::Session::connect() {
  const auto pointer_failure = [](std::string reason) {
    return std::unexpected(
        CaptureStartFailure{.part = CapturePart::pointer, .reason = std::move(reason)});
  };
  display_ = XOpenDisplay(owner_.display_name_.c_str());
  if (display_ == nullptr) return pointer_failure(open_failure(owner_.display_name_));
  // A display that goes away must not end the process: the exit handler marks it lost and the
  // thread ends watching.
  watch_x_connection(display_);
  XSetIOErrorExitHandler(display_, on_connection_lost, this);
  const auto opcode = xinput2_opcode(display_);
  if (!opcode) return pointer_failure(opcode.error());
  opcode_ = *opcode;
  root_ = DefaultRootWindow(display_);
  xtest_ = xtest_devices(display_);

  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  // Every raw event comes twice, from the device and from the master pointer or keyboard it is
  // attached to; handle_raw keeps the device's.
  XIEventMask mask{
      .deviceid = XIAllDevices, .mask_len = static_cast<int>(bits.size()), .mask = bits.data()};
  XISetMask(bits.data(), XI_RawMotion);
  XISetMask(bits.data(), XI_RawButtonPress);
  XISetMask(bits.data(), XI_RawButtonRelease);
  XISelectEvents(display_, root_, &mask, 1);
  XSync(display_, False);
  if (lost_) return pointer_failure(std::string(kDisplayLost));

  const auto keyboard_failure = [](std::string reason) {
    return std::unexpected(
        CaptureStartFailure{.part = CapturePart::keyboard, .reason = std::move(reason)});
  };
  // Keys are named by their keysyms through XKB.
  int xkb_opcode = 0;
  int xkb_event = 0;
  int xkb_error = 0;
  int xkb_major = XkbMajorVersion;
  int xkb_minor = XkbMinorVersion;
  if (!XkbQueryExtension(display_, &xkb_opcode, &xkb_event, &xkb_error, &xkb_major, &xkb_minor)) {
    return keyboard_failure("the X display has no XKB extension");
  }
  XISetMask(bits.data(), XI_RawKeyPress);
  XISetMask(bits.data(), XI_RawKeyRelease);
  XISelectEvents(display_, root_, &mask, 1);
  XSync(display_, False);
  if (lost_) return keyboard_failure(std::string(kDisplayLost));
  return {};
}

void Xinput2InputCapture::Session::run(const std::stop_token& stop) {
  const auto connected = connect();
  if (!connected) {
    close();
    // Nothing watches: a park fails from now on.
    owner_.forget_wake_fd();
    ended_ = true;
    runtime::log("input capture: " + runtime::log_escaped(connected.error().reason));
    if (watch_.on_started) watch_.on_started(connected);
    return;
  }
  if (watch_.on_started) watch_.on_started(connected);
  while (!stop.stop_requested() && !lost_) {
    apply_grab();
    apply_park();
    if (lost_) break;
    std::array<pollfd, 2> ready = {pollfd{ConnectionNumber(display_), POLLIN, 0},
                                   pollfd{wake_fd_.get(), POLLIN, 0}};
    // The round trips since the last read may have queued events that the descriptor no
    // longer announces; a device the server holds for this client waits on them.
    ::poll(ready.data(), ready.size(), XQLength(display_) > 0 ? 0 : kLongestPollMs);
    if ((ready[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto got = ::read(wake_fd_.get(), &count, sizeof count);
    }
    read_events();
  }
  const bool was_lost = lost_;
  close();
  if (!was_lost) return;
  runtime::log("input capture: " + std::string(kDisplayLost));
  owner_.forget_wake_fd();
  ended_ = true;
  if (watch_.on_end) watch_.on_end(kDisplayLost);
}

void Xinput2InputCapture::Session::read_events() {
  // XPending reads what the server has sent; a broken connection marks itself lost in there.
  while (!lost_ && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    // The grab's own core events come here too: the raw ones already reported them, but the
    // server waits to learn where each of them goes.
    if (event.type == KeyPress || event.type == KeyRelease) {
      handle_grabbed_key(event.xkey);
      continue;
    }
    if (event.type == ButtonPress || event.type == ButtonRelease) {
      handle_grabbed_button(event.xbutton);
      continue;
    }
    if (event.type != GenericEvent || event.xcookie.extension != opcode_) continue;
    if (!XGetEventData(display_, &event.xcookie)) continue;
    handle_raw(*static_cast<const XIRawEvent*>(event.xcookie.data));
    XFreeEventData(display_, &event.xcookie);
  }
  flush_motion();
}

void Xinput2InputCapture::Session::handle_raw(const XIRawEvent& raw) {
  // The master's copy of a device's event names the device as its source.
  if (raw.deviceid != raw.sourceid) return;
  const bool synthetic = xtest_.contains(raw.sourceid);
  if (raw.evtype == XI_RawMotion) {
    // A run of motion from one kind of source is one position: the server is asked once, for
    // where the pointer is now. A run from the other kind is kept apart, so this program's own
    // moves stay recognisable.
    if (motion_pending_ && motion_synthetic_ != synthetic) flush_motion();
    motion_pending_ = true;
    motion_synthetic_ = synthetic;
    // The raw values follow the mask's set bits in order; axes 0 and 1 are x and y.
    const double* value = raw.raw_values;
    for (int axis = 0; axis < raw.valuators.mask_len * 8; ++axis) {
      if (!XIMaskIsSet(raw.valuators.mask, axis)) continue;
      if (axis == 0) motion_dx_ += *value;
      if (axis == 1) motion_dy_ += *value;
      ++value;
    }
    return;
  }
  flush_motion();
  switch (raw.evtype) {
    case XI_RawButtonPress:
    case XI_RawButtonRelease: {
      const bool down = raw.evtype == XI_RawButtonPress;
      if (const auto wheel = wheel_of(raw.detail)) {
        // A notch is one press; its release says nothing more.
        if (down) report(*wheel, synthetic);
        return;
      }
      report(CapturedButtonChange{.button = button_of(raw.detail),
                                  .number = static_cast<std::uint32_t>(raw.detail),
                                  .down = down},
             synthetic);
      return;
    }
    case XI_RawKeyPress:
    case XI_RawKeyRelease: {
      const auto keycode = static_cast<KeyCode>(raw.detail);
      const KeySym keysym = XkbKeycodeToKeysym(display_, keycode, 0, 0);
      report(CapturedKey{.keycode = static_cast<std::uint32_t>(raw.detail),
                         .keysym = static_cast<std::uint64_t>(keysym),
                         .down = raw.evtype == XI_RawKeyPress},
             synthetic);
      return;
    }
    default:
      return;
  }
}

// A passive grab that a press starts makes the server hand this client the whole keyboard (or
// pointer) until that key (every button) is up again; the grabs are synchronous, so the server
// stops after each event it hands here until it hears where the event goes. A key or button that
// the grab takes, and the release of one whose press it took, stay here; anything else (a key
// without a place in the grab set, the middle and extra buttons, the release of a key pressed
// before the grab began, any press once the grab was let go of) goes back to the desktop, which
// then delivers the rest as usual. A button given back while a taken one is down starts the
// receiving window's own hold on the pointer until every button is up.
void Xinput2InputCapture::Session::handle_grabbed_key(const XKeyEvent& key) {
  const unsigned keycode = key.keycode;
  if (key.type == KeyPress) {
    const bool keep = owner_.grabbed_ && grab_keys_.contains(keycode);
    if (keep) {
      if (!keyboard_held_by_) keyboard_held_by_ = keycode;
      keys_taken_.insert(keycode);
    }
    allow_after(keep, SyncKeyboard, ReplayKeyboard, key.time);
    if (!keep) {
      keyboard_held_by_.reset();
      keys_taken_.clear();
    }
    return;
  }
  const bool keep = keys_taken_.erase(keycode) != 0;
  if (keep && keyboard_held_by_ == keycode) {
    // The server let go of the keyboard with this release and waits for nothing.
    keyboard_held_by_.reset();
    keys_taken_.clear();
    return;
  }
  allow_after(keep, SyncKeyboard, ReplayKeyboard, key.time);
  if (!keep) {
    keyboard_held_by_.reset();
    keys_taken_.clear();
  }
}

void Xinput2InputCapture::Session::handle_grabbed_button(const XButtonEvent& button) {
  const unsigned number = button.button;
  if (button.type == ButtonPress) {
    const bool keep = owner_.grabbed_ && grab_buttons_.contains(number);
    if (keep) buttons_taken_.insert(number);
    allow_after(keep, SyncPointer, ReplayPointer, button.time);
    if (!keep) buttons_taken_.clear();
    return;
  }
  // A press the server handed here went either way; the release of a taken one stays here.
  const bool keep = buttons_taken_.erase(number) != 0;
  if (keep && buttons_taken_.empty()) return;  // the last button up ends the pointer's hold
  allow_after(keep, SyncPointer, ReplayPointer, button.time);
  if (!keep) buttons_taken_.clear();
}

void Xinput2InputCapture::Session::allow_after(bool keep, int keep_mode, int give_back_mode,
                                               Time time) {
  if (lost_) return;
  // The event's own time: a word that comes late never applies to a later hold of the device.
  XAllowEvents(display_, keep ? keep_mode : give_back_mode, time);
  XFlush(display_);
}

void Xinput2InputCapture::Session::flush_motion() {
  if (!motion_pending_) return;
  motion_pending_ = false;
  const double dx = motion_dx_;
  const double dy = motion_dy_;
  motion_dx_ = 0;
  motion_dy_ = 0;
  // A park asked for by the last report's handler comes before the question.
  apply_park();
  const std::optional<CapturedPointerMove> before = last_position_;
  const auto now = query_pointer();
  // The pointer is on another screen of the display: not this desktop's.
  if (!now || lost_) return;
  const int root_x = now->x;
  const int root_y = now->y;
  // The server keeps the pointer on the screen, so a push past an edge leaves the position on
  // the edge; the edge crossing needs to see the push. A position on an edge with movement
  // outwards is reported that far beyond it (at least one pixel).
  const auto beyond = [](int position, int last, double delta) {
    if (position <= 0 && delta < 0) return position + std::min(-1, static_cast<int>(delta));
    if (position >= last && delta > 0) return position + std::max(1, static_cast<int>(delta));
    return position;
  };
  XWindowAttributes screen{};
  const bool sized = XGetWindowAttributes(display_, root_, &screen) != 0;
  const int x = sized ? beyond(root_x, screen.width - 1, dx) : root_x;
  const int y = sized ? beyond(root_y, screen.height - 1, dy) : root_y;
  // The raw events of movement an earlier answer already held can come after it: a run that
  // leaves the pointer where the last answer (or park) put it, pushing past no edge, is no move.
  if (before && x == before->x && y == before->y) return;
  report(CapturedPointerMove{.x = x, .y = y}, motion_synthetic_);
}

std::optional<CapturedPointerMove> Xinput2InputCapture::Session::query_pointer() {
  const auto now = query_root_pointer(display_, root_);
  if (!now) return std::nullopt;
  last_position_ = CapturedPointerMove{.x = now->x, .y = now->y};
  return last_position_;
}

void Xinput2InputCapture::Session::report(CapturedInput input, bool synthetic) {
  // A grab or a park asked for by the previous event's handler holds before this event is
  // handed on.
  apply_grab();
  apply_park();
  if (watch_.on_event)
    watch_.on_event(CapturedEvent{.input = std::move(input), .synthetic = synthetic});
}

void Xinput2InputCapture::Session::apply_grab() {
  if (lost_) return;
  const bool wanted = owner_.grab_wanted_;
  if (wanted == owner_.grabbed_) return;
  if (!wanted) {
    release_grab();
    return;
  }
  if (!take_grab()) return;
  owner_.grabbed_ = true;
}

bool Xinput2InputCapture::Session::take_grab() {
  const CaptureGrabSet& grab = watch_.grab;
  // Passive grabs on the root: the server hands a grabbed key or button (and, while it is down,
  // the rest of the keyboard or the pointer, which handle_grabbed_key sorts) to this client
  // instead of the focused window. Everything else reaches the desktop as usual; the raw events
  // report it all the same.
  std::vector<int> buttons;
  for (int number = kButtonLeft; number <= kButtonForward; ++number) {
    const CapturedButton button = button_of(number);
    if (button != CapturedButton::other &&
        std::ranges::find(grab.buttons, button) != grab.buttons.end()) {
      buttons.push_back(number);
    }
  }
  if (grab.wheels) buttons.insert(buttons.end(), {kWheelUp, kWheelDown, kWheelLeft, kWheelRight});
  std::vector<int> keys;
  int first_keycode = 0;
  int last_keycode = 0;
  XDisplayKeycodes(display_, &first_keycode, &last_keycode);
  for (int keycode = first_keycode; grab.takes_key && keycode <= last_keycode; ++keycode) {
    const KeySym keysym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(keycode), 0, 0);
    if (keysym == NoSymbol) continue;
    const CapturedKey key{.keycode = static_cast<std::uint32_t>(keycode),
                          .keysym = static_cast<std::uint64_t>(keysym),
                          .down = true};
    if (grab.takes_key(key)) keys.push_back(keycode);
  }
  grab_keys_ = {keys.begin(), keys.end()};
  grab_buttons_ = {buttons.begin(), buttons.end()};
  constexpr unsigned kModifierCombinations = 256;  // the eight core modifiers
  // Synchronous for the device a press takes, so that nothing else is handed here unasked while
  // it is down (handle_grabbed_key).
  const auto grab_key = [&](int keycode, unsigned modifiers) {
    XGrabKey(display_, keycode, modifiers, root_, False, GrabModeAsync, GrabModeSync);
  };
  const auto grab_button = [&](int number, unsigned modifiers) {
    XGrabButton(display_, static_cast<unsigned>(number), modifiers, root_, False,
                ButtonPressMask | ButtonReleaseMask, GrabModeSync, GrabModeAsync, 0, 0);
  };
  // All of them at once with any modifiers; one that another client holds with some modifiers
  // (a window manager's shortcut) is refused whole, and is then taken combination by
  // combination, leaving the other client its own. Two round trips in all, whatever the count.
  XErrorTrap trap(display_, "input capture", XErrorLogging::quiet);
  std::map<unsigned long, int> key_requests;
  std::map<unsigned long, int> button_requests;
  for (const int keycode : keys) {
    key_requests.emplace(NextRequest(display_), keycode);
    grab_key(keycode, AnyModifier);
  }
  for (const int number : buttons) {
    button_requests.emplace(NextRequest(display_), number);
    grab_button(number, AnyModifier);
  }
  std::vector<int> shared_keys;
  std::vector<int> shared_buttons;
  for (const unsigned long refused : trap.refused_requests()) {
    if (const auto key = key_requests.find(refused); key != key_requests.end()) {
      shared_keys.push_back(key->second);
    } else if (const auto button = button_requests.find(refused); button != button_requests.end()) {
      shared_buttons.push_back(button->second);
    }
  }
  for (unsigned modifiers = 0; modifiers < kModifierCombinations; ++modifiers) {
    for (const int keycode : shared_keys) grab_key(keycode, modifiers);
    for (const int number : shared_buttons) grab_button(number, modifiers);
  }
  (void)trap.succeeded();
  if (lost_) return false;
  if (!grab_refusal_logged_ && (!shared_keys.empty() || !shared_buttons.empty())) {
    grab_refusal_logged_ = true;
    runtime::log("input capture: another program holds shortcuts on " +
                 std::to_string(shared_keys.size()) + " keys and " +
                 std::to_string(shared_buttons.size()) +
                 " buttons; those combinations stay with it");
  }
  return true;
}

void Xinput2InputCapture::Session::apply_park() {
  if (lost_) return;
  const auto wanted = owner_.take_park();
  if (!wanted) return;
  if (!last_position_ && !query_pointer()) return;
  if (lost_) return;
  // A warp by the distance from the last answer to the park, rather than to the park itself:
  // the server applies it to wherever the pointer is by then, so movement the server made after
  // that answer stays on top of the parked point and shows in the next one. A warp is no input:
  // no raw event reports it.
  XWarpPointer(display_, None, None, 0, 0, 0, 0, wanted->x - last_position_->x,
               wanted->y - last_position_->y);
  XFlush(display_);
  last_position_ = wanted;
}

void Xinput2InputCapture::Session::release_grab() {
  if (!owner_.grabbed_) return;
  owner_.grabbed_ = false;
  if (lost_) return;  // the server let go of them with the connection
  // Only this client's own grabs go. A taken key or button still down keeps its device here
  // until it is up, but every press meanwhile goes back to the desktop.
  XUngrabKey(display_, AnyKey, AnyModifier, root_);
  XUngrabButton(display_, AnyButton, AnyModifier, root_);
  XSync(display_, False);
}

void Xinput2InputCapture::Session::close() {
  release_grab();
  owner_.grabbed_ = false;
  // The connection's end lets go of every device it holds.
  keyboard_held_by_.reset();
  keys_taken_.clear();
  buttons_taken_.clear();
  if (display_ == nullptr) return;
  if (!lost_) XCloseDisplay(display_);
  forget_x_connection(display_);
  display_ = nullptr;
}

std::expected<std::shared_ptr<Xinput2InputCapture>, std::string> Xinput2InputCapture::open(
    const std::string& display_name) {
  ::Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) return std::unexpected(open_failure(display_name));
  const auto opcode = xinput2_opcode(display);
  const std::string name = DisplayString(display);
  XCloseDisplay(display);
  if (!opcode) return std::unexpected(opcode.error());
  return std::shared_ptr<Xinput2InputCapture>(new Xinput2InputCapture(name));
}

Xinput2InputCapture::Xinput2InputCapture(std::string display_name)
    : display_name_(std::move(display_name)) {}

Xinput2InputCapture::~Xinput2InputCapture() {
  stop();
}

std::expected<void, std::string> Xinput2InputCapture::start(CaptureWatch watch) {
  std::lock_guard lock(mutex_);
  if (session_ && !session_->ended()) {
    return std::unexpected(std::string("input capture is already watching"));
  }
  forget_wake_fd();
  session_.reset();
  auto session = Session::start(*this, std::move(watch));
  if (!session) return std::unexpected(session.error());
  session_ = std::move(*session);
  return {};
}

void Xinput2InputCapture::stop() {
  std::lock_guard lock(mutex_);
  forget_wake_fd();
  session_.reset();
  // A later start begins without a grab until one is asked for.
  grab_wanted_ = false;
}

void Xinput2InputCapture::set_grab(bool on) {
  grab_wanted_ = on;
  std::lock_guard lock(wake_mutex_);
  wake_session_locked();
}

std::expected<void, std::string> Xinput2InputCapture::park_pointer(std::int32_t x, std::int32_t y) {
  std::lock_guard lock(wake_mutex_);
  if (wake_fd_ < 0) return std::unexpected(std::string(kCaptureNotWatching));
  park_wanted_ = CapturedPointerMove{.x = x, .y = y};
  wake_session_locked();
  return {};
}

void Xinput2InputCapture::wake_session_locked() const {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  // A full counter already wakes the thread.
  [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
}

std::optional<CapturedPointerMove> Xinput2InputCapture::take_park() {
  std::lock_guard lock(wake_mutex_);
  return std::exchange(park_wanted_, std::nullopt);
}

void Xinput2InputCapture::forget_wake_fd() {
  std::lock_guard lock(wake_mutex_);
  wake_fd_ = -1;
  park_wanted_.reset();
}

}  // namespace tessarix::platform
