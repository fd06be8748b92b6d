#include "platform/standin/scripted_application_chooser.h"

namespace tessarix::platform {

void ScriptedApplicationChooser::script_answer(Answer answer) {
  const std::scoped_lock lock(mutex_);
  answers_.push_back(std::move(answer));
}

void ScriptedApplicationChooser::script_icon(std::string name, std::vector<std::uint8_t> png) {
  const std::scoped_lock lock(mutex_);
  icons_[std::move(name)] = std::move(png);
}

std::vector<FileChoice> ScriptedApplicationChooser::shown() const {
  const std::scoped_lock lock(mutex_);
  return shown_;
}

ScriptedApplicationChooser::Answer ScriptedApplicationChooser::choose_file(
    const FileChoice& choice) {
  const std::scoped_lock lock(mutex_);
  shown_.push_back(choice);
  if (answers_.empty()) return std::nullopt;
  Answer answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

std::optional<std::vector<std::uint8_t>> ScriptedApplicationChooser::icon_png(std::string_view name,
                                                                              int) {
  const std::scoped_lock lock(mutex_);
  const auto found = icons_.find(name);
  if (found == icons_.end()) return std::nullopt;
  return found->second;
}

}  // namespace tessarix::platform
