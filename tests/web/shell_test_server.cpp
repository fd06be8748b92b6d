// The window's stand-in for the browser tests: the embedded interface files served over plain
// HTTP through the window's own resolver and policy, and the page's invoke bridge as
// POST /__bridge (the test's init script posts {cmd, args} there), over the desktop set-up of the
// real program, whose companion serves on the program's own port. With a display it runs the
// toolkit's loop, so that the application picker's dialog shows there.
//
//   shell_test_server <address> <port> <page origin>
// A call counts as coming from the embedded pages when its Origin header is <page origin>, the
// origin the browser itself sets for the page. Prints "serving" once it accepts connections.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "commands/desktop_commands.h"
#include "main/desktop_setup.h"
#include "records/json_reader.h"
#include "records/json_writer.h"
#include "shell/page_serving.h"
#include "shell/shell_bridge.h"
#include "shell/window_module.h"

namespace {

using namespace tessarix;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

constexpr auto kAnswerWait = std::chrono::seconds(30);

std::string bridge_answer(shell::ShellBridge& bridge, std::string_view body, bool local) {
  auto message = records::parse_json_value_text(body);
  const records::JsonValue* name = message ? message->get("cmd") : nullptr;
  if (name == nullptr || !name->is_text()) {
    return shell::bridge_reply_json(std::unexpected(std::string("malformed bridge message")));
  }
  const records::JsonValue* arguments = message->get("args");
  shell::BridgeCall call{
      .name = *name->as_text(),
      .arguments = arguments != nullptr ? records::to_compact_text(*arguments) : "",
      .origin = local ? shell::CallOrigin::local : shell::CallOrigin::remote,
      .window_label = "main",
      .webview_label = "main",
  };
  auto answered = std::make_shared<std::promise<commands::CommandAnswer>>();
  auto answer = answered->get_future();
  bridge.invoke(std::move(call),
                [answered](commands::CommandAnswer a) { answered->set_value(std::move(a)); });
  if (answer.wait_for(kAnswerWait) != std::future_status::ready) {
    return shell::bridge_reply_json(std::unexpected(std::string("unanswered")));
  }
  return shell::bridge_reply_json(answer.get());
}

void serve_connection(tcp::socket socket, const shell::ShellContext& context,
                      shell::ShellBridge& bridge, const std::string& page_origin) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    beast::error_code error;
    http::read(socket, buffer, request, error);
    if (error) return;
    http::response<http::string_body> response;
    response.version(request.version());
    response.keep_alive(request.keep_alive());
    if (request.method() == http::verb::post && request.target() == "/__bridge") {
      const bool local = request[http::field::origin] == page_origin;
      response.result(http::status::ok);
      response.set(http::field::content_type, "application/json");
      response.body() = bridge_answer(bridge, request.body(), local);
    } else {
      auto page = shell::answer_page_request(*context.files, context.security_policy,
                                             std::string_view(request.target()));
      response.result(static_cast<http::status>(page.status));
      response.set(http::field::content_type, page.content_type);
      if (page.content_security_policy) {
        response.set("Content-Security-Policy", *page.content_security_policy);
      }
      response.body() = std::move(page.body);
    }
    response.prepare_payload();
    http::write(socket, response, error);
    if (error || !response.keep_alive()) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: shell_test_server <address> <port> <page origin>\n";
    return 2;
  }
  auto runtime = server::ServerRuntime::start(2);
  if (!runtime) {
    std::cerr << runtime.error() << '\n';
    return 2;
  }
  // With a display the toolkit runs on this thread, as in the window, for the application
  // picker's dialog; the connections are then served from a thread of their own.
  auto module = shell::load_window_module(TESSARIX_WINDOW_MODULE);
  if (!module) {
    std::cerr << module.error() << '\n';
    return 2;
  }
  shell::WindowToolkit& window_toolkit = **module;
  const bool toolkit = window_toolkit.open_toolkit();
  main::DesktopSetupOptions options;
  if (toolkit) options.application_chooser = window_toolkit.make_application_chooser();
  auto commands = main::setup_desktop_commands(**runtime, {argv[0]}, options);
  auto context = shell::build_shell_context(shell::interface_files());
  if (!context) {
    std::cerr << context.error() << '\n';
    return 2;
  }
  shell::ShellBridge bridge(*context, [commands](commands::ShellCall call) {
    return commands::dispatch_shell_command(commands, std::move(call));
  });
  const std::string page_origin = argv[3];

  boost::asio::io_context io;
  beast::error_code error;
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(boost::asio::ip::make_address(argv[1]),
                               static_cast<unsigned short>(std::atoi(argv[2])));
  if (acceptor.open(endpoint.protocol(), error); !error) {
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    acceptor.bind(endpoint, error);
  }
  if (!error) acceptor.listen(64, error);
  if (error) {
    std::cerr << "cannot listen: " << error.message() << '\n';
    return 2;
  }
  std::cout << "serving" << std::endl;
  auto accept_all = [&] {
    for (;;) {
      tcp::socket socket(io);
      acceptor.accept(socket, error);
      if (error) continue;
      std::thread(serve_connection, std::move(socket), std::cref(*context), std::ref(bridge),
                  std::cref(page_origin))
          .detach();
    }
  };
  if (!toolkit) accept_all();
  std::thread(accept_all).detach();
  window_toolkit.run_toolkit_loop();
}
