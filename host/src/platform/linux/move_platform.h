#pragma once
// The disk-image move's platform layer on Linux: there are no disk-image volumes, so the check
// stops before it would ask anything; the other pieces are the system's own.
#include "move_to_applications.h"

namespace velmar {

class LinuxMovePlatform : public move_to_applications::MovePlatform {
 public:
  using Dialog = std::function<void(const move_to_applications::DialogRequest&, std::function<void(bool)>)>;
  explicit LinuxMovePlatform(Dialog dialog) : dialog_(std::move(dialog)) {}

  std::optional<std::filesystem::path> executable_path() override;
  std::optional<std::string> disk_image_volume_prefix() override { return std::nullopt; }
  std::filesystem::path applications_folder() override;
  std::string copy_program() override { return "cp"; }
  // Extended attributes carry no quarantine on Linux.
  void clear_attributes(const std::filesystem::path&) override {}
  Expected<bool> launch(const std::filesystem::path& bundle) override;
  Expected<bool> swap(const std::filesystem::path& a, const std::filesystem::path& b) override;
  void show_dialog(const move_to_applications::DialogRequest& request, std::function<void(bool)> answer) override;
  void quit() override;
  bool spawn_thread(std::function<void()> fn) override;

 private:
  Dialog dialog_;
};

}  // namespace velmar
