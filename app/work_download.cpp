#include "app/work_download.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/errors.h"
#include "common/value.h"

namespace reelharbor {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// One file over HTTP

namespace {

constexpr int kAttempts = 3;
constexpr auto kRetryPause = std::chrono::seconds(1);

enum class Outcome {
  written,        // status 200, the whole body is in place
  refused,        // another final status: no file, no retry
  request_error,  // the transfer failed: try again
  file_error,     // our side could not write: report, no retry
};

using Clock = std::chrono::steady_clock;

struct Transfer {
  CURL* curl = nullptr;
  Clock::duration read_timeout{};
  Clock::time_point started;
  Clock::time_point last_data;  // when the last bytes of the response came
  fs::path temp_path;
  std::FILE* file = nullptr;
  bool refused = false;
  std::optional<std::string> file_error;

  bool open_file() {
    file = std::fopen(temp_path.c_str(), "wb");
    if (!file) file_error = std::strerror(errno) + std::string(": '") + temp_path.string() + "'";
    return file != nullptr;
  }

  void discard() {
    if (file) std::fclose(file);
    file = nullptr;
    std::error_code ec;
    fs::remove(temp_path, ec);
  }
};

// Counts as a read for the timeout: response headers and body bytes.
size_t on_header(char*, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->last_data = Clock::now();
  return size * count;
}

// Ends a transfer that has waited longer than the timeout for its next bytes;
// the wait for the connection has its own limit and does not count.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  curl_off_t connect_us = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_CONNECT_TIME_T, &connect_us);
  if (connect_us <= 0) return 0;
  const auto connected = transfer.started + std::chrono::microseconds(connect_us);
  const auto since = std::max(connected, transfer.last_data);
  return Clock::now() - since > transfer.read_timeout ? 1 : 0;
}

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  transfer.last_data = Clock::now();
  if (!transfer.file) {
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      transfer.refused = true;
      return CURL_WRITEFUNC_ERROR;
    }
    if (!transfer.open_file()) return CURL_WRITEFUNC_ERROR;
  }
  if (bytes && std::fwrite(data, 1, bytes, transfer.file) != bytes) {
    transfer.file_error =
        std::strerror(errno) + std::string(": '") + transfer.temp_path.string() + "'";
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Outcome attempt(const std::string& url, const fs::path& filepath, curl_slist* headers,
                const DownloadSettings& settings, std::string& error_message) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw std::runtime_error("cannot make an HTTP request");
  Transfer transfer;
  transfer.curl = curl.get();
  transfer.temp_path = filepath;
  transfer.temp_path += ".part";

  const long connect_timeout_ms = std::max(1L, std::lround(settings.timeout_seconds * 1000));
  transfer.read_timeout = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(settings.timeout_seconds));
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 30L);
  // Addresses come from the platform's data: nothing but http(s) is fetched,
  // also where a redirect points.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy from the environment
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
  // A wait for more of the response longer than the timeout ends the transfer;
  // a slow but moving one is never cut off.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  transfer.started = transfer.last_data = Clock::now();
  const CURLcode result = curl_easy_perform(c);
  if (transfer.file_error) {
    transfer.discard();
    error_message = *transfer.file_error;
    return Outcome::file_error;
  }
  if (transfer.refused) return Outcome::refused;
  if (result != CURLE_OK) {
    transfer.discard();
    error_message = curl_easy_strerror(result);
    return Outcome::request_error;
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    transfer.discard();
    return Outcome::refused;
  }
  if (!transfer.file && !transfer.open_file()) {  // an empty body
    error_message = *transfer.file_error;
    return Outcome::file_error;
  }
  const bool closed = std::fclose(transfer.file) == 0;
  transfer.file = nullptr;
  if (!closed) {
    error_message = std::strerror(errno) + std::string(": '") + transfer.temp_path.string() + "'";
    transfer.discard();
    return Outcome::file_error;
  }
  std::error_code ec;
  fs::rename(transfer.temp_path, filepath, ec);
  if (ec) {
    error_message = ec.message() + ": '" + filepath.string() + "'";
    transfer.discard();
    return Outcome::file_error;
  }
  return Outcome::written;
}

}  // namespace

bool download_file(const std::string& url, const fs::path& filepath,
                   const std::function<void(const std::string&)>& log,
                   const DownloadSettings& settings) {
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("User-Agent: " + std::string(DOWNLOAD_USER_AGENT)).c_str());
  headers = curl_slist_append(headers, ("Referer: " + settings.referer).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(headers, curl_slist_free_all);
  try {
    for (int i = 0; i < kAttempts; ++i) {
      std::string message;
      switch (attempt(url, filepath, headers, settings, message)) {
        case Outcome::written:
          return true;
        case Outcome::refused:
          return false;
        case Outcome::file_error:
          log("下载出错: " + message);
          return false;
        case Outcome::request_error:
          std::this_thread::sleep_for(kRetryPause);
          break;
      }
    }
  } catch (const std::exception& error) {
    log(std::string("下载出错: ") + error.what());
  }
  return false;
}

// ---------------------------------------------------------------------------
// The phase

namespace {

fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

bool something_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

const Json& member(const Json& value, const char* key) {
  if (!value.is_object())
    throw common::TypeError(std::string("cannot read '") + key + "' of " +
                            std::string(value.type_name()));
  const auto it = value.find(key);
  if (it == value.end()) throw common::KeyError(std::string("'") + key + "'");
  return *it;
}

const std::string& first_address(const Json& url_list) {
  if (!url_list.is_array()) throw common::TypeError("url_list is not a list");
  if (url_list.empty()) throw std::out_of_range("url_list is empty");
  const Json& first = url_list.front();
  if (!first.is_string()) throw common::TypeError("the address is not a text");
  return first.get_ref<const std::string&>();
}

// Orders two `create_time` values as the sort does: numbers by value, texts as
// texts; anything else cannot be ordered.
bool earlier(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return a < b;
  if (a.is_string() && b.is_string()) return a < b;
  throw common::TypeError(std::string("cannot order create_time values of kinds ") + a.type_name() +
                          " and " + b.type_name());
}

std::vector<Json> oldest_first(std::vector<Json> works) {
  std::vector<Json> keys;
  keys.reserve(works.size());
  for (const Json& work : works) keys.push_back(member(work, "create_time"));
  std::vector<std::size_t> order(works.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return earlier(keys[a], keys[b]); });
  std::vector<Json> sorted;
  sorted.reserve(works.size());
  for (std::size_t i : order) sorted.push_back(std::move(works[i]));
  return sorted;
}

}  // namespace

std::string date_text(const Json& create_time) {
  std::time_t seconds = 0;
  if (create_time.is_number_integer() || create_time.is_boolean()) {
    const auto value =
        create_time.is_boolean() ? std::int64_t{create_time.get<bool>()}
        : create_time.is_number_unsigned()
            ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                  create_time.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
            : create_time.get<std::int64_t>();
    seconds = static_cast<std::time_t>(value);
  } else if (create_time.is_number_float()) {
    const double value = std::floor(create_time.get<double>());
    if (!std::isfinite(value) || std::fabs(value) > 1e17)
      throw std::out_of_range("timestamp out of range");
    seconds = static_cast<std::time_t>(value);
  } else {
    throw common::TypeError(std::string("create_time is not a number but ") +
                            create_time.type_name());
  }
  std::tm local{};
  if (!localtime_r(&seconds, &local) || local.tm_year + 1900 < 1 || local.tm_year + 1900 > 9999)
    throw std::out_of_range("timestamp out of range");
  char text[32];
  const auto length = std::strftime(text, sizeof text, "%Y_%m_%d", &local);
  return std::string(text, length);
}

void run_download_phase(std::vector<Json> collected_works, std::uint64_t target_count,
                        const std::string& save_root, const DownloadPhaseHooks& hooks) {
  // The works kept are the first ones the scan saw, not the oldest ones.
  if (collected_works.size() > target_count) collected_works.resize(target_count);
  const std::vector<Json> works = oldest_first(std::move(collected_works));
  hooks.log("开始下载...");
  tzset();  // names follow the time zone the process has now

  const fs::path root = utf8_path(save_root);
  std::map<std::string, int> date_counter;
  const std::string n = std::to_string(works.size());
  for (std::size_t i = 0; i < works.size(); ++i) {
    const Json& work = works[i];
    try {
      const std::string date = date_text(member(work, "create_time"));
      // A work takes its number before anything of it can fail, so the numbers
      // of a date keep their places.
      const int k = ++date_counter[date];
      const std::string name = k == 1 ? date : date + "(" + std::to_string(k) + ")";
      const auto images = work.find("images");
      const bool image_work = images != work.end() && common::truthy(*images);
      hooks.log("[" + std::to_string(i + 1) + "/" + n + "] " + name + " | " +
                (image_work ? "图文" : "视频"));
      if (!image_work) {
        const std::string& address =
            first_address(member(member(member(work, "video"), "play_addr"), "url_list"));
        const fs::path target = root / utf8_path(name + ".mp4");
        if (something_at(target)) {
          hooks.log("  -> 文件已存在，跳过");
        } else if (!hooks.download_file(address, target)) {
          hooks.log("  -> 下载失败");
        }
      } else {
        if (!images->is_array()) throw common::TypeError("images is not a list");
        const fs::path folder = root / utf8_path(name);
        if (!something_at(folder)) fs::create_directories(folder);
        bool all_written = true;
        for (std::size_t p = 0; p < images->size(); ++p) {
          const std::string& address = first_address(member((*images)[p], "url_list"));
          const fs::path target = folder / (std::to_string(p + 1) + ".png");
          if (!something_at(target) && !hooks.download_file(address, target)) all_written = false;
        }
        hooks.log(all_written ? "  -> 图文下载完成" : "  -> 图文下载失败");
      }
    } catch (const std::exception& error) {
      hooks.log(std::string("  -> 处理出错: ") + error.what());
    }
  }
  hooks.log(std::string(30, '='));
  hooks.log("全部任务结束！");
  hooks.show_completion();
}

}  // namespace reelharbor
