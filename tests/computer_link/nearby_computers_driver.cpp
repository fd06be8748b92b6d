// Discovers the nearby computers the way the desktop does (the platform's service browser, this
// computer's desktop identifier from its configuration folder, real TCP probes) and prints the
// outcome on one line:
//   resolved <the list as the JSON array the desktop answers>   exit 0
//   rejected <the error as a JSON string>                       exit 1
//
//   nearby_computers_driver
#include <iostream>
#include <string>

#include "computer_link/nearby_computers.h"
#include "platform/service_browser.h"
#include "records/json_writer.h"
#include "state/config_folder.h"

int main(int argc, char** /*argv*/) {
  using namespace tessarix;
  if (argc != 1) {
    std::cerr << "usage: nearby_computers_driver\n";
    return 2;
  }
  const auto browser = platform::make_service_browser();
  const auto connector = state::make_tcp_link_connector();
  const auto computers =
      computer_link::discover_nearby_computers_body(*browser, state::desktop_id(), *connector);
  if (computers) {
    std::cout << "resolved " << records::linked_computers_to_json(*computers) << std::endl;
    return 0;
  }
  std::cout << "rejected " << records::write_json_string_value(computers.error()) << std::endl;
  return 1;
}
