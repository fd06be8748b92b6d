// The executable's entry point: the arguments as texts, handed to run_application.
#include <string>
#include <vector>

#include "main/process_modes.h"

int main(int argc, char** argv) {
  return tessarix::main::run_application(std::vector<std::string>(argv, argv + argc));
}
