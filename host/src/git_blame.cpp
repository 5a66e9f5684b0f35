#include "git_blame.h"

#include "clone_cmd.h"
#include "git_util.h"
#include "process_cmd.h"
#include "security.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace velmar {

Json to_json(const BlameLine& b) {
  Json j = Json::object();
  j["line"] = b.line;
  j["sha"] = b.sha;
  j["sha_full"] = b.sha_full;
  j["author"] = b.author;
  j["author_email"] = b.author_email;
  j["summary"] = b.summary;
  j["commit_time"] = b.commit_time;
  j["local_marker"] = b.local_marker;
  return j;
}

std::string blame_summary(std::string_view summary) {
  constexpr std::size_t kMax = 120;
  if (summary.size() <= kMax) return std::string(summary);
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(summary[cut]) & 0xC0) == 0x80) --cut;
  return std::string(summary.substr(0, cut)) + "\u2026";
}

namespace {

using namespace git;

enum class Read { Ok, Unreadable };

// Only regular files of a bounded size: a FIFO or device under the workspace must not block or
// stream for ever.
Read read_regular(const std::filesystem::path& path, std::string& bytes) {
  auto text = read_regular_file(path);
  if (!text) return Read::Unreadable;
  bytes = std::move(*text);
  return Read::Ok;
}

std::string utf8_or_empty(const char* s) { return (s && is_valid_utf8(s)) ? std::string(s) : std::string(); }

std::uint32_t count_lines(std::string_view bytes) {
  if (bytes.empty()) return 0;
  auto n = static_cast<std::uint32_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
  if (bytes.back() == '\n') --n;
  return n;
}

// For every line of `bytes` (from 1), the line of the committed file it is unchanged from, or 0
// when it was edited or added since. The library's buffer blame would do this, but in this
// version it places a later hunk wrongly once an earlier hunk changed the line count.
Expected<std::vector<std::size_t>> committed_line_map(git_blob* b, const std::string& rel, const std::string& bytes,
                                                      std::uint32_t lines) {
  int rc = 0;
  git_diff_options opts;
  git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
  opts.flags |= GIT_DIFF_FORCE_TEXT;
  Patch patch;
  rc = git_patch_from_buffers(out(patch), git_blob_rawcontent(b), static_cast<std::size_t>(git_blob_rawsize(b)),
                              rel.c_str(), bytes.data(), bytes.size(), rel.c_str(), &opts);
  if (rc < 0) return lib_error(rc);

  std::vector<std::size_t> map(lines + 1, 0);
  std::vector<bool> covered(lines + 1, false);
  // Between hunks a line keeps its distance to the old file that the previous hunk left.
  std::vector<std::pair<std::size_t, std::ptrdiff_t>> offsets{{1, 0}};
  const std::size_t hunks = git_patch_num_hunks(patch.get());
  for (std::size_t h = 0; h < hunks; ++h) {
    const git_diff_hunk* hunk = nullptr;
    std::size_t count = 0;
    if ((rc = git_patch_get_hunk(&hunk, &count, patch.get(), h)) < 0) return lib_error(rc);
    for (std::size_t i = 0; i < count; ++i) {
      const git_diff_line* line = nullptr;
      if ((rc = git_patch_get_line_in_hunk(&line, patch.get(), h, i)) < 0) return lib_error(rc);
      // The "no newline at end of file" markers repeat the number of the line they follow.
      if (line->origin != GIT_DIFF_LINE_CONTEXT && line->origin != GIT_DIFF_LINE_ADDITION) continue;
      if (line->new_lineno <= 0 || static_cast<std::size_t>(line->new_lineno) > lines) continue;
      const auto n = static_cast<std::size_t>(line->new_lineno);
      covered[n] = true;
      map[n] = line->origin == GIT_DIFF_LINE_CONTEXT ? static_cast<std::size_t>(line->old_lineno) : 0;
    }
    const std::size_t next_new = hunk->new_start + hunk->new_lines + (hunk->new_lines == 0 ? 1 : 0);
    const std::size_t next_old = hunk->old_start + hunk->old_lines + (hunk->old_lines == 0 ? 1 : 0);
    offsets.emplace_back(next_new, static_cast<std::ptrdiff_t>(next_old) - static_cast<std::ptrdiff_t>(next_new));
  }
  std::size_t k = 0;
  for (std::size_t n = 1; n <= lines; ++n) {
    while (k + 1 < offsets.size() && offsets[k + 1].first <= n) ++k;
    if (!covered[n]) map[n] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(n) + offsets[k].second);
  }
  return map;
}

// Where a line of the file comes from: no hunk at all, an uncommitted change, or a commit.
struct Origin {
  enum Kind { None, Local, Committed } kind = None;
  git_oid id{};
};

// The library's answer: the committed history blamed, then the contents laid over it.
Expected<std::vector<Origin>> library_origins(git_repository* repo, git_blob* blob, const std::string& rel,
                                              const std::string& bytes, std::uint32_t lines) {
  git_blame_options opts;
  git_blame_options_init(&opts, GIT_BLAME_OPTIONS_VERSION);
  Blame committed;
  int rc = git_blame_file(out(committed), repo, rel.c_str(), &opts);
  if (rc == GIT_ENOTFOUND) return std::vector<Origin>{};
  if (rc < 0) return lib_error(rc);
  auto old_lines = committed_line_map(blob, rel, bytes, lines);
  if (!old_lines) return err(old_lines.error());
  std::vector<Origin> origins(lines + 1);
  for (std::uint32_t line = 1; line <= lines; ++line) {
    const std::size_t old_line = (*old_lines)[line];
    if (old_line == 0) {
      origins[line].kind = Origin::Local;
      continue;
    }
    if (const git_blame_hunk* hunk = git_blame_get_hunk_byline(committed.get(), old_line))
      origins[line] = {Origin::Committed, hunk->final_commit_id};
  }
  return origins;
}

// Blames now running, by file: a newer request for the same file stops the older one.
class Running {
 public:
  std::uint64_t start(const std::string& key, std::shared_ptr<ChildStopper> stopper) {
    std::lock_guard lock(mutex_);
    auto& slot = by_file_[key];
    if (slot.stopper) slot.stopper->stop();
    slot = {std::move(stopper), ++generation_};
    return slot.generation;
  }
  void finish(const std::string& key, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    auto it = by_file_.find(key);
    if (it != by_file_.end() && it->second.generation == generation) by_file_.erase(it);
  }

 private:
  struct Slot {
    std::shared_ptr<ChildStopper> stopper;
    std::uint64_t generation = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Slot> by_file_;
  std::uint64_t generation_ = 0;
};

Running& running() {
  static Running r;
  return r;
}

constexpr const char* kSuperseded = "blame superseded by a newer request for the same file";

// A private copy of the bytes that were read, so that git blames exactly them.
class ContentsFile {
 public:
  ContentsFile() = default;
  ContentsFile(const ContentsFile&) = delete;
  ContentsFile& operator=(const ContentsFile&) = delete;
  ~ContentsFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  bool write(const std::string& bytes) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmar-blame-XXXXXX").string();
    Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd.valid()) return false;
    path_ = tmpl;
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool hex_oid(std::string_view text, git_oid& id) {
  return text.size() == GIT_OID_HEXSZ && git_oid_fromstrn(&id, text.data(), text.size()) == 0;
}

enum class CliBlame { Answered, Unavailable, Superseded };

// The CLI's answer from `git blame --porcelain`: every line's commit, an all-zero id for a line
// not committed yet. Unavailable when git is missing or fails, so that the library answers.

CliBlame cli_origins(const std::filesystem::path& root, const std::string& rel, const std::string& bytes,
                     std::uint32_t lines, std::vector<Origin>& origins) {
  const char* search = std::getenv("PATH");
  auto git = find_git(search ? search : "");
  if (!git) return CliBlame::Unavailable;
  ContentsFile contents;
  if (!contents.write(bytes)) return CliBlame::Unavailable;
  auto stopper = std::make_shared<ChildStopper>();
  const std::string key = root.string() + '\0' + rel;
  const std::uint64_t generation = running().start(key, stopper);
  ChildSpec spec;
  spec.program = git->string();
  spec.argv = {"git", "--no-pager", "blame", "--porcelain", "--contents", contents.path(), "--", rel};
  spec.env = environment_with({{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}, {"LC_ALL", "C"}});
  spec.cwd = root;
  spec.stopper = stopper.get();
  spec.stop_grace = std::chrono::milliseconds(500);
  auto output = run_captured(spec);
  running().finish(key, generation);
  if (stopper->stopped()) return CliBlame::Superseded;
  if (!output || output->exit_code != 0) return CliBlame::Unavailable;

  // Each group starts "<id> <original line> <final line>[ <lines in group>]"; the line's own
  // text follows a tab, and everything else in between describes the commit.
  origins.assign(lines + 1, Origin{});
  std::string_view text = output->out;
  bool expect_header = true;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (!line.empty() && line[0] == '\t') {
      expect_header = true;
      continue;
    }
    if (!expect_header) continue;
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return CliBlame::Unavailable;
    const std::string_view final_text = line.substr(sp2 + 1, line.find(' ', sp2 + 1) - sp2 - 1);
    git_oid id;
    std::uint32_t final_line = 0;
    auto [end, code] = std::from_chars(final_text.data(), final_text.data() + final_text.size(), final_line);
    if (!hex_oid(line.substr(0, sp1), id) || code != std::errc() || final_line == 0 || final_line > lines)
      return CliBlame::Unavailable;
    origins[final_line] = {git_oid_is_zero(&id) ? Origin::Local : Origin::Committed, id};
    expect_header = false;
  }
  return CliBlame::Answered;
}

}  // namespace

CommandResult git_blame(CommandContext& ctx) {
  const std::string path = ctx.args.text("path");
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  auto ws = open_workspace_repo(*root);
  if (!ws) return err(ws.error());
  Repo* repo = &ws->repo;
  {
    Reference head;
    if (git_repository_head(out(head), repo->get()) < 0) return Json::array();
  }

  auto rel = workspace_relative(*root, path, FinalLink::Follow);
  if (!rel) {
    if (rel.error().find(" escapes workspace ") != std::string::npos) return err("path is outside the workspace");
    return err(rel.error());
  }
  auto canon_root = canonicalize(*root);
  if (!canon_root) return err(canon_root.error());

  std::string bytes;
  if (rel->empty() || *rel == "." || read_regular(*canon_root / *rel, bytes) != Read::Ok) return Json::array();
  if (looks_binary(bytes)) return err("binary file — blame not supported");
  const std::uint32_t lines = count_lines(bytes);

  // Looked up first: the library's file blame leaks its commit when the path is not found.
  TreeEntry entry;
  {
    Object commit;
    Tree tree;
    int rc = git_revparse_single(out(commit), repo->get(), "HEAD^{commit}");
    if (rc < 0) return lib_error(rc);
    if ((rc = git_commit_tree(out(tree), reinterpret_cast<::git_commit*>(commit.get()))) < 0) return lib_error(rc);
    rc = git_tree_entry_bypath(out(entry), tree.get(), (ws->prefix + *rel).c_str());
    if (rc == GIT_ENOTFOUND || (rc == 0 && git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB)) return Json::array();
    if (rc < 0) return lib_error(rc);
    // Its bytes only the library's way reads (a long file deep in a pack's delta chains takes a
    // while to inflate); a missing one fails as reading it would.
    git_odb* odb = nullptr;
    if ((rc = git_repository_odb(&odb, repo->get())) < 0) return lib_error(rc);
    const bool present = git_odb_exists(odb, git_tree_entry_id(entry.get())) != 0;
    git_odb_free(odb);
    if (!present) {
      Object blob;
      if ((rc = git_tree_entry_to_object(out(blob), repo->get(), entry.get())) < 0) return lib_error(rc);
    }
  }
  if (lines == 0) return Json::array();

  // The CLI walks long histories far faster than the library, attributes lines in shallow
  // clones to the boundary commit and agrees with itself on repeated lines; the library
  // answers where git cannot be run.
  std::vector<Origin> origins;
  switch (cli_origins(*canon_root, *rel, bytes, lines, origins)) {
    case CliBlame::Superseded: return err(kSuperseded);
    case CliBlame::Answered: break;
    case CliBlame::Unavailable: {
      Object blob;
      if (int rc = git_tree_entry_to_object(out(blob), repo->get(), entry.get()); rc < 0) return lib_error(rc);
      auto library =
          library_origins(repo->get(), reinterpret_cast<git_blob*>(blob.get()), ws->prefix + *rel, bytes, lines);
      if (!library) return err(library.error());
      if (library->empty()) return Json::array();
      origins = std::move(*library);
      break;
    }
  }

  Json result = Json::array();
  struct CommitInfo {
    std::string author, email, summary;
    std::int64_t time = 0;
  };
  std::map<std::string, CommitInfo> commits;
  for (std::uint32_t line = 1; line <= lines; ++line) {
    const Origin& o = origins[line];
    if (o.kind == Origin::None) continue;
    BlameLine b;
    b.line = line;
    if (o.kind == Origin::Local) {
      b.local_marker = true;
      result.push_back(to_json(b));
      continue;
    }
    char hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(hex, sizeof hex, &o.id);
    b.sha_full = hex;
    b.sha = b.sha_full.substr(0, 7);
    // Lines of one commit share its author, summary and time; look each commit up once.
    auto known = commits.find(b.sha_full);
    if (known == commits.end()) {
      Commit commit;
      CommitInfo info;
      if (git_commit_lookup(out(commit), repo->get(), &o.id) == 0) {
        if (const git_signature* sig = git_commit_author(commit.get())) {
          info.author = utf8_or_empty(sig->name);
          info.email = utf8_or_empty(sig->email);
        }
        info.summary = blame_summary(utf8_or_empty(git_commit_summary(commit.get())));
        info.time = static_cast<std::int64_t>(git_commit_time(commit.get()));
      }
      known = commits.emplace(b.sha_full, std::move(info)).first;
    }
    b.author = known->second.author;
    b.author_email = known->second.email;
    b.summary = known->second.summary;
    b.commit_time = known->second.time;
    result.push_back(to_json(b));
  }
  return result;
}

}  // namespace velmar
