// Pairs this computer (its configuration folder, desktop id and name, stored links) with the
// computer at an address over the real network, the way the desktop's pairing does, and prints
// the outcome on one line:
//   resolved <the LinkedComputer as JSON>   exit 0
//   rejected <the error as a JSON string>   exit 1
//
//   computer_pairing_driver <address> <pin> <security code>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "computer_link/computer_pairing.h"
#include "platform/data_protection.h"
#include "records/json_writer.h"
#include "records/record.h"
#include "runtime/blocking_pool.h"
#include "state/config_folder.h"
#include "state/pairing.h"

int main(int argc, char** argv) {
  using namespace tessarix;
  if (argc != 4) {
    std::cerr << "usage: computer_pairing_driver <address> <pin> <security code>\n";
    return 2;
  }
  tessarix::runtime::BlockingPool blocking(1);
  const computer_link::ComputerPairing pairing{
      .links = computer_link::load_computer_links(platform::make_data_protection()),
      .desktop_id = state::desktop_id(),
      .desktop_name = state::local_desktop_name(),
      .blocking = &blocking,
      .network = computer_link::real_pairing_network(),
  };
  boost::asio::io_context io;
  std::optional<std::expected<records::LinkedComputer, std::string>> outcome;
  boost::asio::co_spawn(
      io, computer_link::pair_with_computer(pairing, argv[1], argv[2], argv[3]),
      [&](std::exception_ptr error, std::expected<records::LinkedComputer, std::string> result) {
        if (error) std::rethrow_exception(error);
        outcome = std::move(result);
      });
  io.run();
  blocking.join();
  if (!outcome) return 2;
  if (*outcome) {
    std::cout << "resolved " << records::to_compact_json(**outcome) << std::endl;
    return 0;
  }
  std::cout << "rejected " << records::write_json_string_value(outcome->error()) << std::endl;
  return 1;
}
