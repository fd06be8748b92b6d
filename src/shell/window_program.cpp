// The program's half of the window: what the window module asks of the program, answered from
// the shell context, the bridge and the program's hooks. Toolkit-free; the toolkit's half is the
// module's.
#include <utility>

#include "platform/shell_open.h"
#include "platform/single_instance.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "shell/desktop_window.h"
#include "shell/window_module.h"

namespace tessarix::shell {
namespace {

class BridgeWindowProgram final : public WindowProgram {
 public:
  BridgeWindowProgram(const ShellContext& context, DesktopShellHooks hooks,
                      platform::InstanceGate& gate, std::string_view window_label)
      : context_(context),
        hooks_(std::move(hooks)),
        gate_(gate),
        window_label_(window_label),
        bridge_(context, [program = program_](commands::ShellCall call) {
          // Program commands before the set-up has answered its dispatcher are not known yet.
          return *program ? (*program)(std::move(call)) : false;
        }) {}

  void loop_ready(WindowControl& windows) override {
    if (hooks_.setup) *program_ = hooks_.setup(windows);
    run_event(RunEvent::ready);
  }
  int instance_wake_descriptor() override { return gate_.wake_descriptor(); }
  void instance_woken(WindowControl& windows) override {
    if (gate_.take_requests() && hooks_.on_second_instance) hooks_.on_second_instance(windows);
  }
  void run_event(RunEvent event) override {
    if (hooks_.on_run_event) hooks_.on_run_event(event);
  }

  PageAnswer answer_page(std::string_view path) override {
    return answer_page_request(*context_.files, context_.security_policy, path);
  }
  NavigationVerdict navigation_verdict(std::string_view address) override {
    return shell::navigation_verdict(address);
  }
  void open_in_browser(std::string_view address) override {
    auto opened = opener_->open(address, {});
    if (!opened) {
      runtime::logf("could not open {} in the browser: {}", runtime::log_escaped(address),
                    runtime::log_escaped(opened.error()));
    }
  }
  // The calling page's origin is the one the view reports for it now, never anything the page
  // says about itself.
  void invoke(std::string name, std::string arguments, std::string_view page_address,
              std::function<void(std::string reply_json)> reply) override {
    BridgeCall call{
        .name = std::move(name),
        .arguments = std::move(arguments),
        .origin = call_origin_of(page_address),
        .window_label = window_label_,
        .webview_label = window_label_,
    };
    bridge_.invoke(std::move(call), [reply = std::move(reply)](commands::CommandAnswer answer) {
      reply(bridge_reply_json(answer));
    });
  }
  void set_host(ShellHost* host) override { bridge_.set_host(host); }
  void activate_menu_item(std::uint64_t rid) override { bridge_.activate_menu_item(rid); }
  void activate_tray_icon(std::uint64_t rid, bool left_button) override {
    bridge_.activate_tray_icon(rid, left_button);
  }

  void make_private_folder(const std::filesystem::path& folder) override {
    if (auto made = runtime::make_private_folder(folder); !made) {
      runtime::logf("the webview data folder {} could not be made: {}",
                    runtime::log_escaped(folder.string()), runtime::io_error_text(made.error()));
    }
  }
  void log(std::string_view message) override { runtime::log(message); }
  void log_line(std::string_view line) override { runtime::log_line(line); }

 private:
  const ShellContext& context_;
  DesktopShellHooks hooks_;
  platform::InstanceGate& gate_;
  std::string window_label_;
  std::shared_ptr<platform::ShellOpener> opener_ = platform::make_shell_opener();
  std::shared_ptr<ProgramDispatcher> program_ = std::make_shared<ProgramDispatcher>();
  ShellBridge bridge_;
};

}  // namespace

int run_desktop_window(const ShellContext& context, DesktopShellHooks hooks,
                       platform::InstanceGate& gate, WindowToolkit& toolkit) {
  const WindowSettings* settings = context.window("main");
  if (settings == nullptr || context.files == nullptr) {
    runtime::log("the desktop window cannot open: the shell context has no window \"main\"");
    return 1;
  }
  BridgeWindowProgram program(context, std::move(hooks), gate, settings->label);
  const WindowStart start{
      .product_name = context.identity.product_name, .settings = *settings, .icon = context.icon};
  return toolkit.run_window(start, program);
}

}  // namespace tessarix::shell
