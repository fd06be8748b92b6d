// The catalogue's shape, the 92 grants built from the window capability, glob matching, and the
// gate over the module commands the interface relies on, the refused ones, and the 62 program
// commands from the embedded interface and from elsewhere.
#include "shell/command_access.h"

#include <gtest/gtest.h>

#include <set>

#include "commands/desktop_commands.h"

namespace tessarix::shell {
namespace {

CommandAccessList built_list() {
  auto list = build_command_access_list();
  EXPECT_TRUE(list.has_value()) << list.error();
  return list.value_or(CommandAccessList{});
}

TEST(PermissionCatalogue, HoldsEachModulesCommandsAndDefaultSets) {
  struct ModuleCount {
    std::string_view module;
    std::size_t commands;
    std::size_t in_default_set;
    std::size_t granted;
  };
  const std::vector<ModuleCount> expected = {
      {"autostart", 3, 3, 0}, {"app", 15, 8, 8},      {"event", 4, 4, 4},     {"image", 5, 5, 5},
      {"menu", 22, 22, 22},   {"path", 8, 8, 8},      {"resources", 1, 1, 1}, {"tray", 12, 12, 12},
      {"webview", 18, 4, 4},  {"window", 78, 28, 28},
  };
  const auto catalogue = permission_catalogue();
  const CommandAccessList list = built_list();
  EXPECT_EQ(catalogue.size(), 166u);
  std::vector<std::string_view> module_order;
  for (const CatalogueCommand& command : catalogue) {
    if (module_order.empty() || module_order.back() != command.module) {
      module_order.push_back(command.module);
    }
  }
  std::vector<std::string_view> expected_order;
  for (const ModuleCount& m : expected) expected_order.push_back(m.module);
  EXPECT_EQ(module_order, expected_order) << "each module's commands stand together, in order";

  for (const ModuleCount& m : expected) {
    SCOPED_TRACE(std::string(m.module));
    std::size_t commands = 0;
    std::size_t in_default = 0;
    std::size_t granted = 0;
    for (const CatalogueCommand& command : catalogue) {
      if (command.module != m.module) continue;
      ++commands;
      in_default += command.in_default_set ? 1 : 0;
      granted += list.permitted.contains(invoke_name(command)) ? 1 : 0;
    }
    EXPECT_EQ(commands, m.commands);
    EXPECT_EQ(in_default, m.in_default_set);
    EXPECT_EQ(granted, m.granted);
  }

  std::set<std::string> names;
  for (const CatalogueCommand& command : catalogue) names.insert(invoke_name(command));
  EXPECT_EQ(names.size(), catalogue.size()) << "every invoke name is unique";
}

TEST(CommandAccessList, GrantsTheCoreDefaultSetsToEveryWindowLocally) {
  const CommandAccessList list = built_list();
  EXPECT_EQ(list.permitted.size(), 92u);
  EXPECT_TRUE(list.denied.empty());
  EXPECT_FALSE(list.app_commands);
  for (const auto& [name, grants] : list.permitted) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(name.starts_with(kModulePrefix));
    EXPECT_FALSE(name.starts_with("plugin:autostart|"));
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].context, CallOrigin::local);
    EXPECT_EQ(grants[0].window_patterns, std::vector<std::string>{"*"});
    EXPECT_TRUE(grants[0].webview_patterns.empty());
  }
}

TEST(GlobMatches, StarIsAnyRunAndQuestionMarkOneCharacter) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"*", "main", true},
      {"*", "", true},
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"?", "", false},
      {"ma*", "main", true},
      {"*n", "main", true},
      {"*x", "main", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"a*b*c", "abcbc", true},
      {"*a*", "bbb", false},
      {"**", "x", true},
      {"", "", true},
      {"", "x", false},
      {"settings-*", "settings-2", true},
      {"Main", "main", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
  }
}

struct GateCase {
  std::string_view name;
  GateDecision decision;
};

TEST(GateCall, TheWindowsOwnCallsFromMain) {
  const std::vector<GateCase> cases = {
      // What the interface uses.
      {"plugin:event|listen", GateDecision::module_command},
      {"plugin:event|unlisten", GateDecision::module_command},
      {"plugin:app|version", GateDecision::module_command},
      // Reading the window.
      {"plugin:window|inner_size", GateDecision::module_command},
      {"plugin:window|scale_factor", GateDecision::module_command},
      {"plugin:window|is_maximized", GateDecision::module_command},
      {"plugin:window|title", GateDecision::module_command},
      {"plugin:window|theme", GateDecision::module_command},
      {"plugin:window|available_monitors", GateDecision::module_command},
      {"plugin:window|current_monitor", GateDecision::module_command},
      {"plugin:window|internal_toggle_maximize", GateDecision::module_command},
      // Changing it.
      {"plugin:window|toggle_maximize", GateDecision::refused},
      {"plugin:window|maximize", GateDecision::refused},
      {"plugin:window|minimize", GateDecision::refused},
      {"plugin:window|set_size", GateDecision::refused},
      {"plugin:window|set_position", GateDecision::refused},
      {"plugin:window|close", GateDecision::refused},
      {"plugin:window|hide", GateDecision::refused},
      {"plugin:window|start_dragging", GateDecision::refused},
      {"plugin:window|set_title", GateDecision::refused},
      {"plugin:window|create", GateDecision::refused},
      {"plugin:webview|create_webview_window", GateDecision::refused},
      // Launch at login only through the program's commands.
      {"plugin:autostart|enable", GateDecision::refused},
      {"plugin:autostart|disable", GateDecision::refused},
      {"plugin:autostart|is_enabled", GateDecision::refused},
      {"autostart_status", GateDecision::program_command},
      {"set_autostart_enabled", GateDecision::program_command},
      // Names the gate cannot place.
      {"plugin:nothing|here", GateDecision::refused},
      {"plugin:event|listen ", GateDecision::refused},
      {"plugin:", GateDecision::refused},
      {"autostart_statsu", GateDecision::program_command},
      {"", GateDecision::program_command},
  };
  const CommandAccessList list = built_list();
  for (const GateCase& c : cases) {
    EXPECT_EQ(gate_call(list, c.name, CallOrigin::local, "main", "main"), c.decision) << c.name;
  }
}

TEST(GateCall, EveryWindowGetsTheSameGrantsAndNoRemotePageGetsAny) {
  const CommandAccessList list = built_list();
  for (const CatalogueCommand& command : permission_catalogue()) {
    const std::string name = invoke_name(command);
    const bool granted = list.permitted.contains(name);
    const GateDecision local = granted ? GateDecision::module_command : GateDecision::refused;
    for (std::string_view label : {"main", "second", ""}) {
      EXPECT_EQ(gate_call(list, name, CallOrigin::local, label, label), local)
          << name << " from " << label;
    }
    EXPECT_EQ(gate_call(list, name, CallOrigin::remote, "main", "main"), GateDecision::refused)
        << name;
  }
}

TEST(GateCall, ProgramCommandsPassFromTheEmbeddedPagesOnly) {
  const CommandAccessList list = built_list();
  const auto program_commands = commands::desktop_command_names();
  ASSERT_EQ(program_commands.size(), 62u);
  for (const commands::CommandName& command : program_commands) {
    EXPECT_EQ(gate_call(list, command.name, CallOrigin::local, "main", "main"),
              GateDecision::program_command)
        << command.name;
    EXPECT_EQ(gate_call(list, command.name, CallOrigin::remote, "main", "main"),
              GateDecision::refused)
        << command.name;
  }
}

TEST(GateCall, TheListDecidesByDenialOriginAndEitherLabel) {
  // Lists the program does not build, so that each step of the gate is seen on its own.
  CommandAccessList list;
  list.permitted["plugin:x|webview_only"] = {{CallOrigin::local, {}, {"panel-*"}}};
  list.permitted["plugin:x|window_only"] = {{CallOrigin::local, {"main"}, {}}};
  list.permitted["plugin:x|denied"] = {{CallOrigin::local, {"*"}, {}}};
  list.denied["plugin:x|denied"] = {{CallOrigin::local, {"*"}, {}}};
  list.permitted["plugin:x|remote"] = {{CallOrigin::remote, {"*"}, {}}};
  list.permitted["remote_program"] = {{CallOrigin::remote, {"*"}, {}}};
  list.permitted["local_program"] = {{CallOrigin::local, {"main"}, {}}};
  struct Case {
    std::string_view name;
    CallOrigin origin;
    std::string_view window;
    std::string_view webview;
    GateDecision decision;
  };
  const std::vector<Case> cases = {
      {"plugin:x|webview_only", CallOrigin::local, "main", "panel-1", GateDecision::module_command},
      {"plugin:x|webview_only", CallOrigin::local, "panel-1", "main", GateDecision::refused},
      {"plugin:x|window_only", CallOrigin::local, "main", "other", GateDecision::module_command},
      {"plugin:x|window_only", CallOrigin::local, "other", "main", GateDecision::refused},
      {"plugin:x|denied", CallOrigin::local, "main", "main", GateDecision::refused},
      {"plugin:x|remote", CallOrigin::remote, "main", "main", GateDecision::module_command},
      {"plugin:x|remote", CallOrigin::local, "main", "main", GateDecision::refused},
      {"remote_program", CallOrigin::remote, "main", "main", GateDecision::program_command},
      {"unlisted_program", CallOrigin::local, "main", "main", GateDecision::program_command},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gate_call(list, c.name, c.origin, c.window, c.webview), c.decision) << c.name;
  }
  // With the flag on, the program's own commands go through the list like any other.
  list.app_commands = true;
  EXPECT_EQ(gate_call(list, "unlisted_program", CallOrigin::local, "main", "main"),
            GateDecision::refused);
  EXPECT_EQ(gate_call(list, "local_program", CallOrigin::local, "main", "main"),
            GateDecision::program_command);
  EXPECT_EQ(gate_call(list, "local_program", CallOrigin::local, "other", "other"),
            GateDecision::refused);
}

TEST(RefusalText, NamesTheCommandAndTheList) {
  EXPECT_EQ(refusal_text("plugin:window|set_title"),
            "Command plugin:window|set_title not allowed by ACL");
}

}  // namespace
}  // namespace tessarix::shell
