// The trace of the crossing benchmark (bench/computer_link_crossing.sh): while this computer's
// pointer drives the other computer, moves the pointer on display A one pixel to the right every
// millisecond through XTest (what a mouse does to the capture) and watches the pointer of display
// B, where the other desktop program injects what reaches it. The pointer on B moves one pixel
// per pixel on A (both screens are as wide), so the n-th move has arrived once B's pointer is n
// pixels further: its latency is that moment less the moment it was made. Prints p50, p99 and how
// many moves arrived only merged into a later one.
//
//   link_crossing_trace DISPLAY_A DISPLAY_B MOVES
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int pointer_x(Display* display) {
  Window root = 0;
  Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int x = 0;
  int y = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y,
                &mask);
  return root_x;
}

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const auto at = std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()));
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: link_crossing_trace DISPLAY_A DISPLAY_B MOVES\n");
    return 2;
  }
  Display* a = XOpenDisplay(argv[1]);
  Display* b = XOpenDisplay(argv[2]);
  if (a == nullptr || b == nullptr) {
    std::fprintf(stderr, "cannot open the displays\n");
    return 2;
  }
  const int moves = std::atoi(argv[3]);
  const int start = pointer_x(b);
  std::vector<Clock::time_point> made(static_cast<std::size_t>(moves));
  std::vector<double> latency_ms;
  int arrived = 0;  // moves B's pointer has covered
  int updates = 0;  // times B's pointer was seen at a new place
  int last_seen = start;
  const auto began = Clock::now();
  int sent = 0;
  // Until every move is made and has arrived, or two seconds after the last one.
  while (arrived < moves) {
    const auto now = Clock::now();
    if (sent < moves && now >= began + std::chrono::milliseconds(sent)) {
      made[static_cast<std::size_t>(sent)] = Clock::now();
      XTestFakeRelativeMotionEvent(a, 1, 0, CurrentTime);
      XFlush(a);
      ++sent;
    }
    if (sent == moves && now > made.back() + std::chrono::seconds(2)) break;
    const int x = pointer_x(b);
    if (x != last_seen) {
      ++updates;
      last_seen = x;
      const auto seen = Clock::now();
      while (arrived < std::min(x - start, sent)) {
        latency_ms.push_back(std::chrono::duration<double, std::milli>(
                                 seen - made[static_cast<std::size_t>(arrived)])
                                 .count());
        ++arrived;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (latency_ms.empty()) {
    std::printf("computer_link_crossing: no move arrived on the other display\n");
    return 1;
  }
  std::printf(
      "computer_link_crossing: %d moves at 1 kHz, %zu arrived (%d updates of the other "
      "pointer: %d merged into later ones, %d lost)\n",
      moves, latency_ms.size(), updates, static_cast<int>(latency_ms.size()) - updates,
      moves - static_cast<int>(latency_ms.size()));
  std::printf(
      "computer_link_crossing: hook to injection on the other computer p50 %.2f ms, p99 %.2f ms "
      "(aim: p99 < 10 ms)\n",
      percentile(latency_ms, 0.5), percentile(latency_ms, 0.99));
  XCloseDisplay(a);
  XCloseDisplay(b);
  return 0;
}
