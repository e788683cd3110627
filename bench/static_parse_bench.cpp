// Static parsing beside python3-lxml, measured in the same run in alternating
// rounds, three workloads:
// - a 1 MB page parsed and one XPath lookup answered, per second: ours
//   (`make_session_ele` on the HTML text) beside lxml's `fromstring` plus
//   `xpath` (target: at least lxml's rate);
// - a 20 MB page of some 316,000 rows parsed and its body's text read: ours
//   (`make_session_ele` plus `text()`) beside lxml's `fromstring` plus
//   `text_content()` (target: at most 3 x lxml's time);
// - a 40 MB page parsed and all its 762,600 matches of one lookup listed, with
//   the last one's text read: ours (`make_session_ele` for the whole list)
//   beside lxml's `fromstring` plus `xpath`, each side in a process of its
//   own so that its peak resident memory above its start is its own (target:
//   at most lxml's time and peak).
// Prints the rates and the ratios; `bench/run` shows them after its table.
//
//   static_parse_bench [--rounds N] [--seconds S]
//   static_parse_bench --lookup-child PAGE   (one side of the last workload)
#include <sys/resource.h>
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

// The first line a command prints; empty when it fails or prints none.
std::string first_line(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  char buffer[128] = {};
  const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
  const int status = pclose(pipe);
  return read && status == 0 ? std::string(buffer) : std::string();
}

// The one number a python3 script prints; 0 when it fails or prints none.
double python_figure(const std::string& script, const std::string& arguments) {
  setenv("SCRIPT", script.c_str(), 1);
  return std::atof(first_line("/usr/bin/python3 -c \"$SCRIPT\" " + arguments).c_str());
}

// The two sides of one round in turn, ours first in even rounds, so that
// neither always runs on the machine the other warmed.
template <class Ours, class Lxml>
auto in_turn(int round, Ours ours, Lxml lxml) {
  if (round % 2 == 0) {
    auto a = ours();
    return std::pair(a, lxml());
  }
  auto b = lxml();
  return std::pair(ours(), b);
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
  return python_figure(script, "'" + page.string() + "' " + std::to_string(seconds));
}

// ---- the 20 MB page and its text ----

std::string make_big_page() {
  std::string html = "<!DOCTYPE html><html><head><title>big</title></head><body>";
  html.reserve(21'000'000);
  for (int i = 0; html.size() < 20'000'000; ++i) {
    const std::string n = std::to_string(i);
    html += "<div class=\"r\"><p>row " + n + "</p><a href=\"/x/" + n + "\">link</a></div>";
  }
  return html + "<span id=\"last\">end</span></body></html>";
}

// Seconds for one parse plus the body's text; the text must end in the last
// row's closing span, or nothing was measured.
double ours_text_seconds(const std::string& html) {
  const auto start = std::chrono::steady_clock::now();
  automation::Lookup r = automation::make_session_ele(html, "tag:body", 1);
  const auto& body = std::get<automation::Found>(r);
  const std::string text = body ? body->text().value_or("") : std::string();
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!text.ends_with("link\nend")) {
    std::cerr << "static_parse_bench: the body's text does not end in the last row\n";
    std::exit(1);
  }
  return took;
}

double lxml_text_seconds(const std::filesystem::path& page) {
  const std::string script =
      "import sys, time, lxml.html\n"
      "text = open(sys.argv[1], encoding='utf-8').read()\n"
      "start = time.monotonic()\n"
      "root = lxml.html.fromstring(text)\n"
      "content = root.find('body').text_content()\n"
      "took = time.monotonic() - start\n"
      "assert content.endswith('linkend')\n"
      "print(took)\n";
  return python_figure(script, "'" + page.string() + "'");
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void big_page_text(int rounds) {
  const std::string html = make_big_page();
  const auto page = std::filesystem::temp_directory_path() /
                    ("static_text_bench_" + std::to_string(getpid()) + ".html");
  std::ofstream(page, std::ios::binary) << html;
  std::vector<double> ours_times, lxml_times, ratios;
  for (int round = 0; round < rounds; ++round) {
    const auto [ours, lxml] = in_turn(
        round, [&] { return ours_text_seconds(html); }, [&] { return lxml_text_seconds(page); });
    ours_times.push_back(ours);
    lxml_times.push_back(lxml);
    if (lxml > 0) ratios.push_back(ours / lxml);
  }
  std::filesystem::remove(page);
  std::printf("static text: %.1f MB page, parse and the body's text, %d rounds\n",
              html.size() / 1e6, rounds);
  std::printf("  ours (make_session_ele+text)   %8.3f s\n", median(ours_times));
  std::printf("  python3-lxml (fromstring+text_content) %8.3f s\n", median(lxml_times));
  if (ratios.empty()) {
    std::printf("  ours/lxml time: - (python3-lxml did not run)\n");
  } else {
    std::printf("  ours/lxml time: %.2f (target: at most 3.00)\n", median(ratios));
  }
}

// ---- the 40 MB page and all matches of one lookup ----

constexpr std::size_t kLookupRows = 381'300;  // two matches each

// Each row gives two matches of "css:span": 762,600 in all.
std::string make_lookup_page() {
  std::string html = "<!DOCTYPE html><html><head><title>list</title></head><body>";
  html.reserve(41'000'000);
  for (std::size_t i = 0; i < kLookupRows; ++i) {
    const std::string n = std::to_string(i);
    html += "<div class=\"r\"><span>" + n + "</span> <span>item " + n +
            " of the list</span> <a href=\"/x/" + n + "\">link</a></div>\n";
  }
  return html + "</body></html>";
}

const char* const kLookupCss = "css:span";
const char* const kLookupXpath = "//span";

// The process's peak resident memory, in MB.
double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// One run of ours in this process: prints "<seconds> <peak MB>", the peak
// above the process's level before it read the page (the libraries loaded),
// as python3's is above its level once lxml is imported.
int lookup_child(const char* page) {
  const double before = peak_mb();
  // Read straight into one string, as python3 holds its one text.
  std::ifstream in(page, std::ios::binary);
  std::string html(std::filesystem::file_size(page), '\0');
  in.read(html.data(), static_cast<std::streamsize>(html.size()));
  const auto start = std::chrono::steady_clock::now();
  automation::Lookup r = automation::make_session_ele(html, kLookupCss, std::nullopt);
  const auto& list = std::get<automation::FoundList>(r);
  const std::string last = list.size() ? list[list.size() - 1]->text().value_or("") : "";
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string expected = "item " + std::to_string(kLookupRows - 1) + " of the list";
  if (list.size() != 2 * kLookupRows || last != expected) {
    std::cerr << "static_parse_bench: the lookup gave " << list.size() << " matches, the last '"
              << last << "'\n";
    return 1;
  }
  std::printf("%f %f\n", took, peak_mb() - before);
  return 0;
}

// Two figures a command prints on one line; zeros when it fails.
std::pair<double, double> two_figures(const std::string& command) {
  double a = 0, b = 0;
  if (std::sscanf(first_line(command).c_str(), "%lf %lf", &a, &b) != 2) return {0, 0};
  return {a, b};
}

std::pair<double, double> lxml_lookup(const std::filesystem::path& page) {
  const std::string script =
      "import sys, time, resource, lxml.html\n"
      "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024\n"
      "text = open(sys.argv[1], encoding='utf-8').read()\n"
      "start = time.monotonic()\n"
      "root = lxml.html.fromstring(text)\n"
      "found = root.xpath(sys.argv[2])\n"
      "last = found[-1].text_content()\n"
      "took = time.monotonic() - start\n"
      "assert len(found) == int(sys.argv[3]) and last.endswith(' of the list')\n"
      "print(took, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024 - before)\n";
  setenv("SCRIPT", script.c_str(), 1);
  return two_figures("/usr/bin/python3 -c \"$SCRIPT\" '" + page.string() + "' \"" + kLookupXpath +
                     "\" " + std::to_string(2 * kLookupRows));
}

void big_page_lookup(const std::string& self, int rounds) {
  const std::string html = make_lookup_page();
  const auto page = std::filesystem::temp_directory_path() /
                    ("static_lookup_bench_" + std::to_string(getpid()) + ".html");
  std::ofstream(page, std::ios::binary) << html;
  std::vector<double> ours_times, lxml_times, ours_peaks, lxml_peaks, time_ratios, peak_ratios;
  const std::string ours_command = "'" + self + "' --lookup-child '" + page.string() + "'";
  for (int round = 0; round < rounds; ++round) {
    const auto [ours, lxml] = in_turn(
        round, [&] { return two_figures(ours_command); }, [&] { return lxml_lookup(page); });
    if (ours.first > 0) {
      ours_times.push_back(ours.first);
      ours_peaks.push_back(ours.second);
    }
    if (lxml.first > 0) {
      lxml_times.push_back(lxml.first);
      lxml_peaks.push_back(lxml.second);
    }
    if (ours.first > 0 && lxml.first > 0) {
      time_ratios.push_back(ours.first / lxml.first);
      peak_ratios.push_back(ours.second / lxml.second);
    }
  }
  std::filesystem::remove(page);
  std::printf("static lookup: %.1f MB page, all %zu matches listed, %d rounds\n", html.size() / 1e6,
              2 * kLookupRows, rounds);
  std::printf("  ours (make_session_ele, list)  %8.3f s, peak %7.1f MB above start\n",
              median(ours_times), median(ours_peaks));
  std::printf("  python3-lxml (fromstring+xpath) %7.3f s, peak %7.1f MB above start\n",
              median(lxml_times), median(lxml_peaks));
  if (time_ratios.empty()) {
    std::printf("  ours/lxml: - (a side did not run)\n");
  } else {
    std::printf("  ours/lxml time: %.2f, peak: %.2f (target: at most 1.00 each)\n",
                median(time_ratios), median(peak_ratios));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--lookup-child") return lookup_child(argv[2]);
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
    const auto [ours, lxml] = in_turn(
        round, [&] { return ours_rate(html, seconds); }, [&] { return lxml_rate(page, seconds); });
    ours_rates.push_back(ours);
    lxml_rates.push_back(lxml);
    if (lxml > 0) ratios.push_back(ours / lxml);
  }
  std::filesystem::remove(page);
  std::printf("static parse: %.0f KB page, one XPath lookup, %d rounds of %.1f s\n",
              html.size() / 1024.0, rounds, seconds);
  std::printf("  ours (make_session_ele)        %8.1f /s\n", median(ours_rates));
  std::printf("  python3-lxml (fromstring+xpath) %7.1f /s\n", median(lxml_rates));
  if (ratios.empty()) {
    std::printf("  ours/lxml: - (python3-lxml did not run)\n");
  } else {
    std::printf("  ours/lxml: %.2f (target: at least 1.00)\n", median(ratios));
  }
  big_page_text(rounds);
  big_page_lookup(std::filesystem::canonical("/proc/self/exe").string(), rounds);
  return 0;
}
