#pragma once
// The offer, at start, to move an application run from a mounted disk image into the
// applications folder. Everything it touches goes through `MovePlatform`, so that the logic runs
// the same against the real system and against a temporary folder in tests; on Linux no
// executable ever lies on a disk-image volume, so the offer never appears there.
#include "result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmar::move_to_applications {

enum class DialogKind { Info, Error };

struct DialogRequest {
  DialogKind kind = DialogKind::Info;
  std::string title;
  std::string message;
  std::string ok_label;
  std::optional<std::string> cancel_label;
};

class MovePlatform {
 public:
  virtual ~MovePlatform() = default;
  // The running executable, links resolved; nothing when it cannot be told.
  virtual std::optional<std::filesystem::path> executable_path() = 0;
  // The folder under which disk images are mounted ("/Volumes"); nothing where there is none.
  virtual std::optional<std::string> disk_image_volume_prefix() = 0;
  virtual std::filesystem::path applications_folder() = 0;
  // The program that copies the bundle (`cp`), run with "-R", "-p", source, target folder.
  virtual std::string copy_program() = 0;
  virtual void clear_attributes(const std::filesystem::path& bundle) = 0;
  // Starts a new instance of the application at `bundle` without waiting for it.
  virtual Expected<bool> launch(const std::filesystem::path& bundle) = 0;
  virtual Expected<bool> swap(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
  // Shows the dialog without blocking; `answer` gets whether the confirming button was chosen,
  // on a thread of the dialog's own.
  virtual void show_dialog(const DialogRequest& request, std::function<void(bool)> answer) = 0;
  // Waits 500 ms and ends the process with status 0.
  virtual void quit() = 0;
  // Runs `fn` on a new thread; false when none could be made.
  virtual bool spawn_thread(std::function<void()> fn) = 0;
};

inline constexpr const char* kDialogTitle = "Move Velmar to Applications?";
inline constexpr const char* kMoveButton = "Move to Applications";
inline constexpr const char* kKeepButton = "Keep Running From Disk Image";
inline constexpr const char* kFailedTitle = "Move failed";

// What the check would ask, or nothing when the executable is not on a disk-image volume.
struct Offer {
  std::filesystem::path bundle;
  std::filesystem::path destination;
  std::string message;
};
std::optional<Offer> offer_for(MovePlatform& platform);

// The check and the question; returns once the dialog has been requested.
void prompt_if_running_from_dmg(MovePlatform& platform);

// Copies the bundle into a temporary sibling of the destination, swaps it in, clears its
// attributes and launches it; on success the platform ends the process. Answers the error text.
Expected<bool> perform_move_and_relaunch(MovePlatform& platform, const std::filesystem::path& bundle,
                                         const std::filesystem::path& destination);

}  // namespace velmar::move_to_applications
