// Process entry. For now the program builds the companion state (configuration folder, desktop
// identity and token, clipboard consent, TLS identity, paired devices, worker threads) and exits;
// the headless server and the desktop window come with their own libraries.
#include <cstdio>

#include "server/state/companion_state.h"
#include "server/state/config_folder.h"

int main() {
  const auto started = tessarix::state::new_companion_state();
  const auto folder = tessarix::state::config_dir();
  std::fprintf(stderr,
               "[quillmarsh] companion state ready in %s (%zu paired devices); the server is not "
               "built yet\n",
               folder ? folder->c_str() : "?", started.state.state->lock()->registry.size() - 1);
  return 0;
}
