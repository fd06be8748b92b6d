// The checks the wiring does for its users.
#include "state/wiring.h"

#include <string_view>

#include "runtime/fatal.h"

namespace tessarix::state {
namespace {

template <class Facility>
Facility& required(Facility* facility, std::string_view name) {
  if (facility == nullptr) runtime::stop_program("the wiring has no " + std::string(name));
  return *facility;
}

}  // namespace

runtime::BlockingPool& blocking_pool(const Wiring& wiring) {
  return required(wiring.blocking, "blocking pool");
}

platform::InputInjector& input_injector(const Wiring& wiring) {
  return required(wiring.platform.input_injector.get(), "input injector");
}

platform::ShellOpener& shell_opener(const Wiring& wiring) {
  return required(wiring.platform.shell_opener.get(), "shell opener");
}

platform::MediaSession& media_session(const Wiring& wiring) {
  return required(wiring.platform.media_session.get(), "media session");
}

}  // namespace tessarix::state
