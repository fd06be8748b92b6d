// The Linux service browser: libavahi-client on a threaded poll of its own for each browse. The
// poll thread resolves what the browser finds and queues it; the caller's thread takes the queue
// until the window closes. The daemon speaks for the machine, so a missing daemon or bus is the
// library's error text, never a stand-in.
#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/service_browser.h"

namespace tessarix::platform {
namespace {

// A busy network may announce faster than the caller takes services; past this many waiting,
// further ones are dropped until the caller catches up.
constexpr std::size_t kMaxPendingServices = 256;
// Resolutions under way at once; an item found beyond this is not resolved. Each costs the
// daemon a query, and the daemon refuses a client past its own limit of objects anyway.
constexpr int kMaxResolversAtOnce = 64;

// What the poll thread hands the caller's thread.
class BrowseEvents {
 public:
  void push(ResolvedService service) {
    {
      const std::lock_guard lock(mutex_);
      if (pending_.size() >= kMaxPendingServices) return;
      pending_.push_back(std::move(service));
    }
    changed_.notify_one();
  }

  void end() {
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_one();
  }

  // The next service; none once the deadline passes, or once the browse has ended and every
  // service queued before its end was taken.
  std::optional<ResolvedService> next(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return !pending_.empty() || ended_; });
    if (pending_.empty()) return std::nullopt;
    ResolvedService service = std::move(pending_.front());
    pending_.pop_front();
    return service;
  }

  // Touched on the poll thread only.
  int resolvers = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ResolvedService> pending_;
  bool ended_ = false;
};

// One browse's poll, client and browser. The browser and its resolvers go with the client.
struct BrowseSession {
  BrowseEvents events;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  bool running = false;

  BrowseSession() = default;
  BrowseSession(const BrowseSession&) = delete;
  BrowseSession& operator=(const BrowseSession&) = delete;
  ~BrowseSession() {
    // The poll thread is joined first, so no callback runs while the objects go.
    if (running) avahi_threaded_poll_stop(poll);
    if (client) avahi_client_free(client);
    if (poll) avahi_threaded_poll_free(poll);
  }
};

// "_quillmarsh._tcp.local." as Avahi takes it: the type's two labels, then the domain without
// its final dot (none: the daemon's default domain).
struct AvahiServiceType {
  std::string type;
  std::string domain;
};

AvahiServiceType split_service_type(std::string_view text) {
  if (text.ends_with('.')) text.remove_suffix(1);
  const std::size_t first = text.find('.');
  const std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return {std::string(text), {}};
  return {std::string(text.substr(0, second)), std::string(text.substr(second + 1))};
}

std::map<std::string, std::string, std::less<>> txt_values(AvahiStringList* txt) {
  std::map<std::string, std::string, std::less<>> values;
  for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
    const std::string_view entry(reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                                 avahi_string_list_get_size(item));
    const std::size_t equals = entry.find('=');
    const std::string_view key = entry.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : entry.substr(equals + 1);
    values.try_emplace(std::string(key), value);
  }
  return values;
}

void on_resolved(AvahiServiceResolver* resolver, AvahiIfIndex /*interface*/,
                 AvahiProtocol /*protocol*/, AvahiResolverEvent event, const char* name,
                 const char* type, const char* domain, const char* /*host_name*/,
                 const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                 AvahiLookupResultFlags /*flags*/, void* data) {
  auto* events = static_cast<BrowseEvents*>(data);
  // A resolution that failed or timed out is dropped like one never found.
  if (event == AVAHI_RESOLVER_FOUND && address && address->proto == AVAHI_PROTO_INET && name &&
      type && domain) {
    ResolvedService service;
    service.full_name = std::string(name) + '.' + type + '.' + domain + '.';
    service.port = port;
    service.txt = txt_values(txt);
    service.addresses.push_back(Ipv4Address{ntohl(address->data.ipv4.address)});
    events->push(std::move(service));
  }
  --events->resolvers;
  avahi_service_resolver_free(resolver);
}

void on_browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                AvahiLookupResultFlags /*flags*/, void* data) {
  auto* events = static_cast<BrowseEvents*>(data);
  switch (event) {
    case AVAHI_BROWSER_NEW: {
      if (events->resolvers >= kMaxResolversAtOnce) return;
      // Queried over the protocol the item was found on, for the host's IPv4 address.
      AvahiServiceResolver* resolver = avahi_service_resolver_new(
          avahi_service_browser_get_client(browser), interface, protocol, name, type, domain,
          AVAHI_PROTO_INET, AvahiLookupFlags{}, on_resolved, events);
      if (resolver) ++events->resolvers;
      return;
    }
    case AVAHI_BROWSER_FAILURE:
      events->end();
      return;
    case AVAHI_BROWSER_REMOVE:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
    case AVAHI_BROWSER_ALL_FOR_NOW:
      return;
  }
}

// The daemon going away ends the browse; its other states change nothing here.
void on_client_state(AvahiClient* /*client*/, AvahiClientState state, void* data) {
  if (state == AVAHI_CLIENT_FAILURE) static_cast<BrowseEvents*>(data)->end();
}

class AvahiDaemonBrowser final : public ServiceBrowser {
 public:
  std::expected<void, std::string> browse(
      std::string_view service_type, std::chrono::milliseconds window,
      const std::function<void(const ResolvedService&)>& on_service) override {
    BrowseSession session;
    session.poll = avahi_threaded_poll_new();
    if (!session.poll) return std::unexpected(std::string(avahi_strerror(AVAHI_ERR_NO_MEMORY)));
    int error = 0;
    session.client = avahi_client_new(avahi_threaded_poll_get(session.poll), AvahiClientFlags{},
                                      on_client_state, &session.events, &error);
    if (!session.client) return std::unexpected(std::string(avahi_strerror(error)));
    const AvahiServiceType split = split_service_type(service_type);
    // Nothing runs on the poll thread before it starts, so the browser is set up without its
    // lock.
    AvahiServiceBrowser* browser = avahi_service_browser_new(
        session.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, split.type.c_str(),
        split.domain.empty() ? nullptr : split.domain.c_str(), AvahiLookupFlags{}, on_browsed,
        &session.events);
    if (!browser) {
      return std::unexpected(std::string(avahi_strerror(avahi_client_errno(session.client))));
    }
    if (avahi_threaded_poll_start(session.poll) < 0) {
      return std::unexpected(std::string(avahi_strerror(AVAHI_ERR_FAILURE)));
    }
    session.running = true;
    // The window reads the steady clock: it is the network's real time, not the program's.
    const auto deadline = std::chrono::steady_clock::now() + window;
    while (auto service = session.events.next(deadline)) on_service(*service);
    return {};
  }

  std::string_view backend_name() const override { return "avahi"; }
};

}  // namespace

std::shared_ptr<ServiceBrowser> make_service_browser() {
  return std::make_shared<AvahiDaemonBrowser>();
}

}  // namespace tessarix::platform
