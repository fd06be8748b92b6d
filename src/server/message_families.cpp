// One line per message family: each family owns its handlers in its own file and is installed
// here.
#include "server/message_families.h"

#include "deck_actions/deck_messages.h"
#include "media/media_messages.h"
#include "remote_keyboard/input_messages.h"
#include "server/lanes/trackpad_messages.h"

namespace tessarix::server {

void install_message_families() {
  install_deck_message_handlers();
  install_trackpad_message_handlers();
  install_input_message_handlers();
  install_media_message_handlers();
}

}  // namespace tessarix::server
