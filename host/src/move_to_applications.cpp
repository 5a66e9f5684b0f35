/*
 * Works out whether the executable runs from a disk-image volume, asks the user, and on agreement
 * installs a copy and starts it. `offer_for` only decides and builds the text;
 * `prompt_if_running_from_dmg` shows it and returns at once. The answer callback then runs
 * `perform_move_and_relaunch` on a further thread, whose failure is shown in a second dialog.
 */
#include "move_to_applications.h"

#include "logging.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

extern char** environ;

namespace velmar::move_to_applications {
namespace fs = std::filesystem;
namespace {

auto& log() {
  static auto logger = logging::get("move_to_applications");
  return logger;
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Started directly (no shell) with the host's environment; answers the error text.
std::optional<std::string> run_copy(const std::string& program, const fs::path& from, const fs::path& into) {
  std::vector<std::string> args = {program, "-R", "-p", from.string(), into.string()};
  // These pointers lead into the strings of `args`, which must stay unchanged until the spawn call
  // returns.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  // `posix_spawnp` returns the error number itself, so `rc` is used here and not `errno`.
  if (rc != 0) return "cp failed to spawn: " + errno_text(rc);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return "cp failed to spawn: " + errno_text(errno);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  if (WIFSIGNALED(status)) return "cp exited with status signal " + std::to_string(WTERMSIG(status));
  return "cp exited with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

std::optional<Offer> offer_for(MovePlatform& platform) {
  auto exe = platform.executable_path();
  if (!exe) return std::nullopt;
  auto prefix = platform.disk_image_volume_prefix();
  if (!prefix) return std::nullopt;
  // Invalid UTF-8 is irrelevant to a byte-wise prefix test.
  const std::string text = exe->string();
  // The added slash stops a folder such as "/VolumesOld" from matching "/Volumes".
  if (text.rfind(*prefix + "/", 0) != 0) return std::nullopt;
  // The executable lies in Contents/MacOS of its bundle.
  fs::path bundle = exe->parent_path().parent_path().parent_path();
  // "/Volumes/V/V.app/Contents/MacOS/V" gives "/Volumes/V/V.app". A path too shallow for that
  // layout, such as "/Volumes/V", climbs to the root and gets no offer.
  if (bundle.empty() || bundle == bundle.root_path() || !bundle.has_filename()) return std::nullopt;
  Offer o;
  o.bundle = bundle;
  o.destination = platform.applications_folder() / bundle.filename();
  std::error_code ec;
  // The link itself is examined, so even a dangling link at the destination counts as an existing
  // copy.
  if (!fs::exists(fs::symlink_status(o.destination, ec)))
    o.message = "Velmar is running from a disk image. Move it to " + o.destination.string() +
                " for normal operation? (Recommended — otherwise updates won't persist and the disk image stays "
                "mounted.)";
  else
    o.message = "You're running Velmar from a disk image, but a copy already exists at " + o.destination.string() +
                ".\n\nQuit this version and use the one in /Applications? (Recommended — updates and auto-launch "
                "will then work normally.)";
  return o;
}

void prompt_if_running_from_dmg(MovePlatform& platform) {
  auto offer = offer_for(platform);
  if (!offer) return;
  DialogRequest ask{DialogKind::Info, kDialogTitle, offer->message, kMoveButton, std::string(kKeepButton)};
  // The paths are copied into the callback because `offer` is gone by the time the user answers.
  // `platform` is held by reference and must outlive both the dialog and the thread.
  platform.show_dialog(ask, [&platform, bundle = offer->bundle, dest = offer->destination](bool yes) {
    if (!yes) return;
    bool started = platform.spawn_thread([&platform, bundle, dest] {
      auto moved = perform_move_and_relaunch(platform, bundle, dest);
      if (moved) return;
      DialogRequest failed{DialogKind::Error, kFailedTitle,
                           "Couldn't move Velmar to /Applications:\n\n" + moved.error(), "OK", std::nullopt};
      platform.show_dialog(failed, [](bool) {});
    });
    if (!started) log()->warn("could not start the move thread; the application stays where it is");
  });
}

Expected<bool> perform_move_and_relaunch(MovePlatform& platform, const fs::path& bundle, const fs::path& destination) {
  std::error_code ec;
  const fs::path parent = destination.parent_path();
  // The copy lands in a temporary sibling and is swapped in whole, so a copy that fails midway
  // leaves the existing one where it was.
  std::string tmpl = (parent / ("." + destination.filename().string() + ".move-XXXXXX")).string();
  // `mkdtemp` replaces the six X characters inside `tmpl`, so the path is read from it only
  // afterwards. A folder beside the destination also normally shares its filesystem, which
  // `rename` requires.
  if (!::mkdtemp(tmpl.data())) return err("Couldn't prepare a copy in " + parent.string() + ": " + errno_text(errno));
  const fs::path staging(tmpl);
  auto drop_staging = [&] {
    // A separate error code, so that cleaning up does not overwrite the `ec` that the rename
    // branch still has to report.
    std::error_code rm;
    fs::remove_all(staging, rm);
    return rm;
  };
  if (auto failed = run_copy(platform.copy_program(), bundle, staging)) {
    drop_staging();
    return err(*failed);
  }
  // The staging folder already exists, so `cp -R` puts the bundle inside it under its own name.
  const fs::path copied = staging / bundle.filename();
  if (fs::exists(fs::symlink_status(destination, ec))) {
    auto swapped = platform.swap(copied, destination);
    if (!swapped) {
      drop_staging();
      return err("Couldn't remove existing " + destination.string() + ": " + swapped.error());
    }
    // `copied` now holds the replaced copy.
    if (auto rm = drop_staging()) return err("Couldn't remove existing " + destination.string() + ": " + rm.message());
  } else {
    fs::rename(copied, destination, ec);
    drop_staging();
    // Checked after the cleanup, so the staging folder is removed whether or not the rename
    // worked.
    if (ec) return err("Couldn't put the copy at " + destination.string() + ": " + ec.message());
  }
  // Done before the launch, so the new instance starts from a bundle already treated.
  platform.clear_attributes(destination);
  auto launched = platform.launch(destination);
  // From here on the new copy stays in place; a failed launch is reported and this process keeps
  // running.
  if (!launched) return err("open failed to spawn: " + launched.error());
  platform.quit();
  return true;
}

}  // namespace velmar::move_to_applications
