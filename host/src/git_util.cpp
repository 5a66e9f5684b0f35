/*
 * Turns libgit2's failures, repositories and diffs into values the git commands can use. Failed
 * library calls become one line of text through error_text, which reads the library's per-thread
 * last error and so has to run before another libgit2 call on that thread replaces it. Opening a
 * workspace tries exactly the given folder first and, when the library finds none there, searches
 * the parents and keeps the folder's path inside the found working tree as a prefix. The remaining
 * helpers map page paths to repository paths, spot binary content and print patches.
 */
#include "git_util.h"

#include <mutex>

namespace velmar::git {
namespace {

// The table is indexed by libgit2's class number, so its order must follow the library's
// enumeration: 4 gives "Reference". A negative number or one past the last entry gives a null
// pointer, which error_text prints as "Unknown".
const char* class_name(int klass) {
  static constexpr const char* names[] = {
      "None",       "NoMemory", "Os",       "Invalid",    "Reference", "Zlib",     "Repository", "Config", "Regex",
      "Odb",        "Index",    "Object",   "Net",        "Tag",       "Tree",     "Indexer",    "Ssl",    "Submodule",
      "Thread",     "Stash",    "Checkout", "FetchHead",  "Merge",     "Ssh",      "Filter",     "Revert", "Callback",
      "CherryPick", "Describe", "Rebase",   "Filesystem", "Patch",     "Worktree", "Sha",        "Http",   "Internal"};
  if (klass < 0 || klass >= static_cast<int>(std::size(names))) return nullptr;
  return names[klass];
}

const char* code_name(int code) {
  switch (code) {
    case GIT_ENOTFOUND: return "NotFound";
    case GIT_EEXISTS: return "Exists";
    case GIT_EAMBIGUOUS: return "Ambiguous";
    case GIT_EBUFS: return "BufSize";
    case GIT_EUSER: return "User";
    case GIT_EBAREREPO: return "BareRepo";
    case GIT_EUNBORNBRANCH: return "UnbornBranch";
    case GIT_EUNMERGED: return "Unmerged";
    case GIT_ENONFASTFORWARD: return "NotFastForward";
    case GIT_EINVALIDSPEC: return "InvalidSpec";
    case GIT_ECONFLICT: return "Conflict";
    case GIT_ELOCKED: return "Locked";
    case GIT_EMODIFIED: return "Modified";
    case GIT_EAUTH: return "Auth";
    case GIT_ECERTIFICATE: return "Certificate";
    case GIT_EAPPLIED: return "Applied";
    case GIT_EPEEL: return "Peel";
    case GIT_EEOF: return "Eof";
    case GIT_EINVALID: return "Invalid";
    case GIT_EUNCOMMITTED: return "Uncommitted";
    case GIT_EDIRECTORY: return "Directory";
    case GIT_EMERGECONFLICT: return "MergeConflict";
    case GIT_PASSTHROUGH: return "PassThrough";
    case GIT_ITEROVER: return "IterOver";
    case GIT_RETRY: return "Retry";
    case GIT_EMISMATCH: return "HashsumMismatch";
    case GIT_EINDEXDIRTY: return "IndexDirty";
    case GIT_EAPPLYFAIL: return "ApplyFail";
    case GIT_EOWNER: return "Owner";
    default: return "Unknown";
  }
}

}  // namespace

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

// A missing reference, for example, ends in "; class=Reference (4); code=NotFound (-3)". The
// generic GIT_ERROR tells nothing beyond the message, so it adds no code part.
std::string error_text(int code) {
  const git_error* e = git_error_last();
  std::string text = (e && e->message) ? e->message : "an unknown git error occurred";
  if (e && e->klass != GIT_ERROR_NONE) {
    const char* name = class_name(e->klass);
    text += "; class=" + std::string(name ? name : "Unknown") + " (" + std::to_string(e->klass) + ")";
  }
  if (code != GIT_ERROR && code != GIT_OK)
    text += "; code=" + std::string(code_name(code)) + " (" + std::to_string(code) + ")";
  return text;
}

Expected<Repo> open_exact(const std::filesystem::path& root, int* code) {
  init_library();
  Repo repo;
  int rc = git_repository_open_ext(out(repo), root.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  // Stored on success too, so the caller finds either 0 or the negative code there.
  if (code) *code = rc;
  if (rc < 0) return lib_error(rc);
  return repo;
}

Expected<WorkspaceRepo> open_workspace_repo(const std::filesystem::path& root, int* code) {
  int rc = 0;
  auto exact = open_exact(root, &rc);
  if (code) *code = rc;
  auto with_workdir = [](Repo repo, std::string prefix) {
    const char* wd = git_repository_workdir(repo.get());
    std::filesystem::path workdir = wd ? std::filesystem::path(wd) : std::filesystem::path();
    return WorkspaceRepo{std::move(repo), std::move(workdir), std::move(prefix)};
  };
  if (exact) return with_workdir(std::move(*exact), "");
  // Only "not found" leads on to the parent search. A repository that is here but cannot be opened
  // keeps its own error instead of giving way to an outer one.
  if (rc != GIT_ENOTFOUND) return err(exact.error());
  // Later failures of the search report this first message, and `code` still holds GIT_ENOTFOUND
  // for them, so callers see a plain "none there".
  const std::string not_found = exact.error();
  std::error_code ec;
  // Both paths of the comparison below are made canonical, because lexically_relative only
  // compares text and a link in either one would give a wrong result.
  const auto canon_root = std::filesystem::canonical(root, ec);
  if (ec) return err(not_found);
  Repo outer;
  // With no flags set, libgit2 climbs through the parent folders until it meets a repository.
  if (git_repository_open_ext(out(outer), canon_root.c_str(), 0, nullptr) < 0) {
    git_error_clear();
    return err(not_found);
  }
  const char* wd = git_repository_workdir(outer.get());
  if (!wd) return err(not_found);
  const auto canon_wd = std::filesystem::canonical(wd, ec);
  if (ec) return err(not_found);
  // With the working tree at /r and the workspace at /r/a/b this gives "a/b", and the prefix
  // returned is "a/b/".
  const std::string rel = canon_root.lexically_relative(canon_wd).generic_string();
  // Inside the repository folder itself, or beside the tree: nothing a workspace can use.
  if (rel.empty() || rel == "." || rel.rfind("..", 0) == 0 || rel == ".git" || rel.rfind(".git/", 0) == 0)
    return err(not_found);
  if (code) *code = 0;
  return with_workdir(std::move(outer), rel + "/");
}

Expected<std::string> workspace_relative(const std::filesystem::path& root, std::string_view path,
                                         FinalLink final_link) {
  auto resolved = canonical_within_workspace(root, path, final_link);
  if (!resolved) return err(resolved.error());
  // The resolved path is canonical, so the root has to be as well before the two are compared as
  // text.
  auto canon_root = canonicalize(root);
  if (!canon_root) return err(canon_root.error());
  std::string rel = resolved->lexically_relative(*canon_root).generic_string();
  if (rel == ".") rel.clear();
  return rel;
}

// substr stops at the end of shorter input, so empty content counts as text. A zero byte past the
// first 8192 goes unnoticed.
bool looks_binary(std::string_view bytes) { return bytes.substr(0, 8192).find('\0') != std::string_view::npos; }

Expected<std::string> patch_text(::git_diff* diff) {
  std::string text;
  // libgit2 calls this once per printed line. The lambda captures nothing, since it must convert
  // to a C function pointer, and the string travels through `payload`. Returning 0 lets the
  // printing go on.
  auto print = [](const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line, void* payload) -> int {
    auto& t = *static_cast<std::string*>(payload);
    switch (line->origin) {
      case GIT_DIFF_LINE_CONTEXT:
      case GIT_DIFF_LINE_ADDITION:
      case GIT_DIFF_LINE_DELETION:
      case GIT_DIFF_LINE_CONTEXT_EOFNL:
      case GIT_DIFF_LINE_ADD_EOFNL:
      case GIT_DIFF_LINE_DEL_EOFNL:
      case GIT_DIFF_LINE_FILE_HDR:
      case GIT_DIFF_LINE_HUNK_HDR:
      case GIT_DIFF_LINE_BINARY: t += line->origin; break;
      default: t += ' ';
    }
    std::string_view content(line->content, line->content_len);
    if (is_valid_utf8(content))
      t += content;
    else
      t += lossy_utf8(content);
    return 0;
  };
  int rc = git_diff_print(diff, GIT_DIFF_FORMAT_PATCH, print, &text);
  if (rc < 0) return lib_error(rc);
  return text;
}

}  // namespace velmar::git
