#include "git_blame.h"

#include "git_util.h"
#include "security.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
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
  int rc;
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

}  // namespace

CommandResult git_blame(CommandContext& ctx) {
  const std::string path = ctx.args.text("path");
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  auto repo = open_exact(*root);
  if (!repo) return err(repo.error());
  {
    Reference head;
    if (git_repository_head(out(head), repo->get()) < 0) return Json::array();
  }

  auto resolved = canonical_within_workspace(*root, path);
  if (!resolved) {
    if (resolved.error().find(" escapes workspace ") != std::string::npos) return err("path is outside the workspace");
    return err(resolved.error());
  }
  auto canon_root = canonicalize(*root);
  if (!canon_root) return err(canon_root.error());
  const std::string rel = resolved->lexically_relative(*canon_root).generic_string();

  std::string bytes;
  if (rel.empty() || rel == "." || read_regular(*resolved, bytes) != Read::Ok) return Json::array();
  if (looks_binary(bytes)) return err("binary file — blame not supported");
  const std::uint32_t lines = count_lines(bytes);

  // Looked up first: the library's file blame leaks its commit when the path is not found.
  Object blob;
  {
    Object commit;
    Tree tree;
    TreeEntry entry;
    int rc = git_revparse_single(out(commit), repo->get(), "HEAD^{commit}");
    if (rc < 0) return lib_error(rc);
    if ((rc = git_commit_tree(out(tree), reinterpret_cast<::git_commit*>(commit.get()))) < 0) return lib_error(rc);
    rc = git_tree_entry_bypath(out(entry), tree.get(), rel.c_str());
    if (rc == GIT_ENOTFOUND || (rc == 0 && git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB)) return Json::array();
    if (rc < 0) return lib_error(rc);
    if ((rc = git_tree_entry_to_object(out(blob), repo->get(), entry.get())) < 0) return lib_error(rc);
  }

  git_blame_options opts;
  git_blame_options_init(&opts, GIT_BLAME_OPTIONS_VERSION);
  Blame committed;
  int rc = git_blame_file(out(committed), repo->get(), rel.c_str(), &opts);
  if (rc == GIT_ENOTFOUND) return Json::array();
  if (rc < 0) return lib_error(rc);
  if (lines == 0) return Json::array();
  auto old_lines = committed_line_map(reinterpret_cast<git_blob*>(blob.get()), rel, bytes, lines);
  if (!old_lines) return err(old_lines.error());

  Json result = Json::array();
  std::map<std::string, std::pair<std::string, std::int64_t>> commits;
  for (std::uint32_t line = 1; line <= lines; ++line) {
    const std::size_t old_line = (*old_lines)[line];
    BlameLine b;
    b.line = line;
    if (old_line == 0) {
      b.local_marker = true;
      result.push_back(to_json(b));
      continue;
    }
    const git_blame_hunk* hunk = git_blame_get_hunk_byline(committed.get(), old_line);
    if (!hunk) continue;
    char hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(hex, sizeof hex, &hunk->final_commit_id);
    b.sha_full = hex;
    b.sha = b.sha_full.substr(0, 7);
    if (const git_signature* sig = hunk->final_signature) {
      b.author = utf8_or_empty(sig->name);
      b.author_email = utf8_or_empty(sig->email);
    }
    // Lines of one commit share its summary and time; look each commit up once.
    auto known = commits.find(b.sha_full);
    if (known == commits.end()) {
      Commit commit;
      std::pair<std::string, std::int64_t> info{"", 0};
      if (git_commit_lookup(out(commit), repo->get(), &hunk->final_commit_id) == 0)
        info = {blame_summary(utf8_or_empty(git_commit_summary(commit.get()))),
                static_cast<std::int64_t>(git_commit_time(commit.get()))};
      known = commits.emplace(b.sha_full, std::move(info)).first;
    }
    b.summary = known->second.first;
    b.commit_time = known->second.second;
    result.push_back(to_json(b));
  }
  return result;
}

}  // namespace velmar
