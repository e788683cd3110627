// The row recorder beside python3's writers, in one run: one million rows of
// ten mixed values through `add_data` (cache 1000) into CSV beside the csv
// module's writer, and 200 000 rows into xlsx beside openpyxl's append and
// save - ours in one write and in writes of the default 1000 rows. Each side
// makes every row inside its timed loop, as a program makes a row and hands
// it over, and runs in a process of its own, so each peak memory (the
// largest resident size) is that side's alone. The sides take turns for
// `--rounds` rounds on the same rows and the same file system; the machine
// being shared, one run of either side may be slowed by others, so each
// figure is that side's median over the rounds. Prints rows per second, peak
// memory and the ratios of ours to the peer.
//
//   rows_bench [--scale F] [--only csv|xlsx] [--rounds N]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/value.h"
#include "os/process.h"
#include "recorder/recorder.h"

namespace {

namespace fs = std::filesystem;
using common::Value;

// Row i of ten mixed values; the peer's script makes the same rows.
Value make_row(std::int64_t i) {
  return Value::list({i, static_cast<double>(i) * 0.5, "name" + std::to_string(i), Value(),
                      i % 2 == 0, "text with, comma", -i, 1e-5 * static_cast<double>(i),
                      "\xe4\xb8\xad\xe6\x96\x87", i * 1000003});
}

const char* const kPeer = R"py(
import csv, resource, sys, time
kind, path, n, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
def row(i):
    return [i, i * 0.5, "name" + str(i), None, i % 2 == 0, "text with, comma", -i, 1e-5 * i,
            "\u4e2d\u6587", i * 1000003]
if kind != "csv":
    import openpyxl
start = time.perf_counter()
if kind == "csv":
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        for i in range(n):
            w.writerow(row(i))
else:
    wb = openpyxl.Workbook()
    ws = wb.active
    for i in range(n):
        ws.append(row(i))
    wb.save(path)
rate = n / (time.perf_counter() - start)
with open(out, "w") as f:
    f.write("%r %r" % (rate, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0))
)py";

struct Run {
  double rate = 0;     // rows per second
  double peak_mb = 0;  // the largest resident size, MiB
};

Run peer_run(const std::string& kind, const fs::path& target, std::int64_t n,
             const fs::path& folder) {
  const fs::path script = folder / "peer.py", out = folder / "peer_rate.txt";
  std::ofstream(script) << kPeer;
  const int pid = os::spawn({"/usr/bin/python3", script.string(), kind, target.string(),
                             std::to_string(n), out.string()});
  if (os::wait_for_exit(pid) != 0) return {};
  std::ifstream in(out);
  Run run;
  in >> run.rate >> run.peak_mb;
  return run;
}

// Makes and writes the rows in a child process; `cache` none is the
// recorder's default.
Run our_run(const fs::path& target, std::int64_t n, std::optional<std::int64_t> cache) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const auto start = std::chrono::steady_clock::now();
    {
      auto rec = recorder::Recorder::create(target, cache);
      rec->set().show_msg(false);
      for (std::int64_t i = 0; i < n; ++i) rec->add_data(make_row(i));
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double rate = static_cast<double>(n) / took.count();
    if (::write(pipe_fds[1], &rate, sizeof rate) != sizeof rate) ::_exit(1);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Run run;
  if (::read(pipe_fds[0], &run.rate, sizeof run.rate) != sizeof run.rate) run.rate = 0;
  ::close(pipe_fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

// The median rate and the median peak of `runs`, none when one failed.
Run median(std::vector<Run> runs) {
  for (const Run& run : runs)
    if (run.rate <= 0) return {};
  const auto middle = [&](auto field) {
    std::sort(runs.begin(), runs.end(),
              [&](const Run& a, const Run& b) { return a.*field < b.*field; });
    const std::size_t half = runs.size() / 2;
    return runs.size() % 2 == 1 ? runs[half].*field
                                : (runs[half - 1].*field + runs[half].*field) / 2;
  };
  Run run;
  run.rate = middle(&Run::rate);
  run.peak_mb = middle(&Run::peak_mb);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  double scale = 1.0;
  std::string only;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--scale") scale = std::atof(argv[i + 1]);
    if (std::string(argv[i]) == "--only") only = argv[i + 1];
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  const fs::path folder = fs::temp_directory_path() / ("rows_bench_" + std::to_string(::getpid()));
  fs::create_directories(folder);

  std::printf("each figure the median of %d rounds, the sides taking turns\n", rounds);
  std::printf("%-30s %11s %11s %7s %9s %9s %7s  %s\n", "workload", "ours rows/s", "peer rows/s",
              "speed", "ours MiB", "peer MiB", "memory", "target");
  struct Workload {
    const char* title;
    const char* kind;
    std::int64_t n;
    std::optional<std::int64_t> cache;  // none: the default, 1000 rows a write
    // Targets: ours at least `speed` times the peer's rows per second, at
    // most `memory` times its peak.
    double speed, memory;
  };
  int status = 0;
  std::vector<Run> xlsx_peer;
  for (const Workload& w :
       {Workload{"1M rows x 10 to CSV", "csv", 1000000, 1000, 5.0, 0},
        Workload{"200k rows x 10 to xlsx, 1 write", "xlsx", 200000, 0, 0, 0.5},
        Workload{"200k x 10 to xlsx, 1000 a write", "xlsx", 200000, std::nullopt, 1.0 / 3, 1.0}}) {
    if (!only.empty() && only != w.kind) continue;
    const auto n = static_cast<std::int64_t>(static_cast<double>(w.n) * scale);
    const fs::path ours = folder / (std::string("ours.") + w.kind);
    const fs::path theirs = folder / (std::string("theirs.") + w.kind);
    // openpyxl writes in one go either way: its rounds are made once.
    const bool xlsx = std::string(w.kind) == "xlsx";
    const bool peer_done = xlsx && !xlsx_peer.empty();
    std::vector<Run> my_runs, peer_runs = peer_done ? xlsx_peer : std::vector<Run>{};
    for (int round = 0; round < rounds; ++round) {
      fs::remove(ours);
      my_runs.push_back(our_run(ours, n, w.cache));
      if (!peer_done) {
        fs::remove(theirs);
        peer_runs.push_back(peer_run(w.kind, theirs, n, folder));
      }
    }
    if (xlsx) xlsx_peer = peer_runs;
    const Run mine = median(my_runs), peer = median(peer_runs);
    const double speed = peer.rate > 0 ? mine.rate / peer.rate : 0;
    const double memory = peer.peak_mb > 0 ? mine.peak_mb / peer.peak_mb : 0;
    std::string target;
    if (w.speed > 0)
      target += std::string("speed >=") +
                (w.speed >= 1 ? std::to_string(static_cast<int>(w.speed)) + "x"
                              : "1/" + std::to_string(static_cast<int>(1 / w.speed + 0.5))) +
                (speed >= w.speed ? " met" : " missed");
    if (w.memory > 0)
      target += std::string(target.empty() ? "" : ", ") +
                "memory <=" + (w.memory == 1 ? std::string("1x") : std::string("0.5x")) +
                (memory <= w.memory ? " met" : " missed");
    std::printf("%-30s %11.0f %11.0f %6.2fx %9.0f %9.0f %6.2fx  %s\n", w.title, mine.rate,
                peer.rate, speed, mine.peak_mb, peer.peak_mb, memory, target.c_str());
    if (peer.rate <= 0 || mine.rate <= 0) status = 1;
  }
  fs::remove_all(folder);
  return status;
}
