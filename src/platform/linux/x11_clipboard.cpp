// The X11 clipboard: the selection thread's loop, the fetch of another owner's text (TARGETS,
// then the best text target, whole or incremental, bounded before each read), the answers to
// paste requests while this side owns the selection (incremental above one chunk), and the
// reopening of a lost display connection.
#include "platform/linux/x11_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/x11_selection.h"
#include "records/text_decoding.h"
#include "runtime/named_thread.h"

// Last: Xlib's macros (None, Bool, Status) must not reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace tessarix::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The owner's answer to one conversion request, and each chunk of an incremental transfer. It
// holds up only the next fetch, never a caller, so it leaves room for a loaded machine.
constexpr auto kAnswerTimeLimit = 2s;
// A whole incoming transfer, including one that is drained unread because it is too large.
constexpr auto kTransferTimeLimit = 10s;
// Each step of another program's reading of our incremental answer.
constexpr auto kOutgoingStepLimit = 5s;
// How long a write waits for the display to confirm the ownership. The bridge calls it holding
// the consent lock, which network tasks take too: below the bridge's 600 ms answer, with room
// for a selection thread that a loaded machine schedules late.
constexpr auto kOwnTimeLimit = 400ms;
// Reads closer together than this keep the thread fetching each new owner's text at once; once
// they stop (consent off), a new owner's text is fetched only when the next read asks.
constexpr auto kReadInterest = 1s;
// A lost display connection is opened again on a later use, no sooner than this.
constexpr auto kReopenInterval = 2s;
// Texts above this go to other programs incrementally: a single property must fit one request,
// which without BIG-REQUESTS is just under 256 KiB.
constexpr std::size_t kServeChunkBytes = 64 * 1024;
// Paste requests served incrementally at once; more are refused until one ends. Each holds at
// most one copy of the shared text.
constexpr std::size_t kMaxOutgoingTransfers = 8;
// More offered targets than this is no clipboard owner we want to read.
constexpr unsigned long kMaxTargets = 1024;
// The loop wakes at least this often even with nothing due (a stop request also wakes it).
constexpr int kLongestPollMs = 1000;

constexpr std::string_view kConnectionLost = "the X display connection was lost";
constexpr std::string_view kNoAnswer = "the X display did not answer in time";
constexpr std::string_view kOwnershipRefused = "another program kept the X clipboard";

// Xlib has one protocol-error handler and one connection-error handler for the whole process,
// and both end the process by default. On the selection thread neither may: a paste request
// whose requestor window has just gone fails with BadWindow, and an X server that goes away must
// leave the companion serving its phones (the session notices, a later use opens it again).
// Errors of other threads' displays go to the handlers that were there before. A C callback
// cannot carry state: these are the only globals.
thread_local bool on_selection_thread = false;
std::atomic<XErrorHandler> previous_error_handler{nullptr};
std::atomic<XIOErrorHandler> previous_io_error_handler{nullptr};

int on_x_error(::Display* display, XErrorEvent* error) {
  if (on_selection_thread) return 0;
  XErrorHandler previous = previous_error_handler.load();
  return previous != nullptr ? previous(display, error) : 0;
}

// Returning hands the connection over to the session's exit handler instead of ending the
// process.
int on_x_io_error(::Display* display) {
  if (on_selection_thread) return 0;
  XIOErrorHandler previous = previous_io_error_handler.load();
  return previous != nullptr ? previous(display) : 0;
}

void install_error_handlers() {
  XErrorHandler previous = XSetErrorHandler(on_x_error);
  if (previous != on_x_error) previous_error_handler.store(previous);
  XIOErrorHandler previous_io = XSetIOErrorHandler(on_x_io_error);
  if (previous_io != on_x_io_error) previous_io_error_handler.store(previous_io);
}

struct Atoms {
  Atom clipboard = 0;
  Atom targets = 0;
  Atom timestamp = 0;
  Atom incr = 0;
  Atom utf8_string = 0;
  Atom mime_utf8 = 0;
  std::array<Atom, 2> properties{};  // where fetched data lands, used in turn
};

struct PropertyInfo {
  Atom type = 0;
  int format = 0;
  unsigned long bytes = 0;
};

}  // namespace

class X11Clipboard::Session {
 public:
  static std::expected<std::unique_ptr<Session>, std::string> open(const std::string& name);

  ~Session() {
    thread_.request_stop();
    wake();
    if (thread_.joinable()) {
      thread_.join();  // the thread closes the display on its way out
    } else {
      XCloseDisplay(display_);
    }
    ::close(wake_fd_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::expected<std::optional<std::string>, std::string> read_text(std::size_t max_bytes);
  std::expected<void, std::string> write_text(std::string_view text);

  bool lost() {
    std::lock_guard lock(mutex_);
    return lost_;
  }
  const std::string& display_string() const { return display_string_; }

 private:
  // The incoming transfer in progress: one at a time, each in the next of the two properties,
  // so that a late chunk of an abandoned one never lands in the next.
  struct Fetch {
    enum class Step : std::uint8_t { idle, targets, data, incremental };
    Step step = Step::idle;
    std::uint64_t generation = 0;
    Atom property = 0;
    x11::KnownTextTarget target{};
    Time time = CurrentTime;
    Clock::time_point deadline{};
    Clock::time_point give_up{};
    std::size_t max_bytes = 0;
    x11::IncomingBound bound{0};
    bool draining = false;  // too large: each chunk is deleted unread until the owner is done
    std::string received;
  };

  // One paste request answered incrementally.
  struct Outgoing {
    Window requestor = 0;
    Atom property = 0;
    Atom type = 0;
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    Clock::time_point deadline{};
  };

  Session(::Display* display, int wake_fd, Window window, int xfixes_event_base, Atoms atoms)
      : display_(display),
        wake_fd_(wake_fd),
        window_(window),
        xfixes_event_base_(xfixes_event_base),
        atoms_(atoms),
        display_string_(DisplayString(display)),
        text_targets_{{{atoms.utf8_string, x11::TextEncoding::utf8},
                       {atoms.mime_utf8, x11::TextEncoding::utf8},
                       {XA_STRING, x11::TextEncoding::latin1}}} {}

  static void on_connection_lost(::Display*, void* session) {
    auto* self = static_cast<Session*>(session);
    std::lock_guard lock(self->mutex_);
    self->lost_ = true;
    self->answered_.notify_all();
  }

  void wake() const {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  void run(const std::stop_token& stop);
  void take_requests();
  void own(std::string text);
  void handle(XEvent& event);
  void owner_changed(const XFixesSelectionNotifyEvent& event);
  void answer(const XSelectionRequestEvent& request);
  bool serve_text(const XSelectionRequestEvent& request, Atom property,
                  const x11::KnownTextTarget& target, std::shared_ptr<const std::string> data);
  void converted(const XSelectionEvent& event);
  void property_changed(const XPropertyEvent& event);
  void incremental_chunk();
  void next_outgoing_chunk(Outgoing& transfer);
  void end_outgoing(std::size_t index);
  void start_fetch_if_wanted();
  void convert(Atom target);
  void finish_fetch(std::optional<std::string> raw);
  void abandon_fetch();
  void expire(Clock::time_point now);
  int poll_timeout_ms(Clock::time_point now) const;
  std::optional<PropertyInfo> property_info(Window window, Atom property);
  std::optional<std::string> take_bytes(Atom property, unsigned long bytes);
  // The property's 32-bit items; deleted once read unless `keep`, since deleting the INCR
  // property is what starts an incremental transfer.
  std::optional<std::vector<unsigned long>> read_longs(Atom property, unsigned long count,
                                                       bool keep = false);

  ::Display* display_;
  int wake_fd_;
  Window window_;
  int xfixes_event_base_;
  Atoms atoms_;
  std::string display_string_;
  std::array<x11::KnownTextTarget, 3> text_targets_;  // best first

  // Shared with the callers, under mutex_.
  std::mutex mutex_;
  std::condition_variable answered_;
  bool lost_ = false;
  Clock::time_point reading_until_{};
  std::size_t max_bytes_ = 0;
  std::uint64_t generation_ = 0;          // owner changes seen
  std::uint64_t fetched_generation_ = 0;  // the owner whose text `fetched_` is
  std::optional<std::string> fetched_;
  bool fetch_asked_ = false;
  std::shared_ptr<const std::string> owned_;  // while this side owns the selection
  std::optional<std::string> own_request_;
  std::uint64_t own_sequence_ = 0;
  std::uint64_t own_answered_ = 0;
  std::expected<void, std::string> own_result_;

  // The selection thread's own.
  bool foreign_owner_ = false;  // another program owns the selection
  Time foreign_time_ = CurrentTime;
  std::uint64_t attempted_generation_ = 0;
  // Set when this side takes the selection; XFixes notices queued before ours are stale.
  bool awaiting_own_notice_ = false;
  Time owner_time_ = CurrentTime;
  Fetch fetch_;
  std::size_t next_property_ = 0;
  std::vector<Outgoing> outgoing_;

  std::jthread thread_;
};

std::expected<std::unique_ptr<X11Clipboard::Session>, std::string> X11Clipboard::Session::open(
    const std::string& name) {
  ::Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) {
    return std::unexpected(name.empty() ? std::string("no X display could be opened")
                                        : "X display " + name + " could not be opened");
  }
  int event_base = 0;
  int error_base = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base)) {
    XCloseDisplay(display);
    return std::unexpected(std::string("the X display has no XFixes extension"));
  }
  int major = 0;
  int minor = 0;
  XFixesQueryVersion(display, &major, &minor);
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    XCloseDisplay(display);
    return std::unexpected(std::string("no event descriptor for the X clipboard"));
  }
  install_error_handlers();

  std::array<char*, 7> names = {
      const_cast<char*>("CLIPBOARD"),
      const_cast<char*>("TARGETS"),
      const_cast<char*>("TIMESTAMP"),
      const_cast<char*>("INCR"),
      const_cast<char*>("UTF8_STRING"),
      const_cast<char*>("text/plain;charset=utf-8"),
      const_cast<char*>("TESSARIX_SELECTION_0"),
  };
  std::array<Atom, names.size()> interned{};
  XInternAtoms(display, names.data(), static_cast<int>(names.size()), False, interned.data());
  Atoms atoms{.clipboard = interned[0],
              .targets = interned[1],
              .timestamp = interned[2],
              .incr = interned[3],
              .utf8_string = interned[4],
              .mime_utf8 = interned[5],
              .properties = {interned[6], XInternAtom(display, "TESSARIX_SELECTION_1", False)}};

  // Never mapped: an invisible window that only carries the selection and its properties.
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(display, window, PropertyChangeMask);
  XFixesSelectSelectionInput(display, window, atoms.clipboard,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  const Window owner = XGetSelectionOwner(display, atoms.clipboard);

  std::unique_ptr<Session> session(new Session(display, wake_fd, window, event_base, atoms));
  XSetIOErrorExitHandler(display, on_connection_lost, session.get());
  // A program that owned the selection before we started is the first owner to fetch.
  session->generation_ = 1;
  session->foreign_owner_ = owner != None;
  if (owner == None) session->fetched_generation_ = 1;
  XFlush(display);

  auto thread = runtime::spawn_named_thread(
      "tessarix-x11-clipboard",
      [raw = session.get()](const std::stop_token& stop) { raw->run(stop); });
  if (!thread) return std::unexpected(thread.error());
  session->thread_ = std::move(*thread);
  return session;
}

std::expected<std::optional<std::string>, std::string> X11Clipboard::Session::read_text(
    std::size_t max_bytes) {
  std::unique_lock lock(mutex_);
  if (lost_) return std::unexpected(std::string(kConnectionLost));
  reading_until_ = Clock::now() + kReadInterest;
  max_bytes_ = max_bytes;
  if (owned_) {
    if (owned_->size() > max_bytes) return std::nullopt;
    return *owned_;
  }
  if (fetched_generation_ == generation_) {
    if (fetched_ && fetched_->size() > max_bytes) return std::nullopt;
    return fetched_;
  }
  // Not fetched yet: the thread starts now, and a later read sees the text.
  if (!fetch_asked_) {
    fetch_asked_ = true;
    lock.unlock();
    wake();
  }
  return std::nullopt;
}

std::expected<void, std::string> X11Clipboard::Session::write_text(std::string_view text) {
  std::unique_lock lock(mutex_);
  if (lost_) return std::unexpected(std::string(kConnectionLost));
  const std::uint64_t sequence = ++own_sequence_;
  own_request_ = std::string(text);
  lock.unlock();
  wake();
  lock.lock();
  // The real steady clock: the caller really waits this long for the thread's answer.
  const bool answered =
      answered_.wait_for(lock, kOwnTimeLimit, [&] { return own_answered_ >= sequence || lost_; });
  if (!answered) {
    // Not taken yet: withdrawn, so a refused write does not land on the clipboard later.
    if (own_sequence_ == sequence) own_request_.reset();
    return std::unexpected(std::string(kNoAnswer));
  }
  if (own_answered_ < sequence) return std::unexpected(std::string(kConnectionLost));
  return own_result_;
}

void X11Clipboard::Session::run(const std::stop_token& stop) {
  on_selection_thread = true;
  // Closed here, where a connection error on the way out is the session's too.
  struct Closer {
    ::Display* display;
    ~Closer() { XCloseDisplay(display); }
  } closer{display_};
  while (!stop.stop_requested()) {
    take_requests();
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
    expire(Clock::now());
    XFlush(display_);
    if (lost()) return;
    std::array<pollfd, 2> ready = {pollfd{ConnectionNumber(display_), POLLIN, 0},
                                   pollfd{wake_fd_, POLLIN, 0}};
    ::poll(ready.data(), ready.size(), poll_timeout_ms(Clock::now()));
    if ((ready[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
  }
}

void X11Clipboard::Session::take_requests() {
  std::optional<std::string> text;
  {
    std::lock_guard lock(mutex_);
    text = std::exchange(own_request_, std::nullopt);
  }
  if (text) own(std::move(*text));
  start_fetch_if_wanted();
}

void X11Clipboard::Session::own(std::string text) {
  XSetSelectionOwner(display_, atoms_.clipboard, window_, CurrentTime);
  awaiting_own_notice_ = true;
  const bool owning = XGetSelectionOwner(display_, atoms_.clipboard) == window_;
  std::lock_guard lock(mutex_);
  if (owning) {
    owned_ = std::make_shared<const std::string>(std::move(text));
    own_result_ = {};
  } else {
    own_result_ = std::unexpected(std::string(kOwnershipRefused));
  }
  own_answered_ = own_sequence_;
  answered_.notify_all();
}

void X11Clipboard::Session::handle(XEvent& event) {
  if (event.type == xfixes_event_base_ + XFixesSelectionNotify) {
    owner_changed(*reinterpret_cast<XFixesSelectionNotifyEvent*>(&event));
    return;
  }
  switch (event.type) {
    case SelectionRequest:
      answer(event.xselectionrequest);
      return;
    case SelectionNotify:
      converted(event.xselection);
      return;
    case PropertyNotify:
      property_changed(event.xproperty);
      return;
    default:
      return;  // SelectionClear included: the XFixes notice says the same, in order
  }
}

void X11Clipboard::Session::owner_changed(const XFixesSelectionNotifyEvent& event) {
  if (event.selection != atoms_.clipboard) return;
  if (event.owner == window_) {
    awaiting_own_notice_ = false;
    owner_time_ = event.selection_timestamp;
    foreign_owner_ = false;
    return;
  }
  // A change queued before our own taking of the selection is already over.
  if (awaiting_own_notice_) return;
  abandon_fetch();  // what was being read belongs to the old owner
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    fetched_.reset();
    fetch_asked_ = false;
    owned_.reset();
    if (event.owner == None) fetched_generation_ = generation_;
  }
  foreign_owner_ = event.owner != None;
  foreign_time_ = event.selection_timestamp;
  start_fetch_if_wanted();
}

void X11Clipboard::Session::start_fetch_if_wanted() {
  if (fetch_.step != Fetch::Step::idle || !foreign_owner_) return;
  std::uint64_t generation = 0;
  std::size_t max_bytes = 0;
  {
    std::lock_guard lock(mutex_);
    const bool wanted = fetch_asked_ || Clock::now() < reading_until_;
    if (!wanted || attempted_generation_ == generation_) return;
    generation = generation_;
    max_bytes = max_bytes_;
  }
  attempted_generation_ = generation;
  const auto now = Clock::now();
  fetch_ = Fetch{.step = Fetch::Step::targets,
                 .generation = generation,
                 .property = atoms_.properties[next_property_],
                 .target = {},
                 .time = foreign_time_,
                 .deadline = now + kAnswerTimeLimit,
                 .give_up = now + kTransferTimeLimit,
                 .max_bytes = max_bytes,
                 .bound = x11::IncomingBound(max_bytes),
                 .draining = false,
                 .received = {}};
  next_property_ = (next_property_ + 1) % atoms_.properties.size();
  XDeleteProperty(display_, window_, fetch_.property);
  convert(atoms_.targets);
}

void X11Clipboard::Session::convert(Atom target) {
  XConvertSelection(display_, atoms_.clipboard, target, fetch_.property, window_, fetch_.time);
  fetch_.deadline = Clock::now() + kAnswerTimeLimit;
}

void X11Clipboard::Session::converted(const XSelectionEvent& event) {
  if (event.requestor != window_ || event.selection != atoms_.clipboard) return;
  if (fetch_.step == Fetch::Step::targets && event.target == atoms_.targets) {
    if (event.property == None) {
      // An owner without TARGETS may still give UTF-8 text when asked straight away.
      fetch_.target = text_targets_[0];
      fetch_.step = Fetch::Step::data;
      convert(fetch_.target.atom);
      return;
    }
    const auto info = property_info(window_, fetch_.property);
    const bool is_atom_list = info && info->format == 32 && info->bytes / 4 <= kMaxTargets;
    auto offered = is_atom_list ? read_longs(fetch_.property, info->bytes / 4) : std::nullopt;
    const auto chosen = offered ? x11::choose_text_target(*offered, text_targets_) : std::nullopt;
    if (!chosen) {
      finish_fetch(std::nullopt);  // no text on offer: an image only, for example
      return;
    }
    fetch_.target = *chosen;
    fetch_.step = Fetch::Step::data;
    convert(chosen->atom);
    return;
  }
  if (fetch_.step != Fetch::Step::data || event.target != fetch_.target.atom) return;
  if (event.property == None) {
    finish_fetch(std::nullopt);
    return;
  }
  const auto info = property_info(window_, fetch_.property);
  if (!info) {
    finish_fetch(std::nullopt);
    return;
  }
  if (info->type == atoms_.incr) {
    // The announced size is only a lower bound, and some owners (xclip) announce none: the
    // running bound over the chunks is what holds.
    const auto announced = info->format == 32 ? read_longs(fetch_.property, 1, true) : std::nullopt;
    const unsigned long lower_bound = announced && !announced->empty() ? (*announced)[0] : 0;
    // Deleting the property starts the transfer. One announced as too large is still taken
    // chunk by chunk, but each is deleted unread, so the owner ends instead of waiting for us.
    fetch_.draining = !fetch_.bound.can_fit(lower_bound);
    fetch_.step = Fetch::Step::incremental;
    fetch_.deadline = Clock::now() + kAnswerTimeLimit;
    XDeleteProperty(display_, window_, fetch_.property);
    return;
  }
  // A whole text: its size is checked before a byte of it is read.
  if (info->format != 8 || !fetch_.bound.admit(info->bytes)) {
    XDeleteProperty(display_, window_, fetch_.property);
    finish_fetch(std::nullopt);
    return;
  }
  finish_fetch(take_bytes(fetch_.property, info->bytes));
}

void X11Clipboard::Session::property_changed(const XPropertyEvent& event) {
  if (event.window == window_) {
    if (event.state == PropertyNewValue && fetch_.step == Fetch::Step::incremental &&
        event.atom == fetch_.property) {
      incremental_chunk();
    }
    return;
  }
  if (event.state != PropertyDelete) return;
  for (auto& transfer : outgoing_) {
    if (transfer.requestor == event.window && transfer.property == event.atom) {
      next_outgoing_chunk(transfer);
      return;
    }
  }
}

void X11Clipboard::Session::incremental_chunk() {
  // A notice of a value already deleted again is no chunk; the deadline bounds the wait.
  const auto info = property_info(window_, fetch_.property);
  if (!info) return;
  if (info->bytes == 0) {
    XDeleteProperty(display_, window_, fetch_.property);
    if (fetch_.draining) {
      finish_fetch(std::nullopt);
    } else {
      finish_fetch(std::exchange(fetch_.received, {}));
    }
    return;
  }
  fetch_.deadline = Clock::now() + kAnswerTimeLimit;
  if (fetch_.draining || info->format != 8 || !fetch_.bound.admit(info->bytes)) {
    // Past the bound: what came so far is let go, the rest is not read.
    fetch_.draining = true;
    std::string().swap(fetch_.received);
    XDeleteProperty(display_, window_, fetch_.property);
    return;
  }
  auto chunk = take_bytes(fetch_.property, info->bytes);
  if (!chunk) {
    finish_fetch(std::nullopt);
    return;
  }
  fetch_.received += *chunk;
}

void X11Clipboard::Session::finish_fetch(std::optional<std::string> raw) {
  std::optional<std::string> text;
  if (raw) {
    text = fetch_.target.encoding == x11::TextEncoding::latin1 ? x11::latin1_to_utf8(*raw)
                                                               : std::move(*raw);
    // Bytes offered as text that are not UTF-8 (a picture put up as UTF8_STRING, say) are no
    // text a device could show.
    if (text->size() > fetch_.max_bytes || !records::is_valid_utf8(*text)) text.reset();
  }
  const std::uint64_t generation = fetch_.generation;
  fetch_ = Fetch{};
  std::lock_guard lock(mutex_);
  if (generation != generation_) return;
  fetched_generation_ = generation;
  fetched_ = std::move(text);
}

void X11Clipboard::Session::abandon_fetch() {
  fetch_ = Fetch{};
}

void X11Clipboard::Session::answer(const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = display_;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = None;
  // A requestor of old that names no property wants the target's name used as one.
  const Atom property = request.property == None ? request.target : request.property;
  std::shared_ptr<const std::string> owned;
  {
    std::lock_guard lock(mutex_);
    owned = owned_;
  }
  if (request.selection == atoms_.clipboard && owned) {
    if (request.target == atoms_.targets) {
      const std::array<Atom, 5> offered = {atoms_.targets, atoms_.timestamp, atoms_.utf8_string,
                                           atoms_.mime_utf8, XA_STRING};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered.data()),
                      static_cast<int>(offered.size()));
      reply.property = property;
    } else if (request.target == atoms_.timestamp) {
      const long stamp = static_cast<long>(owner_time_);
      XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&stamp), 1);
      reply.property = property;
    } else if (auto target = x11::find_text_target(request.target, text_targets_)) {
      if (serve_text(request, property, *target, std::move(owned))) reply.property = property;
    }
  }
  XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
}

bool X11Clipboard::Session::serve_text(const XSelectionRequestEvent& request, Atom property,
                                       const x11::KnownTextTarget& target,
                                       std::shared_ptr<const std::string> data) {
  if (target.encoding == x11::TextEncoding::latin1) {
    data = std::make_shared<const std::string>(x11::utf8_to_latin1(*data));
  }
  if (data->size() <= kServeChunkBytes) {
    XChangeProperty(display_, request.requestor, property, target.atom, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data->data()),
                    static_cast<int>(data->size()));
    return true;
  }
  if (outgoing_.size() >= kMaxOutgoingTransfers) return false;
  // Incremental: the size first, then a chunk each time the requestor deletes the property.
  XSelectInput(display_, request.requestor, PropertyChangeMask);
  const long size = static_cast<long>(data->size());
  XChangeProperty(display_, request.requestor, property, atoms_.incr, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&size), 1);
  outgoing_.push_back(Outgoing{.requestor = request.requestor,
                               .property = property,
                               .type = target.atom,
                               .data = std::move(data),
                               .offset = 0,
                               .deadline = Clock::now() + kOutgoingStepLimit});
  return true;
}

void X11Clipboard::Session::next_outgoing_chunk(Outgoing& transfer) {
  const std::size_t left = transfer.data->size() - transfer.offset;
  const std::size_t size = std::min(left, kServeChunkBytes);
  XChangeProperty(display_, transfer.requestor, transfer.property, transfer.type, 8,
                  PropModeReplace,
                  reinterpret_cast<const unsigned char*>(transfer.data->data() + transfer.offset),
                  static_cast<int>(size));
  transfer.offset += size;
  transfer.deadline = Clock::now() + kOutgoingStepLimit;
  // The empty chunk after the last one ends the transfer.
  if (size == 0) end_outgoing(static_cast<std::size_t>(&transfer - outgoing_.data()));
}

void X11Clipboard::Session::end_outgoing(std::size_t index) {
  const Window requestor = outgoing_[index].requestor;
  outgoing_.erase(outgoing_.begin() + static_cast<std::ptrdiff_t>(index));
  const bool still_served = std::ranges::any_of(
      outgoing_, [requestor](const Outgoing& other) { return other.requestor == requestor; });
  if (!still_served) XSelectInput(display_, requestor, NoEventMask);
}

void X11Clipboard::Session::expire(Clock::time_point now) {
  if (fetch_.step != Fetch::Step::idle && (now >= fetch_.deadline || now >= fetch_.give_up)) {
    // A slow or silent owner: its text counts as none until the selection changes again.
    finish_fetch(std::nullopt);
  }
  for (std::size_t index = outgoing_.size(); index-- > 0;) {
    if (now >= outgoing_[index].deadline) end_outgoing(index);
  }
}

int X11Clipboard::Session::poll_timeout_ms(Clock::time_point now) const {
  auto next = now + std::chrono::milliseconds(kLongestPollMs);
  if (fetch_.step != Fetch::Step::idle) next = std::min({next, fetch_.deadline, fetch_.give_up});
  for (const auto& transfer : outgoing_) next = std::min(next, transfer.deadline);
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return static_cast<int>(std::max<std::int64_t>(wait, 0));
}

std::optional<PropertyInfo> X11Clipboard::Session::property_info(Window window, Atom property) {
  PropertyInfo info;
  unsigned long items = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display_, window, property, 0, 0, False, AnyPropertyType,
                                        &info.type, &info.format, &items, &info.bytes, &data);
  if (data != nullptr) XFree(data);
  if (status != Success || info.type == None) return std::nullopt;
  return info;
}

std::optional<std::string> X11Clipboard::Session::take_bytes(Atom property, unsigned long bytes) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const long words = static_cast<long>((bytes + 3) / 4);
  const int status = XGetWindowProperty(display_, window_, property, 0, words, True,
                                        AnyPropertyType, &type, &format, &items, &after, &data);
  std::optional<std::string> text;
  // A property that grew between the size check and the read is refused, not read on.
  if (status == Success && data != nullptr && format == 8 && after == 0 && items <= bytes) {
    text.emplace(reinterpret_cast<const char*>(data), items);
  }
  if (data != nullptr) XFree(data);
  return text;
}

std::optional<std::vector<unsigned long>> X11Clipboard::Session::read_longs(Atom property,
                                                                            unsigned long count,
                                                                            bool keep) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display_, window_, property, 0, static_cast<long>(count),
                                        keep ? False : True, AnyPropertyType, &type, &format,
                                        &items, &after, &data);
  std::optional<std::vector<unsigned long>> values;
  // Xlib hands 32-bit items over as longs.
  if (status == Success && data != nullptr && format == 32 && items <= count) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.emplace(longs, longs + items);
  }
  if (data != nullptr) XFree(data);
  return values;
}

// ---- the facility --------------------------------------------------------------------------

std::expected<std::shared_ptr<X11Clipboard>, std::string> X11Clipboard::open(
    const std::string& display_name) {
  auto session = Session::open(display_name);
  if (!session) return std::unexpected(session.error());
  std::string name = (*session)->display_string();
  return std::shared_ptr<X11Clipboard>(new X11Clipboard(std::move(name), std::move(*session)));
}

X11Clipboard::X11Clipboard(std::string display_name, std::unique_ptr<Session> session)
    : display_name_(std::move(display_name)),
      session_(std::move(session)),
      last_attempt_(Clock::now()) {}

X11Clipboard::~X11Clipboard() = default;

std::expected<X11Clipboard::Session*, std::string> X11Clipboard::session() {
  if (session_ && !session_->lost()) return session_.get();
  const auto now = Clock::now();
  if (now - last_attempt_ < kReopenInterval) return std::unexpected(std::string(kConnectionLost));
  last_attempt_ = now;
  session_.reset();
  auto reopened = Session::open(display_name_);
  if (!reopened) return std::unexpected(reopened.error());
  session_ = std::move(*reopened);
  return session_.get();
}

std::expected<std::optional<std::string>, std::string> X11Clipboard::read_text(
    std::size_t max_bytes) {
  std::lock_guard lock(mutex_);
  auto live = session();
  if (!live) return std::unexpected(live.error());
  return (*live)->read_text(max_bytes);
}

std::expected<void, std::string> X11Clipboard::write_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  auto live = session();
  if (!live) return std::unexpected(live.error());
  return (*live)->write_text(text);
}

}  // namespace tessarix::platform
