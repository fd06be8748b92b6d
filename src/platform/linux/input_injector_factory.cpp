// The desktop's injector: XTest when the X display named by DISPLAY opens, else the recording
// injector (a headless machine has no desktop to drive). The choice is logged once.
#include <cstdio>
#include <string>

#include "platform/input_injection.h"
#include "platform/linux/xtest_input_injector.h"
#include "platform/standin/recording_input_injector.h"

namespace tessarix::platform {

std::shared_ptr<InputInjector> make_input_injector() {
  auto xtest = XtestInputInjector::open();
  if (xtest) {
    const std::string line =
        "[quillmarsh] input injection: XTest on display " + (*xtest)->display_name() + "\n";
    std::fputs(line.c_str(), stderr);
    return *xtest;
  }
  const std::string line = "[quillmarsh] input injection: recording only (" + xtest.error() + ")\n";
  std::fputs(line.c_str(), stderr);
  return std::make_shared<RecordingInputInjector>();
}

}  // namespace tessarix::platform
