// The application chooser's stand-in: it keeps what it was asked to show and answers each choice
// with the next scripted answer (a cancel when none is left), and icons from a table of names.
#pragma once

#include <deque>
#include <map>
#include <mutex>

#include "platform/application_chooser.h"

namespace tessarix::platform {

class ScriptedApplicationChooser final : public ApplicationChooser {
 public:
  using Answer = std::expected<std::optional<std::filesystem::path>, std::string>;

  void script_answer(Answer answer);
  void script_icon(std::string name, std::vector<std::uint8_t> png);
  std::vector<FileChoice> shown() const;

  Answer choose_file(const FileChoice& choice) override;
  std::optional<std::vector<std::uint8_t>> icon_png(std::string_view name, int size) override;

 private:
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> icons_;
  std::vector<FileChoice> shown_;
};

}  // namespace tessarix::platform
