// The start sequence of the companion server, what it holds while it runs, and how it finishes.
#include "server/companion_server.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "cable/cable_transport.h"
#include "camera/camera.h"
#include "media/media_messages.h"
#include "media/media_tasks.h"
#include "obs/obs_client.h"
#include "platform/process_resources.h"
#include "platform/system_metrics.h"
#include "runtime/log.h"
#include "runtime/named_thread.h"
#include "core/connection_gate.h"
#include "core/server_addresses.h"
#include "server/http/origin_policy.h"
#include "server/http/routes_pairing.h"
#include "server/http/routes_status.h"
#include "server/http/websocket_admission.h"
#include "server/lanes/trackpad_messages.h"
#include "server/lanes/udp_lanes.h"
#include "server/listeners.h"
#include "server/mdns_advertiser.h"
#include "transport_security/secure_tls_config.h"

namespace tessarix::server {
namespace {

namespace ip = boost::asio::ip;
using boost::asio::awaitable;
using state::CompanionState;

// The camera-audio relay on its detached thread "tessarix-speaker", for as long as the start task
// holds this: when the task ends, also when its frame is dropped at the runtime's shutdown, the
// relay's running flag falls and the relay is woken, so that the thread ends at once. A wiring
// without a camera has nothing to relay and starts no thread.
class SpeakerRelay {
 public:
  SpeakerRelay() = default;
  SpeakerRelay(const SpeakerRelay&) = delete;
  SpeakerRelay& operator=(const SpeakerRelay&) = delete;
  ~SpeakerRelay() { stop(); }

  // The operating system's error when the thread cannot be created.
  std::expected<void, std::string> start(const CompanionState& state,
                                         const DetachedThreadStarter& start_thread) {
    if (!state.wiring || !state.wiring->camera) return {};
    auto running = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<camera::Camera> camera = state.wiring->camera;
    auto started = start_thread(std::string(camera::kSpeakerThreadName),
                                [camera, running] { camera->audio().run_speaker_relay(*running); });
    if (!started) return started;
    running_ = std::move(running);
    camera_ = std::move(camera);
    return {};
  }

  void stop() {
    if (!running_) return;
    running_->store(false);
    camera_->audio().wake_all();
    running_.reset();
    camera_.reset();
  }

 private:
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<camera::Camera> camera_;
};

// The executor, the context and the metrics source are named locals: no temporary lives inside
// a co_await expression (g++ 12).
awaitable<void> run_media_refresh(ServerRuntime& server_runtime, CompanionState state) {
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  auto context = media_task_context(executor, server_runtime.blocking(), state);
  co_await media::run_media_refresh(std::move(context), std::move(state));
}

awaitable<void> run_metrics_broadcast(ServerRuntime& server_runtime, CompanionState state) {
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  auto context = media_task_context(executor, server_runtime.blocking(), state);
  auto source = platform::make_system_metrics_source();
  co_await media::run_metrics_broadcast(std::move(context), std::move(state), std::move(source));
}

// ---- The two routers ---------------------------------------------------------------------------

Router build_plain_router() {
  Router router = build_companion_router();
  // GET "/ws" joins here, outside the origin layer; its upgrades are taken by the HTTP session
  // (accept_client_websocket, which holds them against the same policy itself), the route
  // answers the requests that are no upgrade.
  router.route(http::verb::get, std::string(kWebsocketTarget), refuse_websocket_without_upgrade);
  return router;
}

Router build_secure_router() {
  Router router = build_companion_router();
  // POST "/computer/revoke-self" and GET "/ws" (accept_websocket_quiet, through the HTTP
  // session, with the origin policy of its own) join here, outside the origin check.
  router.route(http::verb::post, "/computer/revoke-self", handle_computer_revoke_self,
               kDefaultBodyLimit, check_revoking_computer);
  router.route(http::verb::get, std::string(kWebsocketTarget), refuse_websocket_without_upgrade);
  return router;
}

// ---- The start ---------------------------------------------------------------------------------

// What the start task holds until it ends; released in the finishing order.
struct HeldByStart {
  SpeakerRelay speaker;
  std::optional<MdnsAdvertisement> mdns;
  std::optional<ip::tcp::acceptor> tls_listener;  // until handed to its task
};

template <typename T>
std::unexpected<std::string> failure_of(const std::expected<T, std::string>& outcome) {
  return std::unexpected(outcome.error());
}

// `desktop` is the desktop form's start state; none for the headless form.
awaitable<std::expected<void, std::string>> start_and_serve(
    ServerRuntime& server_runtime, CompanionState state, std::string address, HeldByStart& held,
    const CompanionRuntime* desktop, const DetachedThreadStarter& start_thread) {
  const auto executor = co_await boost::asio::this_coro::executor;

  // The plain listener, and the address it actually got: the other ports derive from that.
  auto plain = co_await bind_plain_listener(server_runtime, address);
  if (!plain) co_return failure_of(plain);
  boost::system::error_code local_error;
  const ip::tcp::endpoint local = plain->local_endpoint(local_error);
  if (local_error) co_return std::unexpected(local_error.message());

  // Building the TLS configuration parses and checks the key: blocking work. A named job, not a
  // temporary of the co_await expression (see bind_plain_listener).
  auto build_tls = [identity = state.transport_identity] {
    return transport_security::build_secure_tls_config(*identity);
  };
  auto tls = co_await run_blocking(server_runtime.blocking(), std::move(build_tls));
  if (!tls) co_return failure_of(tls);

  // The TLS listener is bound at once, so that its port is taken before anything else starts.
  const auto secure_port = secure_companion_port(local.port());
  if (!secure_port) co_return failure_of(secure_port);
  auto tls_listener = bind_tcp_listener(executor, ip::tcp::endpoint(local.address(), *secure_port));
  if (!tls_listener) co_return failure_of(tls_listener);
  held.tls_listener = std::move(*tls_listener);

  // The fast lane's port is checked before anything is started.
  const auto fast_port = fast_lane_port(local.port());
  if (!fast_port) co_return failure_of(fast_port);
  // The cable's fast-lane offers name it; the websocket sessions are handed it directly.
  state.fast_lane_port->store(*fast_port);

  // Both stay started even when a later step fails.
  cable::start_cable_transport(state, executor);
  obs::start_obs_client(executor, state);

  // The advertisement lives as long as this task holds its handle.
  if (should_advertise_mdns(local.address(), local.port())) {
    held.mdns = advertise_mdns_service(state);
  }

  // The relay thread runs from here until this task ends.
  auto speaker = held.speaker.start(state, start_thread);
  if (!speaker) co_return failure_of(speaker);

  // The background tasks, each detached, in this order; each router gets its own state copy.
  spawn_detached(executor, run_media_refresh(server_runtime, state));
  spawn_detached(executor, run_metrics_broadcast(server_runtime, state));
  spawn_detached(executor, run_trackpad_udp_task(state, trackpad_udp_address(address)));
  spawn_detached(executor, run_fast_lane_task(state, local.address(), *fast_port));
  spawn_detached(executor, run_discovery_task(state.clock, discovery_udp_address(address)));
  // One budget of request bodies for both listeners: memory is what it guards.
  auto budgets = std::make_shared<RequestBudgets>();
  auto plain_router =
      std::make_shared<const BoundRouter>(build_plain_router(), state, true, budgets);
  auto secure_router =
      std::make_shared<const BoundRouter>(build_secure_router(), state, true, budgets);
  auto tls_context = std::make_shared<boost::asio::ssl::context>(std::move(*tls));
  // One gate for both listeners: the caps follow the descriptors the process may open, less its
  // own (the io contexts' among them), and every kind of connection (HTTP/1.1, HTTP/2,
  // websockets, plain or TLS) counts towards the bursts after which memory is given back.
  const auto caps =
      connection_caps_for(platform::open_descriptor_limit(), server_runtime.io_thread_count());
  auto gate = make_connection_gate(server_runtime, caps, state.clock);
  spawn_detached(executor,
                 serve_secure_listener(server_runtime, std::move(*held.tls_listener),
                                       std::move(tls_context), std::move(secure_router), gate));
  held.tls_listener.reset();

  if (desktop != nullptr) desktop->started->store(true);

  // Serving the plain listener does not end in normal operation.
  co_return co_await serve_plain_listener(server_runtime, std::move(*plain),
                                          std::move(plain_router), std::move(gate));
}

}  // namespace

Router build_companion_router() {
  Router router;
  // The shared routes, in this order; the request origin check then wraps them all together
  // with the fallback.
  const auto trackpad_intake = make_trackpad_intake();
  // Credentials and the origin are checked on the request's head, so that a body is read only for
  // a request its route will take.
  router.route(http::verb::get, "/", get_discovery_info)
      .route(http::verb::get, "/connection/endpoints", get_connection_endpoints)
      .route(http::verb::get, "/pair", get_pairing_info)
      .route(http::verb::post, "/pair/confirm", post_pair_confirm)
      .route(http::verb::get, "/device/status", get_device_status, kDefaultBodyLimit,
             check_device_token)
      .route(http::verb::post, "/trackpad/input", post_trackpad_input(trackpad_intake),
             kTrackpadInputBodyLimit, check_device_token)
      .route(http::verb::get, "/assets/{asset_id}", get_asset, kDefaultBodyLimit, check_asset_token)
      .route(http::verb::get, "/assets/{asset_id}/blackberry", get_asset_png, kDefaultBodyLimit,
             check_legacy_asset_token)
      .route(http::verb::get, "/web", serve_web_page, kDefaultBodyLimit, check_landing_page_request)
      .guard(check_request_origin_head);
  return router;
}

namespace {

// Both forms: the start, then the finishing steps in their order.
awaitable<void> run_companion_server_form(ServerRuntime& server_runtime, CompanionState state,
                                          std::string address, const CompanionRuntime* desktop,
                                          DetachedThreadStarter start_thread) {
  HeldByStart held;
  auto outcome = co_await start_and_serve(server_runtime, std::move(state), std::move(address),
                                          held, desktop, start_thread);

  held.speaker.stop();
  held.mdns.reset();
  if (held.tls_listener) {
    boost::system::error_code ignored;
    held.tls_listener->close(ignored);
  }
  if (!outcome) runtime::log_line(std::string(kCompanionServerFailed) + outcome.error());
  if (desktop == nullptr) co_return;
  // The slot is filled before the flags fall, so that a waiter that sees the flags down finds
  // the reason already there.
  if (!outcome) *desktop->startup_error->lock() = outcome.error();
  desktop->started->store(false);
  desktop->starting->store(false);
}

}  // namespace

std::expected<void, std::string> start_detached_thread(std::string name,
                                                       std::function<void()> body) {
  auto thread = runtime::start_named_thread(std::move(name), std::move(body));
  if (!thread) return std::unexpected(thread.error().message());
  thread->detach();
  return {};
}

awaitable<void> run_companion_server_at(ServerRuntime& server_runtime, CompanionState state,
                                        std::string address, DetachedThreadStarter start_thread) {
  co_await run_companion_server_form(server_runtime, std::move(state), std::move(address), nullptr,
                                     std::move(start_thread));
}

awaitable<void> run_companion_server(ServerRuntime& server_runtime, CompanionState state,
                                     CompanionRuntime companion, std::string address,
                                     DetachedThreadStarter start_thread) {
  co_await run_companion_server_form(server_runtime, std::move(state), std::move(address),
                                     &companion, std::move(start_thread));
}

}  // namespace tessarix::server
