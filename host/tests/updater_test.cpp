// The updater against real parts: a loopback HTTPS feed trusted through a CA made by the openssl
// CLI, packages made with tar, signatures made by minisign (also the oracle for every verdict),
// and a stand-in application that updates and relaunches itself from a temporary install folder.
#include "updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#ifndef VELMAR_UPDATE_PROBE
// Path of the program that make_install copies in as bin/update_probe. The fallback just keeps the
// file compiling; the tests that use Exe::Probe and the full-disk test need a real path.
#define VELMAR_UPDATE_PROBE ""
#endif
#ifndef VELMAR_SOURCE_DIR
// Root under which the manifest test looks for updater/manifest.sample.json.
#define VELMAR_SOURCE_DIR ""
#endif

namespace fs = std::filesystem;
using namespace velmar;
using namespace std::chrono_literals;

namespace {

// Owns one new folder under /tmp and removes it with its contents. Pass it by reference: a copy
// would hold the same path, and whichever object died first would delete the folder under the
// other.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/velmar-upd-XXXXXX";
    // mkdtemp writes the chosen name into tmpl, which is why that is a writable array and not a
    // literal; path takes its own copy before the array goes out of scope.
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor, which would
    // end the whole test run.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// Wraps without escaping, so the argument must hold no single quote itself. That is true of
// mkdtemp names and the fixed parts the tests append to them.
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Returns the command's exit status, or -1 when the shell did not exit normally, for example after
// a signal. Many callers drop the result and rely on a later check of the files the command should
// have made.
int sh(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Collects standard output alone and drops the exit status, so a command that fails shows up as
// empty or short text. Callers that depend on the output have to check it.
std::string out_of(const std::string& cmd) {
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// A file that is missing or cannot be opened reads as an empty string, not as an error. Keys::sign
// relies on this to report a failed signature.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// Compares names and contents, and links by their target because of --no-dereference. File modes
// are not compared; a test that needs those uses listing(). A missing folder makes diff exit with
// 2, which also counts as different.
bool same_tree(const fs::path& a, const fs::path& b) {
  return sh("diff -r --no-dereference " + quote(a) + " " + quote(b) + " >/dev/null 2>&1") == 0;
}

// What lies beside the install folder, apart from the folders a test made there on purpose.
std::vector<std::string> leftovers(const fs::path& dir) {
  // Returns bare names, such as ".Velmar.update-new.abc123" beside a folder named Velmar. It works
  // because the tests give the install folder a parent that holds nothing else, or just entries
  // they name themselves.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir.parent_path()))
    if (e.path() != dir) out.push_back(e.path().filename().string());
  return out;
}

// ---- keys and signatures, by minisign itself -------------------------------------------------

// The trusted comment the release step signs a package with.
std::string release_comment(const std::string& version, const std::string& platform = updater::platform_key()) {
  // Three words with single spaces, for example "velmar 0.13.0 linux-x86_64". The UpdaterBinding
  // cases show that an extra word, or a word that is no version in second place, makes the updater
  // refuse the package.
  return "velmar " + version + " " + platform;
}

// A minisign key pair in a given folder, together with the signing and checking the tests do with
// it. A missing or failing minisign leaves made false, and the tests assert on that before they
// use the keys.
struct Keys {
  explicit Keys(const fs::path& dir) : pub(dir / "minisign.pub"), sec(dir / "minisign.key") {
    // -W makes a secret key without a password, so that signing later runs with no prompt.
    made = sh("minisign -G -W -p " + quote(pub) + " -s " + quote(sec) + " >/dev/null 2>&1") == 0;
    // The build setting's form: the Base64 of the whole public-key file.
    setting = out_of("base64 -w0 " + quote(pub));
  }
  // By default as the release step signs 0.13.0 for this machine; an empty comment leaves
  // minisign's own.
  std::string sign(const fs::path& file, bool legacy = false,
                   const std::string& comment = release_comment("0.13.0")) const {
    // The same file is signed again and again with different comments. Without this removal a
    // failed run of minisign would leave the previous signature in place, and it would be returned
    // as the new one.
    fs::remove(file.string() + ".minisig");
    // -l asks for the legacy form, which signs the file's bytes directly instead of their hash.
    // The comment goes between single quotes in the shell line, so it must contain none.
    sh("minisign -S -W " + std::string(legacy ? "-l " : "") + "-s " + quote(sec) +
       (comment.empty() ? std::string() : " -t '" + comment + "'") + " -m " + quote(file) + " >/dev/null 2>&1");
    return read_all(file.string() + ".minisig");
  }

  bool minisign_accepts(const fs::path& file, const std::string& sig) const {
    // The signature under test gets a file name of its own, which -x then points to, so the one
    // that sign() left next to the file is not overwritten.
    write_all(file.string() + ".check.minisig", sig);
    return sh("minisign -V -q -p " + quote(pub) + " -x " + quote(file.string() + ".check.minisig") + " -m " +
              quote(file) + " >/dev/null 2>&1") == 0;
  }
  fs::path pub, sec;
  std::string setting;
  bool made = false;
};

// Goes through a file so that newlines and quotes in s need no shell escaping. -w0 turns off line
// wrapping, which would otherwise put line breaks into the encoded value.
std::string b64(const std::string& s) {
  TempDir t;
  write_all(t.path / "x", s);
  return out_of("base64 -w0 " + quote(t.path / "x"));
}

// ---- a loopback HTTPS feed ------------------------------------------------------------------

struct SelfSigned {
  explicit SelfSigned(const fs::path& dir) : cert((dir / "cert.pem").string()), key((dir / "key.pem").string()) {
    made = sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 "
              "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
              key + "' -out '" + cert + "' >/dev/null 2>&1") == 0;
  }
  std::string cert, key;
  bool made = false;
};

// What the feed sends back for one path. Route{200, bytes, bytes.size() / 2} announces the full
// length but closes halfway; Route{302, "", std::nullopt, target} redirects to target.
struct Route {
  Route() = default;
  Route(int s, std::string b, std::optional<std::size_t> cut = std::nullopt, std::string loc = "")
      : status(s), body(std::move(b)), cut_after(cut), location(std::move(loc)) {}
  int status = 200;
  std::string body;
  std::optional<std::size_t> cut_after;  // close after this many body bytes, having promised all
  std::string location;
  bool hold = false;     // wait for release() before answering
  bool trickle = false;  // the body at 2 bytes a second, until the client goes
};

// An HTTPS server with one thread that handles connections one after another. A held or trickled
// answer therefore keeps the next client waiting until it ends. Tests change routes from their own
// thread while the server runs.
class Feed {
 public:
  explicit Feed(const SelfSigned& pki) {
    // A client that gives up mid-answer must not end the test run.
    ::signal(SIGPIPE, SIG_IGN);
    ctx_ = SSL_CTX_new(TLS_server_method());
    // Setup failures are gathered in ready_ instead of being thrown. The thread is started in
    // either case, so the destructor can join it without asking whether setup worked.
    ready_ = ctx_ && SSL_CTX_use_certificate_chain_file(ctx_, pki.cert.c_str()) == 1 &&
             SSL_CTX_use_PrivateKey_file(ctx_, pki.key.c_str(), SSL_FILETYPE_PEM) == 1;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address was zeroed, so bind gets port 0 and the system picks a free one. getsockname
    // then writes the real port into a, which is what url() hands out.
    socklen_t len = sizeof a;
    ready_ = ready_ && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0 &&
             ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    port_ = ntohs(a.sin_port);
    // Started last and from the constructor body: serve() reads the context and the socket, and it
    // uses stop_, mutex_ and cv_, which are declared after thread_ and would not exist yet in its
    // member initializer.
    thread_ = std::thread([this] { serve(); });
  }
  ~Feed() {
    // The order matters. stop_ ends the accept loop and a trickled body, release() wakes an answer
    // that is being held, and the join must come before the socket and the context are freed
    // because the thread uses both.
    stop_ = true;
    release();
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  bool ready() const { return ready_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // Names the same port, although the server there speaks TLS alone. It is meant for addresses
  // that the updater must turn down for their scheme, so nothing has to answer on it.
  std::string http_url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Replaces whatever the path served before. An answer already under way keeps its own copy of
  // the old route; the change shows from the next request on.
  void set(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  // Returns a copy, so the caller can search it without the mutex while the server goes on
  // recording.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Lasts for the rest of the feed's life: released_ is not set back, so a route with hold that is
  // requested later is answered at once.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  // Looks 400 times with 10 ms between, about 4 s in all, and then returns whether or not the
  // request came. The caller's own expectations have to show which it was.
  void wait_for_request(const std::string& path) {
    for (int i = 0; i < 400; ++i) {
      auto r = requests();
      if (std::find(r.begin(), r.end(), path) != r.end()) return;
      std::this_thread::sleep_for(10ms);
    }
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // Waits at most 50 ms at a time, so that stop_ is noticed soon after the destructor sets it
      // even when no client connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Ten seconds for each read and write. A client that connects and then goes silent would
      // otherwise block the single server thread, and with it the join in the destructor.
      timeval tv{10, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      // A client that fails the handshake, for instance because it does not trust the certificate,
      // is dropped here and leaves no entry in requests().
      if (SSL_accept(ssl) == 1) answer(ssl, c);
      SSL_free(ssl);
      ::close(c);
    }
  }
  // Reads one request up to the blank line that ends its headers, looks up the route and writes
  // one response. The method and the headers are ignored, and the connection is not used for a
  // second request.
  void answer(SSL* ssl, int fd) {
    std::string raw;
    char buf[4096];
    while (raw.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      raw.append(buf, static_cast<std::size_t>(n));
    }
    // The path lies between the first two spaces. In "GET /pkg.tar.gz HTTP/1.1" these are at 3 and
    // 15, so 11 characters are taken from position 4.
    auto sp = raw.find(' ');
    std::string path = raw.substr(sp + 1, raw.find(' ', sp + 1) - sp - 1);
    Route r;
    {
      std::unique_lock lock(mutex_);
      // Recorded before the wait below, so that wait_for_request() can see a request whose answer
      // is still held back. The wait gives up the mutex, which lets set(), requests() and
      // release() run in the meantime.
      requests_.push_back(path);
      auto it = routes_.find(path);
      r = it == routes_.end() ? Route{404, "missing"} : it->second;
      if (r.hold) cv_.wait(lock, [this] { return released_; });
    }
    // Content-Length is the size of the whole body even when cut_after shortens what is sent. That
    // mismatch is how the client can tell that a transfer broke off.
    std::string head = "HTTP/1.1 " + std::to_string(r.status) +
                       " X\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n";
    if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
    head += "\r\n";
    std::string body = r.cut_after ? r.body.substr(0, *r.cut_after) : r.body;
    if (r.trickle) {
      if (SSL_write(ssl, head.data(), static_cast<int>(head.size())) <= 0) return;
      for (char byte : body) {
        // Anything to read now is the client going away.
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        // The poll doubles as the pause: with nothing to read it times out after 500 ms and one
        // byte goes out, which gives 2 bytes a second. A client that leaves makes it return early,
        // and stop_ is looked at before each byte.
        if (stop_ || ::poll(&p, 1, 500) != 0 || SSL_write(ssl, &byte, 1) <= 0) return;
      }
      return;
    }
    std::string all = head + body;
    for (std::size_t done = 0; done < all.size();) {
      // Hands over at most 64 KiB per call, which also keeps the length within the int that
      // SSL_write takes. The result says how far to advance.
      int n = SSL_write(ssl, all.data() + done, static_cast<int>(std::min<std::size_t>(all.size() - done, 1 << 16)));
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
    // A complete answer ends with TLS's own closing message. A cut one skips it, so the client
    // sees the connection break in the middle of the body.
    if (!r.cut_after) SSL_shutdown(ssl);
  }

  SSL_CTX* ctx_ = nullptr;
  bool ready_ = false;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  // Guards released_, routes_ and requests_, which the server thread shares with the tests. The
  // port and ready_ need no lock because they are set before the thread starts and stay unchanged.
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
};

// ---- an installed build and a package made from it --------------------------------------------

// Only the tests that run the installed build need the real (large) executable; packing it costs
// the others most of their time.
enum class Exe { Probe, SmallFile };

// Builds the smallest folder the updater accepts as an installation: an executable, the bin/velmar
// link to it, a version file, one asset and the marker. With marker false the updater answers
// kNotOurInstall.
void make_install(const fs::path& dir, const std::string& version, bool marker = true, Exe exe = Exe::SmallFile) {
  fs::create_directories(dir / "bin");
  if (exe == Exe::Probe) {
    fs::copy_file(VELMAR_UPDATE_PROBE, dir / "bin" / "update_probe");
  } else {
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the E of ELF would become part of \x7f.
    write_all(dir / "bin" / "update_probe", std::string("\x7f"
                                                        "ELF") +
                                                std::string(20000, '\0'));
    // A file written through a stream starts without execute permission, and the updater refuses a
    // package whose bin/velmar is not executable. The copied probe brings its own mode along.
    fs::permissions(dir / "bin" / "update_probe",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  }
  // A relative link, so it still leads to the executable beside it after the folder has been
  // copied or unpacked somewhere else.
  fs::create_symlink("update_probe", dir / "bin" / "velmar");
  write_all(dir / "share" / "velmar" / "VERSION", version + "\n");
  write_all(dir / "share" / "velmar" / "assets" / "index.html", "<html>" + version + "</html>\n");
  if (marker) write_all(dir / updater::kInstallMarker, "\n");
}

// One key pair and one certificate for the whole run: making them is most of a case's time.
struct Shared {
  // dir must stay the first member: the keys and the certificate are written into it while they
  // are constructed.
  TempDir dir;
  Keys keys{dir.path};
  SelfSigned pki{dir.path};
};
// Built at the first call, so a run limited to cases without a Fixture does not spend time on keys
// or certificates.
const Shared& shared() {
  static const Shared s;  // its folder goes at exit
  return s;
}

// An installed 0.12.33 in apps/Velmar and a 0.13.0 package made from it in work, with a feed to
// offer it. apps holds nothing but the install folder, so leftovers() sees just what an update
// leaves. The paths are built from the members above them, and root comes first so that its folder
// outlives the feed.
struct Fixture {
  TempDir root;
  fs::path apps = root.path / "apps";
  fs::path dir = apps / "Velmar";
  fs::path work = root.path / "work";
  fs::path unpacked = work / "pkg";
  fs::path package = work / "velmar-0.13.0.tar.gz";
  fs::path snapshot = work / "snapshot";
  const Keys& keys = shared().keys;
  const SelfSigned& pki = shared().pki;
  std::optional<Feed> feed;

  explicit Fixture(bool marker = true, Exe exe = Exe::SmallFile) {
    fs::create_directories(work);
    make_install(dir, "0.12.33", marker, exe);
    // The untouched copy that refused updates are compared with. cp -a keeps links and modes as
    // they are.
    sh("cp -a " + quote(dir) + " " + quote(snapshot));
    // The installed build with one file changed.
    sh("cp -a " + quote(dir) + " " + quote(unpacked));
    write_all(unpacked / "share" / "velmar" / "VERSION", "0.13.0\n");
    // The package carries the marker even when the installed folder does not, so a refusal in that
    // case can come just from the installed folder.
    if (!marker) write_all(unpacked / updater::kInstallMarker, "\n");
    sh("tar -czf " + quote(package) + " -C " + quote(unpacked) + " .");
    feed.emplace(pki);
  }
  // Setup errors do not throw, so each test asserts this first. Otherwise a missing minisign,
  // openssl or tar would look like a failure of the updater.
  bool ready() const { return keys.made && pki.made && feed->ready() && fs::exists(package); }

  // The version given here is independent of the one in the signature's trusted comment, which
  // lets tests make the two disagree. The markup in the notes shows whether the text comes through
  // the updater unchanged.
  std::string manifest(const std::string& url, const std::string& sig, const std::string& version = "0.13.0") const {
    Json m = Json{{"version", version}, {"notes", "Fixes <b>things</b>"}, {"pub_date", "2026-12-01T10:00:00Z"}};
    // The signature field holds the Base64 of the complete .minisig text, comments included, not
    // just its signature line.
    m["platforms"][updater::platform_key()] = Json{{"url", url}, {"signature", b64(sig)}};
    return m.dump();
  }
  // Serves the manifest for `url` and the package bytes `body` under /pkg.tar.gz.
  void publish(const std::string& url, const std::string& sig, Route pkg) {
    // The manifest served here says 0.13.0, to match the default comment of Keys::sign. Tests that
    // need another version set the manifest route themselves.
    feed->set("/manifest.json", Route{200, manifest(url, sig)});
    feed->set("/pkg.tar.gz", std::move(pkg));
  }
  updater::ServiceSettings settings(std::string pubkey = "") const {
    updater::ServiceSettings s;
    s.feed.endpoint = feed->url("/manifest.json");
    s.feed.ca_file = pki.cert;
    s.feed.pubkey = pubkey.empty() ? keys.setting : pubkey;
    s.feed.current_version = "0.12.33";
    s.install_dir = dir;
    return s;
  }
  updater::Service service(std::string pubkey = "") const { return updater::Service(settings(std::move(pubkey))); }
};

// Runs the check that yields the rid which download and install take. It records a failure with
// ADD_FAILURE and returns 0, since an ASSERT macro cannot be used in a function that returns a
// value.
std::uint64_t offered(updater::Service& service) {
  auto found = service.check();
  if (!found || !found->is_object()) {
    ADD_FAILURE() << "no update offered: " << (found ? found->dump() : found.error());
    return 0;
  }
  return (*found)["rid"].get<std::uint64_t>();
}

}  // namespace

// Each pair is compared both ways round. Among the rules covered: numbers compare as numbers, so
// beta.2 comes before beta.11; a pre-release comes before its release; a numeric part comes before
// a word; and build data after + does not count.
TEST(UpdaterVersions, SemverPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"0.12.33", "0.12.33", 0},
      {"0.12.34", "0.12.33", 1},
      {"0.13.0", "0.12.99", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.12.10", "0.12.9", 1},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"v1.2.3", "1.2.3", 0},
      {"1.2.3+build.5", "1.2.3", 0},
  };
  for (const auto& c : cases) {
    auto a = updater::parse_semver(c.a), b = updater::parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    // Compared with exactly -1, 0 or 1, so compare must not return just some negative or positive
    // number.
    EXPECT_EQ(updater::compare(*a, *b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(updater::compare(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  for (const char* bad : {"", "1", "1.2", "1.2.x", "1..3", "1.2.3-", "a.b.c", "1.2.3.4"})
    EXPECT_FALSE(updater::parse_semver(bad)) << bad;
}

TEST(UpdaterManifest, ReadsOursAndRefusesWhatIsMissing) {
  const std::string key = updater::platform_key();
  const std::string sig = b64("untrusted comment: x\nAAAA\ntrusted comment: y\nBBBB\n");
  // Fills in valid values for everything but the platforms and, if given, the version, so each bad
  // manifest below has one thing wrong with it.
  auto with = [&](Json platforms, Json version = "0.13.0") {
    Json m = Json{{"version", version}, {"notes", "n"}, {"pub_date", "d"}, {"platforms", platforms}};
    return m.dump();
  };
  auto good = updater::parse_manifest(with(Json{{key, {{"url", "https://x/p.tar.gz"}, {"signature", sig}}}}), key);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->version, "0.13.0");
  EXPECT_EQ(good->notes, "n");
  EXPECT_EQ(good->date, "d");
  EXPECT_EQ(good->url, "https://x/p.tar.gz");
  // The manifest carried Base64 and the parsed release holds the decoded text. rfind with position
  // 0 tests for a prefix without searching the rest.
  EXPECT_EQ(good->signature.rfind("untrusted comment: x\n", 0), 0u);

  struct Case {
    std::string text;
    const char* says;
  } cases[] = {
      {"not json", "invalid release feed manifest: not valid JSON"},
      {"[1, 2]", "not a JSON object"},
      // 100,000 nested arrays in 200 KB: the JSON library alone would recurse until the stack ends.
      {std::string(100000, '[') + std::string(100000, ']'),
       "invalid release feed manifest: nested deeper than 256 levels"},
      {with(Json{{key, {{"url", "u"}, {"signature", sig}}}}, "soon"), "no valid version"},
      {with(Json{{"windows-x86_64", {{"url", "u"}, {"signature", sig}}}}), "no package for"},
      {with(Json{{key, {{"signature", sig}}}}), "needs a url and a signature"},
      {with(Json{{key, {{"url", "u"}, {"signature", "%%%"}}}}), "not Base64"},
  };
  // The sample in the repository is a manifest the updater reads.
  std::string sample = read_all(fs::path(VELMAR_SOURCE_DIR) / "updater" / "manifest.sample.json");
  // Both platforms are asked for by name, so the sample is checked in full whatever machine the
  // test runs on.
  for (const char* platform : {"linux-x86_64", "linux-aarch64"}) {
    auto r = updater::parse_manifest(sample, platform);
    ASSERT_TRUE(r) << platform << ": " << r.error();
    EXPECT_EQ(r->version, "0.13.0");
    EXPECT_EQ(r->url.rfind("https://", 0), 0u);
    EXPECT_EQ(r->signature.rfind("untrusted comment: ", 0), 0u);
  }

  for (const auto& c : cases) {
    auto r = updater::parse_manifest(c.text, key);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
  }
}

// Every verdict is minisign's own: the oracle runs on the very bytes that we check.
TEST(UpdaterSignature, VerdictsEqualMinisign) {
  TempDir t;
  Keys other(t.path);
  TempDir k1;
  Keys ours(k1.path);
  ASSERT_TRUE(ours.made && other.made) << "minisign could not make keys";
  const std::string content = std::string(300000, 'v') + "payload";
  struct Case {
    const char* name;
    bool legacy;
    // Changes the bytes and the signature after signing. Both the updater and minisign then read
    // the altered versions.
    std::function<void(std::string& file, std::string& sig)> tamper;
    bool accepted;
  } cases[] = {
      {"prehashed", false, [](std::string&, std::string&) {}, true},
      {"legacy", true, [](std::string&, std::string&) {}, true},
      {"flipped byte", false, [](std::string& f, std::string&) { f[1000] ^= 0x01; }, false},
      {"flipped byte, legacy", true, [](std::string& f, std::string&) { f[5] ^= 0x40; }, false},
      {"truncated", false, [](std::string& f, std::string&) { f.resize(f.size() / 2); }, false},
      {"edited trusted comment", false,
       [](std::string&, std::string& s) { s.replace(s.find("\ntrusted comment: ") + 18, 5, "evil!"); }, false},
      {"edited untrusted comment", false,
       [](std::string&, std::string& s) { s.replace(0, s.find('\n'), "untrusted comment: anything"); }, true},
      {"signature bytes", false,
       [](std::string&, std::string& s) {
         // Twenty past the newline is character 19 of the Base64 line, which encodes part of byte
         // 14. The first 10 bytes are the algorithm and the key id, so this changes the signature
         // itself and not the key it names. Swapping A and B guarantees a change that is still
         // valid Base64.
         auto at = s.find('\n') + 20;
         s[at] = s[at] == 'A' ? 'B' : 'A';
       },
       false},
  };
  auto key = updater::parse_public_key(ours.setting);
  ASSERT_TRUE(key) << key.error();
  for (const auto& c : cases) {
    fs::path file = k1.path / "pkg.bin";
    write_all(file, content);
    // Signs the untouched content first. The tampered bytes are written over the same file
    // afterwards, so the signature belongs to what was there before.
    std::string sig = ours.sign(file, c.legacy);
    ASSERT_FALSE(sig.empty()) << c.name;
    std::string bytes = content;
    c.tamper(bytes, sig);
    write_all(file, bytes);
    auto verdict = updater::verify_file(*key, sig, file);
    EXPECT_EQ(verdict.ok(), c.accepted) << c.name << ": " << (verdict ? *verdict : verdict.error());
    // The table's expectation is checked against minisign too, so a wrong entry in it fails here
    // instead of being taken as the rule.
    EXPECT_EQ(verdict.ok(), ours.minisign_accepts(file, sig)) << c.name;
  }
  // Another key's signature over the same bytes.
  fs::path file = k1.path / "pkg.bin";
  write_all(file, content);
  std::string foreign = other.sign(file);
  auto verdict = updater::verify_file(*key, foreign, file);
  ASSERT_FALSE(verdict);
  // The signature names the key that made it, which allows an error about the wrong key and not
  // just about bytes that do not match.
  EXPECT_NE(verdict.error().find("made with key"), std::string::npos) << verdict.error();
  EXPECT_FALSE(ours.minisign_accepts(file, foreign));
  // The trusted comment comes back as signed.
  std::string sig = ours.sign(file, false, "timestamp:1 file:pkg.bin");
  auto good = updater::verify_file(*key, sig, file);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(*good, "timestamp:1 file:pkg.bin");
}

TEST(UpdaterSignature, PublicKeyForms) {
  TempDir t;
  Keys keys(t.path);
  ASSERT_TRUE(keys.made);
  std::string file = read_all(keys.pub);
  // Drops the comment line and then everything after the key line. That leaves the bare key, the
  // third form next to the whole file and the Base64 of the whole file.
  std::string line = file.substr(file.find('\n') + 1);
  line = line.substr(0, line.find('\n'));
  auto a = updater::parse_public_key(keys.setting), b = updater::parse_public_key(file),
       c = updater::parse_public_key(line);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->key, b->key);
  EXPECT_EQ(a->key, c->key);
  EXPECT_EQ(a->key_id, c->key_id);
  EXPECT_FALSE(updater::parse_public_key(""));
  EXPECT_FALSE(updater::parse_public_key(b64("untrusted comment: x\nnot a key\n")));
}

TEST(UpdaterService, ChecksTheFeedAgainstTheRunningVersion) {
  Fixture fx;
  ASSERT_TRUE(fx.ready());
  struct Case {
    const char* version;
    bool offered;
  } cases[] = {{"0.13.0", true}, {"0.12.34", true}, {"0.12.33", false}, {"0.12.0", false}, {"0.13.0-rc.1", true}};
  // Signs the package again for each version because the check also reads the signed comment, and
  // a mismatch with the manifest would be an error. A feed that is not newer gives a successful
  // result without an offer. 0.13.0-rc.1 is offered: it precedes 0.13.0 but is still newer than
  // 0.12.33.
  for (const auto& c : cases) {
    fx.feed->set("/manifest.json",
                 Route{200, fx.manifest(fx.feed->url("/pkg.tar.gz"),
                                        fx.keys.sign(fx.package, false, release_comment(c.version)), c.version)});
    auto service = fx.service();
    auto found = service.check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->is_object(), c.offered) << c.version;
    if (c.offered) {
      EXPECT_EQ((*found)["version"], c.version);
      EXPECT_EQ((*found)["currentVersion"], "0.12.33");
      EXPECT_EQ((*found)["body"], "Fixes <b>things</b>");
      EXPECT_EQ((*found)["date"], "2026-12-01T10:00:00Z");
    }
  }
  fx.feed->set("/manifest.json", Route{500, "down"});
  auto failed = fx.service().check();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("HTTP 500"), std::string::npos) << failed.error();
  // A feed that redirects to plain HTTP is not followed.
  fx.feed->set("/manifest.json", Route{302, "", std::nullopt, fx.feed->http_url("/elsewhere")});
  EXPECT_FALSE(fx.service().check());
}

TEST(UpdaterService, InstallsAVerifiedPackageWithProgress) {
  Fixture fx;
  ASSERT_TRUE(fx.ready());
  std::string bytes = read_all(fx.package);
  fx.publish(fx.feed->url("/pkg.tar.gz"), fx.keys.sign(fx.package), Route{200, bytes});
  auto service = fx.service();
  std::vector<updater::Download> events;
  auto done = service.download_and_install(offered(service), [&](const updater::Download& d) { events.push_back(d); });
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(same_tree(fx.dir, fx.unpacked));
  EXPECT_TRUE(leftovers(fx.dir).empty()) << leftovers(fx.dir).front();
  // One Started, at least one Progress and one Finished. The loop below leaves out the first and
  // the last event, and the sizes of the chunks between them must add up to the whole package.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().event, updater::DownloadEvent::Started);
  EXPECT_EQ(events.front().content_length, bytes.size());
  EXPECT_EQ(events.back().event, updater::DownloadEvent::Finished);
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].event, updater::DownloadEvent::Progress);
    sum += events[i].chunk_length;
  }
  EXPECT_EQ(sum, bytes.size());
  EXPECT_EQ(updater::to_json(events.front())["data"]["contentLength"], bytes.size());
}

// Each case spoils one thing about an otherwise good update. downloads says whether the package
// should have been requested at all: what the signature text, the key, the address or the folder
// already shows must be refused before that.
TEST(UpdaterService, RefusedUpdatesLeaveTheInstallFolderAsItWas) {
  struct Case {
    const char* name;
    bool marker;
    std::function<void(Fixture&)> publish;
    const char* says;
    bool downloads;
  } cases[] = {
      {"flipped byte", true,
       [](Fixture& fx) {
         std::string sig = fx.keys.sign(fx.package), bytes = read_all(fx.package);
         // Flipped after signing, and the file on disk stays intact. Just the served bytes differ
         // from what was signed, so this can show only once they have been downloaded.
         bytes[bytes.size() / 2] ^= 0x20;
         fx.publish(fx.feed->url("/pkg.tar.gz"), sig, Route{200, bytes});
       },
       "does not match", true},
      {"edited trusted comment", true,
       [](Fixture& fx) {
         std::string sig = fx.keys.sign(fx.package);
         // The text searched for is 18 characters long including its newline, so the replacement
         // starts at the comment's first letter and changes "velm" of "velmar". A second signature
         // covers the comment, which lets the check refuse this without the package.
         sig.replace(sig.find("\ntrusted comment: ") + 18, 4, "EVIL");
         fx.publish(fx.feed->url("/pkg.tar.gz"), sig, Route{200, read_all(fx.package)});
       },
       "trusted comment was altered", false},
      {"another key", true,
       [](Fixture& fx) {
         TempDir t;
         Keys other(t.path);
         fx.publish(fx.feed->url("/pkg.tar.gz"), other.sign(fx.package), Route{200, read_all(fx.package)});
       },
       "made with key", false},
      {"truncated download", true,
       [](Fixture& fx) {
         std::string bytes = read_all(fx.package);
         fx.publish(fx.feed->url("/pkg.tar.gz"), fx.keys.sign(fx.package), Route{200, bytes, bytes.size() / 2});
       },
       "could not fetch", true},
      {"http:// address", true,
       [](Fixture& fx) {
         fx.publish(fx.feed->http_url("/pkg.tar.gz"), fx.keys.sign(fx.package), Route{200, read_all(fx.package)});
       },
       "is not an https:// address", false},
      {"redirect to http://", true,
       [](Fixture& fx) {
         fx.publish(fx.feed->url("/pkg.tar.gz"), fx.keys.sign(fx.package),
                    Route{302, "", std::nullopt, fx.feed->http_url("/plain.tar.gz")});
       },
       "could not fetch", true},
      {"folder without the marker", false,
       [](Fixture& fx) {
         fx.publish(fx.feed->url("/pkg.tar.gz"), fx.keys.sign(fx.package), Route{200, read_all(fx.package)});
       },
       updater::kNotOurInstall, false},
  };
  for (const auto& c : cases) {
    Fixture fx(c.marker);
    ASSERT_TRUE(fx.ready()) << c.name;
    c.publish(fx);
    auto service = fx.service();
    // A signature the check can already judge is refused before anything is downloaded.
    auto found = service.check();
    // When the check already failed, its error is the outcome under test. Otherwise the install
    // must fail. A check that simply offers nothing counts as success and fails the assertion
    // below.
    auto done =
        !found || !found->is_object() ? found : service.download_and_install((*found)["rid"].get<std::uint64_t>(), {});
    ASSERT_FALSE(done) << c.name;
    EXPECT_NE(done.error().find(c.says), std::string::npos) << c.name << ": " << done.error();
    EXPECT_TRUE(same_tree(fx.dir, fx.snapshot)) << c.name;
    EXPECT_TRUE(leftovers(fx.dir).empty()) << c.name << ": " << leftovers(fx.dir).front();
    auto asked = fx.feed->requests();
    // Counts requests for the package path itself. The redirect case therefore expects one,
    // although the address it redirects to must not be followed.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/pkg.tar.gz") > 0, c.downloads) << c.name;
  }
}

TEST(UpdaterService, OneInstallAtATime) {
  Fixture fx;
  ASSERT_TRUE(fx.ready());
  Route held{200, read_all(fx.package)};
  // Keeps the first install in the middle of its download for as long as the test needs.
  held.hold = true;
  fx.publish(fx.feed->url("/pkg.tar.gz"), fx.keys.sign(fx.package), held);
  auto service = fx.service();
  auto rid = offered(service);
  // Filled in by the other thread and read after the join, so it needs no lock.
  std::optional<CommandResult> first;
  std::thread t([&] { first.emplace(service.download_and_install(rid, {})); });
  fx.feed->wait_for_request("/pkg.tar.gz");
  // Must return while the first is still waiting for the feed. If it queued behind the first
  // instead, the test would hang, because release() comes after it.
  auto second = service.download_and_install(rid, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), updater::kInstallRunning);
  // Another process cannot start one either: the folder itself is locked.
  fx.feed->release();
  t.join();
  ASSERT_TRUE(first && first->ok()) << (first ? first->error() : "none");
  EXPECT_TRUE(same_tree(fx.dir, fx.unpacked));
}

TEST(UpdaterService, DownloadThenInstall) {
  Fixture fx;
  ASSERT_TRUE(fx.ready());
  // Signed in the legacy form, so that kind of signature goes through the whole path as well and
  // not just through verify_file.
  fx.publish(fx.feed->url("/pkg.tar.gz"), fx.keys.sign(fx.package, true), Route{200, read_all(fx.package)});
  auto service = fx.service();
  auto rid = offered(service);
  // The rid is valid by now, but an install needs the file that download() stores under it.
  auto early = service.install(rid);
  ASSERT_FALSE(early);
  EXPECT_NE(early.error().find("has not been downloaded"), std::string::npos);
  auto got = service.download(rid, {});
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(same_tree(fx.dir, fx.snapshot));  // nothing installed yet
  auto done = service.install(rid);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(same_tree(fx.dir, fx.unpacked));
  EXPECT_TRUE(leftovers(fx.dir).empty());
  EXPECT_FALSE(service.install(999));
}

// Archives written by libarchive's own writer, which stores whatever names it is given.
struct Member {
  enum Kind { File, Symlink, Hardlink } kind;
  std::string name;
  std::string data;  // the contents, or the link's target
};

// Makes archives that the tar command would refuse or rewrite. Results are not looked at here; the
// caller asserts that the file exists.
void write_tar(const fs::path& out, const std::vector<Member>& members) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, out.c_str());
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, 0644);
    if (m.kind == Member::File) {
      archive_entry_set_filetype(e, AE_IFREG);
      // The size is part of the header, which goes out before the data, so it has to be known
      // here. Links have no contents and get no size.
      archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
    } else if (m.kind == Member::Symlink) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, m.data.c_str());
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      // A hard link is marked by its target name, not by a file type of its own, so the entry
      // stays a regular file.
      archive_entry_set_hardlink(e, m.data.c_str());
    }
    archive_write_header(a, e);
    if (m.kind == Member::File) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

TEST(UpdaterInstall, RefusesPathsOutsideTheFolder) {
  struct Case {
    const char* name;
    std::vector<Member> members;
  } cases[] = {
      {"dot-dot", {{Member::File, "ok.txt", "x"}, {Member::File, "../escape.txt", "evil"}}},
      {"nested dot-dot", {{Member::File, "a/../../escape.txt", "evil"}}},
      {"absolute", {{Member::File, "/tmp/velmar-abs-escape.txt", "evil"}}},
      {"through a link", {{Member::Symlink, "sub", "../outside"}, {Member::File, "sub/escape.txt", "evil"}}},
      {"hard link out", {{Member::Hardlink, "h", "../outside/target"}}},
  };
  for (const auto& c : cases) {
    TempDir root;
    fs::path dir = root.path / "apps" / "Velmar";
    make_install(dir, "0.12.33");
    // This folder has to exist. If it did not, writing through the link would fail for lack of a
    // target, and the case would pass without the updater having refused anything.
    fs::create_directories(root.path / "apps" / "outside");
    write_all(root.path / "apps" / "outside" / "target", "t");
    sh("cp -a " + quote(dir) + " " + quote(root.path / "snapshot"));
    fs::path pkg = root.path / "evil.tar.gz";
    write_tar(pkg, c.members);
    ASSERT_TRUE(fs::exists(pkg)) << c.name;
    auto done = updater::install_package(dir, pkg);
    EXPECT_FALSE(done) << c.name;
    EXPECT_TRUE(same_tree(dir, root.path / "snapshot")) << c.name;
    // The package is unpacked beside the install folder, so one step up from there is apps. Both
    // "../escape.txt" and "a/../../escape.txt" would land here, since a/.. cancels out.
    EXPECT_FALSE(fs::exists(root.path / "apps" / "escape.txt")) << c.name;
    EXPECT_FALSE(fs::exists(root.path / "apps" / "outside" / "escape.txt")) << c.name;
    EXPECT_FALSE(fs::exists("/tmp/velmar-abs-escape.txt")) << c.name;
    EXPECT_EQ(read_all(root.path / "apps" / "outside" / "target"), "t") << c.name;
    // The folder made above is the one sibling allowed, so partly unpacked files must be gone
    // after a refusal too.
    EXPECT_TRUE(leftovers(dir) == std::vector<std::string>{"outside"}) << c.name;
  }
  std::error_code ec;
  // Clears the file in case the absolute path was written after all, so that the next run does not
  // fail because of this one.
  fs::remove("/tmp/velmar-abs-escape.txt", ec);
}

TEST(UpdaterInstall, LeftoversGoAtTheNextStartUnlessAnUpdateRuns) {
  TempDir root;
  fs::path dir = root.path / "Velmar";
  make_install(dir, "0.12.33");
  fs::create_directories(root.path / ".Velmar.update-new.abc123" / "bin");
  write_all(root.path / ".Velmar.update-download.xyz", "partial");
  write_all(root.path / "unrelated.txt", "keep");
  {
    // Holds the folder the way a running update does. flock belongs to the open file, so a second
    // open within the same process conflicts with it just as another process would; closing the
    // descriptor gives it up.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    updater::clean_leftovers(dir);
    EXPECT_TRUE(fs::exists(root.path / ".Velmar.update-new.abc123"));
    ::close(fd);
  }
  updater::clean_leftovers(dir);
  // Names starting with .Velmar.update- go, whether file or folder. Anything else beside the
  // install folder is left alone.
  EXPECT_FALSE(fs::exists(root.path / ".Velmar.update-new.abc123"));
  EXPECT_FALSE(fs::exists(root.path / ".Velmar.update-download.xyz"));
  EXPECT_TRUE(fs::exists(root.path / "unrelated.txt"));
  EXPECT_TRUE(fs::exists(dir / "bin" / "update_probe"));
}

// The installed build updates itself from the feed and relaunches: the new process runs from the
// install path, with the arguments the first one had.
TEST(UpdaterEndToEnd, InstallsAndRelaunchesFromTheInstallPath) {
  Fixture fx(true, Exe::Probe);
  ASSERT_TRUE(fx.ready());
  fx.publish(fx.feed->url("/pkg.tar.gz"), fx.keys.sign(fx.package), Route{200, read_all(fx.package)});
  fs::path report = fx.work / "report.txt";
  fs::path exe = fx.dir / "bin" / "update_probe";
  std::string cmd = quote(exe) + " update " + quote(fx.feed->url("/manifest.json")) + " " + quote(fx.pki.cert) + " " +
                    fx.keys.setting + " " + quote(report);
  // The 0 has to come from the relaunched program. The first run exits with 1 if relaunch()
  // returns, so success means that the new process took its place and found nothing newer.
  ASSERT_EQ(sh(cmd + " >/dev/null 2>&1"), 0) << read_all(report);
  std::string text = read_all(report);
  EXPECT_NE(text.find("installed 0.13.0\n"), std::string::npos) << text;
  // Shows that the new process runs from the install path and not from a folder the swap moved
  // aside. The version line that follows is read from the VERSION file next to it, so it also
  // proves the new contents.
  EXPECT_NE(text.find("exe " + exe.string() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("version 0.13.0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("arg update\narg " + fx.feed->url("/manifest.json") + "\n"), std::string::npos) << text;
  EXPECT_TRUE(same_tree(fx.dir, fx.unpacked));
  EXPECT_TRUE(leftovers(fx.dir).empty()) << leftovers(fx.dir).front();
}

// kill -9 at any moment of an install leaves the old folder or the new one, never a mix.
TEST(UpdaterEndToEnd, KillDuringInstallLeavesOldOrNew) {
  TempDir root;
  fs::path dir = root.path / "apps" / "Velmar";
  make_install(dir, "0.12.33", true, Exe::Probe);
  // Enough files that unpacking takes a while to interrupt.
  for (int i = 0; i < 400; ++i)
    write_all(dir / "share" / "velmar" / "many" / ("f" + std::to_string(i)), std::string(4096, 'o'));
  // Both reference trees lie outside apps, so they are not counted as leftovers. The 400 files
  // differ in every one between the two, so a folder mixed from both equals neither.
  fs::path old_tree = root.path / "old", new_tree = root.path / "new";
  sh("cp -a " + quote(dir) + " " + quote(old_tree));
  sh("cp -a " + quote(dir) + " " + quote(new_tree));
  for (int i = 0; i < 400; ++i)
    write_all(new_tree / "share" / "velmar" / "many" / ("f" + std::to_string(i)), std::string(4096, 'n'));
  fs::path pkg = root.path / "pkg.tar.gz";
  sh("tar -czf " + quote(pkg) + " -C " + quote(new_tree) + " .");
  int saw_old = 0, saw_new = 0;
  // The last round is not killed: the install it lets finish must leave the new folder.
  for (int delay_us : {0, 2000, 5000, 10000, 20000, 40000, 80000, -1}) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // A process of its own, like an application killed during its install.
      fs::path exe = (fs::exists(dir / "bin" / "update_probe") ? dir : old_tree) / "bin" / "update_probe";
      ::execl(exe.c_str(), exe.c_str(), "install", dir.c_str(), pkg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (delay_us >= 0) {
      ::usleep(static_cast<useconds_t>(delay_us));
      ::kill(pid, SIGKILL);
    }
    // Waiting also makes sure the killed process is gone before the folder is compared; until then
    // it could still be changing it.
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (delay_us < 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    bool is_old = same_tree(dir, old_tree), is_new = same_tree(dir, new_tree);
    EXPECT_TRUE(is_old || is_new) << "after " << delay_us << " us";
    // Counts the rounds that ended each way. The two checks after the loop need one of each, or
    // the test would have seen just one side of the swap.
    saw_old += is_old;
    saw_new += is_new;
    // Stands in for the next start of the application: a kill may leave a half-unpacked folder
    // behind, and this call must remove it.
    updater::clean_leftovers(dir);
    EXPECT_TRUE(leftovers(dir).empty()) << "after " << delay_us << " us";
    if (is_new) {
      // Back to the old version for the next round.
      fs::remove_all(dir);
      sh("cp -a " + quote(old_tree) + " " + quote(dir));
    }
  }
  // The first round kills before the swap.
  EXPECT_GT(saw_old, 0);
  EXPECT_GT(saw_new, 0);
}

namespace {

// Every entry's type, mode, size and link target, and every file's SHA-256: equal listings are
// byte-identical installations.
std::string listing(const fs::path& dir) {
  // Catches a changed mode, which same_tree would miss. Sorting in the C locale fixes the order,
  // since find lists entries in whatever order the file system gives; the zero-separated names
  // survive spaces.
  return out_of("cd " + quote(dir) + " && find . -printf '%y %m %s %l %p\\n' | LC_ALL=C sort && " +
                "find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum");
}

}  // namespace

// What the card shows and what is installed is the version the release key signed for this
// machine, never the manifest's word for it.
TEST(UpdaterBinding, TheOfferIsTheSignedVersion) {
  Fixture fx;
  ASSERT_TRUE(fx.ready());
  const std::string here = updater::platform_key();
  // When several things are wrong, the expected text shows which check comes first. Manifest
  // 99.0.0 with signed 0.1.0 fails as not newer than 0.12.33; with signed 0.14.0 it passes that
  // test and fails because the two versions differ.
  struct Case {
    const char* name;
    std::string manifest_version;
    std::string comment;  // empty: minisign's default
    std::string says;     // empty: offered as the signed version
  } cases[] = {
      {"signed 0.13.0", "0.13.0", release_comment("0.13.0"), ""},
      {"older release labelled newer", "99.0.0", release_comment("0.1.0"),
       "update refused: the package is signed as version 0.1.0, which is not newer than the running version 0.12.33"},
      {"the running version labelled newer", "0.13.0", release_comment("0.12.33"),
       "update refused: the package is signed as version 0.12.33, which is not newer than the running version 0.12.33"},
      {"an older version labelled newer", "0.13.0", release_comment("0.12.0"), "is not newer than the running"},
      {"a newer release under another number", "99.0.0", release_comment("0.14.0"),
       "update refused: the release feed calls the package 99.0.0, but it is signed as version 0.14.0"},
      {"another machine's package", "0.13.0", release_comment("0.13.0", "linux-riscv64"),
       "update refused: the package is signed for linux-riscv64, not for " + here},
      {"minisign's default comment", "0.13.0", "", "does not name a release"},
      {"a word more", "0.13.0", release_comment("0.13.0") + " extra", "does not name a release"},
      {"no version", "0.13.0", "velmar latest " + here, "does not name a release"},
  };
  for (const auto& c : cases) {
    fx.feed->set("/manifest.json",
                 Route{200, Json{{"version", c.manifest_version},
                                 {"platforms",
                                  {{here,
                                    {{"url", fx.feed->url("/pkg.tar.gz")},
                                     {"signature", b64(fx.keys.sign(fx.package, false, c.comment))}}}}}}
                                .dump()});
    fx.feed->set("/pkg.tar.gz", Route{200, read_all(fx.package)});
    auto service = fx.service();
    auto found = service.check();
    if (c.says.empty()) {
      ASSERT_TRUE(found && found->is_object()) << c.name << ": " << (found ? found->dump() : found.error());
      EXPECT_EQ((*found)["version"], "0.13.0") << c.name;
      continue;
    }
    ASSERT_FALSE(found) << c.name << ": offered " << found->dump();
    EXPECT_NE(found.error().find(c.says), std::string::npos) << c.name << ": " << found.error();
  }
  // Refused at the check: no package was fetched and nothing changed.
  auto asked = fx.feed->requests();
  // One feed serves all the rounds, so this count covers every case above, the accepted one
  // included.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/pkg.tar.gz"), 0);
  EXPECT_TRUE(same_tree(fx.dir, fx.snapshot));
}

// The download binds the version again, for callers that did not come through the check.
TEST(UpdaterBinding, TheDownloadRefusesWhatTheSignatureDoesNotOffer) {
  Fixture fx;
  ASSERT_TRUE(fx.ready());
  struct Case {
    std::string comment;
    const char* says;
  } cases[] = {
      {release_comment("0.12.33"), "signed as version 0.12.33, which is not newer than the running version 0.12.33"},
      {release_comment("0.1.0"), "signed as version 0.1.0, which is not newer"},
      {release_comment("0.13.0", "linux-riscv64"), "signed for linux-riscv64"},
  };
  fx.feed->set("/pkg.tar.gz", Route{200, read_all(fx.package)});
  auto settings = fx.settings();
  for (const auto& c : cases) {
    updater::Release r;
    // Disagrees with the signed version in each case, yet the errors expected are about age or
    // platform: those are judged before the two versions are compared.
    r.version = "99.0.0";
    r.url = fx.feed->url("/pkg.tar.gz");
    r.signature = fx.keys.sign(fx.package, false, c.comment);
    auto got = updater::download(settings.feed, r, fx.dir, {});
    ASSERT_FALSE(got) << c.comment;
    EXPECT_NE(got.error().find(c.says), std::string::npos) << got.error();
    EXPECT_TRUE(leftovers(fx.dir).empty()) << leftovers(fx.dir).front();
  }
}

TEST(UpdaterService, ADeeplyNestedManifestIsRefusedAndTheServiceGoesOn) {
  Fixture fx;
  ASSERT_TRUE(fx.ready());
  // One service is used for both checks, to show that a refused manifest leaves nothing behind
  // that spoils the next one.
  auto service = fx.service();
  // 200 KB that overflowed the stack when the JSON library read it unbounded.
  fx.feed->set("/manifest.json", Route{200, std::string(100000, '[') + std::string(100000, ']')});
  auto nested = service.check();
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error(), "invalid release feed manifest: nested deeper than 256 levels");
  fx.publish(fx.feed->url("/pkg.tar.gz"), fx.keys.sign(fx.package), Route{200, read_all(fx.package)});
  auto later = service.check();
  ASSERT_TRUE(later && later->is_object()) << (later ? later->dump() : later.error());
  EXPECT_EQ((*later)["version"], "0.13.0");
}

// A feed or a package sent at 2 bytes a second ends at the bound, leaves nothing behind, and the
// next attempt starts at once.
TEST(UpdaterService, TrickledTransfersEndAtTheirBound) {
  Fixture fx;
  ASSERT_TRUE(fx.ready());
  const std::string bytes = read_all(fx.package);
  const std::string sig = fx.keys.sign(fx.package);
  auto settings = fx.settings();
  // Far below the defaults of 60 s and 30 min, so the test stays short. Bytes keep arriving the
  // whole time, so a limit on silence alone would not end these transfers; the bound has to cover
  // the whole of one.
  settings.feed.check_time_limit = 1500ms;
  settings.feed.download_time_limit = 1500ms;
  updater::Service service(settings);

  Route slow_manifest{200, fx.manifest(fx.feed->url("/pkg.tar.gz"), sig)};
  slow_manifest.trickle = true;
  fx.feed->set("/manifest.json", slow_manifest);
  auto start = std::chrono::steady_clock::now();
  auto check = service.check();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(check);
  EXPECT_NE(check.error().find("did not finish within 1.5 s"), std::string::npos) << check.error();
  // Allows 100 ms of timer slack below the bound. The upper limit is loose for slow machines but
  // still telling: at 2 bytes a second, even 300 bytes would take 150 s.
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 10s);

  Route slow_package{200, bytes};
  slow_package.trickle = true;
  // Also puts a fast manifest back, so that the check succeeds and the package alone is slow.
  fx.publish(fx.feed->url("/pkg.tar.gz"), sig, slow_package);
  auto rid = offered(service);
  auto done = service.download_and_install(rid, {});
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find(fx.feed->url("/pkg.tar.gz") + ": it did not finish within 1.5 s"), std::string::npos)
      << done.error();
  EXPECT_TRUE(leftovers(fx.dir).empty()) << leftovers(fx.dir).front();
  EXPECT_TRUE(same_tree(fx.dir, fx.snapshot));

  fx.feed->set("/pkg.tar.gz", Route{200, bytes});
  // Uses the same rid without a new check: a download that failed must leave the offer usable.
  auto retry = service.download_and_install(rid, {});
  ASSERT_TRUE(retry) << retry.error();
  EXPECT_TRUE(same_tree(fx.dir, fx.unpacked));
  EXPECT_TRUE(leftovers(fx.dir).empty()) << leftovers(fx.dir).front();
}

// A bound appears in the error texts in the form it was set: 90 s is not turned into 1.5 min, and
// 1500 ms keeps its fraction.
TEST(UpdaterVersions, BoundsAreNamedAsTheyWereSet) {
  EXPECT_EQ(updater::duration_text(updater::kCheckTimeLimit), "60 s");
  EXPECT_EQ(updater::duration_text(updater::kDownloadTimeLimit), "30 min");
  EXPECT_EQ(updater::duration_text(1500ms), "1.5 s");
  EXPECT_EQ(updater::duration_text(90s), "90 s");
}

// A signed package that could not run is refused before the swap: the installation stays as it
// was, byte for byte.
TEST(UpdaterInstall, RefusesAPackageWithoutAWorkingExecutable) {
  struct Case {
    const char* name;
    // Changes the unpacked tree before it is packed and signed, so the package's signature is good
    // and the contents are the one reason to refuse it.
    std::function<void(const fs::path& tree)> spoil;
    const char* says;
  } cases[] = {
      {"no executable",
       [](const fs::path& t) {
         fs::remove(t / "bin" / "velmar");
         fs::remove(t / "bin" / "update_probe");
       },
       "update refused: the package has no bin/velmar, which starts Velmar"},
      {"no bin folder", [](const fs::path& t) { fs::remove_all(t / "bin"); },
       "update refused: the package has no bin/velmar, which starts Velmar"},
      {"a folder in its place",
       [](const fs::path& t) {
         fs::remove(t / "bin" / "velmar");
         write_all(t / "bin" / "velmar" / "velmar", "#!/bin/sh\n");
       },
       "update refused: the package's bin/velmar is not a regular file"},
      {"not executable",
       [](const fs::path& t) {
         // bin/velmar is a link to this file, so taking the execute permission here also tests
         // that the check looks at the link's target.
         fs::permissions(t / "bin" / "update_probe", fs::perms::owner_read | fs::perms::owner_write);
       },
       "update refused: the package's bin/velmar is not executable"},
      {"a link to nothing", [](const fs::path& t) { fs::remove(t / "bin" / "update_probe"); },
       "update refused: the package's bin/velmar is a link that leads nowhere"},
      {"a link out of the package",
       [](const fs::path& t) {
         fs::remove(t / "bin" / "velmar");
         // The target exists and can be run on the host, so what is left to object to is that it
         // lies outside the package.
         fs::create_symlink("/bin/sh", t / "bin" / "velmar");
       },
       "update refused: the package's bin/velmar is a link that leads outside it"},
  };
  for (const auto& c : cases) {
    Fixture fx;
    ASSERT_TRUE(fx.ready()) << c.name;
    c.spoil(fx.unpacked);
    sh("tar -czf " + quote(fx.package) + " -C " + quote(fx.unpacked) + " .");
    fx.publish(fx.feed->url("/pkg.tar.gz"), fx.keys.sign(fx.package), Route{200, read_all(fx.package)});
    const std::string before = listing(fx.dir);
    // Two failed listings would both be empty and compare equal, so this makes sure there is
    // something to compare.
    ASSERT_NE(before.find("bin/velmar"), std::string::npos);
    auto service = fx.service();
    auto done = service.download_and_install(offered(service), {});
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.says) << c.name;
    EXPECT_EQ(listing(fx.dir), before) << c.name;
    EXPECT_TRUE(leftovers(fx.dir).empty()) << c.name << ": " << leftovers(fx.dir).front();
  }
}

// The executable a relaunch runs is checked too, when it is not bin/velmar itself.
TEST(UpdaterInstall, ChecksTheRecordedExecutable) {
  TempDir root;
  fs::path dir = root.path / "Velmar";
  make_install(dir, "0.12.33");
  fs::path tree = root.path / "tree";
  sh("cp -a " + quote(dir) + " " + quote(tree));
  write_all(tree / "bin" / "velmar-real", "#!/bin/sh\n");
  fs::permissions(tree / "bin" / "velmar-real", fs::perms::owner_all);
  // Passes with a shell script as the recorded file, so it must be a runnable regular file but not
  // a particular kind of program.
  EXPECT_TRUE(updater::check_installation(tree, {"bin/velmar-real"}));
  fs::remove(tree / "bin" / "velmar-real");
  auto missing = updater::check_installation(tree, {"bin/velmar-real"});
  ASSERT_FALSE(missing);
  // Without the "update refused: " that the service test expects in front; a caller adds that.
  EXPECT_EQ(missing.error(), "the package has no bin/velmar-real, which starts Velmar");
}

// The download's write fails on a full file system: the text says so, and nothing is left.
TEST(UpdaterService, AFullDiskIsNamed) {
  Fixture fx;
  ASSERT_TRUE(fx.ready());
  // A package larger than the 1 MiB file system it is downloaded to.
  write_all(fx.unpacked / "share" / "velmar" / "noise", out_of("head -c 3000000 /dev/urandom"));
  // Random bytes do not compress, so about 3 MB remain after gzip and cannot fit the small file
  // system.
  sh("tar -czf " + quote(fx.package) + " -C " + quote(fx.unpacked) + " .");
  fx.publish(fx.feed->url("/pkg.tar.gz"), fx.keys.sign(fx.package), Route{200, read_all(fx.package)});
  fs::path small = fx.root.path / "small";
  fs::create_directories(small);
  fs::path out = fx.work / "probe.txt";
  // A mount namespace of its own (as root or through a user namespace) for a 1 MiB tmpfs.
  fs::path script = fx.work / "full.sh";
  // A failed mount or copy exits with 1. After that the status is that of the closing find, so the
  // probe's own expected failure does not count against the run.
  write_all(script, "mount -t tmpfs -o size=1m tmpfs " + quote(small) + " && cp -a " + quote(fx.dir) + " " +
                        quote(small / "Velmar") + " || exit 1\n" + quote(VELMAR_UPDATE_PROBE) + " download " +
                        quote(fx.feed->url("/manifest.json")) + " " + quote(fx.pki.cert) + " " + fx.keys.setting + " " +
                        quote(small / "Velmar") + " 0.12.33\nfind " + quote(small) + " -mindepth 1 -maxdepth 1\n");
  // The mount exists just inside this namespace and goes with it, so the listing of what is left
  // has to be made by the script itself.
  int rc = sh("unshare -rm sh " + quote(script) + " >" + quote(out) + " 2>&1");
  std::string said = read_all(out);
  EXPECT_EQ(rc, 0) << said;
  EXPECT_NE(said.find("download failed: could not store the download: No space left on device"), std::string::npos)
      << said;
  // This word would appear if the error text were made from a cleared error number instead of the
  // one the failed write set.
  EXPECT_EQ(said.find("Success"), std::string::npos) << said;
  // Only the install folder is left on the small file system.
  EXPECT_NE(said.find(small.string() + "/Velmar\n"), std::string::npos) << said;
  EXPECT_EQ(said.find(".update-"), std::string::npos) << said;
}
