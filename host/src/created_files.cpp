/*
 * Keeps, for each checkpoint, a JSON list of paths and SHA-256 hashes in the repository's common
 * git folder, and computes those hashes from memory or from an open directory's files. A caller
 * gets a Log from load, or from load_for_checkpoint when the checkpoint must first be shown to
 * exist, changes its entries and hands it to save. The Log carries its own file path, so save
 * needs neither the repository nor the id. Nothing here locks a record: of two callers that load
 * and save the same one, the later rename wins.
 */
#include "created_files.h"

#include "git_checkpoint.h"
#include "git_util.h"
#include "ids.h"
#include "json_limits.h"
#include "security.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace velmar::created_files {
namespace fs = std::filesystem;

namespace {

constexpr const char* kFolder = "velmar/created";

fs::path file_of(const fs::path& folder, const std::string& id) { return folder / (id + ".json"); }

// A write may take only part of the data, so the view shrinks by what was accepted until it is
// empty; a call interrupted by a signal is repeated.
Expected<bool> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string hex(const unsigned char* bytes, unsigned int len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::size_t{len} * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return hex(digest, len);
}

Expected<std::optional<std::string>> sha256_of_file_at(int dir_fd, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer. With O_NOFOLLOW a symbolic
  // link fails with ELOOP, so it comes back as an error and not as a missing file.
  Fd fd(openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<std::string>();
    return err(os_text(errno));
  }
  struct stat st {};
  // The type is checked on the open descriptor, so the file tested is the one read even if the
  // name is replaced meanwhile.
  if (fstat(fd.get(), &st) != 0) return err(os_text(errno));
  if (!S_ISREG(st.st_mode)) return err("not a regular file: " + name);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return err("sha256 unavailable");
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(os_text(errno));
    if (n == 0) break;
    EVP_DigestUpdate(md.get(), buf.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  return std::optional<std::string>(hex(digest, len));
}

fs::path folder_of(git_repository* repo) { return fs::path(git_repository_commondir(repo)) / kFolder; }

Expected<Log> load(const fs::path& folder, const std::string& id) {
  Log log{file_of(folder, id), {}};
  auto text = read_regular_file(log.file);
  if (!text) {
    // The error is only text, so a missing file is recognised by its message; this depends on
    // read_regular_file wording errors as os_text does.
    if (text.error() == os_text(ENOENT)) return log;
    return err(text.error());
  }
  auto parsed = parse_json_bounded(*text, "record of created files");
  // A damaged record only loses what a revert could take away; it must not stop the writes.
  if (!parsed || !parsed->is_array()) return log;
  const Json& list = *parsed;
  for (const auto& e : list) {
    if (!e.is_object() || !e.contains("path") || !e.contains("sha256") || !e["path"].is_string() ||
        !e["sha256"].is_string())
      continue;
    log.entries.push_back({e["path"].get<std::string>(), e["sha256"].get<std::string>()});
  }
  return log;
}

Expected<Log> load_for_checkpoint(const fs::path& root, const std::string& checkpoint) {
  // The id becomes part of a reference name and of a file name, so its form is checked before
  // either is built.
  if (!is_lower_uuid(checkpoint)) return err("invalid checkpoint id: " + checkpoint);
  auto repo = git::open_exact(root);
  if (!repo) return err(repo.error());
  git::Reference ref;
  if (int rc = git_reference_lookup(git::out(ref), repo->get(), (kCheckpointPrefix + checkpoint).c_str()); rc < 0)
    return git::lib_error(rc);
  return load(folder_of(repo->get()), checkpoint);
}

Expected<bool> save(const Log& log) {
  std::error_code ec;
  if (log.entries.empty()) {
    // Removing a file that does not exist sets no error, so saving an empty log twice succeeds.
    fs::remove(log.file, ec);
    if (ec) return err(ec.message());
    return true;
  }
  const fs::path folder = log.file.parent_path();
  fs::create_directories(folder, ec);
  if (ec) return err(ec.message());
  Json list = Json::array();
  for (const auto& e : log.entries) list.push_back(Json{{"path", e.path}, {"sha256", e.sha256}});
  const std::string text = list.dump();

  unsigned char bytes[8];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return err(os_text(errno));
  std::string suffix = ".";
  // Each byte gives one digit from its low four bits, 0x3f giving "f", so the suffix is a dot and
  // eight digits.
  for (unsigned char b : bytes) suffix += "0123456789abcdef"[b & 15];
  const fs::path tmp = log.file.string() + suffix + ".tmp";
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return err(os_text(errno));
  // The message is built before the call, so unlink cannot overwrite the errno it describes.
  auto fail = [&](const std::string& why) -> Expected<bool> {
    ::unlink(tmp.c_str());
    return err(why);
  };
  if (auto wrote = write_all(fd.get(), text); !wrote) return fail(wrote.error());
  // The data must reach the disk before the rename, or a crash could leave the record's name on an
  // incomplete file.
  if (fsync(fd.get()) != 0) return fail(os_text(errno));
  // release gives up ownership so that the descriptor is not closed a second time by Fd.
  if (::close(fd.release()) != 0) return fail(os_text(errno));
  if (::rename(tmp.c_str(), log.file.c_str()) != 0) return fail(os_text(errno));
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Syncing the folder makes the rename itself durable; the result is ignored because the new
  // record is already in place.
  if (dir.valid()) fsync(dir.get());
  return true;
}

void drop(const fs::path& folder, const std::string& id) {
  std::error_code ec;
  fs::remove(file_of(folder, id), ec);
}

}  // namespace velmar::created_files
