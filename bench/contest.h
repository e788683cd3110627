// What every C++ contestant of ./dev bench shares with the runner: the
// command line it is given, the timing of its repetitions and the one line of
// JSON it answers with. The Node contestants (peers/common.js) speak the same.
//
//   <program> [<workload>] --browser <ws://...> --server <http://...>
//             --n <operations> --reps <timed repetitions> --warmup <untimed ones>
//
// Answer on standard output: {"rates":[<operations per second>, ...]}, with a
// workload's own figures beside (peak_per_body of bigjson); a
// failure exits non-zero with its reason on standard error.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

struct Options {
  std::string workload;  // empty for a program that runs one workload only
  std::string browser;   // the browser's DevTools WebSocket
  std::string server;    // the local page server, "http://127.0.0.1:<port>"
  int n = 100;
  int reps = 5;
  int warmup = 1;
};

inline Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    auto count = [&](int minimum) {
      std::string text = value();
      int number = std::stoi(text);
      if (number < minimum)
        throw std::invalid_argument(arg + " must be at least " + std::to_string(minimum));
      return number;
    };
    if (arg == "--browser") {
      options.browser = value();
    } else if (arg == "--server") {
      options.server = value();
    } else if (arg == "--n") {
      options.n = count(1);
    } else if (arg == "--reps") {
      options.reps = count(1);
    } else if (arg == "--warmup") {
      options.warmup = count(0);
    } else if (!arg.starts_with("--") && options.workload.empty()) {
      options.workload = arg;
    } else {
      throw std::invalid_argument("unknown argument " + arg);
    }
  }
  if (options.browser.empty() || options.server.empty())
    throw std::invalid_argument("--browser and --server are required");
  return options;
}

// "ws://host:port/devtools/browser/<id>" -> "ws://host:port/devtools/page/<target>".
inline std::string page_endpoint(const std::string& browser, const std::string& target) {
  auto at = browser.find("/devtools/");
  if (at == std::string::npos) throw std::invalid_argument("not a DevTools address: " + browser);
  return browser.substr(0, at) + "/devtools/page/" + target;
}

// The text of the typing workload: `n` characters, each a key of its own
// (letters, digits and spaces), the same as bench/peers/common.js types.
inline std::string typing_text(int n) {
  static const std::string pattern = "the quick brown fox jumps over the lazy dog 0123456789 ";
  std::string text;
  while (static_cast<int>(text.size()) < n) text += pattern;
  return text.substr(0, static_cast<std::size_t>(n));
}

// Runs `repetition` (which does options.n operations; it is told the
// repetition's number, negative for a warm-up) untimed `warmup` times, then
// `reps` times under the clock, and prints the rates, followed by the members
// `extra` gives (`"name":value,...`), when there is one.
inline void measure(const Options& options, const std::function<void(int)>& repetition,
                    const std::function<std::string()>& extra = {}) {
  for (int i = 0; i < options.warmup; ++i) repetition(-1 - i);
  std::string line = "{\"rates\":[";
  for (int i = 0; i < options.reps; ++i) {
    auto start = std::chrono::steady_clock::now();
    repetition(i);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (i) line += ",";
    line += std::to_string(options.n / took.count());
  }
  line += "]";
  if (extra) line += "," + extra();
  line += "}";
  std::puts(line.c_str());
  std::fflush(stdout);
}

// The main of a contestant: options, then `run`, with failures on stderr.
inline int contest_main(int argc, char** argv, const std::function<void(const Options&)>& run) {
  try {
    run(parse_options(argc, argv));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
}

}  // namespace bench
