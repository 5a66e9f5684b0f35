// A stand-in for the installed application in the updater's end-to-end tests: it runs from a
// temporary install folder, reads its version from that folder, and updates itself the way the
// application's updater facility does, then relaunches through the same path.
//
//   update_probe update <manifest-url> <ca-file> <pubkey> <report-file>
//   update_probe install <install-dir> <package>
//   update_probe download <manifest-url> <ca-file> <pubkey> <install-dir> <current-version>
#include "updater.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace velmar;

namespace {

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return 2;
  updater::record_executable(exe);
  const fs::path dir = updater::install_dir_of(exe);
  updater::clean_leftovers(dir);
  std::string mode = argc > 1 ? argv[1] : "";

  if (mode == "install" && argc == 4) {
    auto done = updater::install_package(argv[2], argv[3]);
    if (!done) std::cerr << done.error() << "\n";
    return done ? 0 : 1;
  }
  if (mode == "download" && argc == 7) {
    updater::ServiceSettings s;
    s.feed.endpoint = argv[2];
    s.feed.ca_file = argv[3];
    s.feed.pubkey = argv[4];
    s.install_dir = argv[5];
    s.feed.current_version = argv[6];
    updater::Service service(s);
    auto found = service.check();
    if (!found || !found->is_object()) {
      std::cout << "check failed: " << (found ? found->dump() : found.error()) << "\n";
      return 1;
    }
    auto got = service.download((*found)["rid"].get<std::uint64_t>(), {});
    std::cout << (got ? std::string("downloaded") : "download failed: " + got.error()) << "\n";
    return got ? 0 : 1;
  }
  if (mode != "update" || argc != 6) return 2;

  updater::ServiceSettings s;
  s.feed.endpoint = argv[2];
  s.feed.ca_file = argv[3];
  s.feed.pubkey = argv[4];
  s.feed.current_version = read_text(dir / "share" / "velmar" / "VERSION");
  s.install_dir = dir;
  updater::Service service(s);
  auto found = service.check();
  std::ofstream report(argv[5], std::ios::app);
  if (!found) {
    report << "check failed: " << found.error() << "\n";
    return 1;
  }
  if (found->is_null()) {
    // The relaunched process: tell where it runs from and with what.
    report << "exe " << fs::read_symlink("/proc/self/exe", ec).string() << "\n";
    report << "version " << s.feed.current_version << "\n";
    for (const auto& a : updater::own_arguments()) report << "arg " << a << "\n";
    return 0;
  }
  auto installed = service.download_and_install((*found)["rid"].get<std::uint64_t>(), {});
  if (!installed) {
    report << "install failed: " << installed.error() << "\n";
    return 1;
  }
  report << "installed " << (*found)["version"].get<std::string>() << "\n";
  report.close();
  auto relaunched = updater::relaunch();
  std::cerr << relaunched.error() << "\n";
  return 1;
}
