// The window module's application chooser on a private X server: what a thread still waits on
// when the toolkit's loop ends (the user quit with the dialog open) is answered then, as a
// cancel and as no icon, and whatever is asked after that is answered so at once.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/application_chooser.h"
#include "platform/private_xvfb.h"
#include "shell/window_module.h"

namespace tessarix::shell {
namespace {

using namespace std::chrono_literals;
using Choice = std::expected<std::optional<std::filesystem::path>, std::string>;
using Icon = std::optional<std::vector<std::uint8_t>>;

constexpr const char* kTitle = "Choose for the test";
const std::string kLogo = std::string(TESSARIX_SHELL_FIXTURE_DIR) + "/tessarix-logo.png";

bool dialog_is_shown() {
  GList* windows = gtk_window_list_toplevels();
  bool shown = false;
  for (GList* item = windows; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const char* title = gtk_window_get_title(window);
    shown = shown || (title != nullptr && std::string(title) == kTitle &&
                      gtk_widget_get_mapped(GTK_WIDGET(window)));
  }
  g_list_free(windows);
  return shown;
}

// `ask` on a thread of its own, let go: a thread left waiting fails the case instead of holding it
// (a std::async future would wait for it at its end).
template <class Ask>
auto on_own_thread(Ask ask) {
  std::packaged_task<std::invoke_result_t<Ask&>()> task(std::move(ask));
  auto answer = task.get_future();
  std::thread(std::move(task)).detach();
  return answer;
}

struct LoopSteps {
  platform::ApplicationChooser* chooser = nullptr;
  std::future<Icon> drawn;    // asked while the loop runs
  std::future<Icon> pending;  // asked once the loop will not come to it
};

// Once the dialog stands: an icon is asked for and drawn; another is asked for while this
// callback holds the loop, which then ends before it could draw it.
gboolean quit_once_the_dialog_stands(gpointer data) {
  auto& steps = *static_cast<LoopSteps*>(data);
  if (!dialog_is_shown()) return G_SOURCE_CONTINUE;
  if (!steps.drawn.valid()) {
    steps.drawn = on_own_thread([&steps] { return steps.chooser->icon_png(kLogo, 32); });
    return G_SOURCE_CONTINUE;
  }
  if (steps.drawn.wait_for(0s) != std::future_status::ready) return G_SOURCE_CONTINUE;
  steps.pending = on_own_thread([&steps] { return steps.chooser->icon_png(kLogo, 32); });
  std::this_thread::sleep_for(300ms);  // the request is queued behind this callback
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

TEST(ToolkitChooser, TheLoopsEndAnswersWhatStillWaitsOnIt) {
  testing_support::PrivateXvfb xvfb(1024, 768);
  if (!xvfb.display()) GTEST_SKIP() << "Xvfb cannot start here";
  ::setenv("DISPLAY", xvfb.display()->c_str(), 1);
  auto module = load_window_module(TESSARIX_WINDOW_MODULE);
  ASSERT_TRUE(module) << module.error();
  WindowToolkit& toolkit = **module;
  ASSERT_TRUE(toolkit.open_toolkit());
  const auto chooser = toolkit.make_application_chooser();

  LoopSteps steps{.chooser = chooser.get(), .drawn = {}, .pending = {}};
  auto chosen = on_own_thread([&] {
    return chooser->choose_file(platform::FileChoice{
        .title = kTitle, .folder = {}, .places = {}, .filter_name = {}, .patterns = {}});
  });
  g_timeout_add(20, quit_once_the_dialog_stands, &steps);
  toolkit.run_toolkit_loop();

  // The dialog's thread, and the icon's the loop never came to, are answered as the loop ends.
  ASSERT_EQ(chosen.wait_for(5s), std::future_status::ready) << "the dialog's thread still waits";
  EXPECT_EQ(chosen.get(), Choice(std::nullopt));
  ASSERT_TRUE(steps.drawn.valid() && steps.pending.valid());
  const Icon drawn = steps.drawn.get();
  ASSERT_TRUE(drawn && drawn->size() > 8) << "the icon asked while the loop ran was not drawn";
  ASSERT_EQ(steps.pending.wait_for(5s), std::future_status::ready) << "the icon's thread waits";
  EXPECT_EQ(steps.pending.get(), Icon());
  EXPECT_FALSE(dialog_is_shown()) << "the dialog stayed on screen";

  // After the loop: at once, without a loop to ask.
  EXPECT_EQ(chooser->choose_file(platform::FileChoice{
                .title = kTitle, .folder = {}, .places = {}, .filter_name = {}, .patterns = {}}),
            Choice(std::nullopt));
  EXPECT_EQ(chooser->icon_png(kLogo, 32), Icon());
}

}  // namespace
}  // namespace tessarix::shell
