// update_check_probe VERSION: one update check as the desktop command runs it, with the endpoint
// and the trusted certificates from the environment (TESSARIX_UPDATE_SERVICE,
// TESSARIX_UPDATE_CA_FILE). Prints the UpdateStatus as JSON and exits 0, or "error: " and the
// sentence and exits 1.
#include <cstdio>
#include <string>

#include "commands/update_check.h"
#include "platform/windows_components.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: update_check_probe VERSION\n", stderr);
    return 2;
  }
  const auto windows = tessarix::platform::make_windows_components();
  const auto status = tessarix::commands::check_for_update(
      tessarix::commands::update_settings_from_environment(), argv[1], *windows);
  if (!status) {
    std::printf("error: %s\n", status.error().c_str());
    return 1;
  }
  std::printf("%s\n", tessarix::records::update_status_to_json(*status).c_str());
  return 0;
}
