// One 512 MiB file from a loopback server with real byte ranges, three ways, onto the same
// disk: our download manager (8 roads, 64 MiB blocks), aria2c (8 connections, 64 MiB
// pieces) and one libcurl transfer (the floor). Prints MiB/s per round, the medians and
// the ratios of ours to the others.
//
//   build/bench/download_bench [--rounds N] [--mib M]
#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "download_manager/fetchwell.h"
#include "tests/support/misbehaving_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&out[i], &x, 8);
  }
  return out;
}

bool same_file(const fs::path& path, const std::string& body) {
  if (!fs::exists(path) || fs::file_size(path) != body.size()) return false;
  std::ifstream in(path, std::ios::binary);
  std::string buffer(1 << 22, '\0');
  for (std::size_t at = 0; at < body.size(); at += buffer.size()) {
    const std::size_t n = std::min(buffer.size(), body.size() - at);
    in.read(buffer.data(), static_cast<std::streamsize>(n));
    if (std::memcmp(buffer.data(), body.data() + at, n) != 0) return false;
  }
  return true;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds for our manager; negative when the file came out wrong.
double ours(const std::string& url, const fs::path& folder, const std::string& body) {
  const auto start = Clock::now();
  {
    download_manager::Fetchwell manager({.save_path = folder, .roads = 8});
    manager.set_block_size(std::string("64M"));
    const auto mission = manager.add(url);
    manager.wait();
    if (mission->result() != download_manager::Result::success) {
      std::cerr << "ours: " << mission->info() << "\n";
      return -1;
    }
  }
  const double took = seconds_since(start);
  return same_file(folder / "file.bin", body) ? took : -1;
}

double aria2c(const std::string& url, const fs::path& folder, const std::string& body) {
  std::vector<std::string> args = {"aria2c",
                                   "-q",
                                   "-x8",
                                   "-s8",
                                   "-k64M",
                                   "--min-split-size=64M",
                                   "--file-allocation=none",
                                   "--allow-overwrite=true",
                                   "--auto-file-renaming=false",
                                   "-d",
                                   folder.string(),
                                   "-o",
                                   "file.bin",
                                   url};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "aria2c", nullptr, nullptr, argv.data(), environ) != 0) return -2;
  int status = 0;
  waitpid(pid, &status, 0);
  const double took = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return same_file(folder / "file.bin", body) ? took : -1;
}

std::size_t write_file(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

double curl_floor(const std::string& url, const fs::path& folder, const std::string& body) {
  const fs::path target = folder / "file.bin";
  const auto start = Clock::now();
  FILE* file = std::fopen(target.c_str(), "wb");
  if (!file) return -1;
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &write_file);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, file);
  const CURLcode code = curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  std::fclose(file);
  const double took = seconds_since(start);
  if (code != CURLE_OK) return -1;
  return same_file(target, body) ? took : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::size_t mib = 512;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--mib")
      mib = static_cast<std::size_t>(std::max(1, std::atoi(argv[i + 1])));
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string body = pattern(mib << 20);
  testing_support::MisbehavingServer server(
      [&](testing_support::MisbehavingServer::Connection& c) { c.send_file(body); });
  const std::string url = server.url("/file.bin");
  const fs::path root =
      fs::temp_directory_path() / ("rh-download-bench-" + std::to_string(getpid()));
  fs::create_directories(root);

  struct Contestant {
    const char* name;
    double (*run)(const std::string&, const fs::path&, const std::string&);
    std::vector<double> rates;
    bool failed = false;
  };
  std::vector<Contestant> field = {{"ours (8 roads, 64 MiB blocks)", &ours, {}},
                                   {"aria2c (-x8 -s8 -k64M)", &aria2c, {}},
                                   {"libcurl, one transfer (floor)", &curl_floor, {}}};
  std::cout << "download bench: " << mib << " MiB from 127.0.0.1, " << rounds << " rounds\n";
  for (int round = 0; round < rounds; ++round) {
    for (auto& contestant : field) {
      if (contestant.failed) continue;
      const fs::path folder = root / "run";
      fs::remove_all(folder);
      fs::create_directories(folder);
      const double took = contestant.run(url, folder, body);
      fs::remove_all(folder);
      if (took < 0) {
        std::cout << "  " << contestant.name << ": "
                  << (took == -2 ? "not installed" : "failed or wrong bytes") << "\n";
        contestant.failed = true;
        continue;
      }
      const double rate = static_cast<double>(mib) / took;
      contestant.rates.push_back(rate);
      std::printf("  round %d  %-32s %8.0f MiB/s\n", round + 1, contestant.name, rate);
    }
  }
  fs::remove_all(root);
  std::cout << "\nmedian MiB/s\n";
  for (const auto& contestant : field)
    std::printf("  %-32s %8.0f\n", contestant.name, median(contestant.rates));
  const double mine = median(field[0].rates);
  if (!field[1].rates.empty())
    std::printf("ours / aria2c : %.2f  (target: at least 1.00)\n", mine / median(field[1].rates));
  if (!field[2].rates.empty()) std::printf("ours / libcurl: %.2f\n", mine / median(field[2].rates));
  curl_global_cleanup();
  return field[0].rates.empty() ? 1 : 0;
}
