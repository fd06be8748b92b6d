// Calls one desktop command the way the window would, over the desktop set-up of the real program
// (its configuration folder, its wiring), and prints the answer on one line:
//   resolved <the value's JSON>        exit 0
//   rejected <the error as a JSON string>  exit 1
// An unknown name is rejected with the shell's own text. The restart prints "restarting" and
// ends the driver instead of running it again.
//
//   shell_command_driver <name> [<arguments as JSON> | -]
//   shell_command_driver --serve
// With "-" the arguments are read from standard input (an argument of the command line holds at
// most 128 KiB). With --serve the desktop set-up runs as the program's does, services started,
// and each line of standard input, "<name> <arguments as JSON>", is one call answered by one line
// as above, in order; the driver ends at the end of its input. That is a desktop program without
// its window, for tests that run several computers at once.
// TESSARIX_DRIVER_LISTEN, when set, is the address start_companion_services serves on.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/desktop_commands.h"
#include "main/desktop_setup.h"
#include "records/record.h"

namespace {

using namespace tessarix;

constexpr auto kAnswerWait = std::chrono::seconds(30);

// The program's own start-at-login entry; the restart only says that it was asked for.
class DriverApplication final : public commands::ShellApplication {
 public:
  explicit DriverApplication(std::shared_ptr<commands::ShellApplication> real)
      : real_(std::move(real)) {}
  std::expected<bool, std::string> autostart_enabled() override {
    return real_->autostart_enabled();
  }
  std::expected<void, std::string> set_autostart_enabled(bool enabled) override {
    return real_->set_autostart_enabled(enabled);
  }
  void restart() override {
    std::cout << "restarting" << std::endl;
    std::_Exit(0);
  }

 private:
  std::shared_ptr<commands::ShellApplication> real_;
};

int print_answer(const commands::CommandAnswer& answer) {
  if (answer) {
    std::cout << "resolved " << *answer << std::endl;
    return 0;
  }
  std::cout << "rejected " << records::to_compact_json(answer.error()) << std::endl;
  return 1;
}

// One call and its answer line; the exit code print_answer gives, or 3 when it went unanswered.
int call_and_print(const std::shared_ptr<commands::DesktopCommands>& commands, std::string name,
                   std::string arguments) {
  auto answered = std::make_shared<std::promise<commands::CommandAnswer>>();
  auto answer = answered->get_future();
  commands::ShellCall call{name, std::move(arguments),
                           commands::CommandReply([answered](commands::CommandAnswer a) {
                             answered->set_value(std::move(a));
                           })};
  if (!commands::dispatch_shell_command(commands, std::move(call))) {
    return print_answer(std::unexpected(commands::command_not_found(name)));
  }
  if (answer.wait_for(kAnswerWait) != std::future_status::ready) {
    std::cout << "unanswered" << std::endl;
    return 3;
  }
  return print_answer(answer.get());
}

int serve(server::ServerRuntime& runtime, const char* program) {
  main::DesktopSetupOptions options;
  if (const char* listen = std::getenv("TESSARIX_DRIVER_LISTEN")) options.listen_address = listen;
  auto commands = main::setup_desktop_commands(runtime, {program}, options);
  commands->app = std::make_shared<DriverApplication>(commands->app);
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto blank = line.find(' ');
    std::string name = line.substr(0, blank);
    std::string arguments = blank == std::string::npos ? "{}" : line.substr(blank + 1);
    call_and_print(commands, std::move(name), std::move(arguments));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--serve") {
    auto runtime = server::ServerRuntime::start(2);
    if (!runtime) {
      std::cerr << runtime.error() << '\n';
      return 2;
    }
    const int code = serve(**runtime, argv[0]);
    (*runtime)->shutdown();
    std::fflush(stdout);
    std::_Exit(code);
  }
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: shell_command_driver <name> [<arguments as JSON> | -]\n";
    return 2;
  }
  auto runtime = server::ServerRuntime::start(2);
  if (!runtime) {
    std::cerr << runtime.error() << '\n';
    return 2;
  }
  main::DesktopSetupOptions options;
  options.start_services = false;
  if (const char* listen = std::getenv("TESSARIX_DRIVER_LISTEN")) options.listen_address = listen;
  auto commands = main::setup_desktop_commands(**runtime, {argv[0]}, options);
  commands->app = std::make_shared<DriverApplication>(commands->app);

  std::string arguments = argc == 3 ? argv[2] : "{}";
  if (arguments == "-") {
    arguments.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  const int exit_code = call_and_print(commands, argv[1], std::move(arguments));
  (*runtime)->shutdown();
  // The detached workers of the state still run; the process ends under them.
  std::fflush(stdout);
  std::_Exit(exit_code);
}
