// Until the X backend is in, every desktop gets the recording injector.
#include "platform/input_injection.h"
#include "platform/standin/recording_input_injector.h"

namespace tessarix::platform {

std::shared_ptr<InputInjector> make_input_injector() {
  return std::make_shared<RecordingInputInjector>();
}

}  // namespace tessarix::platform
