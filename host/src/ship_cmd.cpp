/*
 * Runs git, gh, vercel and npx in the workspace root and turns what they print into JSON for the
 * ship commands. A command checks its arguments and, where it needs one, the root, then takes a
 * search path from the ToolPath it is given and looks programs up on that path itself. Captured
 * runs pass through start_tool, with run_tool and run_direct above it differing in how they report
 * a tool that is missing or cannot start. A tool that runs and fails is still an answer with its
 * output and exit code, while err is for bad arguments, a missing root or a URL that could not be
 * handed over. Opening a URL takes a separate route, spawn_detached, which does not wait for the
 * program to end.
 */
#include "ship_cmd.h"

#include "git_checkpoint.h"
#include "login_shell.h"
#include "process_cmd.h"
#include "security.h"
#include "state.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

namespace velmar {
namespace fs = std::filesystem;

namespace {

// Looked for anywhere in a word, so an address with a path after the host matches too.
constexpr std::string_view kVercelDomain = ".vercel.app";

// An absent value becomes null, so the key is present in the JSON either way.
Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The exit code stays empty because no tool ran; the JSON then shows it as null.
CommandOutput spawn_failure(std::string text) { return CommandOutput{"", "spawn error: " + std::move(text), {}}; }

// The host may itself run under git (a hook, an editor started by git); these would point every
// tool at that repository instead of the workspace's.
constexpr std::array<std::string_view, 4> kRepositoryOverrides = {
    "GIT_DIR=", "GIT_WORK_TREE=", "GIT_INDEX_FILE=", "GIT_COMMON_DIR="};

std::vector<std::string> tool_environment(const fs::path& root, const std::string& search_path) {
  // Trailing slashes must go before the parent is taken: parent_path of "/home/u/app/" is
  // "/home/u/app", while "/home/u/app" gives the wanted "/home/u". The size check keeps a root of
  // "/" from becoming empty.
  std::string r = root.string();
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  // git must take the repository at exactly the root, never one of a parent folder.
  const std::string ceiling = fs::path(r).parent_path().string();
  // The status probes run whenever the workspace changes, often while the user runs git in a
  // terminal: the index lock an optional refresh takes would make the user's `git add` fail.
  auto env = environment_with({{"PATH", search_path},
                               {"FORCE_COLOR", "0"},
                               {"CI", "1"},
                               {"GIT_CEILING_DIRECTORIES", ceiling},
                               {"GIT_OPTIONAL_LOCKS", "0"}});
  // The prefixes end in "=", so only variables with exactly these names are dropped, not longer
  // names that begin alike.
  std::erase_if(env, [](const std::string& entry) {
    for (auto prefix : kRepositoryOverrides)
      if (starts_with(entry, prefix)) return true;
    return false;
  });
  return env;
}

// Fails only when the child could not be run; a non-zero exit is an ordinary result. The output is
// made valid UTF-8 here because it ends up in JSON strings.
Expected<CommandOutput> start_tool(const fs::path& root, const std::string& search_path, const fs::path& program,
                                   std::string_view name, const std::vector<std::string>& args) {
  ChildSpec spec;
  spec.program = program.string();
  // argv[0] is the bare name, while spec.program holds the resolved path, so the tool sees itself
  // called as from a shell.
  spec.argv.emplace_back(name);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = tool_environment(root, search_path);
  spec.cwd = root;
  auto child = run_captured(spec);
  if (!child) return err(child.error());
  return CommandOutput{lossy_utf8(child->out), lossy_utf8(child->err), child->exit_code};
}

std::string not_found_text(std::string_view program) {
  return "`" + std::string(program) + "` was not found on the login-shell PATH";
}

// `program` run like `run_direct`, a missing or unstartable tool turned into a failed output.
CommandOutput run_tool(const fs::path& root, const std::string& search_path, std::string_view program,
                       const std::vector<std::string>& args) {
  auto found = ship::find_in_path(search_path, program);
  if (!found) return spawn_failure(not_found_text(program));
  auto output = start_tool(root, search_path, *found, program, args);
  if (!output) return spawn_failure(output.error());
  return std::move(*output);
}

// A final newline adds no empty last line: "a\r\nb\n" gives "a" and "b". Empty lines in the middle
// are kept, so callers skip them themselves.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// A tool that did not run, one that failed and one that printed only blanks all come out as
// nothing. On a detached HEAD, for example, `git branch --show-current` succeeds with no output,
// and the branch is reported as null.
std::optional<std::string> trimmed_output(const std::optional<CommandOutput>& o) {
  if (!o || !o->ok()) return std::nullopt;
  auto text = trim_unicode(o->out);
  if (text.empty()) return std::nullopt;
  return text;
}

// The error_code overload makes a missing or unreachable path answer false instead of throwing.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<std::string> read_utf8_file(const fs::path& p) {
  auto text = read_regular_file(p);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// One probe of `ship_status` on a thread of its own; when no thread can be had it runs at once
// on the caller's, which only makes the status slower.
class Probe {
 public:
  explicit Probe(std::function<std::optional<CommandOutput>()> work) : work_(std::move(work)) {
    try {
      // The thread starts in the constructor body, when all members, thread_ included, are already
      // constructed; it writes result_ and nobody may read that before wait().
      thread_ = std::thread([this] { result_ = work_(); });
    } catch (const std::system_error&) {
      // thread_ stays empty on this path, so wait() has nothing to join and returns the result at
      // once.
      result_ = work_();
    }
  }
  // The running thread holds `this`, so a Probe must stay where it was built.
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  // Destroying a std::thread that is still joinable ends the process, and the work may refer to
  // locals of the caller, so the destructor waits as well.
  ~Probe() { wait(); }

  // The join makes the thread's write to result_ visible here. Further calls find nothing to join
  // and return the same result; the reference is good for as long as the Probe lives.
  const std::optional<CommandOutput>& wait() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  std::function<std::optional<CommandOutput>()> work_;
  std::optional<CommandOutput> result_;
  std::thread thread_;
};

// A descriptor above 0-2, so that setting up the child's standard streams cannot overwrite it.
Fd high_fd(int fd) {
  // Takes ownership of `fd`. A negative one passes through, so the caller can check validity once
  // after several calls.
  if (fd < 0 || fd > 2) return Fd(fd);
  Fd low(fd);
  // `low` closes the original descriptor on return, after the duplicate has been made.
  return Fd(fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

// Starts `program` in a session of its own and returns once it has been executed, without
// waiting for it. An intermediate child that exits at once hands it to init, which reaps it, so
// neither a zombie nor a waiting thread is left behind.
Expected<bool> spawn_detached(const fs::path& program, const std::vector<std::string>& argv,
                              const std::vector<std::string>& env) {
  int p[2];
  // Close-on-exec on the write end is the success signal: a successful execve closes it, and the
  // parent reads end of file.
  if (pipe2(p, O_CLOEXEC) != 0) return err(os_text(errno));
  Fd report_r = high_fd(p[0]);
  Fd report_w = high_fd(p[1]);
  Fd devnull = high_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!report_r.valid() || !report_w.valid() || !devnull.valid()) return err(os_text(errno));

  // These arrays are built before fork, since allocating memory in the child of a threaded process
  // could deadlock. The pointers borrow from `argv` and `env`, which outlive their use.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string path = program.string();
  const int null_fd = devnull.get(), report_fd = report_w.get();

  pid_t middle = fork();
  if (middle < 0) return err(os_text(errno));
  if (middle == 0) {
    // Only async-signal-safe calls from here: the host has other threads.
    reset_child_signals();
    // The middle child becomes the session leader, and the program, being its child, is not one,
    // so it cannot pick up a controlling terminal by opening one.
    setsid();
    pid_t child = fork();
    if (child != 0) {
      // A failed second fork is reported through the pipe, because the parent ignores the middle
      // child's exit status.
      if (child < 0) {
        int e = errno;
        ssize_t ignored = write(report_fd, &e, sizeof e);
        (void)ignored;
      }
      // _exit skips the exit handlers and stdio buffers copied from the host, which must not run
      // or be flushed twice.
      _exit(0);
    }
    int e = 0;
    // dup2 leaves close-on-exec off on the new descriptors, so 0 to 2 stay open in the program
    // while null_fd itself closes.
    if (dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0) e = errno;
    if (e == 0) {
      // execve returns only on failure, so the lines after it are the error path.
      execve(path.c_str(), args.data(), envp.data());
      e = errno;
    }
    ssize_t ignored = write(report_fd, &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  // The parent must drop its own write end before reading; otherwise the read would never reach
  // end of file and would block for good.
  report_w = Fd();
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {}
  // End of file without a word: the program was executed.
  int child_errno = 0;
  // If the program file vanished after the lookup, the child sends ENOENT as one whole int and its
  // text becomes the error. A successful start gives a read of 0 bytes.
  ssize_t got = 0;
  while ((got = read(report_r.get(), &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {}
  if (got == static_cast<ssize_t>(sizeof child_errno)) return err(os_text(child_errno));
  return true;
}

// The probes run side by side, so the status takes about as long as the slowest one rather than
// their sum. Failures do not surface as errors; they leave the field at its default.
ShipStatus gather_status(const fs::path& root, const std::string& search_path) {
  ShipStatus s;
  if (auto text = read_utf8_file(root / "package.json")) s.detected_framework = ship::detect_framework(*text);
  s.gh_installed = ship::find_in_path(search_path, "gh").has_value();
  // A client installed in the project counts too, since the deploy command can reach it through
  // npx.
  s.vercel_installed =
      ship::find_in_path(search_path, "vercel").has_value() || regular_file(root / "node_modules/.bin/vercel");

  auto git = [&](std::vector<std::string> args) {
    // `args` is moved into the closure because the parameter ends with this call. `root` and
    // `search_path` are held by reference, which works because the probes are locals here and join
    // before those go away.
    return [&root, &search_path, args = std::move(args)] { return ship::run_direct(root, search_path, "git", args); };
  };
  Probe inside(git({"rev-parse", "--is-inside-work-tree"}));
  Probe branch(git({"branch", "--show-current"}));
  Probe remote(git({"remote", "get-url", "origin"}));
  Probe status(git({"status", "--porcelain"}));
  // A copy, so that the auth thread does not touch `s` while this thread fills it in.
  const bool gh = s.gh_installed;
  Probe auth([&root, &search_path, gh]() -> std::optional<CommandOutput> {
    if (!gh) return std::nullopt;
    return ship::run_direct(root, search_path, "gh", {"auth", "status"});
  });

  const auto& in = inside.wait();
  s.is_git_repo = in && in->ok();
  const auto& b = branch.wait();
  const auto& r = remote.wait();
  const auto& st = status.wait();
  // Outside a repository the other git probes have run as well, but their results are dropped.
  if (s.is_git_repo) {
    s.branch = trimmed_output(b);
    s.remote_url = trimmed_output(r);
    if (st && st->ok())
      for (const auto& line : split_lines(st->out))
        if (!trim_unicode(line).empty()) ++s.dirty_files;
  }
  const auto& a = auth.wait();
  s.gh_authed = a && a->ok();
  return s;
}

// Runs each step while the ones before succeeded, as `a && b && c` would; the outputs of the
// steps that ran, in order, and the end of the last one.
CommandOutput run_chain(const fs::path& root, const std::string& search_path,
                        const std::vector<std::vector<std::string>>& steps) {
  // Each step needs at least the program name as its first element. If `git commit` exits with 1
  // because there is nothing to commit, `git push` does not run, and the result holds the text of
  // add and commit with exit code 1.
  CommandOutput all;
  for (const auto& step : steps) {
    std::vector<std::string> args(step.begin() + 1, step.end());
    auto o = run_tool(root, search_path, step.front(), args);
    all.out += o.out;
    all.err += o.err;
    all.exit_code = o.exit_code;
    if (!o.ok()) break;
  }
  return all;
}

}  // namespace

Json to_json(const CommandOutput& o) {
  Json j = Json::object();
  j["stdout"] = o.out;
  j["stderr"] = o.err;
  j["exit_code"] = o.exit_code ? Json(*o.exit_code) : Json(nullptr);
  j["ok"] = o.ok();
  return j;
}

// The URL sits beside the output keys in one flat object, not in a nested one.
Json to_json(const DeployResult& d) {
  Json j = to_json(d.output);
  j["url"] = optional_text(d.url);
  return j;
}

Json to_json(const ShipStatus& s) {
  Json j = Json::object();
  j["is_git_repo"] = s.is_git_repo;
  j["branch"] = optional_text(s.branch);
  j["remote_url"] = optional_text(s.remote_url);
  j["dirty_files"] = s.dirty_files;
  j["gh_installed"] = s.gh_installed;
  j["gh_authed"] = s.gh_authed;
  j["vercel_installed"] = s.vercel_installed;
  j["detected_framework"] = optional_text(s.detected_framework);
  return j;
}

Json to_json(const GhOwner& o) {
  Json j = Json::object();
  j["login"] = o.login;
  j["kind"] = o.kind == OwnerKind::User ? "user" : "org";
  return j;
}

namespace ship {

// The login shell's path is asked for only when search_path() is called, so a command that rejects
// its arguments first does not reach it. Every call asks again, which is why commands that need
// the path more than once keep it in a local.
ToolPath login_tool_path() {
  return ToolPath{[] { return login_path(); }};
}

// The first match in path order wins, as in a shell.
std::optional<fs::path> find_in_path(const std::string& search_path, std::string_view name) {
  std::size_t start = 0;
  // `<=` lets the last entry be handled like the others. An empty path makes one pass with an
  // empty entry, which is skipped, and then ends with nothing found.
  while (start <= search_path.size()) {
    auto end = search_path.find(':', start);
    if (end == std::string::npos) end = search_path.size();
    std::string_view dir(search_path.data() + start, end - start);
    start = end + 1;
    // Empty and relative entries mean the working directory or something below it, so they are
    // skipped: "/usr/bin::bin" searches only /usr/bin.
    if (dir.empty() || dir.front() != '/') continue;
    fs::path candidate = fs::path(dir) / name;
    struct stat st {};
    // The file type is tested as well because a folder usually passes the X_OK check. stat follows
    // links, so a link to an executable file is accepted.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

// Nothing means the tool is missing or could not be started; a tool that ran and failed still
// gives its output, so callers check ok() too.
std::optional<CommandOutput> run_direct(const fs::path& root, const std::string& search_path, std::string_view program,
                                        const std::vector<std::string>& args) {
  auto found = find_in_path(search_path, program);
  if (!found) return std::nullopt;
  auto output = start_tool(root, search_path, *found, program, args);
  if (!output) return std::nullopt;
  return std::move(*output);
}

std::optional<std::string> extract_vercel_url(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !is_space(text[j])) ++j;
    std::string_view piece = text.substr(i, j - i);
    i = j;
    // Strips sentence punctuation one character at a time, so ")." goes entirely. A word made only
    // of such characters becomes empty and fails the prefix test below.
    while (!piece.empty() && std::string_view(").,;").find(piece.back()) != std::string_view::npos)
      piece.remove_suffix(1);
    if (starts_with(piece, "https://") && piece.find(kVercelDomain) != std::string_view::npos)
      return std::string(piece);
  }
  return std::nullopt;
}

// Searches the raw text instead of parsing JSON, so a quoted name counts wherever it stands, and
// malformed JSON is no error.
std::optional<std::string> detect_framework(std::string_view package_json) {
  struct Row {
    std::string_view name;
    bool closing_quote;
    std::string_view framework;
  };
  // Order decides when several match: a SvelteKit project usually lists vite as well and must be
  // reported as sveltekit. With the closing quote "next" does not match "next-auth"; without it
  // "@remix-run/ matches every package of that scope.
  static constexpr Row kRows[] = {
      {"next", true, "next"},
      {"nuxt", true, "nuxt"},
      {"@remix-run/", false, "remix"},
      {"astro", true, "astro"},
      {"@sveltejs/kit", true, "sveltekit"},
      {"vite", true, "vite"},
      {"react-scripts", true, "create-react-app"},
      {"@angular/", false, "angular"},
  };
  for (const auto& row : kRows) {
    std::string needle = "\"" + std::string(row.name) + (row.closing_quote ? "\"" : "");
    if (package_json.find(needle) != std::string_view::npos) return std::string(row.framework);
  }
  return std::nullopt;
}

// A leading "-" is refused because gh would read the name as an option. "/" does not fit either,
// so the only slash in an owner/name target is the one the caller puts there.
bool is_github_name(std::string_view text) {
  if (text.empty() || text.front() == '-') return false;
  for (char c : text) {
    bool fits =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!fits) return false;
  }
  return true;
}

}  // namespace ship

CommandResult ship_status_with(CommandContext& ctx, const ship::ToolPath& tools) {
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  return to_json(gather_status(*root, tools.search_path()));
}

CommandResult ship_commit_push_with(CommandContext& ctx, const ship::ToolPath& tools) {
  const std::string message = ctx.args.text("message");
  // Trimming is only for this test; git gets the message as it was given.
  if (trim_unicode(message).empty()) return err("commit message cannot be empty");
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  // The message is a single argument, so quotes and newlines in it need no escaping. A failed push
  // leaves the new commit in place.
  return to_json(
      run_chain(*root, tools.search_path(), {{"git", "add", "-A"}, {"git", "commit", "-m", message}, {"git", "push"}}));
}

CommandResult ship_create_github_repo_with(CommandContext& ctx, const ship::ToolPath& tools) {
  const std::string name = ctx.args.text("name");
  if (trim_unicode(name).empty()) return err("repo name cannot be empty");
  if (!ship::is_github_name(name)) return err("invalid repo name: " + name);
  std::optional<std::string> owner;
  // A blank owner counts as none given, and surrounding blanks are dropped before the name check.
  if (auto given = ctx.args.opt_text("owner")) {
    auto trimmed = trim_unicode(*given);
    if (!trimmed.empty()) owner = std::move(trimmed);
  }
  if (owner && !ship::is_github_name(*owner)) return err("invalid owner: " + *owner);
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());

  // The handle is closed before gh runs: gh's own git works on the same repository.
  if (auto repo = git::ensure_repo_ready(*root, git::Enclosing::Ignore); !repo)
    return to_json(CommandOutput{"", "Could not prepare workspace git repo: " + repo.error(), {}});

  // With owner "octo" and name "app" the target is "octo/app"; a bare "app" goes to the account gh
  // is logged in with.
  const std::string target = owner ? *owner + "/" + name : name;
  const char* visibility = ctx.args.boolean("private") ? "--private" : "--public";
  return to_json(run_tool(*root, tools.search_path(), "gh",
                          {"repo", "create", target, visibility, "--source", ".", "--push", "--remote", "origin"}));
}

// Without gh the list is empty rather than an error. The user comes before the organisations, and
// a query that fails merely leaves out its own entries.
CommandResult ship_list_gh_owners_with(CommandContext& ctx, const ship::ToolPath& tools) {
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  const std::string search_path = tools.search_path();
  Json list = Json::array();
  if (!ship::find_in_path(search_path, "gh")) return list;
  if (auto user = trimmed_output(ship::run_direct(*root, search_path, "gh", {"api", "user", "--jq", ".login"})))
    list.push_back(to_json(GhOwner{*user, OwnerKind::User}));
  auto orgs = ship::run_direct(*root, search_path, "gh", {"api", "--paginate", "user/orgs", "--jq", ".[].login"});
  if (orgs && orgs->ok())
    for (const auto& line : split_lines(orgs->out))
      if (auto login = trim_unicode(line); !login.empty()) list.push_back(to_json(GhOwner{login, OwnerKind::Org}));
  return list;
}

CommandResult ship_deploy_vercel_with(CommandContext& ctx, const ship::ToolPath& tools) {
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  const std::string search_path = tools.search_path();
  std::vector<std::string> args;
  if (ctx.args.boolean("production")) args.emplace_back("--prod");
  args.emplace_back("--yes");

  DeployResult result;
  if (ship::find_in_path(search_path, "vercel")) {
    result.output = run_tool(*root, search_path, "vercel", args);
  } else if (ship::find_in_path(search_path, "npx")) {
    // --no-install: the project's or the user's own client, never a fresh download.
    args.insert(args.begin(), {"--no-install", "vercel"});
    // In production the full call is `npx --no-install vercel --prod --yes`; the flags for vercel
    // have to follow its name, or npx would take them as its own.
    result.output = run_tool(*root, search_path, "npx", args);
  } else {
    result.output = spawn_failure("neither `vercel` nor `npx` was found on the login-shell PATH");
  }
  // Standard output is preferred and standard error is the fallback. The exit code is not
  // consulted, so a failed deploy can still carry a URL.
  result.url = ship::extract_vercel_url(result.output.out);
  if (!result.url) result.url = ship::extract_vercel_url(result.output.err);
  return to_json(result);
}

CommandResult ship_open_url_with(CommandContext& ctx, const ship::ToolPath& tools) {
  const std::string url = ctx.args.text("url");
  if (url.empty()) return err("empty url");
  if (!starts_with(url, "https://") && !starts_with(url, "http://"))
    return err("refusing to open non-http(s) URL: " + url);

  const std::string search_path = tools.search_path();
  std::vector<std::string> argv;
  auto opener = ship::find_in_path(search_path, "xdg-open");
  if (opener) {
    argv = {"xdg-open", url};
  } else if ((opener = ship::find_in_path(search_path, "gio"))) {
    argv = {"gio", "open", url};
  } else {
    return err("failed to launch `open`: " + os_text(ENOENT));
  }
  // Success means that the opener was executed, not that a page appeared; what it does afterwards
  // is not observed.
  auto started = spawn_detached(*opener, argv, environment_with({{"PATH", search_path}}));
  if (!started) return err("failed to launch `open`: " + started.error());
  return ok_null();
}

// The commands from here on bind the forms above to the login shell's path and add nothing else.
CommandResult ship_status(CommandContext& ctx) { return ship_status_with(ctx, ship::login_tool_path()); }
CommandResult ship_commit_push(CommandContext& ctx) { return ship_commit_push_with(ctx, ship::login_tool_path()); }
CommandResult ship_create_github_repo(CommandContext& ctx) {
  return ship_create_github_repo_with(ctx, ship::login_tool_path());
}
CommandResult ship_list_gh_owners(CommandContext& ctx) {
  return ship_list_gh_owners_with(ctx, ship::login_tool_path());
}
CommandResult ship_deploy_vercel(CommandContext& ctx) { return ship_deploy_vercel_with(ctx, ship::login_tool_path()); }
CommandResult ship_open_url(CommandContext& ctx) { return ship_open_url_with(ctx, ship::login_tool_path()); }

}  // namespace velmar
