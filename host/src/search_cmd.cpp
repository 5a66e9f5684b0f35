#include "search_cmd.h"

#include "fs_cmd.h"
#include "ignore_walk.h"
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

namespace fs = std::filesystem;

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

enum class ReadKind { Text, Left, TooLarge, Failed };

struct ReadOutcome {
  ReadKind kind = ReadKind::Failed;
  std::string text;
};

// Reads a walked file in its folder without following a link, as search tools do not follow
// them: a link, a file gone since the folder was listed and anything but a regular file are left
// out without a word, as are binary files; a file over the read bound and one that cannot be
// read are counted for the view.
ReadOutcome read_visited(int dir_fd, const char* name) {
  Fd fd(openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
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

// A file with candidate lines, as its entry of an event's "files": written by the thread that
// read it, so that the one writing the events only joins them.
struct FileResult {
  std::string json;
};

FileResult file_entry(std::string_view path, const std::vector<CandidateLine>& lines) {
  FileResult r;
  std::string joined;
  r.json = R"({"path":)";
  append_json_string(r.json, path);
  r.json += R"(,"numbers":[)";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) {
      r.json.push_back(',');
      joined.push_back('\n');
    }
    r.json += std::to_string(lines[i].number);
    joined.append(lines[i].text);
  }
  r.json += R"(],"text":)";
  append_json_string(r.json, joined);
  r.json.push_back('}');
  return r;
}

// The walk's files with candidate lines, handed from its threads to the one that writes the
// events, in the order they were found.
class Found {
 public:
  void put(FileResult r) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(r));
    }
    cv_.notify_one();
  }
  void finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    cv_.notify_one();
  }
  // Nothing once the walk has finished and everything was taken.
  std::optional<FileResult> take() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return finished_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    FileResult r = std::move(queue_.front());
    queue_.pop_front();
    return r;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<FileResult> queue_;
  bool finished_ = false;
};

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
  const auto filter_case = case_sensitive ? LineFilter::Case::Sensitive : LineFilter::Case::Insensitive;
  LineFilter filter(needle, filter_case);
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
  constexpr std::size_t kFirstBatchBytes = std::size_t{64} * 1024, kMaxBatchBytes = std::size_t{1024} * 1024;
  constexpr auto kFirstBatchAge = std::chrono::milliseconds(20), kMaxBatchAge = std::chrono::milliseconds(160);
  std::size_t batch_bytes = kFirstBatchBytes;
  auto batch_age = kFirstBatchAge;

  // Each batch is written as the event's JSON text:
  // {"id":...,"files":[{"path":...,"numbers":[n,...],"text":"line\nline..."},...]}. A file's lines
  // go as one string and its numbers as one array: the page parses and copies each value of an
  // event twice more on its way in, and a value per line was what a search with many hits spent
  // its time on.
  std::size_t files = 0, batches = 0, in_batch = 0;
  std::vector<std::uint8_t> batch;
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

  const std::string path_prefix = within->string() + "/";
  // Each thread filters with its own matcher: threads sharing one wait on its cache's lock.
  const std::size_t threads = walk_threads();
  std::vector<std::unique_ptr<LineFilter>> filters;
  filters.push_back(std::make_unique<LineFilter>(needle, filter_case));
  for (std::size_t i = 1; i < threads; ++i) filters.push_back(std::make_unique<LineFilter>(needle, filter_case));
  Found found;
  std::atomic<std::size_t> oversize{0}, unreadable{0}, texts{0};
  WalkOptions walk_options{threads, flag.get(), fs::path(root->native())};
  Expected<std::size_t> walked = err("");
  std::thread walker([&] {
    walked = walk_unignored(*within, walk_options, [&](const WalkVisit& v) {
      auto read = read_visited(v.dir_fd, v.name.data());
      if (read.kind == ReadKind::TooLarge) oversize.fetch_add(1, std::memory_order_relaxed);
      if (read.kind == ReadKind::Failed) unreadable.fetch_add(1, std::memory_order_relaxed);
      if (read.kind != ReadKind::Text) return;
      texts.fetch_add(1, std::memory_order_relaxed);
      const auto lines = filters[v.worker]->lines(read.text);
      if (lines.empty()) return;
      std::string path = path_prefix;
      path += v.rel;
      found.put(file_entry(path, lines));
    });
    found.finish();
  });
  // However the command ends, the walk's threads stop before what they use goes.
  struct Joiner {
    std::thread& t;
    std::atomic<bool>& stop;
    Joiner(std::thread& walk, std::atomic<bool>& flag) : t(walk), stop(flag) {}
    Joiner(const Joiner&) = delete;
    Joiner& operator=(const Joiner&) = delete;
    Joiner(Joiner&&) = delete;
    Joiner& operator=(Joiner&&) = delete;
    ~Joiner() {
      stop.store(true);
      t.join();
    }
  } joiner{walker, *flag};

  while (auto taken = found.take()) {
    FileResult& r = *taken;
    if (registration.cancelled()) return err("search cancelled");
    if (in_batch++) batch.push_back(',');
    put(r.json);
    // The first file goes at once, so that the first hit shows as soon as it is found.
    if (batches == 0 || batch.size() >= batch_bytes || Clock::now() - last_flush >= batch_age) flush();
  }
  flush();
  if (registration.cancelled()) return err("search cancelled");
  if (!walked) return err(walked.error());
  files = texts.load();
  log()->debug("search {} read {} of {} files, sent {} batches", id, files, *walked, batches);
  return Json{{"files", files}, {"batches", batches}, {"oversize", oversize.load()}, {"unreadable", unreadable.load()}};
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
  auto listed = list_unignored_shallow_first(*root, WalkOptions{walk_threads(), nullptr, fs::path(root->native())});
  if (!listed) return err(listed.error());
  const auto& order = *listed;
  std::vector<std::uint8_t> out;
  std::size_t estimate = root->string().size() + 32;
  for (const auto& p : order) estimate += p.size() + 3;
  reserve_large(out, estimate);
  auto put = [&out](std::string_view s) { out.insert(out.end(), s.begin(), s.end()); };
  put(R"({"root":)");
  append_json_string(out, root->string());
  put(R"(,"files":[)");
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, order[i]);
  }
  put("]}");
  return raw_json(std::move(out));
}

}  // namespace velmar
