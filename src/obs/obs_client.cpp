// The obs-websocket 5 client task: the attempt, the handshake, the main loop and the two waits,
// over the socket of obs_socket.h. One strand runs the task and its reader, so nothing here is
// locked.
#include "obs/obs_client.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "obs/obs_config.h"
#include "obs/obs_requests.h"
#include "obs/obs_socket.h"
#include "obs/obs_state_updates.h"
#include "records/json_reader.h"
#include "records/json_writer.h"
#include "runtime/clock.h"
#include "runtime/fatal.h"
#include "state/wiring.h"

namespace tessarix::obs {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using records::JsonObject;
using records::JsonValue;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// The three requests sent once identified, in this order.
struct InitialRequest {
  std::string_view type;
  std::string_view id;
};
constexpr InitialRequest kInitialRequests[] = {{"GetRecordStatus", "req_init_record"},
                                               {"GetStreamStatus", "req_init_stream"},
                                               {"GetCurrentProgramScene", "req_init_scene"}};

// Ends the task's current wait early; the waits look again at what woke them.
class Wakeup {
 public:
  explicit Wakeup(const asio::any_io_executor& executor) : timer_(executor) {}

  void wake() {
    pending_ = true;
    timer_.cancel();
  }

  awaitable<void> wait_at_most(std::chrono::steady_clock::duration limit) {
    if (!pending_) {
      timer_.expires_after(limit);
      co_await timer_.async_wait(nothrow);
    }
    pending_ = false;
  }

 private:
  asio::steady_timer timer_;
  bool pending_ = false;
};

using Incoming = ObsIncoming;

// One connection; shared with its reader and with a close still in flight.
struct Connection {
  explicit Connection(const asio::any_io_executor& executor) : socket(executor) {}

  ObsSocket socket;
  std::deque<Incoming> inbox;  // filled by the reader in the main loop
  bool ended = false;          // the read side reported its end (or failed)

  void drop() { socket.drop(); }
};
using ConnectionHandle = std::shared_ptr<Connection>;

std::optional<std::uint64_t> op_of(const JsonValue& message) {
  const JsonValue* op = message.get("op");
  if (op == nullptr) return std::nullopt;
  const std::uint64_t* value = op->as_u64();  // negatives and fractions are held otherwise
  if (value == nullptr) return std::nullopt;
  return *value;
}

// A text message that is a JSON object with a usable "op"; none otherwise.
std::optional<JsonValue> parse_obs_message(const Incoming& message) {
  if (!message.is_text) return std::nullopt;
  auto value = records::parse_json_value_bytes(message.payload);
  if (!value || !value->is_object() || !op_of(*value)) return std::nullopt;
  return *std::move(value);
}

std::string text_or_empty(const JsonValue* value) {
  const std::string* text = value == nullptr ? nullptr : value->as_text();
  return text == nullptr ? std::string() : *text;
}

const bool* bool_at(const JsonValue* object, std::string_view key) {
  if (object == nullptr) return nullptr;
  const JsonValue* value = object->get(key);
  return value == nullptr ? nullptr : value->as_bool();
}

const std::string* text_at(const JsonValue* object, std::string_view key) {
  if (object == nullptr) return nullptr;
  const JsonValue* value = object->get(key);
  return value == nullptr ? nullptr : value->as_text();
}

// A coroutine here ends with its one final co_return and names every value it hands to a
// co_await first: g++ 12 has destroyed temporaries of a co_await expression and locals on an
// early co_return twice over in this code base.

awaitable<std::optional<ConnectionHandle>> open_connection(const records::ObsConfig& config) {
  const auto executor = co_await asio::this_coro::executor;
  auto connection = std::make_shared<Connection>(executor);
  auto opening = connection->socket.open(config.host, config.port);
  const bool opened = co_await std::move(opening);
  std::optional<ConnectionHandle> result;
  if (opened) result = std::move(connection);
  co_return result;
}

// One message read directly (the handshake); none after the end of the stream or an error.
awaitable<std::optional<Incoming>> read_one(Connection& connection) {
  std::optional<Incoming> result;
  if (!connection.ended) {
    result = co_await connection.socket.read();
    if (!result) connection.ended = true;
  }
  co_return result;
}

awaitable<bool> send_message(const ConnectionHandle& connection, const JsonValue& message) {
  auto writing = connection->socket.write_text(records::to_compact_text(message));
  const bool sent = co_await std::move(writing);
  co_return sent;
}

awaitable<void> send_close(ConnectionHandle connection) {
  // An error of the close changes nothing: the connection is dropped either way.
  co_await connection->socket.close();
}

// Sends the Close frame without waiting for the peer's reply; the connection is kept alive by
// the close until it completes or the connection is dropped.
void close_write_half(const ConnectionHandle& connection) {
  auto close = send_close(connection);
  asio::co_spawn(connection->socket.executor(), std::move(close), asio::detached);
}

// Reads every message of a connected session into its inbox until the read side ends.
awaitable<void> read_into_inbox(ConnectionHandle connection, std::shared_ptr<Wakeup> wakeup) {
  while (!connection->ended) {
    std::optional<Incoming> message = co_await connection->socket.read();
    if (message) {
      connection->inbox.push_back(std::move(*message));
    } else {
      // Every error ends the connection here: the socket cannot go on after a failed read.
      connection->ended = true;
    }
    wakeup->wake();
  }
}

// The Identify that answers `hello`; none when it is no Hello (no Identify is sent then).
std::optional<JsonValue> identify_answering(const Incoming& hello,
                                            const std::optional<std::string>& password) {
  auto message = parse_obs_message(hello);
  if (!message || op_of(*message) != 0) return std::nullopt;
  const JsonValue* d = message->get("d");
  return build_identify(d != nullptr ? *d : JsonValue(), password);
}

bool is_identified(const std::optional<Incoming>& reply) {
  if (!reply) return false;
  auto message = parse_obs_message(*reply);
  return message && op_of(*message) == 2;
}

JsonValue initial_request(const InitialRequest& initial) {
  return JsonObject{{"d", JsonObject{{"requestId", initial.id}, {"requestType", initial.type}}},
                    {"op", std::uint64_t{6}}};
}

// The request of a deck command; none for new settings.
std::optional<JsonValue> deck_request_of(ObsCommand command) {
  auto deck_command = deck_command_of(std::move(command));
  if (!deck_command) return std::nullopt;
  return build_obs_command_request(*deck_command);
}

enum class Handshake : std::uint8_t {
  identified,
  identify_unsent,  // the Identify could not be written: the next attempt follows at once
  refused,          // anything else: Close, then the retry wait
};

class ObsClient {
 public:
  ObsClient(const asio::any_io_executor& executor, state::CompanionState state,
            ObsCommandReceiver commands)
      : executor_(executor),
        wakeup_(std::make_shared<Wakeup>(executor)),
        state_(std::move(state)),
        commands_(std::move(commands)),
        config_(load_obs_config(*state_.data_protection)) {}

  ObsClient(const ObsClient&) = delete;
  ObsClient& operator=(const ObsClient&) = delete;
  ~ObsClient() { commands_.disarm(); }

  awaitable<void> run() {
    for (;;) co_await attempt();
  }

 private:
  awaitable<void> attempt() {
    set_obs_configured(state_);
    std::optional<ConnectionHandle> opened = co_await open_connection(config_);
    bool retry = true;
    if (opened) {
      const ConnectionHandle& connection = *opened;
      const Handshake outcome = co_await handshake(connection);
      if (outcome == Handshake::identified) {
        co_await run_connected(connection);
        retry = false;
      } else if (outcome == Handshake::identify_unsent) {
        connection->drop();
        retry = false;
      } else if (!connection->ended) {
        close_write_half(connection);
      }
    }
    if (retry) co_await retry_wait();
  }

  awaitable<Handshake> handshake(const ConnectionHandle& connection) {
    Handshake outcome = Handshake::refused;
    std::optional<Incoming> hello = co_await read_one(*connection);
    std::optional<JsonValue> identify =
        hello ? identify_answering(*hello, config_.password) : std::nullopt;
    bool sent = true;
    if (identify) sent = co_await send_message(connection, *identify);
    if (!sent) {
      outcome = Handshake::identify_unsent;
    } else {
      std::optional<Incoming> reply = co_await read_one(*connection);
      if (is_identified(reply)) outcome = Handshake::identified;
    }
    co_return outcome;
  }

  // Identified: the initial requests, the main loop, then the pause before the next attempt.
  awaitable<void> run_connected(const ConnectionHandle& connection) {
    set_obs_connected(state_);
    for (const auto& initial : kInitialRequests) {
      const JsonValue request = initial_request(initial);
      (void)co_await send_message(connection, request);  // a failed send is not fatal here
    }
    auto reader = read_into_inbox(connection, wakeup_);
    asio::co_spawn(executor_, std::move(reader), asio::detached);
    const bool new_settings = co_await main_loop(connection);
    // No Close frame of ours when the read side ended (Beast answers the peer's own Close).
    if (new_settings) close_write_half(connection);
    set_obs_disconnected(state_);
    co_await pause_then_drop(connection);
  }

  // Until the read side ends (false) or new settings arrive (true).
  awaitable<bool> main_loop(const ConnectionHandle& connection) {
    bool new_settings = false;
    bool running = true;
    while (running) {
      bool progressed = false;
      if (!connection->inbox.empty()) {
        Incoming message = std::move(connection->inbox.front());
        connection->inbox.pop_front();
        std::optional<JsonValue> follow_up = handle_incoming(message);
        if (follow_up) (void)co_await send_message(connection, *follow_up);
        progressed = true;
      } else if (connection->ended) {
        running = false;
      }

      std::optional<ObsCommand> command = running ? next_command() : std::nullopt;
      if (command) {
        progressed = true;
        if (auto* update = std::get_if<UpdateConfig>(&*command)) {
          config_ = std::move(update->config);
          new_settings = true;
          running = false;
        } else {
          std::optional<JsonValue> request = deck_request_of(*std::move(command));
          if (request) (void)co_await send_message(connection, *request);
        }
      }
      if (running && !progressed) {
        arm_command_waker();
        co_await wakeup_->wait_at_most(std::chrono::hours(1));
      }
    }
    co_return new_settings;
  }

  // Applies one message of OBS to the state; answers the next request of a scene-item chain.
  std::optional<JsonValue> handle_incoming(const Incoming& incoming) {
    auto message = parse_obs_message(incoming);
    if (!message) return std::nullopt;
    const JsonValue* d = message->get("d");
    if (d == nullptr) return std::nullopt;
    const auto op = op_of(*message);
    if (op == 7) {
      const std::string request_id = text_or_empty(d->get("requestId"));
      const JsonValue* data = d->get("responseData");
      if (request_id == "req_init_scene") {
        if (const auto* scene = text_at(data, "currentProgramSceneName")) {
          set_obs_scene(state_, *scene);
        }
      } else if (request_id == "req_init_record") {
        if (const bool* active = bool_at(data, "outputActive")) set_obs_recording(state_, *active);
      } else if (request_id == "req_init_stream") {
        if (const bool* active = bool_at(data, "outputActive")) set_obs_streaming(state_, *active);
      } else if (request_id.starts_with(kSceneItemIdPrefix) ||
                 request_id.starts_with(kSceneItemEnabledPrefix)) {
        return build_obs_follow_up_request(request_id, data);
      }
    } else if (op == 5) {
      const std::string event_type = text_or_empty(d->get("eventType"));
      const JsonValue* data = d->get("eventData");
      if (event_type == "CurrentProgramSceneChanged") {
        if (const auto* scene = text_at(data, "sceneName")) set_obs_scene(state_, *scene);
      } else if (event_type == "RecordStateChanged") {
        if (const bool* active = bool_at(data, "outputActive")) set_obs_recording(state_, *active);
      } else if (event_type == "StreamStateChanged") {
        if (const bool* active = bool_at(data, "outputActive")) set_obs_streaming(state_, *active);
      }
    }
    return std::nullopt;
  }

  // Waits kRetryWait on the clock, or until a command arrives: new settings are taken, any other
  // command is dropped (the deck was told success already), and the next attempt starts.
  awaitable<void> retry_wait() {
    const auto deadline = state_.clock->steady_now() + kRetryWait;
    bool waiting = true;
    while (waiting) {
      std::optional<ObsCommand> command = next_command();
      const auto now = state_.clock->steady_now();
      if (command) {
        if (auto* update = std::get_if<UpdateConfig>(&*command)) {
          config_ = std::move(update->config);
        }
        waiting = false;
      } else if (now >= deadline) {
        waiting = false;
      } else {
        arm_command_waker();
        const auto limit =
            std::min<std::chrono::steady_clock::duration>(deadline - now, kClockRecheck);
        co_await wakeup_->wait_at_most(limit);
      }
    }
  }

  // Waits kPauseWait on the clock without reading commands, then lets the connection go.
  awaitable<void> pause_then_drop(const ConnectionHandle& connection) {
    commands_.disarm();
    const auto deadline = state_.clock->steady_now() + kPauseWait;
    for (auto now = state_.clock->steady_now(); now < deadline; now = state_.clock->steady_now()) {
      const auto limit =
          std::min<std::chrono::steady_clock::duration>(deadline - now, kClockRecheck);
      co_await wakeup_->wait_at_most(limit);
    }
    connection->drop();
  }

  std::optional<ObsCommand> next_command() {
    if (!channel_open_) return std::nullopt;
    auto command = commands_.try_receive();
    if (command) return *std::move(command);
    // A closed channel only takes the command branch away; the waits go on without it.
    if (command.error() == ObsReceiveStatus::closed) channel_open_ = false;
    return std::nullopt;
  }

  void arm_command_waker() {
    if (!channel_open_) return;
    commands_.notify_when_ready([executor = executor_, weak = std::weak_ptr(wakeup_)] {
      asio::post(executor, [weak] {
        if (auto wakeup = weak.lock()) wakeup->wake();
      });
    });
  }

 private:
  asio::any_io_executor executor_;
  std::shared_ptr<Wakeup> wakeup_;
  state::CompanionState state_;
  ObsCommandReceiver commands_;
  records::ObsConfig config_;
  bool channel_open_ = true;
};

}  // namespace

JsonValue build_identify(const JsonValue& hello_d, const std::optional<std::string>& password) {
  JsonObject d{{"eventSubscriptions", kEventSubscriptions}, {"rpcVersion", std::uint64_t{1}}};
  if (const JsonValue* authentication = hello_d.get("authentication")) {
    const std::string salt = text_or_empty(authentication->get("salt"));
    const std::string challenge = text_or_empty(authentication->get("challenge"));
    d.insert("authentication", obs_auth_string(password.value_or(""), salt, challenge));
  }
  return JsonObject{{"d", std::move(d)}, {"op", std::uint64_t{1}}};
}

awaitable<void> run_obs_client(state::CompanionState state, ObsCommandReceiver commands) {
  const auto executor = co_await asio::this_coro::executor;
  ObsClient client(executor, std::move(state), std::move(commands));
  co_await client.run();
}

void start_obs_client(const asio::any_io_executor& executor, const state::CompanionState& state) {
  const auto& slot = state.wiring->obs_commands;
  // A wiring without the slot is a process that does not drive OBS (benchmarks, some tests).
  if (!slot) return;
  auto [sender, receiver] = make_obs_command_channel();
  slot->set(std::move(sender));
  asio::co_spawn(
      asio::make_strand(executor), run_obs_client(state, std::move(receiver)),
      [](std::exception_ptr failure) {
        if (!failure) return;
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& error) {
          runtime::stop_program(std::string("the OBS client task failed: ") + error.what());
        } catch (...) {
          runtime::stop_program("the OBS client task failed");
        }
      });
}

}  // namespace tessarix::obs
