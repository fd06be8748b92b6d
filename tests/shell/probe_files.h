// The probe page's folder (probe_dist) embedded by the same generator as the program's interface
// files, under names of its own (tests/shell/CMakeLists.txt).
#pragma once

#include "shell/embedded_files.h"
#include "shell/shell_context.h"

namespace tessarix::shell {

const EmbeddedFiles& probe_files();
WindowIcon probe_window_icon();

}  // namespace tessarix::shell
