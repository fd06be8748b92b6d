// The window's script engine (JavaScriptCore, built without RTTI) inside a program built with our
// flags: the engine runs its own copies of the standard library's inline functions, never ours.
// Ours are instrumented in the sanitizer build, and there they stop the program when the engine
// releases a shared_ptr of its own, as it does whenever it drops its machine: the window's engine
// does so from the main loop once the context it read the page's calls in is no longer used.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>
#include <string>

namespace {

// std::_Sp_counted_base<_S_atomic>::_M_release_last_use_cold(): the out-of-line step of a
// shared_ptr's last release, which both this program and the engine carry.
constexpr const char* kLastReleaseSymbol =
    "_ZNSt16_Sp_counted_baseILN9__gnu_cxx12_Lock_policyE2EE24_M_release_last_use_coldEv";

// Makes this program carry its own copy of the last-release step.
bool release_a_shared_value() {
  auto held = std::make_shared<std::string>("held");
  const std::weak_ptr<std::string> watcher = held;
  held.reset();
  return watcher.expired();
}

const void* program_base() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&release_a_shared_value), &info) == 0) return nullptr;
  return info.dli_fbase;
}

TEST(ToolkitRuntime, ProgramExportsNoCopyOfTheLastReleaseForTheToolkit) {
  ASSERT_TRUE(release_a_shared_value());
  void* found = dlsym(RTLD_DEFAULT, kLastReleaseSymbol);
  ASSERT_NE(found, nullptr) << "the script engine's own copy is missing";
  Dl_info info{};
  ASSERT_NE(dladdr(found, &info), 0);
  ASSERT_NE(program_base(), nullptr);
  EXPECT_NE(info.dli_fbase, program_base())
      << "the toolkit's shared_ptr releases would run this program's copy";
}

TEST(ToolkitRuntime, ScriptEngineDropsItsMachineInsideOurProgram) {
  ASSERT_TRUE(release_a_shared_value());
  JSCContext* context = jsc_context_new();
  ASSERT_NE(context, nullptr);
  JSCValue* value = jsc_context_evaluate(context, "[1, 2, 3].map((x) => x * 2).join(',')", -1);
  ASSERT_NE(value, nullptr);
  char* text = jsc_value_to_string(value);
  EXPECT_STREQ(text, "2,4,6");
  g_free(text);
  g_object_unref(value);
  // The last context of the engine: its machine goes with it, releasing its shared_ptrs.
  g_object_unref(context);
  EXPECT_TRUE(release_a_shared_value());
}

}  // namespace
