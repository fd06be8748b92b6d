// The computer link of the desktop program as the rest of the program reaches it: the stored
// links, the arrangement and the live link state in one object, installed in the companion
// state's computer-control slot at desktop start-up (headless mode has none), through which the
// server's sessions hand over linked computers' hellos and departures and the dispatcher finds
// the link for the computer-link messages.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string>

#include "computer_link/computer_capture.h"
#include "computer_link/computer_pairing.h"
#include "computer_link/link_state.h"
#include "state/companion_state.h"

namespace tessarix::platform {
class DataProtection;
class Displays;
class InputCapture;
class InputInjector;
}  // namespace tessarix::platform

namespace tessarix::computer_link {

class ComputerInput;

class ComputerLink final : public state::ComputerEventRelay {
 public:
  // `input` is what the link's admitted input goes through; the link keeps it for its life.
  // `pairing_network` is how pairing reaches another computer; empty: the real network.
  ComputerLink(ComputerConnections connections, std::shared_ptr<ComputerInput> input,
               ComputerCapture capture, PairingNetwork pairing_network = {})
      : connections_(std::move(connections)),
        input_(std::move(input)),
        capture_(std::move(capture)),
        pairing_network_(pairing_network.plain ? std::move(pairing_network)
                                               : real_pairing_network()) {}

  const ComputerConnections& connections() const { return connections_; }
  // This computer's own mouse and keyboard, off until start_computer_capture.
  const ComputerCapture& capture() const { return capture_; }
  const PairingNetwork& pairing_network() const { return pairing_network_; }

  void attach_events(runtime::BroadcastSender<records::ClientEvent> events) override;
  std::expected<void, std::string> accept_linked_computer_hello(
      const state::LinkedComputerHello& hello, const std::string& token,
      const std::string& connection_id) override;
  void drop_inbound_computer(const std::string& token, const std::string& connection_id) override;

 private:
  ComputerConnections connections_;
  std::shared_ptr<ComputerInput> input_;
  ComputerCapture capture_;
  PairingNetwork pairing_network_;
};

// What the desktop program's link is made of.
struct ComputerLinkSetup {
  std::shared_ptr<platform::DataProtection> protection;  // the stored links' tokens
  std::shared_ptr<platform::Displays> displays;
  std::shared_ptr<platform::InputInjector> injector;
  // The link tasks run on strands over it.
  boost::asio::any_io_executor executor;
  std::string desktop_id;
  std::string display_name;
  // Where this computer's own input is watched; empty: the platform's (XInput2 under X).
  std::shared_ptr<platform::InputCapture> capture_source;
  // How pairing reaches another computer; empty: the real network.
  PairingNetwork pairing_network;
};

// Loads the stored links and the arrangement (a broken file stays in its store as the error the
// commands answer), builds the link state with a link task per stored link, installs the link in
// the state's computer-control slot and connects to every stored computer. The capture is off;
// what follows control and switches the capture on is the desktop set-up's to start.
std::shared_ptr<ComputerLink> start_computer_link(const state::CompanionState& state,
                                                  ComputerLinkSetup setup);

// The link in the state's computer-control slot; none before start-up installs it and always in
// headless mode. Takes the "computer control" lock for the copy only.
std::shared_ptr<ComputerLink> computer_link_of(const state::CompanionState& state);

}  // namespace tessarix::computer_link
