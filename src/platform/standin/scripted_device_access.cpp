// The scripted model behind ScriptedDeviceAccess.
#include "platform/standin/scripted_device_access.h"

#include <algorithm>
#include <utility>

namespace tessarix::platform {

bool ScriptedDeviceAccess::is_administrator() {
  const std::lock_guard lock(mutex_);
  return administrator_;
}

void ScriptedDeviceAccess::apply(const ScriptedAccessGrant& grant) {
  for (const auto& node : grant.nodes) {
    if (std::ranges::find(writable_, node) == writable_.end()) writable_.push_back(node);
  }
}

void ScriptedDeviceAccess::count_check() {
  ++checks_;
  for (auto& pending : pending_) {
    if (pending.checks_left > 0) --pending.checks_left;
    if (pending.checks_left > 0) continue;
    apply(pending.grant);
  }
  std::erase_if(pending_, [](const PendingGrant& pending) { return pending.checks_left == 0; });
}

bool ScriptedDeviceAccess::is_writable(const DeviceNode& node) {
  const std::lock_guard lock(mutex_);
  count_check();
  return std::ranges::find(writable_, node) != writable_.end();
}

bool ScriptedDeviceAccess::has_access_rule(AccessRuleKind kind) {
  const std::lock_guard lock(mutex_);
  return rules_.contains(kind);
}

std::expected<AccessRuleInstalled, AccessRuleError> ScriptedDeviceAccess::install_access_rule(
    AccessRuleKind kind) {
  const std::lock_guard lock(mutex_);
  installed_.push_back(kind);
  const Installation& installation = installations_[kind];
  if (!installation.answer) return installation.answer;
  rules_.insert(kind);
  // A grant without checks to wait for applies before the next check.
  if (installation.grant.checks_until_applied == 0) {
    apply(installation.grant);
  } else {
    pending_.push_back({installation.grant, installation.grant.checks_until_applied});
  }
  return installation.answer;
}

void ScriptedDeviceAccess::set_administrator(bool administrator) {
  const std::lock_guard lock(mutex_);
  administrator_ = administrator;
}

void ScriptedDeviceAccess::set_writable(const DeviceNode& node, bool writable) {
  const std::lock_guard lock(mutex_);
  std::erase(writable_, node);
  if (writable) writable_.push_back(node);
}

void ScriptedDeviceAccess::set_rule_in_place(AccessRuleKind kind, bool in_place) {
  const std::lock_guard lock(mutex_);
  if (in_place) {
    rules_.insert(kind);
  } else {
    rules_.erase(kind);
  }
}

void ScriptedDeviceAccess::set_installation(
    AccessRuleKind kind, std::expected<AccessRuleInstalled, AccessRuleError> answer,
    ScriptedAccessGrant grant) {
  const std::lock_guard lock(mutex_);
  installations_[kind] = Installation{std::move(answer), std::move(grant)};
}

std::vector<AccessRuleKind> ScriptedDeviceAccess::take_installations() {
  const std::lock_guard lock(mutex_);
  return installed_.take();
}

int ScriptedDeviceAccess::checks() const {
  const std::lock_guard lock(mutex_);
  return checks_;
}

}  // namespace tessarix::platform
