// The shared X error handling: the one trap at a time over Xlib's protocol-error handler, and the
// list of our connections whose breaking must not end the process.
#include "platform/linux/x_errors.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "runtime/log.h"

// Last: Xlib's macros (None, Bool, Status) must not reach the headers above.
#include <X11/Xlib.h>

namespace tessarix::platform {
namespace {

// Xlib's default reaction to a protocol error ends the process. A C callback cannot carry
// state: these are the trap's only globals.
std::mutex trap_mutex;
std::atomic<::Display*> trapped_display{nullptr};
// Written under trap_mutex; read by the handler only for the trapped connection, whose requests
// the trap's holder makes.
std::string_view trapped_facility;
bool trapped_logging = true;
// The refused requests' numbers; only the trap's holder, on whose calls the handler runs, touches
// it.
std::vector<unsigned long> trapped_serials;
std::atomic<int> trapped_error{0};
std::atomic<XErrorHandler> replaced_handler{nullptr};

int on_x_error(::Display* display, XErrorEvent* error) {
  if (display != trapped_display.load()) {
    XErrorHandler replaced = replaced_handler.load();
    return replaced != nullptr ? replaced(display, error) : 0;
  }
  int none = 0;
  trapped_error.compare_exchange_strong(none, error->error_code);
  trapped_serials.push_back(error->serial);
  if (!trapped_logging) return 0;
  char description[128] = {};
  XGetErrorText(display, error->error_code, description, sizeof description);
  runtime::log(std::string(trapped_facility) + ": X refused request " +
               std::to_string(error->request_code) + "." + std::to_string(error->minor_code) +
               ": " + runtime::log_escaped(description));
  return 0;
}

std::mutex io_mutex;
std::vector<::Display*> our_connections;
XIOErrorHandler replaced_io_handler = nullptr;

int on_x_io_error(::Display* display) {
  XIOErrorHandler replaced = nullptr;
  {
    std::lock_guard lock(io_mutex);
    if (std::find(our_connections.begin(), our_connections.end(), display) !=
        our_connections.end()) {
      return 0;
    }
    replaced = replaced_io_handler;
  }
  return replaced != nullptr ? replaced(display) : 0;
}

}  // namespace

void watch_x_connection(::Display* display) {
  std::lock_guard lock(io_mutex);
  our_connections.push_back(display);
  XIOErrorHandler previous = XSetIOErrorHandler(on_x_io_error);
  if (previous != on_x_io_error) replaced_io_handler = previous;
}

void forget_x_connection(::Display* display) {
  std::lock_guard lock(io_mutex);
  std::erase(our_connections, display);
}

XErrorTrap::XErrorTrap(::Display* display, std::string_view facility, XErrorLogging logging)
    : lock_(trap_mutex), display_(display) {
  trapped_facility = facility;
  trapped_logging = logging == XErrorLogging::each;
  trapped_serials.clear();
  trapped_error.store(0);
  trapped_display.store(display);
  replaced_handler.store(XSetErrorHandler(on_x_error));
}

XErrorTrap::~XErrorTrap() {
  // Every answer is in before the handler goes: a late error must not meet Xlib's default.
  XSync(display_, False);
  XSetErrorHandler(replaced_handler.load());
  trapped_display.store(nullptr);
}

bool XErrorTrap::succeeded() {
  XSync(display_, False);
  trapped_serials.clear();
  return trapped_error.exchange(0) == 0;
}

std::vector<unsigned long> XErrorTrap::refused_requests() {
  XSync(display_, False);
  trapped_error.store(0);
  return std::exchange(trapped_serials, {});
}

}  // namespace tessarix::platform
