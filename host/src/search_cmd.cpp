#include "search_cmd.h"

#include "fs_cmd.h"
#include "json_text.h"
#include "logging.h"
#include "process_cmd.h"
#include "security.h"
#include "workspace_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

namespace velmar {
namespace {

auto& log() {
  static auto logger = logging::get("velmar_lib::search_cmd");
  return logger;
}

struct Searches {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> running;
};

Searches& searches() {
  static Searches s;
  return s;
}

// One running search's entry in the table, removed when the search ends however it ends.
class Registration {
 public:
  Registration(std::string id, std::shared_ptr<std::atomic<bool>> flag) : id_(std::move(id)), flag_(std::move(flag)) {}
  ~Registration() {
    std::lock_guard lock(searches().mutex);
    auto it = searches().running.find(id_);
    if (it != searches().running.end() && it->second == flag_) searches().running.erase(it);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  bool cancelled() const { return flag_->load(std::memory_order_relaxed); }

 private:
  std::string id_;
  std::shared_ptr<std::atomic<bool>> flag_;
};

// A listed file: its path beneath the workspace root's descriptor, and as the page names it.
struct ListedFile {
  std::string beneath;
  std::string path;
};

enum class ReadKind { Text, Left, TooLarge, Failed };

struct ReadOutcome {
  ReadKind kind = ReadKind::Failed;
  std::string text;
};

// Reads a listed file beneath the root without following any link, as search tools do not
// follow them: a link, a file gone since the listing and anything but a regular file are left
// out without a word, as are binary files; a file over the read bound and one that cannot be
// read are counted for the view.
ReadOutcome read_listed(int root_fd, const std::string& beneath) {
  open_how how{};
  how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  Fd fd(static_cast<int>(syscall(SYS_openat2, root_fd, beneath.c_str(), &how, sizeof how)));
  if (!fd.valid() && errno == ENOSYS)
    fd = Fd(openat(root_fd, beneath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    const int e = errno;
    const bool left = e == ENOENT || e == ENOTDIR || e == ELOOP || e == EXDEV || e == ENXIO || e == EISDIR;
    return {left ? ReadKind::Left : ReadKind::Failed, {}};
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return {ReadKind::Failed, {}};
  if (!S_ISREG(st.st_mode)) return {ReadKind::Left, {}};
  if (static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes) return {ReadKind::TooLarge, {}};
  ReadOutcome r;
  r.text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    if (got == r.text.size()) {
      if (r.text.size() >= kMaxReadBytes) {
        char probe[1];
        ssize_t n = read(fd.get(), probe, 1);
        if (n > 0) return {ReadKind::TooLarge, {}};
        break;
      }
      r.text.resize(std::min<std::size_t>(kMaxReadBytes, std::max<std::size_t>(r.text.size() * 2, 4096)));
    }
    ssize_t n = read(fd.get(), r.text.data() + got, r.text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {ReadKind::Failed, {}};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  r.text.resize(got);
  if (!is_text_content(r.text)) return {ReadKind::Left, {}};
  // Text in another encoding is searched as its bytes read, as a search tool reads it.
  if (!is_valid_utf8(r.text)) r.text = lossy_utf8(r.text);
  r.kind = ReadKind::Text;
  return r;
}

struct FileResult {
  std::string path;
  ReadKind kind = ReadKind::Failed;
  std::string content;
  // Offsets rather than views: a short content lives inside the string and moves with it.
  struct Line {
    std::size_t number, begin, size;
  };
  std::vector<Line> lines;
};

// Reads and filters files on a few threads while the walk goes on, handing the results back in
// the order the files were given: each file costs several system calls to confine and open, which
// one thread spent most of its time waiting in.
class ReadAhead {
 public:
  ReadAhead(int root_fd, const LineFilter& filter, std::size_t threads) : root_fd_(root_fd), filter_(filter) {
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  void submit(ListedFile file) {
    {
      std::lock_guard lock(mutex_);
      jobs_.emplace_back(submitted_++, std::move(file));
    }
    wake_.notify_one();
  }
  std::size_t in_flight() const { return submitted_ - taken_; }

  FileResult take() {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return done_.count(taken_) != 0; });
    auto node = done_.extract(taken_++);
    return std::move(node.mapped());
  }

 private:
  void work() {
    for (;;) {
      std::pair<std::size_t, ListedFile> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      FileResult r;
      auto read = read_listed(root_fd_, job.second.beneath);
      r.path = std::move(job.second.path);
      r.kind = read.kind;
      if (read.kind == ReadKind::Text) {
        r.content = std::move(read.text);
        for (const auto& l : filter_.lines(r.content))
          r.lines.push_back({l.number, static_cast<std::size_t>(l.text.data() - r.content.data()), l.text.size()});
      }
      {
        std::lock_guard lock(mutex_);
        done_.emplace(job.first, std::move(r));
      }
      done_cv_.notify_all();
    }
  }

  int root_fd_;
  const LineFilter& filter_;
  std::mutex mutex_;
  std::condition_variable wake_, done_cv_;
  std::deque<std::pair<std::size_t, ListedFile>> jobs_;
  std::map<std::size_t, FileResult> done_;
  std::size_t submitted_ = 0, taken_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

std::size_t reader_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(n / 2, 1, 4);
}

// Files of a folder before those of its subfolders, each depth in byte order: search and quick
// open hand the files on in this order, so the project's top-level files come first.
std::vector<const std::string*> shallow_first(const std::vector<std::string>& files) {
  std::vector<std::pair<std::size_t, const std::string*>> keyed;
  keyed.reserve(files.size());
  for (const auto& p : files) keyed.emplace_back(static_cast<std::size_t>(std::count(p.begin(), p.end(), '/')), &p);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const std::string*> out;
  out.reserve(keyed.size());
  for (const auto& k : keyed) out.push_back(k.second);
  return out;
}

}  // namespace

struct LineFilter::Impl {
  std::unique_ptr<RE2> re;
};

LineFilter::LineFilter(std::string needle, Case mode) : needle_(std::move(needle)), mode_(mode) {
  if (mode_ == Case::Insensitive) {
    RE2::Options options;
    options.set_literal(true);
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    impl_ = std::make_unique<Impl>(Impl{std::make_unique<RE2>(needle_, options)});
  }
}

LineFilter::~LineFilter() = default;

bool LineFilter::ok() const { return !needle_.empty() && (mode_ == Case::Sensitive || impl_->re->ok()); }

std::vector<CandidateLine> LineFilter::lines(std::string_view text) const {
  std::vector<CandidateLine> out;
  std::size_t line = 1, counted_to = 0, from = 0;
  while (from < text.size()) {
    std::size_t at = std::string_view::npos;
    if (mode_ == Case::Sensitive) {
      const void* hit = memmem(text.data() + from, text.size() - from, needle_.data(), needle_.size());
      if (hit) at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    } else {
      re2::StringPiece match;
      if (impl_->re->Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, &match, 1))
        at = static_cast<std::size_t>(match.data() - text.data());
    }
    if (at == std::string_view::npos) break;
    const auto* nl = static_cast<const char*>(memrchr(text.data() + from, '\n', at - from));
    const std::size_t begin = nl ? static_cast<std::size_t>(nl - text.data()) + 1 : from;
    line += static_cast<std::size_t>(std::count(text.data() + counted_to, text.data() + begin, '\n'));
    counted_to = begin;
    const auto* end_nl = static_cast<const char*>(std::memchr(text.data() + at, '\n', text.size() - at));
    const std::size_t end = end_nl ? static_cast<std::size_t>(end_nl - text.data()) : text.size();
    out.push_back({line, text.substr(begin, end - begin)});
    from = end + 1;
  }
  return out;
}

CommandResult search_text(CommandContext& ctx) {
  std::string id = ctx.args.text("id");
  const std::string start = ctx.args.text("root");
  std::string needle = ctx.args.text("needle");
  const bool case_sensitive = ctx.args.boolean("caseSensitive");
  if (id.empty() || id.size() > kSearchMaxIdBytes)
    return err("search id must be 1 to " + std::to_string(kSearchMaxIdBytes) + " bytes");
  if (needle.empty() || needle.size() > kSearchMaxNeedleBytes)
    return err("search text must be 1 to " + std::to_string(kSearchMaxNeedleBytes) + " bytes");
  // Lines are what the page gets, so a needle cannot span two of them.
  if (needle.find('\n') != std::string::npos) return err("search text must be one line");
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  auto within = canonical_within_workspace(*root, start);
  if (!within) return err(within.error());
  LineFilter filter(needle, case_sensitive ? LineFilter::Case::Sensitive : LineFilter::Case::Insensitive);
  if (!filter.ok()) return err("search text cannot be searched: " + needle);

  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(searches().mutex);
    if (searches().running.size() >= kSearchMaxRunning) return err("too many searches running");
    if (searches().running.count(id)) return err("a search with id " + id + " is running");
    searches().running.emplace(id, flag);
  }
  Registration registration(id, flag);

  using Clock = std::chrono::steady_clock;
  // Batches grow as the search goes on: the first ones bring the view's first hits at once, and
  // later ones are few, since each event costs the page a fixed share on top of its bytes, which
  // a search with a hundred thousand hits felt in its hundred events.
  constexpr std::size_t kFirstBatchBytes = 64 * 1024, kMaxBatchBytes = 1024 * 1024;
  constexpr auto kFirstBatchAge = std::chrono::milliseconds(20), kMaxBatchAge = std::chrono::milliseconds(160);
  std::size_t batch_bytes = kFirstBatchBytes;
  auto batch_age = kFirstBatchAge;
  constexpr std::size_t kReadAhead = 64;

  // Each batch is written as the event's JSON text:
  // {"id":...,"files":[{"path":...,"numbers":[n,...],"text":"line\nline..."},...]}. A file's lines
  // go as one string and its numbers as one array: the page parses and copies each value of an
  // event twice more on its way in, and a value per line was what a search with many hits spent
  // its time on.
  std::size_t files = 0, batches = 0, in_batch = 0;
  std::vector<std::uint8_t> batch;
  std::string joined;
  auto put = [&batch](std::string_view s) { batch.insert(batch.end(), s.begin(), s.end()); };
  auto open_batch = [&] {
    batch.clear();
    put(R"({"id":)");
    append_json_string(batch, id);
    put(R"(,"files":[)");
  };
  open_batch();
  auto last_flush = Clock::now();
  auto flush = [&] {
    if (in_batch == 0) return;
    put("]}");
    if (ctx.app.events) ctx.app.events->emit(event::kSearchHits, raw_json(std::move(batch)));
    batch = {};
    open_batch();
    in_batch = 0;
    if (batches++ > 0) {
      batch_bytes = std::min(batch_bytes * 2, kMaxBatchBytes);
      batch_age = std::min(batch_age * 2, kMaxBatchAge);
    }
    last_flush = Clock::now();
  };

  auto listed = list_unignored_files(*within);
  if (!listed) return err(listed.error());
  Fd own_root_fd;
  int root_fd = -1;
  if (root->pin) {
    root_fd = root->pin->fd.get();
  } else {
    auto opened = open_dir_nofollow(*root);
    if (!opened) return err(opened.error());
    own_root_fd = std::move(*opened);
    root_fd = own_root_fd.get();
  }
  const std::string below = within->lexically_relative(*root).string();
  const std::string beneath_prefix = below.empty() || below == "." ? "" : below + "/";
  const std::string path_prefix = within->string() + "/";

  const auto order = shallow_first(*listed);
  ReadAhead reads(root_fd, filter, reader_threads());
  std::size_t next = 0, oversize = 0, unreadable = 0;
  for (;;) {
    while (next < order.size() && reads.in_flight() < kReadAhead) {
      const std::string& rel = *order[next++];
      reads.submit(ListedFile{beneath_prefix + rel, path_prefix + rel});
    }
    if (reads.in_flight() == 0) break;
    FileResult r = reads.take();
    if (registration.cancelled()) return err("search cancelled");
    if (r.kind == ReadKind::TooLarge) ++oversize;
    if (r.kind == ReadKind::Failed) ++unreadable;
    if (r.kind != ReadKind::Text) continue;
    ++files;
    if (r.lines.empty()) continue;
    put(in_batch++ ? R"(,{"path":)" : R"({"path":)");
    append_json_string(batch, r.path);
    put(R"(,"numbers":[)");
    joined.clear();
    for (std::size_t i = 0; i < r.lines.size(); ++i) {
      const auto& l = r.lines[i];
      if (i) {
        batch.push_back(',');
        joined.push_back('\n');
      }
      put(std::to_string(l.number));
      joined.append(r.content, l.begin, l.size);
    }
    put(R"(],"text":)");
    append_json_string(batch, joined);
    batch.push_back('}');
    // The first file goes at once, so that the first hit shows as soon as it is found.
    if (batches == 0 || batch.size() >= batch_bytes || Clock::now() - last_flush >= batch_age) flush();
  }
  flush();
  log()->debug("search {} read {} of {} files, sent {} batches", id, files, listed->size(), batches);
  return Json{{"files", files}, {"batches", batches}, {"oversize", oversize}, {"unreadable", unreadable}};
}

CommandResult search_text_cancel(CommandContext& ctx) {
  const std::string id = ctx.args.text("id");
  std::lock_guard lock(searches().mutex);
  if (auto it = searches().running.find(id); it != searches().running.end()) it->second->store(true);
  return ok_null();
}

CommandResult list_workspace_files(CommandContext& ctx) {
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  auto listed = list_unignored_files(*root);
  if (!listed) return err(listed.error());
  const auto order = shallow_first(*listed);
  std::vector<std::uint8_t> out;
  std::size_t estimate = root->string().size() + 32;
  for (const auto& p : *listed) estimate += p.size() + 3;
  reserve_large(out, estimate);
  auto put = [&out](std::string_view s) { out.insert(out.end(), s.begin(), s.end()); };
  put(R"({"root":)");
  append_json_string(out, root->string());
  put(R"(,"files":[)");
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, *order[i]);
  }
  put("]}");
  return raw_json(std::move(out));
}

}  // namespace velmar
