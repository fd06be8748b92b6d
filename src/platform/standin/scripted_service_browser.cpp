// The scripted model behind ScriptedServiceBrowser.
#include "platform/standin/scripted_service_browser.h"

#include <utility>

namespace tessarix::platform {
namespace {

std::vector<ScriptedService> bounded(std::vector<ScriptedService> services) {
  if (services.size() > kMaxScriptedServices) services.resize(kMaxScriptedServices);
  return services;
}

}  // namespace

ScriptedServiceBrowser::ScriptedServiceBrowser(std::vector<ScriptedService> services)
    : services_(bounded(std::move(services))) {}

std::expected<void, std::string> ScriptedServiceBrowser::browse(
    std::string_view service_type, std::chrono::milliseconds window,
    const std::function<void(const ResolvedService&)>& on_resolved) {
  std::vector<ScriptedService> services;
  {
    const std::lock_guard lock(mutex_);
    browses_.push_back({std::string(service_type), window});
    if (creation_failure_) return std::unexpected(*creation_failure_);
    if (browse_failure_) return std::unexpected(*browse_failure_);
    services = services_;
  }
  // Handed outside the lock: the receiver may script the stand-in in turn.
  for (const ScriptedService& scripted : services) {
    if (scripted.resolved_after < window) on_resolved(scripted.service);
  }
  return {};
}

void ScriptedServiceBrowser::set_services(std::vector<ScriptedService> services) {
  auto kept = bounded(std::move(services));
  const std::lock_guard lock(mutex_);
  services_ = std::move(kept);
}

void ScriptedServiceBrowser::fail_creation_with(std::optional<std::string> error) {
  const std::lock_guard lock(mutex_);
  creation_failure_ = std::move(error);
}

void ScriptedServiceBrowser::fail_browse_with(std::optional<std::string> error) {
  const std::lock_guard lock(mutex_);
  browse_failure_ = std::move(error);
}

std::vector<BrowseRequest> ScriptedServiceBrowser::take_browses() {
  const std::lock_guard lock(mutex_);
  return browses_.take();
}

}  // namespace tessarix::platform
