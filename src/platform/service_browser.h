// Browsing the local network for one DNS-SD service type over multicast DNS: the services found
// and resolved during a window of time, as the platform's discovery daemon reports them. Which
// announcements are plausible, and what becomes of them, is decided above this layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_interfaces.h"

namespace tessarix::platform {

// One resolved announcement of a service.
struct ResolvedService {
  // The instance, its type and domain: "Desk PC._quillmarsh._tcp.local.". The instance part is
  // the announcer's text unescaped, so it may itself contain dots.
  std::string full_name;
  std::uint16_t port = 0;
  // TXT values by key, as announced (bytes, not necessarily UTF-8); a key announced without "="
  // has an empty value, and of a key announced twice the first value is kept.
  std::map<std::string, std::string, std::less<>> txt;
  // The IPv4 addresses the service's host resolved to, in the order reported, without repeats.
  std::vector<Ipv4Address> addresses;

  friend bool operator==(const ResolvedService&, const ResolvedService&) = default;
};

class ServiceBrowser {
 public:
  ServiceBrowser() = default;
  ServiceBrowser(const ServiceBrowser&) = delete;
  ServiceBrowser& operator=(const ServiceBrowser&) = delete;
  virtual ~ServiceBrowser() = default;

  // Browses for `service_type` (with its domain, "_quillmarsh._tcp.local.") for `window`, handing
  // each service to `on_resolved` on the calling thread as it is resolved; the same service may be
  // handed more than once (once per interface and address). Blocks for the window, less when the
  // daemon ends the browse early. Fails, before anything is handed, with the discovery library's
  // text when the daemon cannot be reached or the browse cannot be started.
  virtual std::expected<void, std::string> browse(
      std::string_view service_type, std::chrono::milliseconds window,
      const std::function<void(const ResolvedService&)>& on_resolved) = 0;

  // A short name for logs: "avahi", "standin".
  virtual std::string_view backend_name() const = 0;
};

// This platform's browser (on Linux the Avahi daemon's, reached anew for every browse); safe to
// share between threads, and browses may run at once.
std::shared_ptr<ServiceBrowser> make_service_browser();

}  // namespace tessarix::platform
