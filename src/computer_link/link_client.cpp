// The link task: its start, the connection loop with its opening messages, the reader and the
// writer of one connection, the clean-up between attempts, and the starter whose handles stop the
// tasks. The websocket itself is link_socket's; the messages and their handling link_messages'.
#include "computer_link/link_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <exception>
#include <memory>
#include <random>
#include <system_error>
#include <utility>

#include "computer_link/inbound_computers.h"
#include "computer_link/pinned_tls_client.h"
#include "runtime/fatal.h"
#include "runtime/log.h"

namespace tessarix::computer_link {
namespace {

namespace asio = boost::asio;
using std::chrono::steady_clock;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kLinkTaskFailed = "[tessarix] computer link task failed: ";
constexpr std::string_view kLocalTopologyMissing = "computer link local topology source missing";

// A coroutine here ends with its one final co_return and names every value it hands to a
// co_await first: g++ 12 has destroyed temporaries of a co_await expression and locals on an
// early co_return twice over in this code base.

// Whether this coroutine has been asked to stop: the task by its handle, or one half of a
// connection because the other half ended. Each coroutine that Asio runs as a thread of its own
// (the task, each half of a connection) turns Asio's throwing on a stop off and asks this after
// every wait instead, so that a stop is an ordinary end. A stop that arrives while a completion
// is already on its way cancels nothing, which is why it is asked before every next step. Called
// as is_stopped(co_await asio::this_coro::cancellation_state), which never throws.
bool is_stopped(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

const ComputerLinkWiring& wiring_of(const LinkTaskStart& start) {
  return *start.connections.wiring;
}

// The pin as the verifier compares it: fingerprints are written in either case, digests in
// lower case.
std::string lower_case(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

void log_unavailable(std::string_view name, std::string_view error) {
  std::string line(kLinkUnavailablePrefix);
  line += runtime::log_escaped(name);
  line += kLinkUnavailableMiddle;
  line += runtime::log_escaped(error);
  runtime::log_line(line);
}

// When the timer is due and a text waits as well, which goes first is a coin's decision, so that
// neither a busy queue nor the period can starve the other.
bool tick_goes_first() {
  thread_local std::minstd_rand coin{std::random_device{}()};
  return (coin() & 1U) != 0;
}

// The writer's one wait, for the next tick or a queued text. The queue's waker runs on whichever
// thread queued the text, possibly after the connection ended, so it holds the wait only weakly
// and cancels it on the task's strand.
struct WriterWake {
  explicit WriterWake(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;
};

std::function<void()> waker_of(const std::shared_ptr<WriterWake>& wake,
                               const asio::any_io_executor& executor) {
  return [weak = std::weak_ptr<WriterWake>(wake), executor] {
    asio::post(executor, [weak] {
      if (auto alive = weak.lock()) alive->timer.cancel();
    });
  };
}

// Reads until the connection ends or the link's record is gone, handing every text message to
// the link's handlers; binary messages are ignored. Drops the socket when it ends, so that the
// writer's pending write ends too.
asio::awaitable<void> read_incoming(LinkSocket& socket, const LinkTaskStart& start) {
  co_await asio::this_coro::throw_if_cancelled(false);
  bool open = true;
  while (open) {
    auto message = co_await socket.read();
    const bool stopped = is_stopped(co_await asio::this_coro::cancellation_state);
    if (!message || stopped) {
      open = false;
    } else if (message->is_text) {
      open = handle_link_text(start.connections, start.link, message->payload) ==
             LinkTextOutcome::handled;
    }
  }
  socket.drop();
  co_return;
}

// Writes the queued texts (pointer runs merged) and "computer.displays.get" on every tick, the
// first at once, until a write fails. A queue whose senders are all gone is no longer waited on.
// Ticks missed while a write was stuck are not made up: the next comes one period later.
asio::awaitable<void> write_outgoing(LinkSocket& socket, LinkTaskStart& start,
                                     const LinkClientOptions& options) {
  co_await asio::this_coro::throw_if_cancelled(false);
  LinkOutgoingReceiver& queue = start.outgoing;
  auto executor = co_await asio::this_coro::executor;
  auto wake = std::make_shared<WriterWake>(executor);
  auto next_tick = steady_clock::now();
  bool queue_open = true;
  bool open = true;
  while (open) {
    const auto now = steady_clock::now();
    const bool tick_due = now >= next_tick;
    std::optional<std::string> queued;
    if (queue_open && !(tick_due && tick_goes_first())) {
      auto taken = queue.try_receive();
      if (taken) {
        queued = std::move(*taken);
      } else if (taken.error() == OutgoingEmpty::closed) {
        queue_open = false;
      }
    }
    if (queued) {
      PointerWrites writes = latest_pointer_message(std::move(*queued), queue);
      open = co_await socket.write_text(std::move(writes.now));
      if (open && is_stopped(co_await asio::this_coro::cancellation_state)) open = false;
      if (open && writes.then) open = co_await socket.write_text(std::move(*writes.then));
    } else if (tick_due) {
      std::string request = displays_get_text(wiring_of(start).local_topology());
      open = co_await socket.write_text(std::move(request));
      next_tick += options.displays_period;
      if (next_tick <= now) next_tick = now + options.displays_period;
    } else {
      if (queue_open) queue.notify_when_ready(waker_of(wake, executor));
      wake->timer.expires_at(next_tick);
      auto [ignored] = co_await wake->timer.async_wait(nothrow);
      (void)ignored;
    }
    if (is_stopped(co_await asio::this_coro::cancellation_state)) open = false;
  }
  queue.cancel_notify();
  socket.drop();
  co_return;
}

// One attempt: open the websocket (a failure is logged), write the two opening messages, then
// serve the connection until either half ends. Answers when the connection is over; the caller
// tells a stop from an end.
asio::awaitable<void> serve_connection(LinkTaskStart& start, const LinkClientOptions& options,
                                       const LinkEndpoint& endpoint,
                                       const PinnedTlsConfig& config) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  LinkSocket socket(executor, config);
  LinkEndpoint target = endpoint;
  auto opened = co_await socket.open(std::move(target));
  const bool stopped = is_stopped(co_await asio::this_coro::cancellation_state);
  if (!opened && !stopped) log_unavailable(start.link.name, opened.error());

  const ComputerLinkWiring& wiring = wiring_of(start);
  bool open = opened && !stopped;
  if (open) {
    std::string hello =
        client_hello_text(wiring.desktop_id, wiring.display_name, wiring.local_topology(),
                          clone_computer_layout(start.connections));
    open = co_await socket.write_text(std::move(hello));
  }
  if (open && is_stopped(co_await asio::this_coro::cancellation_state)) open = false;
  if (open) {
    std::string layout = computer_layout_text(wiring.desktop_id, wiring.display_name,
                                              clone_computer_layout(start.connections));
    open = co_await socket.write_text(std::move(layout));
  }
  const bool stopped_before_serving = is_stopped(co_await asio::this_coro::cancellation_state);
  if (open && !stopped_before_serving) {
    start.connected->store(true);
    auto reading = read_incoming(socket, start);
    auto writing = write_outgoing(socket, start, options);
    auto both = std::move(reading) || std::move(writing);
    co_await std::move(both);
  }
  socket.drop();
  co_return;
}

// What a connection established is undone before the next attempt. The flag is cleared last:
// whoever sees it false may rely on the ended connection being done with, so a text queued from
// then on is kept for the next connection instead of being thrown away with the ended one's
// leftovers, and the other computer's displays are already gone.
void clean_up_after_connection(LinkTaskStart& start) {
  start.topology->lock()->reset();
  start.outgoing.discard_waiting();
  drop_linked_session(start.connections, start.link.id, *start.connected);
}

// ---- the starter

// Stops its task when destroyed: the stop is posted to the task's strand, since the cancellation
// signal may only be touched there, so the destructor never waits, whatever thread it runs on
// (the task's own handlers included).
class SpawnedLinkTask final : public LinkTaskHandle {
 public:
  SpawnedLinkTask(asio::strand<asio::any_io_executor> strand,
                  std::shared_ptr<asio::cancellation_signal> stop)
      : strand_(std::move(strand)), stop_(std::move(stop)) {}
  SpawnedLinkTask(const SpawnedLinkTask&) = delete;
  SpawnedLinkTask& operator=(const SpawnedLinkTask&) = delete;
  ~SpawnedLinkTask() override {
    asio::post(strand_,
               [stop = std::move(stop_)] { stop->emit(asio::cancellation_type::terminal); });
  }

 private:
  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<asio::cancellation_signal> stop_;
};

// A stopped task ends with Asio's "operation aborted" when it was stopped between two waits;
// anything else thrown out of it broke an invariant and is logged.
void report_task_end(std::string_view name, const std::exception_ptr& failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    if (error.code() == asio::error::operation_aborted) return;
    runtime::log_line(std::string(kLinkTaskFailed) + runtime::log_escaped(name) + ": " +
                      error.what());
  } catch (const std::exception& error) {
    runtime::log_line(std::string(kLinkTaskFailed) + runtime::log_escaped(name) + ": " +
                      error.what());
  } catch (...) {
    runtime::log_line(std::string(kLinkTaskFailed) + runtime::log_escaped(name));
  }
}

}  // namespace

asio::awaitable<void> run_computer_link(LinkTaskStart start, LinkClientOptions options) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto endpoint = link_endpoint(start.link.address, start.link.token, options.port);
  std::optional<PinnedTlsConfig> config;
  if (endpoint) {
    auto built = pinned_tls_client_config(lower_case(start.link.fingerprint));
    if (built) config.emplace(std::move(*built));
  }
  if (!wiring_of(start).local_topology) runtime::stop_program(kLocalTopologyMissing);
  bool running = endpoint && config;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  while (running) {
    co_await serve_connection(start, options, *endpoint, *config);
    running = !is_stopped(co_await asio::this_coro::cancellation_state);
    if (running) {
      clean_up_after_connection(start);
      pause.expires_after(options.reconnect_delay);
      auto [ignored] = co_await pause.async_wait(nothrow);
      (void)ignored;
      running = !is_stopped(co_await asio::this_coro::cancellation_state);
    }
  }
  co_return;
}

std::function<void(steady_clock::duration, std::function<void()>)> make_delayed_runner(
    asio::any_io_executor executor) {
  return [executor = std::move(executor)](steady_clock::duration delay, std::function<void()> job) {
    auto timer = std::make_shared<asio::steady_timer>(executor, delay);
    // The handler keeps its timer until it runs.
    timer->async_wait([timer, job = std::move(job)](const boost::system::error_code& error) {
      if (!error) job();
    });
  };
}

LinkTaskStarter make_link_task_starter(asio::any_io_executor executor, LinkClientOptions options) {
  return [executor = std::move(executor),
          options = std::move(options)](LinkTaskStart start) -> std::unique_ptr<LinkTaskHandle> {
    auto strand = asio::make_strand(executor);
    auto stop = std::make_shared<asio::cancellation_signal>();
    std::string name = start.link.name;
    auto task = run_computer_link(std::move(start), options);
    // The completion handler keeps the signal alive until the task is over, as the slot bound to
    // the task refers to it.
    asio::co_spawn(strand, std::move(task),
                   asio::bind_cancellation_slot(
                       stop->slot(), [stop, name = std::move(name)](std::exception_ptr failure) {
                         report_task_end(name, failure);
                       }));
    return std::make_unique<SpawnedLinkTask>(std::move(strand), std::move(stop));
  };
}

}  // namespace tessarix::computer_link
