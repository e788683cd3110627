// Parsing a 1 MB page and answering one XPath lookup, per second: ours
// (`make_session_ele` on the HTML text) beside python3-lxml's `fromstring`
// plus `xpath` on the same text, measured in the same run, in alternating
// rounds. Prints the rates and the ratio; `bench/run` shows it after its table.
//
//   static_parse_bench [--rounds N] [--seconds S]
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "automation/elements/session_element.h"

namespace {

std::string make_page() {
  std::string html = "<!DOCTYPE html><html><head><title>rows</title></head><body><table>";
  for (int i = 0; html.size() < 1'000'000; ++i) {
    html += "<tr class='row'><td><div id='row-" + std::to_string(i) + "' data-n='" +
            std::to_string(i) + "'>Row <b>" + std::to_string(i) +
            "</b> &amp; text</div></td><td><a href='/item/" + std::to_string(i) +
            "'>link</a></td></tr>\n";
  }
  return html + "</table></body></html>";
}

double ours_rate(const std::string& html, double seconds) {
  const auto start = std::chrono::steady_clock::now();
  long n = 0;
  double elapsed = 0;
  do {
    automation::Lookup r = automation::make_session_ele(html, "xpath://div[@id='row-4000']", 1);
    if (!std::get<automation::Found>(r)) {
      std::cerr << "static_parse_bench: the lookup found nothing\n";
      std::exit(1);
    }
    ++n;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < seconds);
  return n / elapsed;
}

double lxml_rate(const std::filesystem::path& page, double seconds) {
  const std::string script =
      "import sys, time, lxml.html\n"
      "text = open(sys.argv[1], encoding='utf-8').read()\n"
      "n = 0; start = time.monotonic()\n"
      "while True:\n"
      "    root = lxml.html.fromstring(text)\n"
      "    assert root.xpath(\"//div[@id='row-4000']\")\n"
      "    n += 1\n"
      "    elapsed = time.monotonic() - start\n"
      "    if elapsed >= float(sys.argv[2]): break\n"
      "print(n / elapsed)\n";
  const std::string command =
      "/usr/bin/python3 -c \"$SCRIPT\" '" + page.string() + "' " + std::to_string(seconds);
  setenv("SCRIPT", script.c_str(), 1);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  char buffer[128] = {};
  const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
  const int status = pclose(pipe);
  return read && status == 0 ? std::atof(buffer) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  double seconds = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--seconds") seconds = std::max(0.1, std::atof(argv[i + 1]));
  }
  const std::string html = make_page();
  const auto page = std::filesystem::temp_directory_path() /
                    ("static_parse_bench_" + std::to_string(getpid()) + ".html");
  std::ofstream(page, std::ios::binary) << html;
  std::vector<double> ratios;
  std::vector<double> ours_rates, lxml_rates;
  for (int round = 0; round < rounds; ++round) {
    double ours = 0, lxml = 0;
    if (round % 2 == 0) {
      ours = ours_rate(html, seconds);
      lxml = lxml_rate(page, seconds);
    } else {
      lxml = lxml_rate(page, seconds);
      ours = ours_rate(html, seconds);
    }
    ours_rates.push_back(ours);
    lxml_rates.push_back(lxml);
    if (lxml > 0) ratios.push_back(ours / lxml);
  }
  std::filesystem::remove(page);
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("static parse: %.0f KB page, one XPath lookup, %d rounds of %.1f s\n",
              html.size() / 1024.0, rounds, seconds);
  std::printf("  ours (make_session_ele)        %8.1f /s\n", median(ours_rates));
  std::printf("  python3-lxml (fromstring+xpath) %7.1f /s\n", median(lxml_rates));
  if (ratios.empty()) {
    std::printf("  ours/lxml: - (python3-lxml did not run)\n");
  } else {
    std::printf("  ours/lxml: %.2f (target: at least 1.00)\n", median(ratios));
  }
  return 0;
}
