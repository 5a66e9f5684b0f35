#pragma once
// Self-update from a signed release feed: the manifest over HTTPS, the package downloaded beside
// the install folder, its minisign signature checked before anything is unpacked, then the new
// folder swapped in for the old one in one rename. No display; the shell's updater facility and
// the tests drive it.
#include "result.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::updater {

// The file our own install step leaves at the top of an install folder. Only such a folder is
// ever replaced: a distribution package or a source build is someone else's to update.
inline constexpr const char* kInstallMarker = ".velmar-install";

inline constexpr const char* kNotOurInstall =
    "This copy of Velmar was not installed by Velmar's own installer (it may come from a distribution package "
    "or a source build), or its folder is not writable, so it cannot update itself. Update it the way it was "
    "installed.";
inline constexpr const char* kInstallRunning = "an update is already being installed";

inline constexpr std::size_t kManifestCap = 1 << 20;
inline constexpr std::uint64_t kPackageCap = 2ull << 30;

// Whole-transfer bounds, connection included: a feed or a package sent a few bytes a second
// would otherwise hold the install slot for days. The download's allows 2 GiB at about 1.2 MB/s.
inline constexpr std::chrono::milliseconds kCheckTimeLimit = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds kDownloadTimeLimit = std::chrono::minutes(30);

// What a working installation needs, relative to its folder: the executable that starts and
// relaunches the application. The web UI and its assets are built into it, and nothing else in
// the folder is required (the dev-server plugin under share/ is looked up, not assumed).
inline constexpr const char* kExecutable = "bin/velmar";

// ---- versions ----------------------------------------------------------------------------

struct Semver {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // without the '-'; build metadata is dropped
};

std::optional<Semver> parse_semver(std::string_view text);
// <0, 0, >0 by semver precedence.
int compare(const Semver& a, const Semver& b);

// ---- the feed ----------------------------------------------------------------------------

struct Release {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;  // the text of the package's .minisig file
};

// "linux-x86_64", "linux-aarch64", ...: the manifest's key for this machine.
std::string platform_key();

// Reads a manifest (host/updater/manifest.sample.json shows its form) for `platform`.
Expected<Release> parse_manifest(std::string_view text, const std::string& platform);

// ---- signatures --------------------------------------------------------------------------

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// `encoded`: the Base64 of a minisign public-key file (as the build setting holds it), or the
// file's text, or its bare key line.
Expected<PublicKey> parse_public_key(std::string_view encoded);

// Checks a minisign signature (`sig_text`, the .minisig file) of the file at `path`: the key id,
// the Ed25519 signature (prehashed BLAKE2b-512 or legacy) and the global signature over the
// trusted comment. Answers the trusted comment.
Expected<std::string> verify_file(const PublicKey& key, std::string_view sig_text, const std::filesystem::path& path);

// The trusted comment alone: the key id and the global signature, which covers the package's
// signature and the comment, so it can be checked before the package is fetched. Answers it.
Expected<std::string> verify_trusted_comment(const PublicKey& key, std::string_view sig_text);

// The version a release is bound to. The release step signs every package with the trusted
// comment "velmar <version> <platform>", for example
//   minisign -S -s <key> -t "velmar 0.13.0 linux-x86_64" -m velmar-0.13.0-linux-x86_64.tar.gz
// so a genuine package cannot be offered as another version or for another machine.
inline constexpr std::string_view kCommentProduct = "velmar";

struct SignedRelease {
  std::string version;
  std::string platform;
};

// Reads a trusted comment of the form above; nothing for any other text.
std::optional<SignedRelease> parse_trusted_comment(std::string_view comment);

// The signed version of a verified trusted comment, refused unless it names `platform` and a
// version newer than `current`.
Expected<std::string> bound_version(std::string_view comment, const std::string& platform, const std::string& current);

// ---- the install folder ------------------------------------------------------------------

// The folder that holds bin/<exe>: the executable's grandparent.
std::filesystem::path install_dir_of(const std::filesystem::path& exe);

// Whether the updater may replace `dir`: it carries the marker and the user can write both it
// and its parent (where the new folder and the download go).
bool replaceable(const std::filesystem::path& dir);

// Removes what an interrupted update left beside `dir` (downloads, unpacked and replaced
// folders), unless another process is updating it right now.
void clean_leftovers(const std::filesystem::path& dir);

// Whether the unpacked folder `tree` can run: kExecutable and each of `executables` (relative
// paths) a regular, executable file inside it, through links that stay inside it.
Expected<bool> check_installation(const std::filesystem::path& tree,
                                  const std::vector<std::filesystem::path>& executables);

// Unpacks the gzip tar at `package` into a new sibling of `dir` and swaps it in; the old folder
// is removed afterwards (or by clean_leftovers at the next start). Nothing in the archive may be
// absolute, climb out with "..", or be written through a link, and the new folder must pass
// check_installation, with the recorded executable too when it lies in `dir`: a relaunch runs it.
Expected<bool> install_package(const std::filesystem::path& dir, const std::filesystem::path& package);

// ---- downloads ---------------------------------------------------------------------------

enum class DownloadEvent { Started, Progress, Finished };

struct Download {
  DownloadEvent event = DownloadEvent::Started;
  std::optional<std::uint64_t> content_length;  // Started
  std::uint64_t chunk_length = 0;               // Progress
};

using OnDownload = std::function<void(const Download&)>;

struct FeedSettings {
  std::string endpoint;  // the manifest's address
  std::string pubkey;
  std::string current_version;
  std::string ca_file;  // empty: the system's CA bundle
  std::string platform = platform_key();
  std::chrono::milliseconds check_time_limit = kCheckTimeLimit;
  std::chrono::milliseconds download_time_limit = kDownloadTimeLimit;
};

// "60 s", "30 min", "1.5 s": a bound as the failure texts name it.
std::string duration_text(std::chrono::milliseconds d);

// GET over HTTPS only (redirects too), at most `cap` bytes within `time_limit`, into `sink`. A
// sink that answers false must leave errno saying why.
Expected<bool> fetch(const FeedSettings& settings, const std::string& url, std::uint64_t cap,
                     std::chrono::milliseconds time_limit, const std::function<bool(std::string_view)>& sink,
                     const std::function<void(std::optional<std::uint64_t>)>& on_length = {});

// The newer release the feed offers, or nothing when it offers none newer than the running one.
// An offer is believed only as far as its signature's trusted comment: the release carries the
// signed version, and a manifest that names another one is refused.
Expected<std::optional<Release>> check(const FeedSettings& settings);

// A package downloaded beside the install folder and verified; removed when dropped.
class VerifiedPackage {
 public:
  explicit VerifiedPackage(std::filesystem::path path) : path_(std::move(path)) {}
  VerifiedPackage(VerifiedPackage&&) noexcept;
  VerifiedPackage& operator=(VerifiedPackage&&) = delete;
  VerifiedPackage(const VerifiedPackage&) = delete;
  VerifiedPackage& operator=(const VerifiedPackage&) = delete;
  ~VerifiedPackage();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Downloads the release's package into a temporary file beside `dir` and verifies it; any
// failure deletes the download.
Expected<std::shared_ptr<VerifiedPackage>> download(const FeedSettings& settings, const Release& release,
                                                    const std::filesystem::path& dir, const OnDownload& on_event);

// ---- the service behind the page's updater facility ---------------------------------------

struct ServiceSettings {
  FeedSettings feed;
  std::filesystem::path install_dir;
};

// Offered releases by id, downloads by id, and one install at a time. Thread-safe; the long
// calls are made from worker threads.
class Service {
 public:
  explicit Service(ServiceSettings settings) : settings_(std::move(settings)) {}

  // {rid, version, currentVersion, date, body} or null.
  CommandResult check();
  CommandResult download(std::uint64_t rid, const OnDownload& on_event);
  CommandResult install(std::uint64_t rid);
  CommandResult download_and_install(std::uint64_t rid, const OnDownload& on_event);

  const ServiceSettings& settings() const { return settings_; }

 private:
  // Held for the whole of a download-and-install; a second one is refused, not queued.
  class InstallSlot;
  std::optional<Release> release_of(std::uint64_t rid);

  ServiceSettings settings_;
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, Release> releases_;
  std::map<std::uint64_t, std::shared_ptr<VerifiedPackage>> downloads_;
  bool installing_ = false;
};

Json to_json(const Download& d);

// The executable's path as it was at start: after a swap it names the new version, while the
// process's own exe link follows the old folder.
void record_executable(std::filesystem::path exe);
const std::filesystem::path& recorded_executable();

// The process's own arguments, argv[0] included, as the system keeps them.
std::vector<std::string> own_arguments();

// Replaces the process with the recorded executable, given the same arguments; answers only
// when that failed.
Expected<bool> relaunch();

}  // namespace velmar::updater
