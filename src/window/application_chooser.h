// The toolkit's application chooser: a GTK file dialog and the GTK icon theme, both on the thread
// that runs the toolkit's loop, whoever asks. For the window module's own files.
#pragma once

#include <memory>

#include "platform/application_chooser.h"

namespace tessarix::shell {

// For a program whose main thread runs the toolkit's loop: every request travels to that loop and
// the asking thread waits there for the answer. The dialog stands above the program's window.
std::shared_ptr<platform::ApplicationChooser> make_toolkit_application_chooser();

}  // namespace tessarix::shell
