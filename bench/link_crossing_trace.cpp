// The X side of the crossing benchmark (bench/computer_link_crossing.sh). Three displays: HOST, on
// which a nested X server A is shown at the top-left corner, and B. A's mouse and keyboard are
// devices of its own, fed from HOST, so the moves and keys this program makes on HOST through
// XTest reach A's capture as a user's hand would (XTest on A itself is another program's input,
// which the capture leaves alone). While A's pointer drives B, it:
//
//   - moves HOST's pointer to the left and right of where A's capture holds A's pointer, one move
//     at a time, each once the one before has reached B and at least 5 ms after it (the link
//     sends at most one pointer message per 4 ms; a move inside that only travels with the next);
//   - then taps a key on HOST the same way;
//   - then brings the pointer home over B's left edge and pushes it past A's right edge again,
//     CROSSINGS times: each crossing from the push to B's injection of the entry point, and the
//     first move after it (while A's capture takes the keys and buttons it forwards).
//
// Each sample is timed from the moment A's server reports the device event (the raw event this
// program receives from A alongside the capture: the edge event) to the moment B's server
// reports the injection (the raw event of B's XTest device). Prints p50 and p99 of both, with
// their aims, and the nested server's own share (HOST to A) apart.
//
//   link_crossing_trace DISPLAY_HOST DISPLAY_A DISPLAY_B MOVES KEYS CROSSINGS
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr auto kArrivalLimit = std::chrono::seconds(1);
constexpr auto kSpacing = std::chrono::milliseconds(5);
constexpr int kStep = 3;
// A move home far enough to the left that a few take B's pointer over its left edge.
constexpr int kHomeward = 300;
// How long B stays still after a move before the pointer counts as home.
constexpr auto kHomeQuiet = std::chrono::milliseconds(200);
// What the capture is given to take in a move made at home, before the push that follows it.
constexpr auto kRecordPause = std::chrono::milliseconds(20);

struct Point {
  int x = 0;
  int y = 0;
};

Point pointer_of(Display* display) {
  Window root = 0;
  Window child = 0;
  Point at;
  int x = 0;
  int y = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &at.x, &at.y, &x, &y, &mask);
  return at;
}

// Raw events of every device of the display, delivered to this client whatever has the focus.
int watch_raw(Display* display, std::initializer_list<int> types) {
  int opcode = 0;
  int event = 0;
  int error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return -1;
  int major = 2;
  int minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success) return -1;
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  for (const int type : types) XISetMask(bits.data(), type);
  XIEventMask mask{
      .deviceid = XIAllDevices, .mask_len = static_cast<int>(bits.size()), .mask = bits.data()};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  XSync(display, False);
  return opcode;
}

// A raw event of one display: its type and detail, and when this program read it.
struct RawEvent {
  int type = 0;
  int detail = 0;
  Clock::time_point at;
};

class RawWatch {
 public:
  RawWatch(Display* display, int opcode) : display_(display), opcode_(opcode) {}

  // The next raw event from a device (not the master's copy of it), or none by `until`.
  std::optional<RawEvent> next(Clock::time_point until) {
    for (;;) {
      while (XPending(display_) > 0) {
        const auto at = Clock::now();
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != GenericEvent || event.xcookie.extension != opcode_) continue;
        if (!XGetEventData(display_, &event.xcookie)) continue;
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        const RawEvent read{.type = raw->evtype, .detail = raw->detail, .at = at};
        const bool device = raw->deviceid == raw->sourceid;
        XFreeEventData(display_, &event.xcookie);
        if (device) return read;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&ready, 1, static_cast<int>(left.count()) + 1);
    }
  }

 private:
  Display* display_;
  int opcode_;
};

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const auto at = std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()));
  return values[at];
}

struct Samples {
  std::vector<double> nested_ms;  // HOST's XTest call to A's raw event
  std::vector<double> link_ms;    // A's raw event to B's raw event
  int lost = 0;
};

// Waits for the raw event of `type` on A that the call on HOST made, then for B's; false when
// either did not come.
bool time_one(RawWatch& a, RawWatch& b, int a_type, int b_type, Clock::time_point made,
              Samples& samples) {
  const auto until = made + kArrivalLimit;
  std::optional<RawEvent> edge;
  while (!edge) {
    edge = a.next(until);
    if (!edge) return false;
    if (edge->type != a_type) edge.reset();
  }
  std::optional<RawEvent> injected;
  while (!injected) {
    injected = b.next(until);
    if (!injected) return false;
    if (injected->type != b_type) injected.reset();
  }
  samples.nested_ms.push_back(Milliseconds(edge->at - made).count());
  samples.link_ms.push_back(Milliseconds(injected->at - edge->at).count());
  return true;
}

// What is still on its way after a sample that did not arrive would be taken for the next one's:
// read until both displays have been still for `quiet`.
void drain(RawWatch& a, RawWatch& b, Clock::duration quiet = std::chrono::milliseconds(100)) {
  while (a.next(Clock::now() + quiet)) {
  }
  while (b.next(Clock::now() + quiet)) {
  }
}

void pace(Clock::time_point last) {
  while (Clock::now() < last + kSpacing) {
    ::poll(nullptr, 0, 1);
  }
}

void move_host(Display* host, int x, int y) {
  XTestFakeMotionEvent(host, DefaultScreen(host), x, y, CurrentTime);
  XFlush(host);
}

void sleep_for(Clock::duration pause) {
  const auto until = Clock::now() + pause;
  while (Clock::now() < until) ::poll(nullptr, 0, 1);
}

// Moves the pointer left, on B, until a move reaches B no more: it came home over B's left edge.
// False when it never did.
bool come_home(Display* host, RawWatch& a, RawWatch& b, Point anchor) {
  for (int n = 0; n < 20; ++n) {
    move_host(host, anchor.x - kHomeward - n % 2, anchor.y);
    const auto made = Clock::now();
    std::optional<RawEvent> edge;
    while (!edge || edge->type != XI_RawMotion) {
      edge = a.next(made + kArrivalLimit);
      if (!edge) return false;
    }
    if (!b.next(Clock::now() + kHomeQuiet)) return true;
    drain(a, b, kRecordPause);
  }
  return false;
}

void print(const char* what, const Samples& samples, int count, const char* aim) {
  if (samples.link_ms.empty()) {
    std::printf("computer_link_crossing: %s: none of %d arrived\n", what, count);
    return;
  }
  std::printf(
      "computer_link_crossing: %s: %zu of %d arrived; edge event on A to injection on B "
      "p50 %.2f ms, p99 %.2f ms (aim: p99 < %s); nested server's own share p50 %.2f ms\n",
      what, samples.link_ms.size(), count, percentile(samples.link_ms, 0.5),
      percentile(samples.link_ms, 0.99), aim, percentile(samples.nested_ms, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: link_crossing_trace DISPLAY_HOST DISPLAY_A DISPLAY_B MOVES KEYS "
                 "CROSSINGS\n");
    return 2;
  }
  Display* host = XOpenDisplay(argv[1]);
  Display* a = XOpenDisplay(argv[2]);
  Display* b = XOpenDisplay(argv[3]);
  if (host == nullptr || a == nullptr || b == nullptr) {
    std::fprintf(stderr, "cannot open the displays\n");
    return 2;
  }
  const int moves = std::atoi(argv[4]);
  const int keys = std::atoi(argv[5]);
  const int crossings = std::atoi(argv[6]);
  const int a_opcode = watch_raw(a, {XI_RawMotion, XI_RawKeyPress, XI_RawKeyRelease});
  const int b_opcode = watch_raw(b, {XI_RawMotion, XI_RawKeyPress, XI_RawKeyRelease});
  if (a_opcode < 0 || b_opcode < 0) {
    std::fprintf(stderr, "the displays have no XInput 2.2\n");
    return 2;
  }
  RawWatch watch_a(a, a_opcode);
  RawWatch watch_b(b, b_opcode);
  // Where A's capture holds A's pointer while it drives B; the nested server's window starts at
  // HOST's origin, so HOST's pixels are A's.
  const Point anchor = pointer_of(a);

  Samples pointer;
  auto last = Clock::now();
  for (int n = 0; n < moves; ++n) {
    pace(last);
    const int x = anchor.x + (n % 2 == 0 ? kStep : -kStep);
    last = Clock::now();
    XTestFakeMotionEvent(host, DefaultScreen(host), x, anchor.y, CurrentTime);
    XFlush(host);
    if (!time_one(watch_a, watch_b, XI_RawMotion, XI_RawMotion, last, pointer)) {
      ++pointer.lost;
      drain(watch_a, watch_b);
    }
  }

  Samples key;
  const KeyCode code = XKeysymToKeycode(host, XK_a);
  for (int n = 0; n < 2 * keys; ++n) {
    pace(last);
    const bool down = n % 2 == 0;
    last = Clock::now();
    XTestFakeKeyEvent(host, code, down ? True : False, CurrentTime);
    XFlush(host);
    const int type = down ? XI_RawKeyPress : XI_RawKeyRelease;
    if (!time_one(watch_a, watch_b, type, type, last, key)) {
      ++key.lost;
      drain(watch_a, watch_b);
    }
  }

  // Home, a move well inside A and another (the first after coming home lets crossing again, the
  // second is recorded), then the push into the last column.
  Samples crossing;
  Samples first_move;
  const int right_edge = DisplayWidth(a, DefaultScreen(a)) - 1;
  const int b_screen = DefaultScreen(b);
  for (int n = 0; n < crossings; ++n) {
    if (!come_home(host, watch_a, watch_b, anchor)) {
      std::printf("computer_link_crossing: the pointer did not come home\n");
      break;
    }
    for (const int x : {right_edge - 200, right_edge - 190}) {
      move_host(host, x, anchor.y);
      sleep_for(kRecordPause);
    }
    // Home for sure: A's pointer follows the hand rather than being held for B.
    if (pointer_of(a).x != right_edge - 190) {
      std::printf("computer_link_crossing: the pointer did not come home\n");
      break;
    }
    // B's pointer away from where the crossing enters, so that the entry moves it. A warp is no
    // input: no raw event reports it.
    XWarpPointer(b, None, DefaultRootWindow(b), 0, 0, 0, 0, DisplayWidth(b, b_screen) / 2,
                 DisplayHeight(b, b_screen) / 4);
    XFlush(b);
    drain(watch_a, watch_b, kRecordPause);
    last = Clock::now();
    move_host(host, right_edge, anchor.y);
    if (!time_one(watch_a, watch_b, XI_RawMotion, XI_RawMotion, last, crossing)) {
      ++crossing.lost;
      drain(watch_a, watch_b);
      continue;
    }
    // The first move on B, once the pointer rate allows one after the entry.
    pace(last);
    const Point held = pointer_of(a);
    last = Clock::now();
    move_host(host, held.x - kStep, held.y);
    if (!time_one(watch_a, watch_b, XI_RawMotion, XI_RawMotion, last, first_move)) {
      ++first_move.lost;
      drain(watch_a, watch_b);
    }
  }

  print("crossings", crossing, crossings, "10 ms");
  print("first moves after a crossing", first_move, crossings, "10 ms");
  print("pointer moves while driving", pointer, moves, "10 ms");
  print("forwarded key presses and releases", key, 2 * keys, "5 ms");
  XCloseDisplay(host);
  XCloseDisplay(a);
  XCloseDisplay(b);
  return pointer.link_ms.empty() || key.link_ms.empty() || crossing.link_ms.empty() ? 1 : 0;
}
