// Xlib's two process-wide error handlers made safe for this program's own connections: a trap
// that catches the protocol errors of one call on one connection, and the watch that keeps a
// broken connection from ending the process. Each backend still owns its connection and marks it
// lost in its own exit handler; Xlib stays inside the .cpp.
#pragma once

#include <mutex>
#include <string_view>
#include <vector>

// Xlib's own name for a connection (its Display); declared here so that no X header, and none
// of its macros, reaches the files that include this one.
struct _XDisplay;

namespace tessarix::platform {

// A broken connection first meets the process's IO error handler, whose default ends the
// process. For a watched connection ours returns instead, so that the exit handler the backend
// set on it (XSetIOErrorExitHandler) can mark it lost; every other connection's errors go to the
// handler that was there before.
void watch_x_connection(_XDisplay* display);
void forget_x_connection(_XDisplay* display);

// Catches the protocol errors of the requests made on `display` while it lives, logging each as
// "{facility}: X refused request ...", and hands every other connection's errors to the handler it
// replaced. Xlib's handler is one for the whole process, so the traps of all backends take turns:
// one at a time, each putting back the handler it replaced. `facility` is a literal: the handler
// reads it while the trap lives. A quiet trap logs nothing, for callers that expect refusals
// and report them in their own words.
enum class XErrorLogging : bool { each, quiet };
class XErrorTrap {
 public:
  XErrorTrap(_XDisplay* display, std::string_view facility,
             XErrorLogging logging = XErrorLogging::each);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the answers to every request so far: true when X refused none since the last
  // check.
  bool succeeded();
  // Waits the same way, and gives the sequence numbers of the requests X refused since the last
  // check (Xlib's NextRequest, read just before a request, is that request's number).
  std::vector<unsigned long> refused_requests();

 private:
  std::unique_lock<std::mutex> lock_;
  _XDisplay* display_;
};

}  // namespace tessarix::platform
