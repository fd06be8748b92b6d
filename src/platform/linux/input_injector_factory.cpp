// The desktop's injector: XTest when the X display named by DISPLAY opens, else the recording
// injector (a headless machine has no desktop to drive). The choice is logged once.
#include <string>

#include "platform/input_injection.h"
#include "platform/linux/xtest_input_injector.h"
#include "platform/standin/recording_input_injector.h"
#include "runtime/log.h"

namespace tessarix::platform {

std::shared_ptr<InputInjector> make_input_injector() {
  auto xtest = XtestInputInjector::open();
  if (xtest) {
    runtime::log("input injection: XTest on display " +
                 runtime::log_escaped((*xtest)->display_name()));
    return *xtest;
  }
  runtime::log("input injection: recording only (" + runtime::log_escaped(xtest.error()) + ")");
  return std::make_shared<RecordingInputInjector>();
}

}  // namespace tessarix::platform
