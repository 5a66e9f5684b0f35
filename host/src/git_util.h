#pragma once
// Shared pieces of the git command modules: one owning pointer per libgit2 type, the library
// error text the page sees, opening the repository at exactly the workspace root, and the
// patch-text printer.
#include "process_cmd.h"
#include "result.h"
#include "security.h"

#include <git2.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velmar::git {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};

template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using Repo = Owned<git_repository, git_repository_free>;
using Index = Owned<git_index, git_index_free>;
using Reference = Owned<git_reference, git_reference_free>;
using Commit = Owned<::git_commit, git_commit_free>;
using Tree = Owned<git_tree, git_tree_free>;
using TreeEntry = Owned<git_tree_entry, git_tree_entry_free>;
using Blob = Owned<git_blob, git_blob_free>;
using Object = Owned<git_object, git_object_free>;
using Signature = Owned<git_signature, git_signature_free>;
using Diff = Owned<::git_diff, git_diff_free>;
using StatusList = Owned<git_status_list, git_status_list_free>;
using Blame = Owned<::git_blame, git_blame_free>;
using RefIterator = Owned<git_reference_iterator, git_reference_iterator_free>;
using Patch = Owned<git_patch, git_patch_free>;

// Filled by a libgit2 call that returns its object through an out-parameter:
//   Tree t; git_commit_tree(out(t), c.get());
// The owner receives the object only at the end of the full expression, so the result must not
// be used in the same expression (no `f(out(a)) == 0 && g(a.get())`).
template <typename P>
class OutPtr {
 public:
  explicit OutPtr(P& owner) : owner_(owner) {}
  ~OutPtr() { owner_.reset(raw_); }
  OutPtr(const OutPtr&) = delete;
  OutPtr& operator=(const OutPtr&) = delete;
  operator typename P::pointer *() { return &raw_; }  // NOLINT: implicit by design

 private:
  P& owner_;
  typename P::pointer raw_ = nullptr;
};

template <typename P>
OutPtr<P> out(P& owner) {
  return OutPtr<P>(owner);
}

// Initialises the library once per process.
void init_library();

// The page's form of the failure of a call that returned `code`: the library's message, then
// "; class=Name (n)" when it has a class, then "; code=Name (n)" when the code is not generic.
std::string error_text(int code);

inline Error lib_error(int code) { return err(error_text(code)); }

// Opens the repository whose working folder (or repository folder) is exactly `root`.
// `code` receives the library's return code so that callers can tell "none there" apart.
Expected<Repo> open_exact(const std::filesystem::path& root, int* code = nullptr);

// The repository of a workspace: the one at exactly `root`, else the one whose working tree
// holds `root` (a folder of a monorepo), with `prefix` the folder's path in it ("" or "a/b/").
struct WorkspaceRepo {
  Repo repo;
  std::filesystem::path workdir;
  std::string prefix;
};
Expected<WorkspaceRepo> open_workspace_repo(const std::filesystem::path& root, int* code = nullptr);

// One UTF-8 check for the host.
using velmar::is_valid_utf8;

// True when a zero byte occurs in the first 8 KiB.
bool looks_binary(std::string_view bytes);

// The repository path ("/"-separated, "" for the root itself) of a page path, confined as the
// file commands confine theirs: a link on the way is resolved, and a path that ends up outside
// the workspace is refused, so no git command reads or stages a file beyond a link.
Expected<std::string> workspace_relative(const std::filesystem::path& root, std::string_view path,
                                         FinalLink final_link = FinalLink::Keep);

// Patch text: one origin character per printed line, then the line's content as the library
// gives it, with bytes that are not UTF-8 replaced so that every line keeps its place.
Expected<std::string> patch_text(::git_diff* diff);

}  // namespace velmar::git
