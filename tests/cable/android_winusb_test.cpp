// The Android WinUSB set-up's platform-free rules: whole-entry multi-string search, the GUID-list
// test and the addition of our GUID, the retry rule of a run, and the exit code of its counters.
#include "cable/android_winusb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/standin/standin_windows_components.h"

namespace tessarix::cable {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> registry_bytes(std::u16string_view chars) {
  std::vector<std::uint8_t> bytes;
  for (const char16_t c : chars) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

constexpr std::u16string_view kOtherGuid = u"{88bae032-5a81-49f0-bc3d-a4ff138216d6}";

TEST(WinUsbMultiString, WholeEntriesWithoutRegardToCase) {
  const std::u16string ids = std::u16string(u"USB\\VID_18D1&PID_2D01&MI_00") + u'\0' +
                             u"USB\\Class_FF&SubClass_FF&Prot_00" + u'\0' + u'\0';
  EXPECT_TRUE(multi_string_contains(ids, u"usb\\vid_18d1&pid_2d01&mi_00"));
  EXPECT_TRUE(multi_string_contains(ids, u"USB\\CLASS_FF&SUBCLASS_FF&PROT_00"));
  EXPECT_FALSE(multi_string_contains(ids, u"USB\\VID_18D1&PID_2D01")) << "a prefix is no entry";
  EXPECT_FALSE(multi_string_contains(ids, u"MI_00")) << "a suffix is no entry";
  const std::u16string after_end = std::u16string(u"A") + u'\0' + u'\0' + u"B" + u'\0';
  EXPECT_FALSE(multi_string_contains(after_end, u"B")) << "nothing counts after the terminator";
  EXPECT_FALSE(multi_string_contains(u"", u"A"));
}

TEST(WinUsbGuidList, WellFormedLists) {
  const std::u16string ours(kAccessoryInterfaceGuid);
  const std::u16string other(kOtherGuid);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool valid;
  };
  auto odd = registry_bytes(ours + u'\0' + u'\0');
  odd.push_back(0);
  const std::vector<Case> cases = {
      {"empty list", registry_bytes(std::u16string(2, u'\0')), true},
      {"one GUID", registry_bytes(ours + u'\0' + u'\0'), true},
      {"two GUIDs, lower case", registry_bytes(ours + u'\0' + other + u'\0' + u'\0'), true},
      {"nothing at all", {}, false},
      {"one zero only", registry_bytes(std::u16string(1, u'\0')), false},
      {"odd size", odd, false},
      {"missing final zero", registry_bytes(ours + u'\0'), false},
      {"empty entry inside", registry_bytes(ours + u'\0' + u'\0' + other + u'\0' + u'\0'), false},
      {"without braces", registry_bytes(ours.substr(1, 36) + u'\0' + u'\0'), false},
      {"hyphen misplaced",
       registry_bytes(u"{9CA719A34-C81-4CEE-9180-49FA2859440F}" + std::u16string(2, u'\0')), false},
      {"not hexadecimal",
       registry_bytes(u"{9CA719G3-4C81-4CEE-9180-49FA2859440F}" + std::u16string(2, u'\0')), false},
  };
  for (const auto& one : cases) EXPECT_EQ(is_valid_guid_list(one.bytes), one.valid) << one.what;
}

TEST(WinUsbGuidList, OurGuidIsAppendedOnce) {
  const std::u16string ours(kAccessoryInterfaceGuid);
  const std::u16string other(kOtherGuid);
  EXPECT_EQ(with_accessory_interface_guid(nullptr, false), registry_bytes(ours + u'\0' + u'\0'))
      << "an absent value is the empty list";
  const auto existing = registry_bytes(other + u'\0' + u'\0');
  EXPECT_EQ(with_accessory_interface_guid(&existing, true),
            registry_bytes(other + u'\0' + ours + u'\0' + u'\0'));
  std::u16string lower = ours;
  for (auto& c : lower) c = (c >= u'A' && c <= u'F') ? static_cast<char16_t>(c + 32) : c;
  const auto has_it = registry_bytes(lower + u'\0' + u'\0');
  EXPECT_EQ(with_accessory_interface_guid(&has_it, true), has_it);

  EXPECT_EQ(with_accessory_interface_guid(&existing, false).error(), kWin32InvalidData);
  const auto broken = registry_bytes(u"junk" + std::u16string(2, u'\0'));
  EXPECT_EQ(with_accessory_interface_guid(&broken, true).error(), kWin32InvalidData);
  const std::vector<std::uint8_t> too_large(kLargestIdentifierList + 2, 0);
  EXPECT_EQ(with_accessory_interface_guid(&too_large, true).error(), kWin32InvalidData);
  // The largest well-formed list a read can give (104 GUIDs within 8188 bytes) still takes ours:
  // the rebuilt list is exactly 4096 characters.
  std::u16string many;
  for (int i = 0; i < 104; ++i) many += other + u'\0';
  many += u'\0';
  const auto full = registry_bytes(many);
  ASSERT_LE(full.size(), kLargestIdentifierList);
  const auto appended = with_accessory_interface_guid(&full, true);
  ASSERT_TRUE(appended);
  EXPECT_EQ(appended->size(), kLargestGuidListChars * 2);
  EXPECT_TRUE(is_valid_guid_list(*appended));
}

TEST(WinUsbExitCode, FromTheCounters) {
  struct Case {
    AndroidUsbSetupResult result;
    int code;
  };
  const std::vector<Case> cases = {
      {{.found = 0, .ready = 0, .failed = 0, .unsupported = 0, .last_error = 0}, 1167},
      {{.found = 1, .ready = 1, .failed = 0, .unsupported = 0, .last_error = 0}, 0},
      {{.found = 2, .ready = 1, .failed = 1, .unsupported = 0, .last_error = 0}, 21},
      {{.found = 1, .ready = 0, .failed = 1, .unsupported = 1, .last_error = 0}, 50},
      {{.found = 1, .ready = 0, .failed = 1, .unsupported = 1, .last_error = 5}, 5},
  };
  for (const auto& one : cases) {
    EXPECT_EQ(android_usb_setup_exit_code(one.result), one.code) << one.code;
  }
}

AndroidUsbPass pass_of(std::uint32_t code, AndroidUsbSetupResult result, bool changed = false) {
  return AndroidUsbPass{.code = code, .result = result, .composite_changed = changed};
}

TEST(WinUsbSetupRun, RetriesOnlyWhileTheInterfaceComesBack) {
  const AndroidUsbSetupResult not_ready{
      .found = 1, .ready = 0, .failed = 1, .unsupported = 0, .last_error = 21};
  const AndroidUsbSetupResult ready{
      .found = 1, .ready = 1, .failed = 0, .unsupported = 0, .last_error = 0};
  struct Case {
    const char* what;
    bool install;
    std::vector<AndroidUsbPass> passes;  // the last one repeats
    std::uint32_t code;
    std::size_t passes_run;
    AndroidUsbSetupResult result;
  };
  const std::vector<Case> cases = {
      {"check only", false, {pass_of(21, not_ready)}, 21, 1, not_ready},
      {"ready at once", true, {pass_of(0, ready)}, 0, 1, ready},
      {"nothing there", true, {pass_of(0, {})}, 0, 1, {}},
      {"another driver",
       true,
       {pass_of(0, {.found = 1, .ready = 0, .failed = 0, .unsupported = 1, .last_error = 0})},
       0,
       1,
       {.found = 1, .ready = 0, .failed = 0, .unsupported = 1, .last_error = 0}},
      {"ready on the third try",
       true,
       {pass_of(21, not_ready), pass_of(21, not_ready), pass_of(0, ready)},
       0,
       3,
       ready},
      {"composite changed, interface not yet there",
       true,
       {pass_of(1167, {.found = 0, .ready = 0, .failed = 0, .unsupported = 0, .last_error = 1167},
                true),
        pass_of(0, ready)},
       0,
       2,
       ready},
      {"other error on a retry",
       true,
       {pass_of(21, not_ready), pass_of(5, {.last_error = 5})},
       5,
       2,
       {.last_error = 5}},
      {"a failure without a code is not waited on",
       true,
       {pass_of(0, {.found = 1, .ready = 0, .failed = 1}), pass_of(0, ready)},
       0,
       1,
       {.found = 1, .ready = 0, .failed = 1}},
      {"still not ready after 150 retries", true, {pass_of(21, not_ready)}, 21, 151, not_ready},
  };
  for (const auto& one : cases) {
    std::size_t runs = 0;
    std::size_t sleeps = 0;
    AndroidUsbSetupResult result{.found = 9};
    const auto code = run_android_usb_setup(
        one.install, result,
        [&](bool install) {
          EXPECT_TRUE(install || !one.install) << one.what << ": retries may install";
          const auto& pass = one.passes[std::min(runs, one.passes.size() - 1)];
          ++runs;
          return pass;
        },
        [&](std::chrono::milliseconds duration) {
          EXPECT_EQ(duration, 200ms);
          ++sleeps;
        });
    EXPECT_EQ(code, one.code) << one.what;
    EXPECT_EQ(runs, one.passes_run) << one.what;
    EXPECT_EQ(sleeps, runs - 1) << one.what;
    EXPECT_EQ(result, one.result) << one.what;
  }
}

TEST(WinUsbSetupRun, ThisComputerNeedsNoDriver) {
  platform::StandinWindowsComponents windows;
  AndroidUsbSetupResult result{.found = 3};
  EXPECT_EQ(run_android_usb_setup(true, result, windows), 0u);
  EXPECT_EQ(result, AndroidUsbSetupResult{});
  EXPECT_EQ(android_usb_setup_exit_code(result), 1167);
}

}  // namespace
}  // namespace tessarix::cable
