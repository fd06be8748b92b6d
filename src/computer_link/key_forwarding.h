// The local keyboard following the mouse to a driven linked computer: every key with a name goes
// there as "computer.key" and is swallowed here, and whatever was pressed over there is let go
// again whenever driving ends or moves on. The pointer's own part of driving is edge_crossing's.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "computer_link/edge_crossing.h"

namespace tessarix::computer_link {

// The name a Windows virtual-key code goes by in "computer.key" (its low 16 bits are looked up);
// none for keys that always act on this computer (Print Screen, the media keys, F13 and above).
std::optional<std::string_view> virtual_key_name(std::uint32_t code);

// The Windows virtual-key code of an X keysym (of a key's unshifted level), for the keys that
// have a name; none for the rest. The numeric keypad's unshifted level is its navigation keys,
// as Windows reports it with Num Lock off.
std::optional<std::uint16_t> virtual_key_of_keysym(std::uint64_t keysym);

struct LocalKeyEvent {
  std::uint32_t virtual_key = 0;
  bool down = false;
};

// A captured key as a virtual-key event; a keysym without a code gives code 0 (no name: it acts
// here).
LocalKeyEvent local_key_event_of(const platform::CapturedKey& key);

// One local key event while capture runs: true when it went to the driven computer and this
// computer must not act on it. A key that could not be sent ends driving and acts here, and so
// does a key-up whose key-down the driven computer did not get.
bool handle_local_key_event(const ComputerCapture& capture, const LocalKeyEvent& event);

// Lets go over there of every key and button `cursor` holds, then tells its computer that this
// computer no longer drives it ("computer.control.release"). Lost messages are not retried: the
// driven computer releases what a controller held when the controller goes away.
void release_held_remote_input(const ComputerCapture& capture, const RemoteCursor& cursor);

}  // namespace tessarix::computer_link
