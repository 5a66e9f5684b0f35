// The disk-image move through a layer whose volume root, applications folder and launcher lie in
// a temporary folder; the copy is the real GNU `cp -R -p` and the swap the updater's own.
#include "move_to_applications.h"
#include "platform/linux/folder_swap.h"
#include "platform/linux/move_platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace velmar;
using namespace velmar::move_to_applications;

namespace {

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/velmar-move-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  // The error code overload keeps a failed removal from throwing out of the destructor.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

void write_all(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// Gives the exit status, or -1 when the command was ended by a signal.
int sh(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// diff compares names and contents but not modes, so the executable bit is checked separately.
bool same_tree(const fs::path& a, const fs::path& b) {
  return sh("diff -r '" + a.string() + "' '" + b.string() + "' >/dev/null 2>&1") == 0;
}

// Sorted because directory iteration has no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The tag goes into the contents of all the files, so comparing trees tells an old bundle from a
// new one even though the names agree.
void make_bundle(const fs::path& bundle, const std::string& tag) {
  write_all(bundle / "Contents" / "MacOS" / "velmar", "#!/bin/sh\necho " + tag + "\n");
  fs::permissions(bundle / "Contents" / "MacOS" / "velmar", fs::perms::owner_all);
  write_all(bundle / "Contents" / "Info.plist", "<plist>" + tag + "</plist>\n");
  for (int i = 0; i < 20; ++i) write_all(bundle / "Contents" / "Resources" / ("r" + std::to_string(i)), tag);
}

// Fakes the system layer: paths point into the temporary root, and clearing, launching and
// quitting are only recorded, while copying and swapping are real. Dialog answers and the move run
// on threads collected in threads_, so a test calls join before it reads dialogs or compares
// files.
class TempFolderPlatform : public MovePlatform {
 public:
  explicit TempFolderPlatform(const fs::path& root) : volumes(root / "Volumes"), apps(root / "Applications") {
    fs::create_directories(volumes);
    fs::create_directories(apps);
  }
  // Destroying a std::thread that is still joinable ends the process, and the threads use the
  // members of this object.
  ~TempFolderPlatform() override { join(); }

  std::optional<fs::path> executable_path() override { return exe; }
  std::optional<std::string> disk_image_volume_prefix() override { return volumes.string(); }
  fs::path applications_folder() override { return apps; }
  std::string copy_program() override { return copier; }
  void clear_attributes(const fs::path& p) override { record("clear " + p.string()); }
  Expected<bool> launch(const fs::path& p) override {
    record("launch " + p.string());
    return true;
  }
  Expected<bool> swap(const fs::path& a, const fs::path& b) override { return swap_folders(a, b); }
  void show_dialog(const DialogRequest& r, std::function<void(bool)> answer) override {
    {
      // The lock ends with this block because spawn_thread below takes the same non-recursive
      // mutex.
      std::lock_guard lock(mutex_);
      dialogs.push_back(r);
    }
    // The answer comes on a thread of the dialog's own, as the shell's facility gives it.
    bool yes = r.kind == DialogKind::Info && confirm;
    // An error dialog is answered with false, whatever confirm says.
    spawn_thread([answer = std::move(answer), yes] { answer(yes); });
  }
  void quit() override { record("quit"); }
  bool spawn_thread(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(fn));
    return true;
  }
  // Waits for the dialog and move threads, including those they started.
  void join() {
    while (true) {
      // Threads are taken out under the lock but joined outside it, since a running one may need
      // the mutex to record a step or start another thread. The loop repeats until the list is
      // empty: the dialog thread can start the move, and a failed move shows a second dialog with
      // a thread of its own.
      std::vector<std::thread> now;
      {
        std::lock_guard lock(mutex_);
        now.swap(threads_);
      }
      if (now.empty()) return;
      for (auto& t : now) t.join();
    }
  }
  std::vector<std::string> steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }

  fs::path volumes, apps;
  std::optional<fs::path> exe;
  // Tests replace this with a script or a missing path to make the copy fail.
  std::string copier = "cp";
  bool confirm = true;
  // In the order shown: the question first, then the error dialog if the move failed.
  std::vector<DialogRequest> dialogs;

 private:
  void record(std::string s) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(s));
  }
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<std::string> steps_;
};

}  // namespace

// None of these executables exists on disk, so the answer comes from the path alone. VolumesX/img
// shares its first characters with Volumes but is a different folder, so comparing text without
// regard to folder names would ask wrongly. The dialog and offer_for must agree in each case.
TEST(MoveToApplications, AsksOnlyWhenRunFromADiskImageVolume) {
  TempDir t;
  TempFolderPlatform p(t.path);
  // With a yes, the mounted cases would go on to copy a bundle that does not exist.
  p.confirm = false;
  const fs::path macos = fs::path("Velmar.app") / "Contents" / "MacOS" / "velmar";
  struct Case {
    const char* name;
    std::optional<fs::path> exe;
    bool asks;
  } cases[] = {
      {"mounted image", p.volumes / "Velmar 0.12.33" / macos, true},
      {"applications folder", p.apps / macos, false},
      {"home folder", t.path / "home" / "me" / macos, false},
      {"development build", t.path / "src" / "velmar" / "host" / "build" / "velmar", false},
      {"a folder whose name only begins like the volume root", fs::path(p.volumes.string() + "X") / "img" / macos,
       false},
      {"no executable path", std::nullopt, false},
  };
  for (const auto& c : cases) {
    p.exe = c.exe;
    p.dialogs.clear();
    prompt_if_running_from_dmg(p);
    p.join();
    EXPECT_EQ(!p.dialogs.empty(), c.asks) << c.name;
    EXPECT_EQ(offer_for(p).has_value(), c.asks) << c.name;
  }
  p.exe = p.volumes / "img" / macos;
  p.dialogs.clear();
  prompt_if_running_from_dmg(p);
  p.join();
  ASSERT_EQ(p.dialogs.size(), 1u);
  EXPECT_EQ(p.dialogs[0].title, "Move Velmar to Applications?");
  EXPECT_EQ(p.dialogs[0].ok_label, "Move to Applications");
  EXPECT_EQ(p.dialogs[0].cancel_label, "Keep Running From Disk Image");
  EXPECT_EQ(p.dialogs[0].kind, DialogKind::Info);
  EXPECT_TRUE(p.steps().empty()) << "declining moves nothing";
}

TEST(MoveToApplications, TheMessageTellsWhetherACopyExists) {
  TempDir t;
  TempFolderPlatform p(t.path);
  p.exe = p.volumes / "img" / "Velmar.app" / "Contents" / "MacOS" / "velmar";
  const std::string dest = (p.apps / "Velmar.app").string();
  auto first = offer_for(p);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message, "Velmar is running from a disk image. Move it to " + dest +
                                " for normal operation? (Recommended — otherwise updates won't persist and the disk "
                                "image stays mounted.)");
  EXPECT_EQ(first->bundle, p.volumes / "img" / "Velmar.app");
  EXPECT_EQ(first->destination, p.apps / "Velmar.app");
  // An empty folder is enough to count as an existing copy.
  fs::create_directories(p.apps / "Velmar.app");
  auto second = offer_for(p);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->message, "You're running Velmar from a disk image, but a copy already exists at " + dest +
                                 ".\n\nQuit this version and use the one in /Applications? (Recommended — updates and "
                                 "auto-launch will then work normally.)");
}

TEST(MoveToApplications, AConfirmedMoveCopiesSwapsAndRelaunches) {
  // Without an existing copy the new bundle only has to appear; with one, it must take its place,
  // and the displaced folder must be removed too.
  for (bool existing : {false, true}) {
    TempDir t;
    TempFolderPlatform p(t.path);
    const fs::path bundle = p.volumes / "img" / "Velmar.app";
    make_bundle(bundle, "new");
    if (existing) make_bundle(p.apps / "Velmar.app", "old");
    p.exe = bundle / "Contents" / "MacOS" / "velmar";
    prompt_if_running_from_dmg(p);
    p.join();
    const fs::path dest = p.apps / "Velmar.app";
    EXPECT_TRUE(same_tree(bundle, dest)) << existing;
    // `cp -p` kept the modes.
    EXPECT_TRUE((fs::status(dest / "Contents" / "MacOS" / "velmar").permissions() & fs::perms::owner_exec) !=
                fs::perms::none);
    EXPECT_EQ(names_in(p.apps), std::vector<std::string>{"Velmar.app"}) << "no temporary copy or old copy is left";
    // The attributes are cleared before the launch, and the running application quits only after
    // it.
    EXPECT_EQ(p.steps(), (std::vector<std::string>{"clear " + dest.string(), "launch " + dest.string(), "quit"}));
    EXPECT_EQ(p.dialogs.size(), 1u) << "no error dialog";
  }
}

TEST(MoveToApplications, AFailedCopyLeavesTheExistingCopyAndSaysWhy) {
  TempDir t;
  // Copies part of the bundle into the target folder, then fails.
  const fs::path partial = t.path / "partial-cp";
  // The copier is called as cp -R -p source folder, so $3 is the bundle and $4 the folder that
  // receives it.
  write_all(partial,
            "#!/bin/sh\nmkdir -p \"$4/Velmar.app/Contents\" && cp \"$3/Contents/Info.plist\" "
            "\"$4/Velmar.app/Contents/\"\nexit 1\n");
  fs::permissions(partial, fs::perms::owner_all);
  const fs::path killed = t.path / "killed-cp";
  write_all(killed, "#!/bin/sh\nmkdir -p \"$4/Velmar.app\"\nkill -9 $$\n");
  fs::permissions(killed, fs::perms::owner_all);
  // Three ways to fail, told apart in the message: an exit status, a signal, and a program that
  // cannot be started.
  struct Case {
    std::string copier;
    std::string error;
  } cases[] = {
      {partial.string(), "cp exited with status 1"},
      {killed.string(), "cp exited with status signal 9"},
      {(t.path / "no-such-cp").string(), "cp failed to spawn: No such file or directory"},
  };
  for (const auto& c : cases) {
    TempDir root;
    TempFolderPlatform p(root.path);
    const fs::path bundle = p.volumes / "img" / "Velmar.app";
    make_bundle(bundle, "new");
    make_bundle(p.apps / "Velmar.app", "old");
    // The snapshot lies outside Applications, so it does not show up in the listing of that
    // folder.
    make_bundle(root.path / "snapshot", "old");
    p.exe = bundle / "Contents" / "MacOS" / "velmar";
    p.copier = c.copier;
    prompt_if_running_from_dmg(p);
    p.join();
    EXPECT_TRUE(same_tree(p.apps / "Velmar.app", root.path / "snapshot")) << c.copier;
    EXPECT_EQ(names_in(p.apps), std::vector<std::string>{"Velmar.app"}) << c.copier;
    ASSERT_EQ(p.dialogs.size(), 2u) << c.copier;
    EXPECT_EQ(p.dialogs[1].kind, DialogKind::Error);
    EXPECT_EQ(p.dialogs[1].title, "Move failed");
    EXPECT_EQ(p.dialogs[1].message, "Couldn't move Velmar to /Applications:\n\n" + c.error);
    EXPECT_TRUE(p.steps().empty()) << "nothing launched, the application stays open";
  }
}

// On Linux there is no disk-image volume, so the question never comes, wherever the executable is.
TEST(MoveToApplications, TheLinuxLayerNeverShowsADialog) {
  // Counts the requests instead of showing them; the answer callback is dropped without being
  // called.
  struct Watching : LinuxMovePlatform {
    Watching() : LinuxMovePlatform([this](const DialogRequest&, std::function<void(bool)>) { ++shown; }) {}
    int shown = 0;
  } linux_layer;
  EXPECT_FALSE(linux_layer.disk_image_volume_prefix());
  ASSERT_TRUE(linux_layer.executable_path());
  // /proc/self/exe is a link to the running program, and canonical resolves it to the real path.
  EXPECT_EQ(*linux_layer.executable_path(), fs::canonical("/proc/self/exe"));
  EXPECT_FALSE(offer_for(linux_layer));
  prompt_if_running_from_dmg(linux_layer);
  EXPECT_EQ(linux_layer.shown, 0);
}
