// The blocking jobs of the controller and clipboard messages failing instead of answering: the
// device still gets its one reply, with the failure's text, and the pool goes on working.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/json_reader.h"
#include "remote_keyboard/input_messages.h"
#include "remote_keyboard/remote_keyboard.h"
#include "server/server_state_fixture.h"

namespace tessarix::server {
namespace {

const std::string kPhone(64, 'a');

// Throws what `kind` names: a standard exception with a text, or something that is none.
[[noreturn]] void throw_failure(int kind) {
  if (kind == 0) throw std::runtime_error("driver exploded");
  throw 7;
}

class InputFaults : public testing::ServerStateTest {
 protected:
  void SetUp() override {
    ServerStateTest::SetUp();
    pair_device(kPhone);
  }

  void use_jobs(InputMessageJobs jobs) {
    add_input_message_handlers(*messages_, std::make_shared<trackpad::KeyboardWorker>(),
                               std::move(jobs));
  }

  std::vector<records::JsonValue> dispatch(const std::string& text) {
    auto events = state().events.subscribe();
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, handle_client_message(state(), kPhone, text, false),
                                      boost::asio::use_future);
    io.run();
    done.get();
    std::vector<records::JsonValue> published;
    for (auto received = events.try_receive(); received.message; received = events.try_receive()) {
      published.push_back(*records::parse_json_value_text(received.message->text));
    }
    return published;
  }
};

TEST_F(InputFaults, AControllerAttachThatThrowsAnswersTheTaskFailure) {
  struct Case {
    int kind;
    std::string message;
  };
  for (const Case& c : {Case{0, "virtual controller task failed: driver exploded"},
                        Case{1, "virtual controller task failed: the job ended abnormally"}}) {
    InputMessageJobs jobs = standard_input_message_jobs();
    jobs.wait_controller_ready = [kind = c.kind](const gamepad::GamepadWorker&, const std::string&)
        -> std::expected<void, std::string> { throw_failure(kind); };
    use_jobs(std::move(jobs));
    const auto published = dispatch(R"({"type":"gamepad.mode","active":true})");
    ASSERT_EQ(published.size(), 1U) << c.message;
    EXPECT_EQ(published[0], gamepad_status_message(kPhone, false, false, c.message));
  }
  // The pool threads that ran the failing jobs still take work: the real attach answers.
  use_jobs(standard_input_message_jobs());
  const auto published = dispatch(R"({"type":"gamepad.mode","active":true})");
  ASSERT_EQ(published.size(), 1U);
  EXPECT_EQ(published[0], gamepad_status_message(kPhone, true, true, std::nullopt));
}

TEST_F(InputFaults, AClipboardHandOverThatThrowsIsRefusedAsUnavailable) {
  InputMessageJobs jobs = standard_input_message_jobs();
  jobs.accept_remote_clipboard = [](const clipboard::ClipboardBridge&, std::string, std::string,
                                    std::string) -> std::expected<void, std::string_view> {
    throw_failure(0);
  };
  use_jobs(std::move(jobs));
  const auto published = dispatch(
      R"({"type":"clipboard.update","id":"item-0001","text":"copied","source":"android"})");
  ASSERT_EQ(published.size(), 1U);
  EXPECT_EQ(published[0], records::JsonValue(records::JsonObject{
                              {"type", records::JsonValue("error")},
                              {"targetToken", records::JsonValue(kPhone)},
                              {"code", records::JsonValue("clipboard_unavailable")},
                              {"message", records::JsonValue("Clipboard update was rejected")},
                          }));
}

}  // namespace
}  // namespace tessarix::server
