// The bridge end to end with a stand-in dispatcher: every call answered exactly once, by the
// refusal, the shell's own module commands, or the dispatcher (at once, later from another
// thread, or not at all for a name it does not know).
#include "shell/shell_bridge.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "shell/fixture_files.h"

namespace tessarix::shell {
namespace {

// Collects the answers one call receives, from whichever thread they come.
class Answers {
 public:
  commands::CommandReply::Sink sink() {
    return [this](commands::CommandAnswer answer) {
      std::lock_guard lock(lock_);
      got_.push_back(std::move(answer));
      arrived_.notify_all();
    };
  }
  // The one answer, after waiting for it; a second one fails the test.
  commands::CommandAnswer only() {
    std::unique_lock lock(lock_);
    arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return !got_.empty(); });
    EXPECT_EQ(got_.size(), 1u);
    return got_.empty() ? std::unexpected(std::string("no answer")) : got_.front();
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<commands::CommandAnswer> got_;
};

// Knows three commands: one answering at once, one answering from a thread of its own, one that
// drops its reply unanswered.
class StandInDispatcher {
 public:
  ~StandInDispatcher() {
    for (std::thread& thread : threads_) thread.join();
  }

  ProgramDispatcher dispatcher() {
    return [this](commands::ShellCall call) {
      seen_.push_back(call.name + " " + call.arguments);
      if (call.name == "now") {
        call.reply.answer("\"at once\"");
        return true;
      }
      if (call.name == "later") {
        threads_.emplace_back([reply = std::move(call.reply)]() mutable {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          reply.answer("{\"from\":\"another thread\"}");
        });
        return true;
      }
      if (call.name == "dropped") return true;
      call.reply.abandon();
      return false;
    };
  }
  const std::vector<std::string>& seen() const { return seen_; }

 private:
  std::vector<std::string> seen_;
  std::vector<std::thread> threads_;
};

using Answer = commands::CommandAnswer;
Answer rejected(std::string text) {
  return std::unexpected(std::move(text));
}

struct CallCase {
  std::string name;
  std::string arguments;
  CallOrigin origin;
  Answer answer;
};

class Bridge : public testing::Test {
 protected:
  Bridge() : context_(build_shell_context(fixture_files()).value()) {}

  commands::CommandAnswer call(std::string name, std::string arguments = "",
                               CallOrigin origin = CallOrigin::local) {
    Answers answers;
    bridge_.invoke({std::move(name), std::move(arguments), origin, "main", "main"}, answers.sink());
    return answers.only();
  }

  void expect_answers(const std::vector<CallCase>& cases) {
    for (const CallCase& c : cases) {
      EXPECT_EQ(call(c.name, c.arguments, c.origin), c.answer) << c.name;
    }
  }

  StandInDispatcher program_;
  ShellContext context_;
  ShellBridge bridge_{context_, program_.dispatcher()};
};

TEST_F(Bridge, ProgramCommandsReachTheDispatcherFromTheEmbeddedPagesOnly) {
  const std::vector<CallCase> cases = {
      {"now", "{\"a\":1}", CallOrigin::local, "\"at once\""},
      {"now", "", CallOrigin::local, "\"at once\""},
      {"later", "{}", CallOrigin::local, "{\"from\":\"another thread\"}"},
      {"dropped", "{}", CallOrigin::local, rejected(std::string(commands::kCommandCancelled))},
      {"autostart_statsu", "{}", CallOrigin::local, rejected("Command autostart_statsu not found")},
      {"now", "{}", CallOrigin::remote, rejected(refusal_text("now"))},
      {"autostart_status", "{}", CallOrigin::remote, rejected(refusal_text("autostart_status"))},
  };
  expect_answers(cases);
  // The refused calls never reached it; the others arrived with their arguments untouched.
  EXPECT_EQ(program_.seen(), (std::vector<std::string>{"now {\"a\":1}", "now ", "later {}",
                                                       "dropped {}", "autostart_statsu {}"}));
}

TEST_F(Bridge, ModuleCommandsRunInTheShellOrAreRefused) {
  const std::vector<CallCase> cases = {
      {"plugin:app|version", "{}", CallOrigin::local, "\"0.1.17\""},
      {"plugin:app|version", "", CallOrigin::local, "\"0.1.17\""},
      {"plugin:app|version", "{}", CallOrigin::remote,
       rejected(refusal_text("plugin:app|version"))},
      {"plugin:window|set_title", "{\"value\":\"x\"}", CallOrigin::local,
       rejected(refusal_text("plugin:window|set_title"))},
      {"plugin:autostart|enable", "{}", CallOrigin::local,
       rejected(refusal_text("plugin:autostart|enable"))},
      // Granted; without a window there is nothing to read.
      {"plugin:window|inner_size", "{}", CallOrigin::local, rejected("no window is open")},
  };
  expect_answers(cases);
  EXPECT_TRUE(program_.seen().empty());
}

TEST_F(Bridge, ArgumentsThatAreNoObjectAreRejectedBeforeAnythingRuns) {
  for (std::string name : {"plugin:app|version", "plugin:event|listen", "now"}) {
    for (std::string arguments : {"[1]", "3", "\"text\"", "null", " [ ]"}) {
      const Answer answer = call(name, arguments);
      ASSERT_FALSE(answer.has_value()) << name << " " << arguments;
      EXPECT_EQ(answer.error(),
                "invalid args for command `" + name + "`: the arguments are not a JSON object");
    }
  }
  const Answer broken = call("plugin:app|version", "{\"a\":");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("invalid args for command `plugin:app|version`: "))
      << broken.error();
  EXPECT_TRUE(program_.seen().empty());
}

TEST_F(Bridge, ListenAndUnlistenKeepTheListenersOfThePage) {
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"snapshot","handler":7})"), "1");
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"patch","handler":8})"), "2");
  EXPECT_EQ(bridge_.listener_count(), 2u);
  EXPECT_EQ(call("plugin:event|unlisten", R"({"event":"snapshot","eventId":1})"), "null");
  EXPECT_EQ(bridge_.listener_count(), 1u);
  // Unknown ids, and an id under another event's name, change nothing and are no error.
  EXPECT_EQ(call("plugin:event|unlisten", R"({"event":"snapshot","eventId":1})"), "null");
  EXPECT_EQ(call("plugin:event|unlisten", R"({"event":"snapshot","eventId":2})"), "null");
  EXPECT_EQ(call("plugin:event|unlisten", R"({"event":"patch","eventId":99})"), "null");
  EXPECT_EQ(bridge_.listener_count(), 1u);
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"snapshot","handler":9})"), "3")
      << "ids are never reused";

  const std::vector<std::pair<std::string, std::string>> bad = {
      {"plugin:event|listen", R"({"handler":7})"},
      {"plugin:event|listen", R"({"event":5,"handler":7})"},
      {"plugin:event|listen", R"({"event":"x","handler":"7"})"},
      {"plugin:event|listen", R"({"event":"x"})"},
      {"plugin:event|unlisten", R"({"eventId":1})"},
      {"plugin:event|unlisten", R"({"event":"x","eventId":-1})"},
      {"plugin:event|unlisten", R"({"event":"x","eventId":"1"})"},
  };
  for (const auto& [name, arguments] : bad) {
    const Answer answer = call(name, arguments);
    ASSERT_FALSE(answer.has_value()) << arguments;
    EXPECT_TRUE(answer.error().starts_with("invalid args `")) << answer.error();
  }
  EXPECT_EQ(bridge_.listener_count(), 2u);
}

TEST_F(Bridge, ListenersStopAtTheLimit) {
  for (std::size_t i = 0; i < ShellBridge::kListenerLimit; ++i) {
    ASSERT_TRUE(call("plugin:event|listen", R"({"event":"e","handler":1})").has_value()) << i;
  }
  const Answer over = call("plugin:event|listen", R"({"event":"e","handler":1})");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "too many event listeners: at most 1024 at once");
  EXPECT_EQ(bridge_.listener_count(), ShellBridge::kListenerLimit);
  EXPECT_EQ(call("plugin:event|unlisten", R"({"event":"e","eventId":5})"), "null");
  EXPECT_TRUE(call("plugin:event|listen", R"({"event":"e","handler":1})").has_value());
}

TEST(BridgeReplyJson, WrapsTheValueOrTheEscapedError) {
  const std::vector<std::pair<Answer, std::string>> cases = {
      {"\"0.1.17\"", R"({"ok":"0.1.17"})"},
      {"null", R"({"ok":null})"},
      {"", R"({"ok":null})"},
      {"{\"a\":[1,2]}", R"({"ok":{"a":[1,2]}})"},
      {rejected("plugin:window|set_title not allowed"),
       R"({"error":"plugin:window|set_title not allowed"})"},
      {rejected("say \"no\"\\\n"), R"({"error":"say \"no\"\\\n"})"},
  };
  for (const auto& [answer, json] : cases) EXPECT_EQ(bridge_reply_json(answer), json);
}

}  // namespace
}  // namespace tessarix::shell
