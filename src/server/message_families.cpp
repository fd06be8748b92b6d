// One line per message family: each family owns its handlers in its own file and is installed
// here.
#include "server/message_families.h"

namespace tessarix::server {

void install_message_families() {}

}  // namespace tessarix::server
