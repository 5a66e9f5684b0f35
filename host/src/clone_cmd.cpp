#include "clone_cmd.h"

#include "login_shell.h"
#include "process_cmd.h"
#include "security.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace velmar {
namespace fs = std::filesystem;

namespace {

constexpr const char* kExampleHost = "github.com";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_blank(std::string_view line) { return trim_unicode(line).empty(); }

std::string ascii_lower(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// An ssh command in the user's git configuration (a key, a proxy) must win over ours.
bool user_ssh_command(const fs::path& git, const std::map<std::string, std::string>& env) {
  ChildSpec spec;
  spec.program = git.string();
  spec.argv = {git.string(), "config", "--get", "core.sshCommand"};
  spec.env = environment_with(env);
  spec.cwd = "/";
  auto run = run_captured(spec);
  return run && run->exit_code == 0 && !trim_unicode(run->out).empty();
}

// Without these a clone can wait for ever: ssh asking for a passphrase or host key on a
// terminal the user never sees, or a server that stops sending mid-transfer.
std::map<std::string, std::string> git_environment(const fs::path& git, const std::string& search_path) {
  std::map<std::string, std::string> env = {
      {"PATH", search_path},
      {"GIT_TERMINAL_PROMPT", "0"},
      {"GIT_ASKPASS", "/bin/true"},
  };
  if (!env_set("GIT_SSH_COMMAND") && !env_set("GIT_SSH") && !user_ssh_command(git, env))
    env["GIT_SSH_COMMAND"] = "ssh -o BatchMode=yes -o ConnectTimeout=20";
  if (!env_set("GIT_HTTP_LOW_SPEED_LIMIT")) env["GIT_HTTP_LOW_SPEED_LIMIT"] = "1000";
  if (!env_set("GIT_HTTP_LOW_SPEED_TIME")) env["GIT_HTTP_LOW_SPEED_TIME"] = "60";
  return env;
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

constexpr const char* kCancelled = "Clone cancelled";

// A clone in progress, as `clone_cancel` sees it: from the start of `clone_repo` (finding the
// login-shell PATH can take a while) until git has been waited for.
std::mutex clones_mutex;
std::set<ChildStopper*> running_clones;

class CloneTicket {
 public:
  CloneTicket() {
    std::lock_guard<std::mutex> lk(clones_mutex);
    running_clones.insert(&stopper_);
  }
  ~CloneTicket() {
    std::lock_guard<std::mutex> lk(clones_mutex);
    running_clones.erase(&stopper_);
  }
  CloneTicket(const CloneTicket&) = delete;
  CloneTicket& operator=(const CloneTicket&) = delete;

  ChildStopper& stopper() { return stopper_; }

 private:
  ChildStopper stopper_;
};

CommandResult clone_tracked(CloneTicket& ticket, const std::string& raw_url, const std::string& raw_target,
                            const std::string& search_path);

}  // namespace

std::optional<std::string> derive_repo_name(std::string_view url) {
  while (ends_with(url, "/")) url.remove_suffix(1);
  while (ends_with(url, ".git")) url.remove_suffix(4);
  auto cut = url.find_last_of("/:");
  if (cut != std::string_view::npos) url.remove_prefix(cut + 1);
  std::string name = trim_unicode(url);
  if (name.empty()) return std::nullopt;
  return name;
}

bool looks_like_git_url(std::string_view text) {
  // git would be handed only the part before it.
  if (text.find('\0') != std::string_view::npos) return false;
  for (std::string_view prefix : {"https://", "http://", "git://", "ssh://", "git@"})
    if (starts_with(text, prefix)) return true;
  return text.find('@') != std::string_view::npos && text.find(':') != std::string_view::npos &&
         text.find(' ') == std::string_view::npos;
}

std::optional<fs::path> find_git(const std::string& search_path) {
  std::size_t i = 0;
  while (i <= search_path.size()) {
    auto j = search_path.find(':', i);
    if (j == std::string::npos) j = search_path.size();
    if (j > i) {
      fs::path candidate = fs::path(search_path.substr(i, j - i)) / "git";
      struct stat st {};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    i = j + 1;
  }
  return std::nullopt;
}

std::string clone_failure_message(const std::string& url, const std::string& stderr_text) {
  std::string text = trim_unicode(lossy_utf8(stderr_text));
  std::string last;
  std::size_t i = 0;
  while (i <= text.size()) {
    auto j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    std::string line = text.substr(i, j - i);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!is_blank(line)) last = line;
    i = j + 1;
  }
  if (last.empty()) last = "unknown error";
  std::string lower = ascii_lower(last);
  auto has = [&](const char* needle) { return lower.find(needle) != std::string::npos; };
  if (has("authentication failed") || has("could not read username") || has("permission denied")) {
    return "Authentication failed.\n\nFor private repos, make sure you've signed in to git:\n"
           "  \u2022 SSH: your key needs to be in `ssh-agent`\n"
           "  \u2022 HTTPS: GitHub CLI (`gh auth login`) is the easiest setup\n\nGit said: " +
           last;
  }
  if (has("not found")) return "Repository not found.\n\nDouble-check the URL: " + url + "\n\nGit said: " + last;
  return "git clone failed.\n\n" + text;
}

CommandResult clone_with_path(const std::string& url, const std::string& target_dir, const std::string& search_path) {
  CloneTicket ticket;
  return clone_tracked(ticket, url, target_dir, search_path);
}

namespace {

CommandResult clone_tracked(CloneTicket& ticket, const std::string& raw_url, const std::string& raw_target,
                            const std::string& search_path) {
  const std::string url = trim_unicode(raw_url);
  const std::string target = trim_unicode(raw_target);
  if (url.empty()) return err("Repository URL is required.");
  if (!looks_like_git_url(url)) {
    const std::string host = kExampleHost;
    return err("That doesn't look like a git URL: " + url + "\n\nExpected something like:\nhttps://" + host +
               "/user/repo.git\ngit@" + host + ":user/repo.git\nssh://git@" + host + "/user/repo.git");
  }
  if (target.empty()) return err("Destination folder is required.");
  struct stat st {};
  if (target.find('\0') != std::string::npos || stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return err("Destination folder doesn't exist: " + target);
  auto name = derive_repo_name(url);
  if (!name) return err("Couldn't infer a folder name from URL: " + url);
  const fs::path dest = fs::path(target) / *name;
  const std::string taken =
      "A folder named \"" + *name + "\" already exists in " + target + ".\n\nMove or rename it, then try again.";
  if (lstat(dest.c_str(), &st) == 0) return err(taken);
  auto git = find_git(search_path);
  if (!git)
    return err(
        "Couldn't find `git` on your PATH.\n\nInstall it with: sudo apt install git\n(or your "
        "distribution's package manager)");

  if (ticket.stopper().stopped()) return err(kCancelled);

  // Made here, exclusively, so that a second clone into the same place fails instead of
  // sharing the folder, and so that a failure removes this call's folder and nothing else.
  Fd parent(open(target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return err("Destination folder doesn't exist: " + target);
  if (mkdirat(parent.get(), name->c_str(), 0777) != 0) {
    if (errno == EEXIST) return err(taken);
    return err("Couldn't create " + dest.string() + ": " + os_text(errno));
  }
  struct stat made {};
  fstatat(parent.get(), name->c_str(), &made, AT_SYMLINK_NOFOLLOW);
  auto discard = [&] {
    struct stat now {};
    if (fstatat(parent.get(), name->c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_inode(now, made))
      (void)remove_tree_at(parent.get(), *name);
  };

  ChildSpec spec;
  spec.program = git->string();
  // The one-off settings go before the subcommand: after it, git would store them in the new
  // repository's configuration, and the user's later fetches there could never ask for a password.
  spec.argv = {git->string(), "-c", "protocol.ext.allow=never", "-c", "core.askPass=true", "clone", "--progress",
               "--",          url,  lossy_utf8(dest.string())};
  spec.env = environment_with(git_environment(*git, search_path));
  // git cleans up its half-made clone on SIGTERM, and its helpers (remote-http, index-pack,
  // ssh) share its group, so a cancel ends them all.
  spec.session = Session::New;
  spec.stopper = &ticket.stopper();
  auto run = run_captured(spec);
  if (!run) {
    discard();
    return err("Failed to launch git: " + run.error());
  }
  // A cancel that comes after git has succeeded leaves the finished clone alone.
  if (!run->exit_code || *run->exit_code != 0) {
    // On SIGTERM git removes what it wrote itself; the emptied folder is this call's own.
    discard();
    return err(ticket.stopper().stopped() ? kCancelled : clone_failure_message(url, run->err));
  }
  auto canon = canonicalize(dest);
  if (!canon) return err("Clone succeeded but couldn't resolve path: " + canon.error());
  return Json(lossy_utf8(canon->string()));
}

}  // namespace

CommandResult clone_repo(CommandContext& ctx) {
  CloneTicket ticket;
  const std::string& search_path = login_path();
  return clone_tracked(ticket, ctx.args.text("url"), ctx.args.text("targetDir"), search_path);
}

CommandResult clone_cancel(CommandContext&) {
  std::lock_guard<std::mutex> lk(clones_mutex);
  for (ChildStopper* stopper : running_clones) stopper->stop();
  return Json(nullptr);
}

}  // namespace velmar
