// The updater's download and verification of one package, timed: the same work as `curl -o`
// followed by `minisign -Vm`. Run through bench/updater_bench.sh, which makes the package, the
// keys and the loopback HTTPS server, and times the reference on the same file.
//   updater_bench <url> <ca-file> <pubkey-base64> <minisig-file> <install-dir> <runs>
#include "updater.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace velmar;

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: updater_bench <url> <ca-file> <pubkey-base64> <minisig-file> <install-dir> <runs>\n");
    return 2;
  }
  updater::FeedSettings feed;
  feed.ca_file = argv[2];
  feed.pubkey = argv[3];
  feed.current_version = "0.0.1";
  std::ifstream sig(argv[4]);
  std::stringstream ss;
  ss << sig.rdbuf();
  updater::Release release;
  release.url = argv[1];
  release.signature = ss.str();
  const int runs = std::max(1, std::atoi(argv[6]));
  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto package = updater::download(feed, release, argv[5], {});
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!package) {
      std::fprintf(stderr, "download failed: %s\n", package.error().c_str());
      return 1;
    }
    seconds.push_back(took);
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%.3f\n", seconds[seconds.size() / 2]);
  return 0;
}
