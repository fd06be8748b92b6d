// The virtual camera: the stand-in's record of pictures and cameras, the YUYV conversion against
// BT.601 reference values, the v4l2loopback search over candidates that are not loopback
// devices, the component the camera status reports, and the camera looked up again at each
// start. No test here writes a device: this machine has no v4l2loopback module.
#include "platform/virtual_camera.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "platform/linux/v4l2_virtual_camera.h"
#include "platform/standin/standin_virtual_camera.h"
#include "test_files.h"

namespace tessarix::platform::virtual_camera_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes picture(std::uint32_t width, std::uint32_t height, std::uint8_t fill = 0x40) {
  return Bytes(std::size_t{width} * height * 4, fill);
}

// ---- the stand-in

TEST(StandinVirtualCamera, ASizeChangeOrADeletionMakesTheNextCameraAndRefusalTakesNothing) {
  enum class Act { send, send_short, delete_camera, refuse, accept };
  struct Step {
    const char* name;
    Act act;
    CameraSize size;
    bool taken;
    std::uint64_t frames;
    std::uint64_t cameras;
    bool has_camera;
  };
  const std::vector<Step> steps = {
      {"first picture makes the camera", Act::send, {640, 480}, true, 1, 1, true},
      {"same size, same camera", Act::send, {640, 480}, true, 2, 1, true},
      {"a new size makes a new camera", Act::send, {1280, 720}, true, 3, 2, true},
      {"deleted", Act::delete_camera, {}, false, 3, 2, false},
      {"the same size after a deletion makes it anew", Act::send, {1280, 720}, true, 4, 3, true},
      {"a picture short of its size", Act::send_short, {1280, 720}, false, 4, 3, true},
      {"refusing", Act::refuse, {}, false, 4, 3, true},
      {"a refused picture of a new size makes nothing", Act::send, {320, 240}, false, 4, 3, true},
      {"accepting again", Act::accept, {}, false, 4, 3, true},
      {"back to the first size", Act::send, {640, 480}, true, 5, 4, true},
  };
  StandinVirtualCamera camera;
  for (const auto& step : steps) {
    bool taken = false;
    switch (step.act) {
      case Act::send:
        taken = camera.send_frame(step.size.width, step.size.height,
                                  picture(step.size.width, step.size.height));
        break;
      case Act::send_short: {
        Bytes bytes = picture(step.size.width, step.size.height);
        bytes.pop_back();
        taken = camera.send_frame(step.size.width, step.size.height, bytes);
        break;
      }
      case Act::delete_camera:
        camera.delete_camera();
        break;
      case Act::refuse:
        camera.refuse_frames(true);
        break;
      case Act::accept:
        camera.refuse_frames(false);
        break;
    }
    EXPECT_EQ(taken, step.taken) << step.name;
    EXPECT_EQ(camera.frames_taken(), step.frames) << step.name;
    EXPECT_EQ(camera.cameras_made(), step.cameras) << step.name;
    EXPECT_EQ(camera.has_camera(), step.has_camera) << step.name;
  }
  EXPECT_EQ(camera.last_size(), (CameraSize{640, 480}));
  EXPECT_EQ(camera.recent_camera_sizes(),
            (std::vector<CameraSize>{{640, 480}, {1280, 720}, {1280, 720}, {640, 480}}));
  EXPECT_EQ(camera.backend_name(), "standin");
}

TEST(StandinVirtualCamera, KeepsOnlyTheRecentCameraSizes) {
  StandinVirtualCamera camera;
  EXPECT_EQ(camera.last_size(), std::nullopt);
  const std::uint32_t made = kStandinCameraSizesKept * 3;
  for (std::uint32_t side = 1; side <= made; ++side) {
    ASSERT_TRUE(camera.send_frame(side, 1, picture(side, 1)));
  }
  const auto sizes = camera.recent_camera_sizes();
  ASSERT_EQ(sizes.size(), kStandinCameraSizesKept);
  EXPECT_EQ(sizes.front(), (CameraSize{made - kStandinCameraSizesKept + 1, 1}));
  EXPECT_EQ(sizes.back(), (CameraSize{made, 1}));
  EXPECT_EQ(camera.cameras_made(), made);
}

TEST(StandinVirtualCamera, SendsFromSeveralThreadsAreAllCounted) {
  StandinVirtualCamera camera;
  const Bytes bytes = picture(16, 16);
  constexpr int kSendsEach = 500;
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      for (int k = 0; k < kSendsEach; ++k) camera.send_frame(16, 16, bytes);
    });
  }
  std::thread deleter([&] {
    for (int k = 0; k < kSendsEach; ++k) camera.delete_camera();
  });
  for (auto& sender : senders) sender.join();
  deleter.join();
  EXPECT_EQ(camera.frames_taken(), 4u * kSendsEach);
  EXPECT_GE(camera.cameras_made(), 1u);
  EXPECT_LE(camera.cameras_made(), 1u + kSendsEach);
}

// ---- the YUYV conversion

// One BGRA pixel from its red, green and blue.
Bytes rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t fourth = 0xff) {
  return {blue, green, red, fourth};
}

Bytes joined(std::initializer_list<Bytes> pixels) {
  Bytes bytes;
  for (const auto& pixel : pixels) bytes.insert(bytes.end(), pixel.begin(), pixel.end());
  return bytes;
}

TEST(BgraToYuyv, MatchesTheBt601LimitedRangeReferences) {
  const Bytes white = rgb(255, 255, 255);
  const Bytes black = rgb(0, 0, 0);
  const Bytes red = rgb(255, 0, 0);
  const Bytes green = rgb(0, 255, 0);
  const Bytes blue = rgb(0, 0, 255);
  const Bytes grey = rgb(128, 128, 128);
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    Bytes bgra;
    Bytes yuyv;  // Y0 Cb Y1 Cr per pair
  };
  const std::vector<Case> cases = {
      {"white and black", 2, 1, joined({white, black}), {235, 128, 16, 128}},
      {"red", 2, 1, joined({red, red}), {81, 90, 81, 240}},
      {"green", 2, 1, joined({green, green}), {145, 54, 145, 34}},
      {"blue", 2, 1, joined({blue, blue}), {41, 240, 41, 110}},
      {"mid grey has no chroma", 2, 1, joined({grey, grey}), {126, 128, 126, 128}},
      {"a pair's chroma is its average: red and blue",
       2,
       1,
       joined({red, blue}),
       {81, 165, 41, 175}},
      {"red and green", 2, 1, joined({red, green}), {81, 72, 145, 137}},
      {"the fourth byte means nothing",
       2,
       1,
       joined({rgb(255, 255, 255, 0), rgb(0, 0, 0, 0x7f)}),
       {235, 128, 16, 128}},
      {"an odd width repeats the last pixel",
       3,
       1,
       joined({white, black, red}),
       {235, 128, 16, 128, 81, 90, 81, 240}},
      {"rows top to bottom",
       2,
       2,
       joined({white, white, black, black}),
       {235, 128, 235, 128, 16, 128, 16, 128}},
      {"a one-pixel picture", 1, 1, blue, {41, 240, 41, 110}},
  };
  for (const auto& c : cases) {
    Bytes yuyv;
    bgra_to_yuyv(c.width, c.height, c.bgra, yuyv);
    EXPECT_EQ(yuyv, c.yuyv) << c.name;
  }
}

TEST(BgraToYuyv, APictureThatIsNotWholeGivesNothing) {
  Bytes yuyv{1, 2, 3};
  bgra_to_yuyv(2, 1, Bytes(7, 0), yuyv);
  EXPECT_TRUE(yuyv.empty());
  bgra_to_yuyv(0, 1, Bytes(), yuyv);
  EXPECT_TRUE(yuyv.empty());
}

TEST(BgraToYuyv, StoredWidthIsEven) {
  EXPECT_EQ(yuyv_width(1), 2u);
  EXPECT_EQ(yuyv_width(2), 2u);
  EXPECT_EQ(yuyv_width(641), 642u);
  EXPECT_EQ(yuyv_width(1280), 1280u);
}

// ---- the v4l2loopback search

TEST(LoopbackSearch, ListsVideoEntriesInDeviceNumberOrder) {
  testing_support::TempFolder folder("video-devices");
  for (const char* name : {"video10", "video2", "video", "videos", "video0x", "audio1", "video0"}) {
    testing_support::put_file(folder.path() / name, "");
  }
  EXPECT_EQ(video_device_paths(folder.path()),
            (std::vector<std::filesystem::path>{folder.path() / "video0", folder.path() / "video2",
                                                folder.path() / "video10"}));
  EXPECT_TRUE(video_device_paths(folder.path() / "missing").empty());
}

TEST(LoopbackSearch, PassesOverEverythingThatIsNotALoopbackDevice) {
  testing_support::TempFolder folder("video-devices");
  testing_support::put_file(folder.path() / "video0", "not a device");
  const std::vector<std::filesystem::path> candidates = {
      folder.path() / "video9",  // missing
      folder.path() / "video0",  // a plain file
      folder.path(),             // a folder
      "/dev/null",               // a character device of another kind
  };
  EXPECT_EQ(find_loopback_device(candidates), std::nullopt);
  EXPECT_EQ(testing_support::contents_of(folder.path() / "video0"), "not a device");
}

TEST(V4l2VirtualCamera, ADeviceThatTakesNoOutputFormatTakesNoPicture) {
  testing_support::TempFolder folder("video-devices");
  testing_support::put_file(folder.path() / "video0", "");
  for (const auto& path :
       {folder.path() / "video0", std::filesystem::path("/dev/null"), folder.path() / "missing"}) {
    V4l2VirtualCamera camera(LoopbackDevice{path, "test"});
    EXPECT_FALSE(camera.send_frame(2, 2, picture(2, 2))) << path;
    EXPECT_FALSE(camera.send_frame(2, 2, picture(2, 1))) << path;
    camera.delete_camera();
    EXPECT_FALSE(camera.send_frame(4, 2, picture(4, 2))) << path;
    EXPECT_EQ(camera.backend_name(), "v4l2loopback");
  }
  EXPECT_EQ(testing_support::contents_of(folder.path() / "video0"), "");
}

TEST(VirtualCameraFactory, FallsBackToTheStandinWithoutALoopbackDevice) {
  const auto camera = make_virtual_camera();
  ASSERT_TRUE(camera);
  const auto paths = video_device_paths();
  const bool loopback_here = find_loopback_device(paths).has_value();
  EXPECT_EQ(camera->backend_name(), loopback_here ? "v4l2loopback" : "standin");
  if (!loopback_here) {
    EXPECT_TRUE(camera->send_frame(2, 2, picture(2, 2)));  // the stand-in takes pictures
  }
}

// ---- the component the camera status reports

TEST(LoopbackComponent, EachLookupSaysWhatIsMissingNow) {
  testing_support::TempFolder modules("kernel-modules");
  testing_support::TempFolder devices("video-devices");
  testing_support::put_file(devices.path() / "video0", "not a device");
  const auto component = [&] { return find_loopback_component(modules.path(), devices.path()); };

  EXPECT_EQ(component(), std::unexpected(std::string(kLoopbackModuleNotLoaded)));
  // Loaded while the program runs: the next lookup sees it, and that no device can be opened.
  std::filesystem::create_directory(modules.path() / "v4l2loopback");
  EXPECT_EQ(component(), std::unexpected(std::string(kLoopbackDeviceMissing)));
  std::filesystem::remove(modules.path() / "v4l2loopback");
  EXPECT_EQ(component(), std::unexpected(std::string(kLoopbackModuleNotLoaded)));
  // A file of the module's name is no loaded module.
  testing_support::put_file(modules.path() / "v4l2loopback", "");
  EXPECT_EQ(component(), std::unexpected(std::string(kLoopbackModuleNotLoaded)));

  for (const auto text : {kLoopbackModuleNotLoaded, kLoopbackDeviceMissing}) {
    EXPECT_NE(text.find("sudo modprobe v4l2loopback exclusive_caps=1"), std::string_view::npos);
  }
}

TEST(LoopbackComponent, ThisComputerAnswersAsItsModuleAndDevicesAre) {
  std::error_code error;
  const bool loaded = std::filesystem::is_directory("/sys/module/v4l2loopback", error);
  const bool device = find_loopback_device(video_device_paths()).has_value();
  const auto component = find_virtual_camera_component();
  EXPECT_EQ(component.has_value(), loaded && device);
  if (!loaded) {
    EXPECT_EQ(component, std::unexpected(std::string(kLoopbackModuleNotLoaded)));
  }
}

// ---- the camera looked up at each start

TEST(VirtualCameraMadeAtEachStart, LooksTheCameraUpAtTheFirstPictureAfterEachEnd) {
  std::vector<std::shared_ptr<StandinVirtualCamera>> made;
  bool none_here = false;  // while set, the computer offers no camera
  const auto camera = virtual_camera_made_at_each_start([&]() -> std::shared_ptr<VirtualCamera> {
    if (none_here) {
      made.push_back(nullptr);
      return nullptr;
    }
    made.push_back(std::make_shared<StandinVirtualCamera>());
    return made.back();
  });

  EXPECT_TRUE(made.empty()) << "nothing is looked for before the first picture";
  EXPECT_EQ(camera->backend_name(), "none before the next start");
  EXPECT_TRUE(camera->send_frame(2, 2, picture(2, 2)));
  EXPECT_TRUE(camera->send_frame(4, 2, picture(4, 2)));
  ASSERT_EQ(made.size(), 1u) << "one lookup for the whole start";
  EXPECT_EQ(made[0]->frames_taken(), 2u);
  EXPECT_EQ(camera->backend_name(), "standin");

  camera->delete_camera();
  EXPECT_FALSE(made[0]->has_camera()) << "the end reaches the camera that was used";
  camera->delete_camera();  // twice is harmless
  none_here = true;
  EXPECT_FALSE(camera->send_frame(2, 2, picture(2, 2)));
  EXPECT_FALSE(camera->send_frame(2, 2, picture(2, 2)));
  EXPECT_EQ(made.size(), 3u) << "without a camera every picture looks again";

  none_here = false;
  EXPECT_TRUE(camera->send_frame(2, 2, picture(2, 2)));
  ASSERT_EQ(made.size(), 4u);
  EXPECT_EQ(made[3]->frames_taken(), 1u);
  EXPECT_EQ(made[0]->frames_taken(), 2u);
}

}  // namespace
}  // namespace tessarix::platform::virtual_camera_test
