// The command channel and the set-once slot of its sending end.
#include "obs/obs_commands.h"

#include <type_traits>

namespace tessarix::obs {
namespace {

void wake_locked(detail::ObsChannelCore& core) {
  if (!core.waker) return;
  auto wake = std::move(core.waker);
  core.waker = nullptr;
  wake();
}

}  // namespace

std::optional<ObsDeckCommand> deck_command_of(ObsCommand command) {
  return std::visit(
      [](auto&& kind) -> std::optional<ObsDeckCommand> {
        if constexpr (std::is_same_v<std::decay_t<decltype(kind)>, UpdateConfig>) {
          return std::nullopt;
        } else {
          return ObsDeckCommand(std::move(kind));
        }
      },
      std::move(command));
}

ObsCommandSender::ObsCommandSender(std::shared_ptr<detail::ObsChannelCore> core)
    : core_(std::move(core)) {}

ObsCommandSender::ObsCommandSender(const ObsCommandSender& other) : core_(other.core_) {
  std::lock_guard lock(core_->mutex);
  ++core_->senders;
}

ObsCommandSender& ObsCommandSender::operator=(ObsCommandSender other) noexcept {
  std::swap(core_, other.core_);
  return *this;
}

ObsCommandSender::~ObsCommandSender() {
  release();
}

void ObsCommandSender::release() {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  if (--core_->senders == 0) wake_locked(*core_);
}

std::expected<void, ObsChannelClosed> ObsCommandSender::send(ObsCommand command) const {
  std::lock_guard lock(core_->mutex);
  if (!core_->receiver_alive) return std::unexpected(ObsChannelClosed{});
  core_->queue.push_back(std::move(command));
  wake_locked(*core_);
  return {};
}

ObsCommandReceiver::ObsCommandReceiver(std::shared_ptr<detail::ObsChannelCore> core)
    : core_(std::move(core)) {}

ObsCommandReceiver& ObsCommandReceiver::operator=(ObsCommandReceiver other) noexcept {
  std::swap(core_, other.core_);
  return *this;
}

ObsCommandReceiver::~ObsCommandReceiver() {
  if (!core_) return;
  std::deque<ObsCommand> discarded;
  std::function<void()> waker;
  std::lock_guard lock(core_->mutex);
  core_->receiver_alive = false;
  discarded.swap(core_->queue);
  waker.swap(core_->waker);
}

std::expected<ObsCommand, ObsReceiveStatus> ObsCommandReceiver::try_receive() {
  std::lock_guard lock(core_->mutex);
  if (core_->queue.empty()) {
    return std::unexpected(core_->senders == 0 ? ObsReceiveStatus::closed
                                               : ObsReceiveStatus::empty);
  }
  ObsCommand command = std::move(core_->queue.front());
  core_->queue.pop_front();
  return command;
}

void ObsCommandReceiver::notify_when_ready(std::function<void()> wake) {
  std::lock_guard lock(core_->mutex);
  core_->waker = std::move(wake);
  if (!core_->queue.empty() || core_->senders == 0) wake_locked(*core_);
}

void ObsCommandReceiver::disarm() {
  std::function<void()> waker;
  std::lock_guard lock(core_->mutex);
  waker.swap(core_->waker);
}

std::pair<ObsCommandSender, ObsCommandReceiver> make_obs_command_channel() {
  auto core = std::make_shared<detail::ObsChannelCore>();
  return {ObsCommandSender(core), ObsCommandReceiver(core)};
}

bool ObsCommandSlot::set(ObsCommandSender sender) {
  std::lock_guard lock(mutex_);
  if (stored_) return false;
  // Never replaced afterwards: readers hold the pointer without a lock.
  published_.store(&stored_.emplace(std::move(sender)), std::memory_order_release);
  return true;
}

}  // namespace tessarix::obs
