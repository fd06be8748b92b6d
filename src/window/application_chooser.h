// The toolkit's application chooser: a GTK file dialog and the GTK icon theme, both on the thread
// that runs the toolkit's loop, whoever asks. For the window module's own files.
#pragma once

#include <memory>

#include "platform/application_chooser.h"

namespace tessarix::shell {

// The requests that threads have handed to the toolkit's loop and still wait on. Once that loop
// has ended nothing runs there again, so a thread left waiting would wait for ever (and with it
// the shutdown that joins its pool): closing answers every pending request as the user's cancel
// would (a chooser answers none, an icon none), and every later request is answered so at once.
class ToolkitRequests;

// Made once per toolkit; `close` on the toolkit's thread as soon as its loop has returned.
std::shared_ptr<ToolkitRequests> make_toolkit_requests();
void close_toolkit_requests(ToolkitRequests& requests);

// For a program whose main thread runs the toolkit's loop: every request travels to that loop and
// the asking thread waits there for the answer, or for the loop's end. The dialog stands above
// the program's window.
std::shared_ptr<platform::ApplicationChooser> make_toolkit_application_chooser(
    std::shared_ptr<ToolkitRequests> requests);

}  // namespace tessarix::shell
