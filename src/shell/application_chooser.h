// The toolkit's application chooser: a GTK file dialog and the GTK icon theme, both on the thread
// that runs the toolkit's loop, whoever asks. The window's program gets it at set-up; a program
// without the window (the browser tests' server) opens the toolkit itself.
#pragma once

#include <memory>

#include "platform/application_chooser.h"

namespace tessarix::shell {

// For a program whose main thread runs the toolkit's loop: every request travels to that loop and
// the asking thread waits there for the answer. The dialog stands above the program's window.
std::shared_ptr<platform::ApplicationChooser> make_toolkit_application_chooser();

// A program without the window: opens the toolkit on this thread; false when no display answers.
bool open_toolkit();
// Runs the toolkit's loop on this thread, for good.
void run_toolkit_loop();

}  // namespace tessarix::shell
