// The real window over a page of its own (probe_dist): the page calls module commands through
// the window's message handler and reports the replies through the one program command this
// program knows, "probe_report", whose arguments go to standard output as one line.
// Usage: window_probe FOLDER (the instance folder).
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/single_instance.h"
#include "shell/desktop_window.h"
#include "shell/probe_files.h"
#include "shell/shell_context.h"
#include "shell/window_module.h"

int main(int argc, char** argv) {
  using namespace tessarix;
  if (argc != 2) {
    std::cerr << "usage: window_probe FOLDER\n";
    return 2;
  }
  // The module of the build the probe belongs to.
  auto toolkit = shell::load_window_module(TESSARIX_WINDOW_MODULE);
  if (!toolkit) {
    std::cerr << toolkit.error() << '\n';
    return 1;
  }
  auto context = shell::build_shell_context(shell::probe_files());
  if (!context) {
    std::cerr << context.error() << '\n';
    return 101;
  }
  auto gate = platform::claim_desktop_instance(argv[1]);
  if (!gate || *gate == nullptr) {
    std::cerr << "the probe's instance folder is taken or unusable\n";
    return 1;
  }
  shell::DesktopShellHooks hooks;
  hooks.setup = [](shell::WindowControl&) -> shell::ProgramDispatcher {
    return [](commands::ShellCall call) {
      if (call.name != "probe_report") {
        call.reply.abandon();
        return false;
      }
      std::cout << "REPORT " << call.arguments << std::endl;
      call.reply.answer(std::string("null"));
      return true;
    };
  };
  return shell::run_desktop_window(*context, std::move(hooks), **gate, **toolkit);
}
