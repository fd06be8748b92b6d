// One desktop instance per configuration folder: the first start claims it, a later start asks
// the first to come forward and ends.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace tessarix::platform {

class InstanceGate {
 public:
  virtual ~InstanceGate() = default;
  // Becomes readable when another start asks this instance to come forward.
  virtual int wake_descriptor() const = 0;
  // Takes the waiting requests; true when there was at least one.
  virtual bool take_requests() = 0;
};

// Claims the desktop instance of `folder` (answers the gate), or, when a running instance holds
// it, asks that one to come forward and answers nullptr. Fails with the system's reason.
std::expected<std::unique_ptr<InstanceGate>, std::string> claim_desktop_instance(
    const std::filesystem::path& folder);

}  // namespace tessarix::platform
