// The real handlers of the client message families, put over the dispatcher's stand-ins once at
// start, before any listener accepts.
#pragma once

namespace tessarix::server {

// Installs every family that is built; a family not listed keeps its stand-ins.
void install_message_families();

}  // namespace tessarix::server
