/*
 * Updates the installed program in place: it reads a release manifest over HTTPS, downloads the
 * package beside the install folder, checks its minisign signature, unpacks it into a fresh folder
 * and swaps that folder with the installed one. Service drives this by id: a check stores the
 * offered release under a new rid, a download turns that release into a verified package file, and
 * an install consumes the file. The Service mutex guards the maps and the installing flag but is
 * not held during transfers or unpacking, while a lock on the install folder keeps other processes
 * out. The executable's path must be recorded before an install or a relaunch, because both read
 * it.
 */
#include "updater.h"

#include "json_limits.h"
#include "logging.h"
#include "platform/linux/folder_swap.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

namespace velmar::updater {
namespace fs = std::filesystem;
namespace {

auto& log() {
  static auto logger = logging::get("updater");
  return logger;
}

// Used only when the settings name no CA file and this one exists; otherwise libcurl keeps its
// built-in default.
constexpr const char* kCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// ---- small RAII pieces ---------------------------------------------------------------------

struct Fd {
  // -1 means nothing to close. Code that closes the descriptor by hand must put -1 back, or the
  // destructor closes the same number a second time.
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ReadArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// A folder that goes away with everything below it unless released.
class TempFolder {
 public:
  explicit TempFolder(fs::path p) : path_(std::move(p)) {}
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // Removal is best effort and its error is dropped, since a destructor has nobody to report to;
  // clean_leftovers picks up what remains.
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// A failed start is only logged. call_once makes concurrent first callers wait until the one
// attempt is over.
void sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) log()->error("libsodium could not be initialised");
  });
}

// Must run before the first easy handle is made; call_once keeps two worker threads from doing the
// global setup at the same time.
void curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Decodes standard padded Base64, skipping blanks and line ends. Empty text gives an empty vector,
// not a failure, so callers have to check the size themselves.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  sodium_ready();
  // Four characters carry three bytes, and the extra three cover a partial last group: 56
  // characters get 45 bytes of room for the 42 they hold, and resize cuts the rest.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Because an end pointer is passed, libsodium reports success when it stops at a foreign
  // character. Without this test "AAAA*junk" would pass as the three bytes before the star.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

// The lines are views into `text`, which has to outlive them. Inner empty lines are kept and a
// final newline adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// substr clamps to the length of `s`, so a text shorter than the prefix compares unequal instead
// of reading past its end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Walks from the last byte to the first, so the bytes 0x01, 0xAB print as "AB01".
std::string hex(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // minisign prints key ids as the little-endian number they are.
  for (std::size_t i = n; i-- > 0;) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

// For "/opt/app" this is ".app.update-". Downloads, unpack folders and clean_leftovers share it; a
// temporary name built any other way would never be cleaned up.
std::string leftover_prefix(const fs::path& dir) { return "." + dir.filename().string() + ".update-"; }

// Held while a process updates `dir`, on the folder itself so that nothing is left beside it;
// clean_leftovers keeps its hands off while another process holds it.
Expected<std::shared_ptr<Fd>> lock_updates(const fs::path& dir) {
  // The lock belongs to this open descriptor and ends when the last shared_ptr closes it.
  // Close-on-exec keeps a started program, the relaunched one included, from inheriting it.
  auto fd = std::make_shared<Fd>(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd->fd < 0) return err("could not open " + dir.string() + ": " + errno_text(errno));
  // LOCK_NB answers at once instead of waiting. A second open in the same process conflicts too,
  // as flock works per open file rather than per process.
  if (::flock(fd->fd, LOCK_EX | LOCK_NB) != 0) return err(kInstallRunning);
  return fd;
}

// Relative, no "..", no empty name; a leading "./" is dropped. Nothing for a path to refuse.
std::optional<std::string> contained(const char* raw) {
  // "./bin//app" becomes "bin/app", and "a/../b" is refused even though it would stay inside. "./"
  // gives an empty string, meaning the folder itself, which callers must tell apart from a
  // refusal.
  if (!raw || !*raw) return std::nullopt;
  std::string_view p(raw);
  if (p.front() == '/') return std::nullopt;
  std::string out;
  while (!p.empty()) {
    auto slash = p.find('/');
    auto part = p.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

// ---- versions ----------------------------------------------------------------------------

std::optional<Semver> parse_semver(std::string_view text) {
  // "v1.2.3-rc.1+build.5" reads as 1, 2, 3 with pre "rc.1". The build part goes first because it
  // may hold a dash of its own: in "1.2.3+a-b" nothing is a pre-release.
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Semver v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
    // "1.2.3-" announces a pre-release and names none, so it is refused rather than read as the
    // final 1.2.3.
    if (v.pre.empty()) return std::nullopt;
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto num = text.substr(0, dot);
    if (num.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), *parts[i]);
    // from_chars stops quietly at the first non-digit, so the end has to be checked as well: "3x"
    // would otherwise read as 3. A number too large for 64 bits arrives here as an error code.
    if (ec != std::errc() || end != num.data() + num.size()) return std::nullopt;
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  return v;
}

// Orders by semantic version precedence and returns -1, 0 or 1. Build metadata plays no part,
// since parse_semver has already dropped it.
int compare(const Semver& a, const Semver& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  if (a.pre == b.pre) return 0;
  // With equal numbers the final version outranks its pre-releases: 1.0.0 is newer than
  // 1.0.0-rc.1.
  if (a.pre.empty()) return 1;
  if (b.pre.empty()) return -1;
  auto ids = [](std::string_view s) {
    std::vector<std::string_view> out;
    while (true) {
      auto dot = s.find('.');
      out.push_back(s.substr(0, dot));
      if (dot == std::string_view::npos) return out;
      s.remove_prefix(dot + 1);
    }
  };
  auto numeric = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  auto xa = ids(a.pre), xb = ids(b.pre);
  for (std::size_t i = 0; i < xa.size() && i < xb.size(); ++i) {
    if (xa[i] == xb[i]) continue;
    bool na = numeric(xa[i]), nb = numeric(xb[i]);
    if (na && nb) {
      // Compares digit strings by length first, so no conversion can overflow: "9" ranks below
      // "10" because it is shorter, and equal lengths compare digit by digit.
      if (xa[i].size() != xb[i].size()) return xa[i].size() < xb[i].size() ? -1 : 1;
      return xa[i] < xb[i] ? -1 : 1;
    }
    // A numeric identifier ranks below one with letters: 1.0.0-1 comes before 1.0.0-alpha.
    if (na != nb) return na ? -1 : 1;
    return xa[i] < xb[i] ? -1 : 1;
  }
  if (xa.size() == xb.size()) return 0;
  // When all shared identifiers match, the longer list is newer: "rc" comes before "rc.1".
  return xa.size() < xb.size() ? -1 : 1;
}

// ---- the feed ----------------------------------------------------------------------------

std::string platform_key() {
  // Gives names such as "linux-x86_64". The string must equal both the manifest's platform key and
  // the last word of the signed comment.
  utsname u{};
  if (uname(&u) != 0) return "linux-unknown";
  return std::string("linux-") + u.machine;
}

// Checks form only; no signature is verified here. On success the version is known to parse and
// the signature is decoded, and check relies on the first when it dereferences parse_semver
// without a test.
Expected<Release> parse_manifest(std::string_view text, const std::string& platform) {
  // The feed is outside input: a manifest nested a hundred thousand deep must not end the process.
  auto parsed = parse_json_bounded(text, "release feed manifest");
  if (!parsed) return err(parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return err("the release feed's manifest is not a JSON object");
  // A missing field and one of the wrong type both come back as nothing, so optional fields fall
  // back to empty and required ones are refused in one place.
  auto text_field = [&](const Json& o, const char* key) -> std::optional<std::string> {
    if (!o.contains(key) || !o[key].is_string()) return std::nullopt;
    return o[key].get<std::string>();
  };
  auto version = text_field(j, "version");
  if (!version || !parse_semver(*version)) return err("the release feed's manifest has no valid version");
  // Each contains must come before the matching lookup: `j` is const, and operator[] on a const
  // object may not be used with a missing key.
  if (!j.contains("platforms") || !j["platforms"].is_object() || !j["platforms"].contains(platform) ||
      !j["platforms"][platform].is_object())
    return err("the release feed offers no package for " + platform);
  const Json& p = j["platforms"][platform];
  auto url = text_field(p, "url");
  auto sig = text_field(p, "signature");
  if (!url || url->empty() || !sig)
    return err("the release feed's entry for " + platform + " needs a url and a signature");
  // The field holds a whole signature file wrapped in Base64. It is unwrapped once here, and the
  // verifying functions work on the text.
  auto sig_bytes = base64_decode(*sig);
  if (!sig_bytes) return err("the release feed's signature for " + platform + " is not Base64");
  Release r;
  r.version = *version;
  r.notes = text_field(j, "notes").value_or("");
  r.date = text_field(j, "pub_date").value_or("");
  r.url = *url;
  r.signature.assign(sig_bytes->begin(), sig_bytes->end());
  return r;
}

// ---- signatures --------------------------------------------------------------------------

Expected<PublicKey> parse_public_key(std::string_view encoded) {
  std::string text(encoded);
  // Accepts a bare key line, a key file's text, or that whole file wrapped in Base64. Exactly 42
  // decoded bytes mean the input already was the key line; any other successful decoding is taken
  // as the file's text. Plain file text fails to decode at the colon of its comment and stays as
  // it is.
  if (auto decoded = base64_decode(encoded); decoded && decoded->size() != 42)
    text.assign(decoded->begin(), decoded->end());
  std::string_view key_line;
  for (auto line : lines_of(text)) {
    if (line.empty() || starts_with(line, "untrusted comment:")) continue;
    key_line = line;
    break;
  }
  auto raw = base64_decode(key_line);
  // The 42 bytes are two for the algorithm, eight for the key id and 32 for the Ed25519 key, which
  // is where the offsets 2 and 10 below come from.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return err("the updater's public key is not a minisign Ed25519 key");
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

namespace {

// A .minisig file, read and matched to the key; nothing checked yet but its form and key id.
struct Signature {
  // True for "ED", where the signature covers a BLAKE2b-512 hash of the file; false for "Ed",
  // where it covers the file's bytes directly.
  bool prehashed = false;
  std::vector<unsigned char> sig;     // "ED"/"Ed", key id, Ed25519 signature
  std::vector<unsigned char> global;  // over the Ed25519 signature and the trusted comment
  std::string comment;
  // Skips the two algorithm bytes and the eight of the key id. The pointer reaches into `sig`, so
  // it is valid only while this object lives unchanged.
  const unsigned char* ed() const { return sig.data() + 10; }
};

// Expects an untrusted comment, the signature, the trusted comment and the global signature, in
// that order; further lines are ignored. The file signature is 74 bytes: 2 for the algorithm, 8
// for the key id and 64 for Ed25519. This size check is what lets ed() and the key id comparison
// read at fixed offsets.
Expected<Signature> read_signature(const PublicKey& key, std::string_view sig_text) {
  sodium_ready();
  auto lines = lines_of(sig_text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment:") || !starts_with(lines[2], kTrusted))
    return err("the signature is not a minisign signature file");
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return err("the signature is not a minisign signature file");
  bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return err("the signature uses an unknown algorithm");
  // The id only tells which key was used and proves nothing. Comparing it first gives a message
  // naming both keys instead of a bare verification failure.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return err("the signature was made with key " + hex(sig->data() + 2, 8) + ", not with the updater's key " +
               hex(key.key_id.data(), 8));
  return Signature{prehashed, std::move(*sig), std::move(*global), std::string(lines[2].substr(kTrusted.size()))};
}

// The signed message is the 64-byte file signature followed by the comment text. That ties the two
// together: a comment taken from another signature file fails here. The result is either true or
// an error, never false.
Expected<bool> check_comment(const PublicKey& key, const Signature& s) {
  std::vector<unsigned char> signed_comment(s.ed(), s.ed() + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), s.comment.begin(), s.comment.end());
  if (crypto_sign_verify_detached(s.global.data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
    return err("the signature's trusted comment was altered");
  return true;
}

}  // namespace

// Establishes who wrote the comment without needing the package, so check can judge a release
// before downloading it. It says nothing about the package's contents; verify_file does that.
Expected<std::string> verify_trusted_comment(const PublicKey& key, std::string_view sig_text) {
  auto s = read_signature(key, sig_text);
  if (!s) return err(s.error());
  auto good = check_comment(key, *s);
  if (!good) return err(good.error());
  return std::move(s->comment);
}

// Returns the trusted comment only after both the contents and the comment have verified. Whether
// that comment names a fitting release is left to bound_version.
Expected<std::string> verify_file(const PublicKey& key, std::string_view sig_text, const fs::path& path) {
  auto s = read_signature(key, sig_text);
  if (!s) return err(s.error());
  const unsigned char* ed = s->ed();

  std::ifstream in(path, std::ios::binary);
  if (!in) return err("could not read " + path.string());
  bool good = false;
  if (s->prehashed) {
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
    // Hashing in 1 MiB pieces keeps memory use flat however large the package is.
    std::vector<char> buf(1 << 20);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      // The last read usually comes up short and sets the stream's fail state, but its bytes still
      // count. They are hashed before the loop condition ends the loop.
      auto n = in.gcount();
      if (n > 0)
        crypto_generichash_update(&st, reinterpret_cast<unsigned char*>(buf.data()), static_cast<std::size_t>(n));
    }
    // End of file also stops the loop; only bad() marks a real read error, which would otherwise
    // show up as a signature mismatch.
    if (in.bad()) return err("could not read " + path.string());
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&st, digest, sizeof digest);
    good = crypto_sign_verify_detached(ed, digest, sizeof digest, key.key.data()) == 0;
  } else {
    // This form signs the raw bytes in one message, so the whole file has to be in memory at once.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return err("could not read " + path.string());
    good = crypto_sign_verify_detached(ed, reinterpret_cast<const unsigned char*>(all.data()), all.size(),
                                       key.key.data()) == 0;
  }
  if (!good) return err("the package's signature does not match its contents");
  auto comment = check_comment(key, *s);
  if (!comment) return err(comment.error());
  return std::move(s->comment);
}

// Accepts exactly three words with one space between them: product, version and platform, as in
// "<product> 1.4.0 linux-x86_64". A doubled space yields an empty extra word and fails the count.
std::optional<SignedRelease> parse_trusted_comment(std::string_view comment) {
  std::vector<std::string_view> words;
  while (!comment.empty()) {
    auto sp = comment.find(' ');
    words.push_back(comment.substr(0, sp));
    if (sp == std::string_view::npos) break;
    comment.remove_prefix(sp + 1);
    // Without this the loop would simply end after the third word, and a comment with a trailing
    // space would pass.
    if (comment.empty()) return std::nullopt;  // a trailing space
  }
  if (words.size() != 3 || words[0] != kCommentProduct || words[2].empty() || !parse_semver(words[1]))
    return std::nullopt;
  return SignedRelease{std::string(words[1]), std::string(words[2])};
}

// Decides from the signed comment alone whether a package may replace the running version, and
// returns the version it was signed as. Both check and download go through it, so the feed's own
// claims never settle the question.
Expected<std::string> bound_version(std::string_view comment, const std::string& platform, const std::string& current) {
  auto running = parse_semver(current);
  if (!running) return err("the running version " + current + " is not a semantic version");
  auto release = parse_trusted_comment(comment);
  if (!release) {
    // Signed by the release key, but still cut: it ends up in a log line and the card.
    std::string shown(comment.substr(0, 120));
    return err("update refused: the signature's trusted comment \"" + shown +
               "\" does not name a release (it must read \"" + std::string(kCommentProduct) +
               " <version> <platform>\")");
  }
  if (release->platform != platform)
    return err("update refused: the package is signed for " + release->platform + ", not for " + platform);
  // Equal counts as not newer: with 1.4.0 running, a package signed 1.4.0 or 1.4.0-rc.1 is refused
  // and 1.4.1 passes. The dereference holds because parse_trusted_comment has already parsed this
  // version.
  if (compare(*parse_semver(release->version), *running) <= 0)
    return err("update refused: the package is signed as version " + release->version +
               ", which is not newer than the running version " + current);
  return std::move(release->version);
}

// ---- the install folder ------------------------------------------------------------------

fs::path install_dir_of(const fs::path& exe) { return exe.parent_path().parent_path(); }

// True only for a folder that carries the install marker and can be written to together with its
// parent. The parent matters because the download, the new folder and the swap all change entries
// there. Any error on the way counts as no.
bool replaceable(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec) || !fs::is_regular_file(dir / kInstallMarker, ec)) return false;
  return ::access(dir.c_str(), W_OK) == 0 && ::access(dir.parent_path().c_str(), W_OK) == 0;
}

void clean_leftovers(const fs::path& dir) {
  std::error_code ec;
  fs::path parent = dir.parent_path();
  if (parent.empty() || !fs::is_directory(parent, ec)) return;
  // Only our own install folder has leftovers; any other gets no lock file beside it either.
  if (!fs::is_regular_file(dir / kInstallMarker, ec)) return;
  // If another process holds the lock, the matching entries may be its work in progress, so
  // nothing is touched. The lock is kept until this function returns.
  auto lock = lock_updates(dir);
  if (!lock) return;
  const std::string prefix = leftover_prefix(dir);
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    auto name = entry.path().filename().string();
    if (!starts_with(name, prefix)) continue;
    // Its own error code, so one entry that cannot be removed is logged and the rest are still
    // tried.
    std::error_code rm;
    fs::remove_all(entry.path(), rm);
    if (rm) log()->warn("could not remove the update leftover {}: {}", entry.path().string(), rm.message());
  }
}

namespace {

// Writes the package's entries beneath `into`. A failure halfway leaves what was already written;
// the caller's TempFolder removes it.
Expected<bool> unpack(const fs::path& package, const fs::path& into) {
  std::unique_ptr<archive, ReadArchiveDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteArchiveDeleter> out(archive_write_disk_new());
  if (!in || !out) return err("could not start libarchive");
  // Only gzip and tar are enabled, so any other kind of file is turned away when it is opened.
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Paths are checked here before the folder's own prefix is put in front of them, which is why
  // the absolute-path flag cannot be used; the other two still guard every write.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(in.get(), package.c_str(), 1 << 16) != ARCHIVE_OK)
    return err(std::string("the package is not a gzip tar: ") + archive_error_string(in.get()));
  archive_entry* entry = nullptr;
  int rc = 0;
  while ((rc = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK) {
    const char* raw = archive_entry_pathname(entry);
    auto rel = contained(raw);
    if (!rel) return err(std::string("the package holds a path outside its folder: ") + (raw ? raw : ""));
    if (rel->empty()) continue;  // the folder itself
    // From here on the entry names a full path below `into`, so extraction does not depend on the
    // process's working folder.
    archive_entry_set_pathname(entry, (into / *rel).c_str());
    // A hard link names its target by its path in the archive, so the target needs the same check
    // and the same prefix as the entry. An empty target would mean the folder itself and is
    // refused.
    if (const char* link = archive_entry_hardlink(entry)) {
      auto target = contained(link);
      if (!target || target->empty()) return err(std::string("the package links outside its folder: ") + link);
      archive_entry_set_hardlink(entry, (into / *target).c_str());
    }
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return err("could not unpack " + *rel + ": " + archive_error_string(out.get()));
    const void* buf = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int r = 0;
    // Each block is written at its own offset, so gaps in a sparse file are kept.
    while ((r = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK)
      if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK)
        return err("could not unpack " + *rel + ": " + archive_error_string(out.get()));
    // The loop also ends on a read error; only the end-of-file code means the entry is complete.
    if (r != ARCHIVE_EOF) return err("could not unpack " + *rel + ": " + archive_error_string(in.get()));
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return err("could not unpack " + *rel + ": " + archive_error_string(out.get()));
  }
  if (rc != ARCHIVE_EOF) return err(std::string("the package is damaged: ") + archive_error_string(in.get()));
  // libarchive puts off the final permissions and times of folders until the close, so a failure
  // here means an incomplete tree.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return err(std::string("could not finish unpacking: ") + archive_error_string(out.get()));
  return true;
}

}  // namespace

// Makes sure the unpacked tree can start before it replaces a working one. Each needed program has
// to exist, resolve to a place inside the tree, and be a regular file its owner may execute.
Expected<bool> check_installation(const fs::path& tree, const std::vector<fs::path>& executables) {
  std::error_code ec;
  // Links are resolved in the top folder as well, since the programs' resolved paths are compared
  // with it by text alone.
  const fs::path top = fs::canonical(tree, ec);
  if (ec) return err("could not read the unpacked folder " + tree.string() + ": " + ec.message());
  std::vector<fs::path> needed{kExecutable};
  needed.insert(needed.end(), executables.begin(), executables.end());
  for (const auto& rel : needed) {
    const std::string name = rel.generic_string();
    const fs::path at = top / rel;
    // symlink_status does not follow the link, so a dangling link counts as present and gets its
    // own message below.
    if (!fs::exists(fs::symlink_status(at, ec))) return err("the package has no " + name + ", which starts Velmar");
    // A link may lead anywhere once it is the installed folder's; only one inside it is the package's own.
    fs::path real = fs::canonical(at, ec);
    if (ec) return err("the package's " + name + " is a link that leads nowhere");
    // With the tree at "/opt/new", a program resolving to "/opt/new/lib/app" gives "lib/app" and
    // passes; "/opt/other/app" gives "../other/app" and is refused.
    auto inside = real.lexically_relative(top);
    if (inside.empty() || *inside.begin() == "..")
      return err("the package's " + name + " is a link that leads outside it");
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0) return err("could not read the package's " + name + ": " + errno_text(errno));
    if (!S_ISREG(st.st_mode)) return err("the package's " + name + " is not a regular file");
    if (!(st.st_mode & S_IXUSR)) return err("the package's " + name + " is not executable");
  }
  return true;
}

// The caller must have verified the package's signature already; nothing here looks at it.
// Everything is prepared in a folder beside the installation, which stays untouched until the
// swap, so a failure before that leaves the old version in place.
Expected<bool> install_package(const fs::path& dir_in, const fs::path& package) {
  std::error_code ec;
  // libarchive refuses to write through any link on the way, the install folder's own included.
  fs::path dir = fs::canonical(dir_in, ec);
  if (ec) return err("the install folder " + dir_in.string() + " cannot be found: " + ec.message());
  if (!replaceable(dir)) return err(kNotOurInstall);
  auto lock = lock_updates(dir);
  if (!lock) return err(lock.error());
  // mkdtemp replaces the X characters in this very string, which is why it has to be a writable
  // copy.
  std::string tmpl = (dir.parent_path() / (leftover_prefix(dir) + "new.XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return err("could not make a folder beside " + dir.string() + ": " + errno_text(errno));
  TempFolder fresh(tmpl);
  auto unpacked = unpack(package, fresh.path());
  if (!unpacked) return err("update refused: " + unpacked.error());
  // The relaunch runs the path this process started from, whatever bin/velmar is.
  std::vector<fs::path> executables;
  // With the installation in "/opt/app" and the process started from "/opt/app/lib/app", "lib/app"
  // joins the list. An unrecorded path or one outside the folder adds nothing.
  if (fs::path exe = recorded_executable().empty() ? fs::path() : fs::weakly_canonical(recorded_executable(), ec);
      !ec && !exe.empty()) {
    auto rel = exe.lexically_relative(dir);
    if (!rel.empty() && *rel.begin() != ".." && rel != kExecutable) executables.push_back(rel);
  }
  auto whole = check_installation(fresh.path(), executables);
  if (!whole) return err("update refused: " + whole.error());
  // The new folder must be updatable in turn; a package without the marker still is ours.
  if (!fs::exists(fresh.path() / kInstallMarker, ec)) std::ofstream(fresh.path() / kInstallMarker).put('\n');
  // The unpacked folder takes the installed folder's permissions, as mkdtemp made it 0700.
  fs::permissions(fresh.path(), fs::status(dir, ec).permissions(), ec);
  // Both folders share a parent. After the swap the install path holds the new version, and the
  // old one sits under the temporary name.
  auto swapped = swap_folders(fresh.path(), dir);
  if (!swapped) return err("could not swap the new version in: " + swapped.error());
  // `fresh` now names the old version; it goes with it, or at the next start.
  log()->info("installed the update into {}", dir.string());
  return true;
}

// ---- downloads ---------------------------------------------------------------------------

std::string duration_text(std::chrono::milliseconds d) {
  // 120000 ms reads "2 min", 90000 ms "90 s" and 1500 ms "1.5 s". Whole minutes are used only from
  // two upwards, so one minute reads "60 s".
  auto ms = d.count();
  if (ms >= 120000 && ms % 60000 == 0) return std::to_string(ms / 60000) + " min";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000.0);
  return buf;
}

// Succeeds only when the final answer is HTTP 200 and `sink` took every byte. `sink` stops the
// transfer by returning false with errno set, and `on_length` runs at most once, before the first
// chunk. On failure `sink` may already have received part of the body.
Expected<bool> fetch(const FeedSettings& settings, const std::string& url, std::uint64_t cap,
                     std::chrono::milliseconds time_limit, const std::function<bool(std::string_view)>& sink,
                     const std::function<void(std::optional<std::uint64_t>)>& on_length) {
  if (!starts_with(url, "https://")) return err("update refused: " + url + " is not an https:// address");
  curl_ready();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return err("could not initialise libcurl");
  struct State {
    CURL* c = nullptr;
    std::uint64_t cap = 0, got = 0;
    bool too_large = false, sink_failed = false, started = false;
    int sink_errno = 0;
    const std::function<bool(std::string_view)>* sink = nullptr;
    const std::function<void(std::optional<std::uint64_t>)>* on_length = nullptr;
    long status = 0;
    // Runs at the first body bytes, when redirects are done and the status belongs to the final
    // answer. A negative length means the server gave none and is passed on as nothing.
    void start() {
      if (started) return;
      started = true;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
      curl_off_t len = -1;
      curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
      if (status == 200 && *on_length) (*on_length)(len >= 0 ? std::optional<std::uint64_t>(len) : std::nullopt);
    }
  } st{curl.get(), cap, 0, false, false, false, 0, &sink, &on_length};
  CURL* c = curl.get();
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // called from worker threads
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled transfer fails instead of leaving the card spinning: under 1 byte/s for a minute.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // And a trickle above that still ends: the whole transfer has its own bound.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
  // This can refuse a declared length up front; the running count in the write callback also
  // covers answers that declare none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Velmar-updater");
  if (!settings.ca_file.empty())
    curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file.c_str());
  else if (fs::exists(kCaBundle))
    curl_easy_setopt(c, CURLOPT_CAINFO, kCaBundle);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // The plus turns the lambda into a plain function pointer, which curl's variadic setter needs.
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* u) -> size_t {
        auto* s = static_cast<State*>(u);
        s->start();
        if (s->status != 200) return n;  // the error page is not the package
        s->got += n;
        // With a cap of 10 and two chunks of 6 bytes, the first is stored and the second brings
        // the count to 12 and stops the transfer. Exactly 10 bytes still pass.
        if (s->got > s->cap) {
          s->too_large = true;
          return 0;
        }
        if (!(*s->sink)(std::string_view(p, n))) {
          // Before curl's own calls overwrite it.
          s->sink_errno = errno;
          s->sink_failed = true;
          return 0;
        }
        return n;
      });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
  const auto began = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(c);
  // An empty body never reaches the write callback, so the status and the length are picked up
  // here.
  if (rc == CURLE_OK) st.start();
  // The callback's own reasons come first: when it returns 0, curl reports just a general write
  // error, which would hide them.
  if (st.too_large || rc == CURLE_FILESIZE_EXCEEDED) return err("update refused: " + url + " is larger than allowed");
  if (st.sink_failed) return err("could not store the download: " + errno_text(st.sink_errno));
  // The stall limit ends a transfer the same way; only the clock tells the two apart.
  if (rc == CURLE_OPERATION_TIMEDOUT && std::chrono::steady_clock::now() - began >= time_limit)
    return err("could not fetch " + url + ": it did not finish within " + duration_text(time_limit) +
               ", so it was stopped; try again later");
  if (rc != CURLE_OK)
    return err("could not fetch " + url + ": " + (error[0] ? std::string(error) : curl_easy_strerror(rc)));
  if (st.status != 200)
    return err("could not fetch " + url + ": the server answered HTTP " + std::to_string(st.status));
  return true;
}

// An empty optional inside a success means nothing newer is offered. The feed's version is
// compared first as a cheap filter, and an offer goes out only once the signed comment confirms
// it.
Expected<std::optional<Release>> check(const FeedSettings& settings) {
  if (settings.endpoint.empty()) return err("this build has no release feed");
  std::string body;
  auto got = fetch(settings, settings.endpoint, kManifestCap, settings.check_time_limit, [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  });
  if (!got) return err(got.error());
  auto release = parse_manifest(body, settings.platform);
  if (!release) return err(release.error());
  auto current = parse_semver(settings.current_version);
  if (!current) return err("the running version " + settings.current_version + " is not a semantic version");
  // A feed that offers nothing newer can only keep an update back, which it could by not answering.
  if (compare(*parse_semver(release->version), *current) <= 0) return std::optional<Release>();
  auto key = parse_public_key(settings.pubkey);
  if (!key) return err(key.error());
  auto comment = verify_trusted_comment(*key, release->signature);
  if (!comment) return err("update refused: " + comment.error());
  auto version = bound_version(*comment, settings.platform, settings.current_version);
  if (!version) return err(version.error());
  // Compared by precedence, not as text, so "v1.4.0" in the feed matches a package signed "1.4.0".
  if (compare(*parse_semver(*version), *parse_semver(release->version)) != 0)
    return err("update refused: the release feed calls the package " + release->version +
               ", but it is signed as version " + *version);
  release->version = std::move(*version);
  return std::optional<Release>(std::move(*release));
}

VerifiedPackage::VerifiedPackage(VerifiedPackage&& other) noexcept : path_(std::move(other.path_)) {
  // A moved-from path has no promised value. Clearing it keeps two objects from both deleting the
  // file.
  other.path_.clear();
}

// The object owns the file: dropping the last reference deletes the download, whether it was
// installed or not.
VerifiedPackage::~VerifiedPackage() {
  std::error_code ec;
  if (!path_.empty()) fs::remove(path_, ec);
}

// Hands out a package only after its contents and the signed version have passed. The key is
// parsed first, so a bad one fails before any traffic.
Expected<std::shared_ptr<VerifiedPackage>> download(const FeedSettings& settings, const Release& release,
                                                    const fs::path& dir, const OnDownload& on_event) {
  auto key = parse_public_key(settings.pubkey);
  if (!key) return err(key.error());
  std::error_code ec;
  fs::path home = fs::canonical(dir, ec);
  if (ec) return err("the install folder " + dir.string() + " cannot be found: " + ec.message());
  // Beside the install folder: on its file system, where the new folder will be unpacked.
  std::string tmpl = (home.parent_path() / (leftover_prefix(home) + "download.XXXXXX")).string();
  // mkostemp fills in the name and creates the file in one step, and close-on-exec keeps the
  // descriptor out of started programs.
  Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (fd.fd < 0) return err("could not make the download file beside " + home.string() + ": " + errno_text(errno));
  // From this point each early return drops the only reference and so deletes the partial file.
  auto package = std::make_shared<VerifiedPackage>(fs::path(tmpl));
  auto got = fetch(
      settings, release.url, kPackageCap, settings.download_time_limit,
      [&](std::string_view chunk) {
        // write may take less than it was given: if 10000 of 16384 bytes go through, the next
        // round starts at 10000 with 6384 left. An interrupted call is simply repeated.
        for (std::size_t done = 0; done < chunk.size();) {
          auto n = ::write(fd.fd, chunk.data() + done, chunk.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return false;
          done += static_cast<std::size_t>(n);
        }
        // Reports the size of this chunk, not a running total; the receiver does the adding.
        if (on_event) on_event({DownloadEvent::Progress, std::nullopt, chunk.size()});
        return true;
      },
      [&](std::optional<std::uint64_t> length) {
        if (on_event) on_event({DownloadEvent::Started, length, 0});
      });
  if (!got) return err(got.error());
  // Some file systems report a full disk or a lost server only here.
  int closed = ::close(fd.fd);
  // The number may already belong to a file another thread has just opened, so the destructor must
  // not close it again.
  fd.fd = -1;
  if (closed != 0) return err("could not store the download: " + errno_text(errno));
  // Sent before the signature is checked: it marks the end of the transfer, and only the
  // function's result says whether the package was accepted.
  if (on_event) on_event({DownloadEvent::Finished, std::nullopt, 0});
  auto verified = verify_file(*key, release.signature, package->path());
  if (!verified) {
    log()->warn("refused the update {}: {}", release.version, verified.error());
    return err("update refused: " + verified.error());
  }
  // Whatever `release` says, what is installed is what the signature names.
  auto version = bound_version(*verified, settings.platform, settings.current_version);
  if (!version) {
    log()->warn("refused the update {}: {}", release.version, version.error());
    return err(version.error());
  }
  return package;
}

Json to_json(const Download& d) {
  Json j = Json::object();
  // Started carries a null length when the server gave none, and Finished has no "data" at all.
  switch (d.event) {
    case DownloadEvent::Started:
      j["event"] = "Started";
      j["data"] = Json{{"contentLength", d.content_length ? Json(*d.content_length) : Json(nullptr)}};
      break;
    case DownloadEvent::Progress:
      j["event"] = "Progress";
      j["data"] = Json{{"chunkLength", d.chunk_length}};
      break;
    case DownloadEvent::Finished: j["event"] = "Finished"; break;
  }
  return j;
}

// ---- the service -------------------------------------------------------------------------

class Service::InstallSlot {
 public:
  explicit InstallSlot(Service& s) : s_(s) {
    std::lock_guard lock(s_.mutex_);
    // Remembers whether this object was the one to set the flag. Setting it again below changes
    // nothing when another install is already running.
    taken_ = !s_.installing_;  // NOLINT(cppcoreguidelines-prefer-member-initializer): read under the lock
    s_.installing_ = true;
  }
  InstallSlot(const InstallSlot&) = delete;
  InstallSlot& operator=(const InstallSlot&) = delete;
  ~InstallSlot() {
    // A refused caller must leave the flag alone, or it would free the slot of the install still
    // running.
    if (!taken_) return;
    std::lock_guard lock(s_.mutex_);
    s_.installing_ = false;
  }
  bool taken() const { return taken_; }

 private:
  Service& s_;
  bool taken_ = false;
};

// Returns a copy, so a long download can use it without holding the mutex.
std::optional<Release> Service::release_of(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  auto it = releases_.find(rid);
  if (it == releases_.end()) return std::nullopt;
  return it->second;
}

CommandResult Service::check() {
  // The network work happens before the mutex is taken, so a slow feed does not block other calls.
  // Each offer gets a new rid, and earlier ones remain valid.
  auto found = updater::check(settings_.feed);
  if (!found) return err(found.error());
  if (!*found) return ok_null();
  std::lock_guard lock(mutex_);
  std::uint64_t rid = next_rid_++;
  const Release& r = **found;
  releases_[rid] = r;
  return Json{{"rid", rid},
              {"version", r.version},
              {"currentVersion", settings_.feed.current_version},
              {"date", r.date},
              {"body", r.notes}};
}

CommandResult Service::download(std::uint64_t rid, const OnDownload& on_event) {
  auto release = release_of(rid);
  if (!release) return err("no update with id " + std::to_string(rid) + " was offered");
  // Tested before the transfer, so a folder that cannot be replaced does not cost a full download
  // first.
  if (!replaceable(settings_.install_dir)) return err(kNotOurInstall);
  auto package = updater::download(settings_.feed, *release, settings_.install_dir, on_event);
  if (!package) return err(package.error());
  std::lock_guard lock(mutex_);
  // A second download under the same rid replaces the first package, whose file goes away with its
  // last reference.
  downloads_[rid] = *package;
  return ok_null();
}

CommandResult Service::install(std::uint64_t rid) {
  // Declared first and so destroyed last: its destructor takes the mutex again, which must be free
  // by then because std::mutex is not recursive.
  InstallSlot slot(*this);
  if (!slot.taken()) return err(kInstallRunning);
  std::shared_ptr<VerifiedPackage> package;
  {
    std::lock_guard lock(mutex_);
    auto it = downloads_.find(rid);
    if (it == downloads_.end()) return err("the update with id " + std::to_string(rid) + " has not been downloaded");
    package = it->second;
    // The package leaves the map before the install begins, so a failed install needs a new
    // download. The local reference keeps the file until this method returns.
    downloads_.erase(it);
  }
  auto done = install_package(settings_.install_dir, package->path());
  if (!done) return err(done.error());
  return ok_null();
}

CommandResult Service::download_and_install(std::uint64_t rid, const OnDownload& on_event) {
  // One slot covers both the transfer and the install, and the package never enters the downloads
  // map.
  InstallSlot slot(*this);
  if (!slot.taken()) return err(kInstallRunning);
  auto release = release_of(rid);
  if (!release) return err("no update with id " + std::to_string(rid) + " was offered");
  if (!replaceable(settings_.install_dir)) return err(kNotOurInstall);
  auto package = updater::download(settings_.feed, *release, settings_.install_dir, on_event);
  if (!package) return err(package.error());
  auto done = install_package(settings_.install_dir, (*package)->path());
  if (!done) return err(done.error());
  return ok_null();
}

namespace {
fs::path& executable_slot() {
  static fs::path p;
  return p;
}
}  // namespace

// The slot has no lock, so this belongs at start, before other threads can read the path.
void record_executable(fs::path exe) { executable_slot() = std::move(exe); }
const fs::path& recorded_executable() { return executable_slot(); }

// The kernel ends each argument with a zero byte, so "app\0--x\0" gives two entries and an empty
// argument is kept. An unreadable file gives an empty list.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::string cur;
  for (char c : all) {
    if (c == '\0') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Returns only on failure, as a successful execv replaces the process under the same pid. After an
// install the recorded path leads to the new version's file.
Expected<bool> relaunch() {
  const fs::path& exe = recorded_executable();
  if (exe.empty()) return err("restart failed: the executable's path was not recorded at start");
  auto argv_text = own_arguments();
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  // The pointers reach into the strings of `argv_text`, which must stay alive and unchanged until
  // execv.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // execv runs no destructors or exit handlers, so anything still buffered would be lost.
  logging::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(exe.c_str(), argv.data());
  return err("restart failed: " + errno_text(errno));
}

}  // namespace velmar::updater
