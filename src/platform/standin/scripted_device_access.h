// The device-access stand-in: answers from a model a test scripts (administrator or not, the
// writable nodes, the rules in place, what an installation answers and which nodes it makes
// writable, possibly only after a few more checks, as udev takes a moment) and records the
// installations it was asked for (runtime::kRecentRecordsKept at most).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/device_access.h"
#include "runtime/recent_records.h"

namespace tessarix::platform {

// What a successful installation of a rule changes: these nodes become writable once the
// checks after it reach `checks_until_applied` (0: at once).
struct ScriptedAccessGrant {
  std::vector<DeviceNode> nodes;
  int checks_until_applied = 0;
};

class ScriptedDeviceAccess final : public DeviceAccess {
 public:
  bool is_administrator() override;
  bool is_writable(const DeviceNode& node) override;
  bool has_access_rule(AccessRuleKind kind) override;
  std::expected<AccessRuleInstalled, AccessRuleError> install_access_rule(
      AccessRuleKind kind) override;

  // The model.
  void set_administrator(bool administrator);
  void set_writable(const DeviceNode& node, bool writable);
  void set_rule_in_place(AccessRuleKind kind, bool in_place);
  // The answer of every later installation of that kind: success (with a restart or not) or
  // this failure; a successful one puts the rule in place and starts `grant`.
  void set_installation(AccessRuleKind kind,
                        std::expected<AccessRuleInstalled, AccessRuleError> answer,
                        ScriptedAccessGrant grant = {});

  // The installations asked for, oldest first; taking clears them.
  std::vector<AccessRuleKind> take_installations();
  // The writability checks so far.
  int checks() const;

 private:
  struct Installation {
    std::expected<AccessRuleInstalled, AccessRuleError> answer = AccessRuleInstalled{};
    ScriptedAccessGrant grant;
  };
  struct PendingGrant {
    ScriptedAccessGrant grant;
    int checks_left = 0;
  };
  // Makes the grant's nodes writable.
  void apply(const ScriptedAccessGrant& grant);
  void count_check();

  mutable std::mutex mutex_;
  bool administrator_ = false;
  std::vector<DeviceNode> writable_;
  std::set<AccessRuleKind> rules_;
  std::map<AccessRuleKind, Installation> installations_;
  std::vector<PendingGrant> pending_;
  int checks_ = 0;
  runtime::RecentRecords<AccessRuleKind> installed_;
};

}  // namespace tessarix::platform
