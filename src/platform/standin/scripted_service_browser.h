// The service-browser stand-in for tests of higher layers: hands the announcements a test
// scripted, each at its own moment of the browse, without waiting for any of them, and records
// what it was asked (the recent browses only, and at most kMaxScriptedServices announcements),
// so the memory it holds stays bounded.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/service_browser.h"
#include "runtime/recent_records.h"

namespace tessarix::platform {

// One scripted announcement and when, counted from the browse's start, it is resolved.
struct ScriptedService {
  ResolvedService service;
  std::chrono::milliseconds resolved_after{0};
};

// One browse as it was asked for.
struct BrowseRequest {
  std::string service_type;
  std::chrono::milliseconds window{0};
  friend bool operator==(const BrowseRequest&, const BrowseRequest&) = default;
};

// Announcements past this many are not kept.
inline constexpr std::size_t kMaxScriptedServices = 4096;

class ScriptedServiceBrowser final : public ServiceBrowser {
 public:
  ScriptedServiceBrowser() = default;
  explicit ScriptedServiceBrowser(std::vector<ScriptedService> services);

  // Hands, in script order, every announcement resolved before the window ends, whatever the
  // type asked for, and returns at once; or answers the scripted failure. Recorded either way.
  std::expected<void, std::string> browse(
      std::string_view service_type, std::chrono::milliseconds window,
      const std::function<void(const ResolvedService&)>& on_resolved) override;
  std::string_view backend_name() const override { return "standin"; }

  void set_services(std::vector<ScriptedService> services);
  // While set, a browse fails with this text as the daemon's creation would, or as the browse's
  // start would; std::nullopt clears it. Creation is checked first.
  void fail_creation_with(std::optional<std::string> error);
  void fail_browse_with(std::optional<std::string> error);

  // The browses since the last take, oldest first.
  std::vector<BrowseRequest> take_browses();

 private:
  std::mutex mutex_;
  std::vector<ScriptedService> services_;
  std::optional<std::string> creation_failure_;
  std::optional<std::string> browse_failure_;
  runtime::RecentRecords<BrowseRequest> browses_;
};

}  // namespace tessarix::platform
