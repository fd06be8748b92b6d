// Stand-ins for the handlers of the message families that are not built yet: each does at least
// what the protocol promises the client ("display.control" over the LAN is refused with
// "usb_required"; "touch.input" is acted on only over a cable), and the recent calls are recorded
// (runtime::kRecentRecordsKept at most, as the live server runs on them) so that tests can see
// which handler a message reached.
#pragma once

#include <string>
#include <vector>

#include "dispatch/dispatcher.h"

namespace tessarix::server {

struct RecordedDispatch {
  std::string type;
  std::string token;
  bool is_usb = false;
  friend bool operator==(const RecordedDispatch&, const RecordedDispatch&) = default;
};

// The stand-in for `type`.
MessageHandler standin_message_handler(std::string_view type);

// The recent stand-in calls since the last take, oldest first; taking clears the record.
std::vector<RecordedDispatch> take_recorded_dispatches();

}  // namespace tessarix::server
