// The row recorder beside python3's writers, in one run: one million rows of
// ten mixed values through `add_data` (cache 1000) into CSV beside the csv
// module's writer, and 200 000 rows into xlsx beside openpyxl's append and
// save. Prints rows per second and the ratios of ours to the peer.
//
//   rows_bench [--scale F] [--only csv|xlsx]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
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
import csv, sys, time
kind, path, n, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
rows = [[i, i * 0.5, "name" + str(i), None, i % 2 == 0, "text with, comma", -i, 1e-5 * i,
         "\u4e2d\u6587", i * 1000003] for i in range(n)]
start = time.perf_counter()
if kind == "csv":
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        for r in rows:
            w.writerow(r)
else:
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    for r in rows:
        ws.append(r)
    wb.save(path)
with open(out, "w") as f:
    f.write(str(n / (time.perf_counter() - start)))
)py";

double peer_rate(const std::string& kind, const fs::path& target, std::int64_t n,
                 const fs::path& folder) {
  const fs::path script = folder / "peer.py", out = folder / "peer_rate.txt";
  std::ofstream(script) << kPeer;
  const int pid = os::spawn({"/usr/bin/python3", script.string(), kind, target.string(),
                             std::to_string(n), out.string()});
  if (os::wait_for_exit(pid) != 0) return 0;
  std::ifstream in(out);
  double rate = 0;
  in >> rate;
  return rate;
}

double our_rate(const fs::path& target, const std::vector<Value>& rows, std::int64_t cache) {
  const auto start = std::chrono::steady_clock::now();
  {
    auto rec = recorder::Recorder::create(target, cache);
    rec->set().show_msg(false);
    for (const auto& row : rows) rec->add_data(row);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return static_cast<double>(rows.size()) / took.count();
}

}  // namespace

int main(int argc, char** argv) {
  double scale = 1.0;
  std::string only;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--scale") scale = std::atof(argv[i + 1]);
    if (std::string(argv[i]) == "--only") only = argv[i + 1];
  }
  const fs::path folder = fs::temp_directory_path() / ("rows_bench_" + std::to_string(::getpid()));
  fs::create_directories(folder);

  std::printf("%-34s %14s %14s %8s %s\n", "workload", "ours rows/s", "peer rows/s", "ratio",
              "target");
  struct Workload {
    const char* title;
    const char* kind;
    std::int64_t n;
    std::int64_t cache;  // a workbook is loaded and saved whole at every write
  };
  int status = 0;
  for (const Workload& w : {Workload{"1M rows x 10 values to CSV", "csv", 1000000, 1000},
                            Workload{"200k rows x 10 values to xlsx", "xlsx", 200000, 0}}) {
    if (!only.empty() && only != w.kind) continue;
    const auto n = static_cast<std::int64_t>(static_cast<double>(w.n) * scale);
    std::vector<Value> rows;
    rows.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) rows.push_back(make_row(i));
    const fs::path ours = folder / (std::string("ours.") + w.kind);
    const fs::path theirs = folder / (std::string("theirs.") + w.kind);
    const double mine = our_rate(ours, rows, w.cache);
    const double peer = peer_rate(w.kind, theirs, n, folder);
    const double ratio = peer > 0 ? mine / peer : 0;
    std::printf("%-34s %14.0f %14.0f %7.2fx %s\n", w.title, mine, peer, ratio,
                ratio >= 5 ? ">=5x met" : ">=5x missed");
    if (peer <= 0) status = 1;
  }
  fs::remove_all(folder);
  return status;
}
