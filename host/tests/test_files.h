#pragma once
// Temporary folders, files, child commands and environment variables for the host tests.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::testing {

namespace fs = std::filesystem;

// A new folder under the system's temporary folder, canonical (tests compare paths the host
// resolved, and /tmp may be a link).
inline fs::path make_temp_dir(std::string_view prefix = "velmar-test") {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return fs::canonical(tmpl);
}

// A temporary folder removed with everything in it when the test ends.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "velmar-test") : path_(make_temp_dir(prefix)) {}
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& text) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct RunResult {
  int rc;
  std::string out;
};

// Runs a shell command line; standard error is dropped.
inline RunResult run_shell(const std::string& line) {
  std::FILE* p = ::popen((line + " 2>/dev/null").c_str(), "r");
  if (!p) throw std::runtime_error("popen failed");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Sets (or, with nullptr, removes) one environment variable for one test and puts it back.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~EnvVar() { saved_ ? ::setenv(name_.c_str(), saved_->c_str(), 1) : ::unsetenv(name_.c_str()); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Text split at `sep`, empty pieces dropped, sorted: the listings the tests compare are sets.
inline std::vector<std::string> sorted_lines(const std::string& text, char sep = '\n') {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find(sep, at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A HOME of the test's own whose git configuration names a global excludes file ignoring
// `*.globally-ignored`, so that core.excludesFile is among the rules a walk must honour. HOME and
// XDG_CONFIG_HOME come back as they were.
class HomeWithGlobalIgnore {
 public:
  explicit HomeWithGlobalIgnore(const fs::path& home)
      : path_(home), home_("HOME", home.c_str()), xdg_("XDG_CONFIG_HOME", nullptr) {
    write_file(home / ".gitconfig", "[core]\n\texcludesFile = " + (home / "global-ignore").string() + "\n");
    write_file(home / "global-ignore", "*.globally-ignored\n");
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  EnvVar home_, xdg_;
};

}  // namespace velmar::testing
