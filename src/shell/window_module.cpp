// Finding and loading the window module: one absolute path, the loader's own answer on failure,
// and the module's interface checked before its toolkit is used.
#include "shell/window_module.h"

#include <dlfcn.h>

#include <system_error>

namespace tessarix::shell {
namespace {

std::string load_failure(const std::filesystem::path& file, std::string_view reason) {
  return "the desktop window cannot open: its module " + file.string() + " could not be loaded (" +
         std::string(reason) + "); start with --headless to run the companion without it";
}

}  // namespace

std::expected<WindowToolkit*, std::string> load_window_module(const std::filesystem::path& file) {
  if (!file.is_absolute()) return std::unexpected(load_failure(file, "not an absolute path"));
  // Never closed once it answered: the toolkit's threads and the objects it made outlive any
  // point where it could go. A second load of the file finds the same handle and toolkit.
  // Functions are bound as they are first called: the module was linked with every symbol
  // bound (-z defs), and binding all of the toolkit's up front costs the window's start about a
  // tenth of a second.
  void* handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return std::unexpected(load_failure(file, reason != nullptr ? reason : "unknown reason"));
  }
  void* entry = dlsym(handle, kWindowModuleEntry);
  if (entry == nullptr) {
    dlclose(handle);
    return std::unexpected(
        load_failure(file, "it has no entry " + std::string(kWindowModuleEntry)));
  }
  WindowToolkit* toolkit = reinterpret_cast<WindowModuleEntry>(entry)(kWindowModuleInterface);
  if (toolkit == nullptr) {
    dlclose(handle);
    return std::unexpected(load_failure(file, "it was built for another version of the program"));
  }
  return toolkit;
}

std::expected<std::filesystem::path, std::string> window_module_beside_program() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::unexpected(
        load_failure(kWindowModuleFile, "the program's own file is unknown: " + error.message()));
  }
  return program.parent_path() / kWindowModuleFile;
}

}  // namespace tessarix::shell
