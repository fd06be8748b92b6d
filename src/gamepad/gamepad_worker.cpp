// The gamepad worker thread and the operations that feed it.
#include "gamepad/gamepad_worker.h"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/input_injection.h"
#include "runtime/log.h"
#include "runtime/named_thread.h"

namespace tessarix::gamepad {
namespace {

constexpr std::string_view kUpdateFailedPrefix = "[tessarix] virtual controller update failed: ";
constexpr std::string_view kShareFailedPrefix = "[tessarix] controller Share button failed: ";
constexpr std::string_view kScreenshotRejected = "Windows SendInput rejected the screenshot key";

using ActiveToken = runtime::NamedLock<std::optional<std::string>>;
using PendingState = runtime::NamedLock<std::optional<ControllerState>>;

bool is_older_or_same(const std::optional<std::uint64_t>& incoming,
                      const std::optional<std::uint64_t>& known) {
  return incoming && known && *incoming <= *known;
}

// The worker's own state: the bus connection and the plugged-in controller (both present while
// attached), the owner, the last applied sequence number and whether Share was down in it. Lives
// on the worker thread only.
class ControllerDriver {
 public:
  ControllerDriver(std::shared_ptr<platform::GamepadBus> bus,
                   std::shared_ptr<platform::InputInjector> injector,
                   std::shared_ptr<ActiveToken> active_token, std::shared_ptr<PendingState> pending,
                   std::shared_ptr<std::atomic<bool>> wake)
      : bus_(std::move(bus)),
        injector_(std::move(injector)),
        active_token_(std::move(active_token)),
        pending_(std::move(pending)),
        wake_(std::move(wake)) {}

  ControllerDriver(const ControllerDriver&) = delete;
  ControllerDriver& operator=(const ControllerDriver&) = delete;
  ~ControllerDriver() { drop_target(); }

  void handle(GamepadCommand&& command) {
    std::visit([this](auto& item) { run(item); }, command);
  }

 private:
  void run(AttachController& attach) { (void)attach.reply.send(attach_for(attach.token)); }

  AttachReply attach_for(const std::string& token) {
    if (target_ && owner_ == token) {
      *active_token_->lock() = token;
      return {};
    }
    if (target_) return std::unexpected(std::string(kInUseByAnotherDevice));

    clear_shared_state();
    drop_target();
    owner_.reset();
    if (!bus_) return std::unexpected(std::string(kBusUnavailablePrefix) + "no controller bus");
    // Which bus drives the controller, said once per worker at its first attach.
    if (!bus_logged_) {
      runtime::log_line("[tessarix] virtual controller: " + std::string(bus_->description()));
      bus_logged_ = true;
    }
    auto connection = bus_->connect();
    if (!connection)
      return std::unexpected(std::string(kBusUnavailablePrefix) + connection.error());
    auto target = (*connection)->plug_in(kXbox360Identity);
    if (!target) return std::unexpected(std::string(kAttachFailedPrefix) + target.error());
    if (auto ready = (*target)->wait_ready(); !ready) {
      (*target)->unplug();
      return std::unexpected(std::string(kReadyFailedPrefix) + ready.error());
    }
    connection_ = std::move(*connection);
    target_ = std::move(*target);
    owner_ = token;
    last_seq_.reset();
    share_down_ = false;
    *active_token_->lock() = token;
    return {};
  }

  void run(ControllerStateChanged&) {
    wake_->store(false);
    std::optional<ControllerState> state = std::exchange(*pending_->lock(), std::nullopt);
    if (!state || state->token != owner_) return;
    if (is_older_or_same(state->seq, last_seq_)) return;
    if (state->seq) last_seq_ = state->seq;

    if (state->share && !share_down_) take_screenshot();
    share_down_ = state->share;
    if (!target_) return;
    if (auto sent = target_->send_report(controller_report_of(*state)); !sent) {
      runtime::log_line(std::string(kUpdateFailedPrefix) + sent.error());
    }
  }

  void run(ReleaseController& release) {
    if (owner_ != release.token) return;
    clear_shared_state();
    if (target_) (void)target_->send_report(platform::ControllerReport{});
    drop_target();
    owner_.reset();
    last_seq_.reset();
    share_down_ = false;
  }

  void take_screenshot() {
    const std::array strokes = {
        platform::KeyStroke{.virtual_key = kScreenshotVirtualKey, .down = true},
        platform::KeyStroke{.virtual_key = kScreenshotVirtualKey, .down = false},
    };
    const std::size_t accepted = injector_ ? injector_->send_key_strokes(strokes).accepted : 0;
    if (accepted < strokes.size()) {
      runtime::log_line(std::string(kShareFailedPrefix) + std::string(kScreenshotRejected));
    }
  }

  // The two locks are taken one after the other, never together.
  void clear_shared_state() {
    active_token_->lock()->reset();
    pending_->lock()->reset();
  }

  void drop_target() {
    if (target_) target_->unplug();
    target_.reset();
    connection_.reset();
  }

  std::shared_ptr<platform::GamepadBus> bus_;
  std::shared_ptr<platform::InputInjector> injector_;
  std::shared_ptr<ActiveToken> active_token_;
  std::shared_ptr<PendingState> pending_;
  std::shared_ptr<std::atomic<bool>> wake_;
  std::unique_ptr<platform::GamepadBusConnection> connection_;
  std::unique_ptr<platform::PluggedController> target_;
  std::optional<std::string> owner_;
  std::optional<std::uint64_t> last_seq_;
  bool share_down_ = false;
  bool bus_logged_ = false;
};

// The timer resolution and thread priority that Windows needs for steady reports have no
// counterpart a normal Linux user may set; the worker runs at normal priority.
void run_gamepad_worker(runtime::ChannelReceiver<GamepadCommand> commands,
                        ControllerDriver& driver) {
  while (auto command = commands.receive()) driver.handle(std::move(*command));
}

}  // namespace

struct GamepadThreadStart {
  std::once_flag once;
  std::atomic<bool> started = false;
  std::atomic<bool> failed = false;
  std::move_only_function<std::expected<void, std::string>()> start;
};

namespace {

// Starts the thread once; false when it could not start.
bool ensure_thread_started(const GamepadWorker& worker) {
  auto& start = *worker.thread_start;
  std::call_once(start.once, [&start] {
    auto outcome = start.start();
    start.start = nullptr;
    if (!outcome) {
      runtime::log(outcome.error());
      start.failed.store(true);
      return;
    }
    start.started.store(true);
  });
  return !start.failed.load();
}

}  // namespace

std::expected<std::shared_ptr<GamepadWorker>, std::string> start_gamepad_worker(
    std::shared_ptr<platform::GamepadBus> bus, std::shared_ptr<platform::InputInjector> injector) {
  auto record = std::make_shared<PendingState>("gamepad state");
  auto active_token = std::make_shared<ActiveToken>("gamepad active token");
  auto wake = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = runtime::make_channel<GamepadCommand>();
  auto thread_start = std::make_shared<GamepadThreadStart>();
  // The body keeps only what the thread needs, never the worker: the thread ends once the
  // worker's sender is gone.
  thread_start->start = [receiver = std::move(receiver), bus = std::move(bus),
                         injector = std::move(injector), active_token, record,
                         wake]() mutable -> std::expected<void, std::string> {
    auto thread = runtime::spawn_named_thread(
        "tessarix-gamepad", [receiver = std::move(receiver), bus = std::move(bus),
                             injector = std::move(injector), active_token, record, wake]() mutable {
          ControllerDriver driver(std::move(bus), std::move(injector), std::move(active_token),
                                  std::move(record), std::move(wake));
          run_gamepad_worker(std::move(receiver), driver);
        });
    if (!thread) {
      return std::unexpected(std::string(kGamepadWorkerStartFailure) + ": " + thread.error());
    }
    thread->detach();
    return {};
  };
  return std::make_shared<GamepadWorker>(GamepadWorker{
      .commands = std::move(sender),
      .thread_start = std::move(thread_start),
      .record = std::move(record),
      .active_token = std::move(active_token),
      .wake = std::move(wake),
  });
}

std::expected<void, std::string> wait_controller_ready(const GamepadWorker& worker,
                                                       const std::string& token,
                                                       std::chrono::milliseconds time_limit) {
  auto [reply, answer] = runtime::make_channel<AttachReply>();
  if (!ensure_thread_started(worker)) return std::unexpected(std::string(kWorkerUnavailable));
  if (!worker.commands.send(AttachController{token, std::move(reply)})) {
    return std::unexpected(std::string(kWorkerUnavailable));
  }
  // The real steady clock: the caller really waits this long for the worker's answer.
  auto received = answer.receive_until(std::chrono::steady_clock::now() + time_limit);
  if (received) return std::move(*received);
  // Closed: the worker dropped the request without answering, it is going away.
  if (received.error() == runtime::TryReceiveError::closed) {
    return std::unexpected(std::string(kWorkerUnavailable));
  }
  return std::unexpected(std::string(kNotReadyInTime));
}

std::expected<void, std::string> apply_controller_state(const GamepadWorker& worker,
                                                        const records::JsonObject& message,
                                                        const std::string& token) {
  auto state = read_controller_state(message);
  if (!state) return std::unexpected(std::move(state.error()));
  return offer_controller_state(worker, std::move(*state), token);
}

std::expected<void, std::string> offer_controller_state(const GamepadWorker& worker,
                                                        ControllerState state,
                                                        const std::string& token) {
  if (*worker.active_token->lock() != token) return {};
  state.token = token;
  {
    auto slot = worker.record->lock();
    if (*slot && (*slot)->token == token && is_older_or_same(state.seq, (*slot)->seq)) return {};
    *slot = std::move(state);
  }
  if (worker.wake->exchange(true)) return {};
  if (!worker.commands.send(ControllerStateChanged{})) {
    worker.wake->store(false);
    return std::unexpected(std::string(kWorkerUnavailable));
  }
  return {};
}

void release_virtual_controller(const GamepadWorker& worker, const std::string& token) {
  {
    auto active = worker.active_token->lock();
    if (*active == token) active->reset();
  }
  {
    auto slot = worker.record->lock();
    if (*slot && (*slot)->token == token) slot->reset();
  }
  // A thread never started has plugged nothing in.
  if (!worker.thread_start->started.load()) return;
  (void)worker.commands.send(ReleaseController{token});
}

}  // namespace tessarix::gamepad
