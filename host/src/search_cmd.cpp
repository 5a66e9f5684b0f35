#include "search_cmd.h"

#include "fs_cmd.h"
#include "json_text.h"
#include "logging.h"
#include "process_cmd.h"
#include "security.h"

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

constexpr std::string_view kTextExtensions[] = {
    "ts",  "tsx",  "js",    "jsx",  "mjs", "cjs", "vue",  "svelte", "astro", "py",   "rs",      "go",  "rb",
    "php", "java", "kt",    "swift", "cs", "scala", "c",  "h",      "cpp",   "hpp",  "cc",      "hh",  "css",
    "scss", "sass", "less", "html", "htm", "json", "jsonc", "yml",  "yaml",  "toml", "xml",     "md",  "mdx",
    "rst", "txt",  "sh",    "bash", "zsh", "fish", "ps1",  "sql",    "graphql", "gql", "proto", "tf",  "hcl",
    "lua", "r"};

constexpr std::string_view kSkippedFolders[] = {
    "node_modules", ".git", ".velmar", "dist",     "build",     "target", ".next",   ".svelte-kit",
    ".cache",       ".turbo", "coverage", ".vercel", ".netlify", ".idea",  ".vscode", ".expo",
    ".gradle",      "vendor", "venv",     ".venv",   "__pycache__"};

// The page lower-cases the extension with the full Unicode mapping, under which only the Kelvin
// sign among non-ASCII characters becomes an ASCII letter ("k").
std::optional<std::string> lower_ascii_extension(std::string_view ext) {
  std::string out;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    const auto c = static_cast<unsigned char>(ext[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else if (ext.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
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

// A file the walk hands on, with its open folder, beneath which it is read.
struct WalkedFile {
  std::shared_ptr<const Fd> dir;
  DirEntry entry;
};

// The page's walk, depth first in listing order, one text file at a time. Each folder is listed
// once and kept open while its files are read: resolving and confining every file's whole path
// again cost most of a search's system calls.
class Walk {
 public:
  Walk(const WorkspaceRoot& root, std::string_view start) : root_(root) {
    // A folder that cannot be listed is left out, as the page leaves it.
    if (auto dir = open_workspace_dir(root_, start)) stack_.push_back(Frame{std::move(*dir)});
  }

  std::optional<WalkedFile> next_file() {
    while (!stack_.empty()) {
      auto& frame = stack_.back();
      if (frame.next == frame.dir.entries.size()) {
        stack_.pop_back();
        continue;
      }
      DirEntry& e = frame.dir.entries[frame.next++];
      if (e.is_dir) {
        if (!is_search_skipped_folder(e.name) && !e.name.starts_with('.')) {
          auto sub = open_workspace_subdir(root_, frame.dir, e);
          if (sub) stack_.push_back(Frame{std::move(*sub)});
        }
        continue;
      }
      if (e.size <= kSearchMaxFileBytes && is_search_text_name(e.name)) return WalkedFile{frame.dir.fd, std::move(e)};
    }
    return std::nullopt;
  }

 private:
  struct Frame {
    OpenDir dir;
    std::size_t next = 0;
  };

  const WorkspaceRoot& root_;
  std::vector<Frame> stack_;
};

struct FileResult {
  std::string path;
  bool readable = false;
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
  ReadAhead(const WorkspaceRoot& root, const LineFilter& filter, std::size_t threads) : root_(root), filter_(filter) {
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

  void submit(WalkedFile file) {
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
      std::pair<std::size_t, WalkedFile> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      FileResult r;
      // Unreadable files (not UTF-8, gone, outside the workspace through a link) are not
      // searchable and do not count, as in the page's walk.
      auto text = read_workspace_text_in(root_, *job.second.dir, job.second.entry);
      r.path = std::move(job.second.entry.path);
      job.second.dir.reset();
      if (text) {
        r.readable = true;
        r.content = std::move(*text);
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

  const WorkspaceRoot& root_;
  const LineFilter& filter_;
  std::mutex mutex_;
  std::condition_variable wake_, done_cv_;
  std::deque<std::pair<std::size_t, WalkedFile>> jobs_;
  std::map<std::size_t, FileResult> done_;
  std::size_t submitted_ = 0, taken_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

std::size_t reader_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(n / 2, 1, 4);
}

}  // namespace

bool is_search_text_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  auto ext = lower_ascii_extension(name.substr(dot + 1));
  return ext && std::find(std::begin(kTextExtensions), std::end(kTextExtensions), *ext) != std::end(kTextExtensions);
}

bool is_search_skipped_folder(std::string_view name) {
  return std::find(std::begin(kSkippedFolders), std::end(kSkippedFolders), name) != std::end(kSkippedFolders);
}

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
  if (auto within = canonical_within_workspace(*root, start); !within) return err(within.error());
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
  constexpr std::size_t kFirstBatchBytes = std::size_t{64} * 1024, kMaxBatchBytes = std::size_t{1024} * 1024;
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

  Walk walk(*root, start);
  ReadAhead reads(*root, filter, reader_threads());
  bool walked = false;
  while (files < kSearchMaxFiles) {
    while (!walked && reads.in_flight() < kReadAhead) {
      auto next = walk.next_file();
      if (!next) walked = true;
      else reads.submit(std::move(*next));
    }
    if (reads.in_flight() == 0) break;
    FileResult r = reads.take();
    if (registration.cancelled()) return err("search cancelled");
    if (!r.readable) continue;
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
  log()->debug("search {} read {} files, sent {} batches", id, files, batches);
  return Json{{"files", files}, {"batches", batches}};
}

CommandResult search_text_cancel(CommandContext& ctx) {
  const std::string id = ctx.args.text("id");
  std::lock_guard lock(searches().mutex);
  if (auto it = searches().running.find(id); it != searches().running.end()) it->second->store(true);
  return ok_null();
}

}  // namespace velmar
