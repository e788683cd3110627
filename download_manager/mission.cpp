#include "download_manager/mission.h"

#include <curl/curl.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "common/ascii.h"
#include "common/value.h"
#include "download_manager/fetchwell.h"
#include "download_manager/session.h"
#include "download_manager/text.h"
#include "recorder/byte_recorder.h"

namespace download_manager {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The largest chunk a block hands to its mission (the chunk size it reads the body in), and
// the most a mission keeps in memory before writing it out.
constexpr std::int64_t kChunkBytes = 131072;
constexpr std::int64_t kCacheBytes = std::int64_t{2} << 20;

// `value` rounded to two decimals (the nearest, ties to even on the exact value) in its
// shortest text: "33.33", "50.0".
std::string rate_text(std::optional<double> rate) {
  if (!rate) return "None";
  return common::format_float(*rate);
}

std::optional<double> round2(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return std::strtod(text, nullptr);
}

std::string text_or_none(const std::optional<std::string>& text) { return text.value_or("None"); }

// Scheme, host name (lower case, no port) and the host with its port as the URL gives it.
struct UrlParts {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::string> host_port;
};

UrlParts parse_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  const std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(),
                              CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    throw std::invalid_argument("Invalid URL '" + text + "'");
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), which, &value, 0) != CURLUE_OK) return std::nullopt;
    std::string out = common::ascii_lower(value);
    curl_free(value);
    return out;
  };
  UrlParts parts;
  parts.scheme = part(CURLUPART_SCHEME).value_or("");
  parts.host = part(CURLUPART_HOST);
  if (parts.host) {
    parts.host_port = *parts.host;
    if (const auto port = part(CURLUPART_PORT)) *parts.host_port += ":" + *port;
  }
  return parts;
}

bool falsy(const Json& value) { return !common::truthy(value); }

}  // namespace

std::string_view result_text(Result result) {
  switch (result) {
    case Result::success:
      return "成功";
    case Result::skipped:
      return "跳过";
    case Result::canceled:
      return "取消";
    case Result::failed:
      return "失败";
    case Result::none:
      break;
  }
  return "未知";
}

std::string_view result_name(Result result) {
  switch (result) {
    case Result::success:
      return "success";
    case Result::skipped:
      return "skipped";
    case Result::canceled:
      return "canceled";
    case Result::failed:
      return "False";
    case Result::none:
      break;
  }
  return "None";
}

std::string_view state_name(State state) {
  switch (state) {
    case State::waiting:
      return "waiting";
    case State::running:
      return "running";
    case State::done:
      return "done";
    case State::cancel:
      break;
  }
  return "cancel";
}

Json RequestArgs::to_log_json() const {
  Json out = Json::object();
  if (headers) {
    Json shown = Json::object();
    for (const auto& [name, value] : headers->entries()) {
      const bool secret = HeaderMap{{name, nullptr}}.contains("Authorization") ||
                          HeaderMap{{name, nullptr}}.contains("Proxy-Authorization") ||
                          HeaderMap{{name, nullptr}}.contains("Cookie");
      shown[name] = secret && !value.is_null() ? Json("***") : value;
    }
    out["headers"] = shown;
  }
  if (timeout) out["timeout"] = *timeout ? Json(**timeout) : Json(nullptr);
  if (data) out["data"] = *data;
  if (json) out["json"] = *json;
  return out;
}

MissionData::MissionData(std::string_view url, std::string save_path,
                         std::optional<std::string> rename, std::optional<std::string> suffix,
                         std::string file_exists, bool split, RequestArgs kwargs)
    : url(quote_url(url)),
      save_path(std::move(save_path)),
      rename(std::move(rename)),
      suffix(std::move(suffix)),
      file_exists(std::move(file_exists)),
      split(split),
      kwargs(std::move(kwargs)) {}

// --- BaseTask ---

std::string BaseTask::info() const {
  common::MutexLock lock(info_mutex_);
  return info_;
}

void BaseTask::set_states(Result result, std::string info, State state) {
  result_ = result;
  {
    common::MutexLock lock(info_mutex_);
    info_ = std::move(info);
  }
  state_ = state;
}

// --- Task ---

Task::Task(Mission& mission, std::optional<Range> range, std::string id,
           std::optional<std::int64_t> size)
    : mission_(mission), range_(std::move(range)), id_(std::move(id)), size_(size) {}

int Task::mid() const { return mission_.id(); }
const MissionData& Task::data() const { return mission_.data(); }
std::optional<fs::path> Task::path() const { return mission_.path(); }
std::optional<std::string> Task::file_name() const { return mission_.file_name(); }

std::optional<double> Task::rate() const {
  if (!size_ || *size_ == 0) return std::nullopt;
  return round2(static_cast<double>(downloaded_) / static_cast<double>(*size_) * 100);
}

std::string Task::to_string() const {
  return "<Task M" + std::to_string(mid()) + " T" + id_ + " " + rate_text(rate()) + "% " + info() +
         " " + text_or_none(file_name()) + ">";
}

void Task::add_data(std::string data, std::optional<std::int64_t> seek) {
  downloaded_ += static_cast<std::int64_t>(data.size());
  mission_._write(std::move(data), seek);
}

void Task::clear_cache() { mission_.recorder().clear(); }

void Task::_set_done(Result result, const std::string& info) {
  set_states(result, info, State::done);
  mission_._a_task_done(result, info);
}

Task::Stream Task::_begin_stream() {
  common::MutexLock lock(mission_.mutex_);
  if (mission_.claimed_ || state_ != State::waiting) return Stream();
  set_states(Result::none, "下载中", State::running);
  ++mission_.active_streams_;
  return Stream(*this);
}

void Task::_end_stream() {
  common::MutexLock lock(mission_.mutex_);
  watched_ = nullptr;
  --mission_.active_streams_;
  mission_.changed_.notify_all();
}

void Task::_watch(Response& response) {
  common::MutexLock lock(mission_.mutex_);
  watched_ = &response;
  // Ended between the start of the stream and now: the break saw nothing to wake.
  if (mission_.claimed_ || state_ == State::cancel) response.interrupt();
}

// --- Mission ---

Mission::Mission(int id, Fetchwell& fetch_well, std::string_view file_url, std::string save_path,
                 std::optional<std::string> rename, std::optional<std::string> suffix,
                 std::string file_exists, bool split, std::optional<std::string> encoding,
                 RequestArgs kwargs)
    : id_(id), fetch_well_(fetch_well), encoding_(std::move(encoding)) {
  _set_session();
  RequestArgs prepared = _handle_kwargs(file_url, std::move(kwargs));
  data_ = std::make_unique<MissionData>(file_url, std::move(save_path), std::move(rename),
                                        std::move(suffix), std::move(file_exists), split,
                                        std::move(prepared));
  method_ = data_->kwargs.data || data_->kwargs.json ? "post" : "get";
}

Mission::~Mission() = default;

void Mission::_set_session() {
  auto session = copy_session(*fetch_well_.session());
  // The manager's missions go to the same servers with the same settings: a mission takes
  // a connection another one kept alive instead of opening its own each time.
  session->share_connections(*fetch_well_.session());
  // The mission's headers travel beside its session, which carries none of its own.
  headers_ = HeaderMap::from_http(session->headers());
  session->set_headers({});
  if (const auto page = fetch_well_.page()) {
    std::vector<Json> cookies = page->cookies();
    set_session_cookies(*session, cookies);
    if (const auto page_headers = page->headers()) {
      HeaderMap merged = *page_headers;
      merged.update(headers_);
      headers_ = std::move(merged);
    }
    headers_.set("User-Agent", page->user_agent());
  }
  common::MutexLock lock(mutex_);
  session_ = std::move(session);
}

RequestArgs Mission::_handle_kwargs(std::string_view url, RequestArgs kwargs) {
  if (!kwargs.timeout) kwargs.timeout = std::optional<double>(fetch_well_.timeout());
  HeaderMap headers = kwargs.headers.value_or(HeaderMap());
  const UrlParts parts = parse_url(quote_url(url));
  if (!headers.contains("Referer") && !headers_.contains("Referer")) {
    const auto page = fetch_well_.page();
    const std::string page_url = page ? page->url() : std::string();
    headers.set("Referer", !page_url.empty()
                               ? Json(page_url)
                               : Json(parts.scheme + "://" + parts.host.value_or("None")));
  }
  // The port stays: without it the header names another site.
  if (!headers.contains("Host") && !headers_.contains("Host"))
    headers.set("Host", parts.host_port ? Json(*parts.host_port) : Json(nullptr));
  format_headers(headers);
  for (const char* name : {"Host", "Referer"})
    if (const Json* value = headers.get(name); value && falsy(*value)) headers.erase(name);
  kwargs.headers = std::move(headers);
  return kwargs;
}

recorder::ByteRecorder& Mission::recorder() {
  std::call_once(recorder_once_, [&] {
    // The cache is bounded by bytes: a chunk is at most kChunkBytes, so this many chunks
    // hold at most kCacheBytes, whatever the number of blocks feeding it.
    recorder_ = recorder::ByteRecorder::create({}, kCacheBytes / kChunkBytes);
    recorder_->set().show_msg(false);
    // A failed write fails the mission and leaves the old file as it was: the bytes are
    // no failed data to keep.
    recorder_->_set_save_failed(false);
  });
  return *recorder_;
}

std::optional<fs::path> Mission::path() const {
  common::MutexLock lock(mutex_);
  return path_;
}

std::optional<std::string> Mission::file_name() const {
  common::MutexLock lock(mutex_);
  return file_name_;
}

std::optional<std::int64_t> Mission::size() const {
  common::MutexLock lock(mutex_);
  return size_;
}

std::vector<std::shared_ptr<Task>> Mission::tasks() const {
  common::MutexLock lock(mutex_);
  return tasks_;
}

int Mission::tasks_count() const {
  common::MutexLock lock(mutex_);
  return tasks_count_;
}

int Mission::done_tasks_count() const {
  common::MutexLock lock(mutex_);
  return done_tasks_count_;
}

bool Mission::_overwrote() const {
  common::MutexLock lock(mutex_);
  return overwrote_;
}

std::shared_ptr<http::Session> Mission::session() const {
  common::MutexLock lock(mutex_);
  return session_;
}

std::optional<double> Mission::rate() const {
  common::MutexLock lock(mutex_);
  if (!size_ || *size_ == 0) return std::nullopt;
  std::int64_t received = 0;
  for (const auto& task : tasks_) received += task->_downloaded_size();
  return round2(static_cast<double>(received) / static_cast<double>(*size_) * 100);
}

std::string Mission::to_string() const {
  return "<Mission " + std::to_string(id_) + " " + info() + " " + text_or_none(file_name()) + ">";
}

void Mission::cancel() { _break_mission(Result::canceled, "已取消"); }

void Mission::del_file() {
  const auto target = path();
  if (!target) return;
  std::error_code ignored;
  if (fs::symlink_status(*target, ignored).type() == fs::file_type::regular)
    fs::remove(*target, ignored);
}

void Mission::_drop_written() {
  std::optional<FileInfo> target;
  {
    common::MutexLock lock(mutex_);
    target = target_;
  }
  if (!target || target->skip) return;
  // Only the temporary holds what the mission wrote, also under "add": the file at the
  // final name is as it was.
  drop_temporary(*target);
}

void Mission::_publish() {
  std::optional<FileInfo> target;
  {
    common::MutexLock lock(mutex_);
    target = target_;
  }
  if (!target || !target->temporary) return;
  bool replaced = false;
  // Under "add" the new file holds the old bytes too: it replaces the old one.
  const fs::path final_path = finish_target(
      *target, data_->file_exists == "overwrite" || target->append, fetch_well_._lock(), replaced);
  common::MutexLock lock(mutex_);
  path_ = final_path;
  file_name_ = final_path.filename().string();
  if (replaced && !target->append) overwrote_ = true;
}

void Mission::_release_target() {
  std::optional<FileInfo> target;
  {
    common::MutexLock lock(mutex_);
    target.swap(target_);
  }
  if (target) release_target(*target, fetch_well_._lock());
}

std::optional<fs::path> Mission::_written_path() const {
  common::MutexLock lock(mutex_);
  if (target_ && target_->temporary) return target_->temporary;
  return path_;
}

bool Mission::_claim() {
  common::MutexLock lock(mutex_);
  if (claimed_) return false;
  claimed_ = true;
  return true;
}

bool Mission::_ended() const {
  common::MutexLock lock(mutex_);
  return claimed_;
}

bool Mission::_start() {
  common::MutexLock lock(mutex_);
  if (claimed_) return false;
  set_states(Result::none, "下载中", State::running);
  return true;
}

void Mission::_set_done(Result result, const std::string& info) {
  if (_claim()) _finish(result, info);
}

void Mission::_a_task_done(Result result, const std::string& info) {
  bool last = false;
  {
    common::MutexLock lock(mutex_);
    if (claimed_) return;
    if (result != Result::failed) {
      ++done_tasks_count_;
      last = done_tasks_count_ == tasks_count_;
      if (last) claimed_ = true;
    }
  }
  if (result == Result::failed)
    _break_mission(Result::failed, info);
  else if (last)
    _finish(Result::success, info);
}

void Mission::_break_mission(Result result, const std::string& info) {
  {
    common::UniqueLock lock(mutex_);
    if (claimed_) return;
    claimed_ = true;
    for (const auto& task : tasks_) {
      if (!task->is_done()) task->set_states(result, info, State::cancel);
      // A block waiting for a silent server would hold the break up to its read limit.
      if (task->watched_) task->watched_->interrupt();
    }
    // The file goes only once no block can write into it any more.
    changed_.wait(lock, [&]() RH_REQUIRES(mutex_) { return active_streams_ == 0 && !choosing_; });
  }
  _finish(result, info);
}

void Mission::_finish(Result result, const std::string& info) {
  auto close = [&] {
    common::MutexLock lock(mutex_);
    closed_ = true;
  };
  if (result == Result::skipped) {
    close();
    set_states(Result::skipped, info, State::done);
  } else if (result == Result::canceled || result == Result::failed) {
    close();
    recorder().clear();
    // Gone before anybody sees the mission end.
    _drop_written();
    set_states(result, info, State::done);
  } else if (result == Result::success) {
    Result outcome = Result::success;
    std::string text = info;
    try {
      recorder().record();
      close();
      const auto written = _written_path();
      const auto expected = size();
      if (expected && *expected > 0 && written &&
          static_cast<std::int64_t>(fs::file_size(*written)) < data_->offset + *expected) {
        outcome = Result::failed;
        text = "下载失败";
      } else {
        const auto before = path();
        _publish();
        // The blocks named the path the file was to take; it has the one it took.
        if (before && text == before->string()) text = path()->string();
      }
    } catch (const std::exception& e) {
      close();
      recorder().clear();
      outcome = Result::failed;
      text = std::string("下载失败。") + e.what();
    }
    if (outcome == Result::failed) _drop_written();
    set_states(outcome, text, State::done);
  }
  // The names are free for others only once the file has its own or is gone.
  _release_target();
  fetch_well_._when_mission_done(*this);
  {
    common::MutexLock lock(mutex_);
    reported_ = true;
    session_.reset();
  }
  changed_.notify_all();
}

void Mission::_wait_reported() const {
  common::UniqueLock lock(mutex_);
  changed_.wait(lock, [&]() RH_REQUIRES(mutex_) { return reported_; });
}

void Mission::_write(std::string data, std::optional<std::int64_t> seek) {
  {
    common::MutexLock lock(mutex_);
    if (closed_) throw std::runtime_error("the mission has ended: its file takes no more data");
  }
  recorder().add_data(std::move(data), seek);
}

bool Mission::_enter_target() {
  common::MutexLock lock(mutex_);
  if (claimed_) return false;
  choosing_ = true;
  return true;
}

void Mission::_leave_target() {
  {
    common::MutexLock lock(mutex_);
    choosing_ = false;
  }
  changed_.notify_all();
}

bool Mission::_take_target(const FileInfo& info) {
  bool taken = false;
  {
    common::MutexLock lock(mutex_);
    if (!claimed_) {
      path_ = info.path;
      file_name_ = info.path.filename().string();
      size_ = info.size;
      overwrote_ = info.overwrite;
      target_ = info;
      taken = true;
    }
  }
  if (taken && !info.skip) {
    recorder().set().path(info.temporary.value_or(info.path));
    // Made and locked already: a write only opens it.
    if (info.temporary) recorder()._set_file_exists(true);
  }
  return taken;
}

void Mission::_set_path(const fs::path& path) {
  {
    common::MutexLock lock(mutex_);
    path_ = path;
    file_name_ = path.filename().string();
  }
  recorder().set().path(path);
}

std::pair<std::shared_ptr<Task>, Task::Stream> Mission::_make_tasks(
    const std::vector<Task::Range>& plan, std::int64_t block_size) {
  common::MutexLock lock(mutex_);
  if (claimed_) return {};
  if (plan.empty()) {
    tasks_.push_back(std::make_shared<Task>(*this, std::nullopt, "1/1", size_));
  } else {
    const std::string n = std::to_string(plan.size());
    for (std::size_t k = 0; k < plan.size(); ++k) {
      const auto& [begin, end] = plan[k];
      const std::int64_t task_size = k == 0 ? block_size : end ? *end - begin + 1 : *size_ - begin;
      tasks_.push_back(
          std::make_shared<Task>(*this, plan[k], std::to_string(k + 1) + "/" + n, task_size));
    }
    tasks_count_ = static_cast<int>(plan.size());
  }
  const auto& first = tasks_.front();
  first->set_states(Result::none, "下载中", State::running);
  ++active_streams_;
  return {first, Task::Stream(*first)};
}

std::pair<Result, std::string> Mission::wait(bool show, double timeout) {
  auto& out = std::cout;
  if (show) {
    out << "url：" << data_->url << std::endl;
    const auto name_start = Clock::now();
    while (!file_name() && Clock::now() - name_start < std::chrono::seconds(4))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    out << "文件名：" << text_or_none(file_name()) << std::endl;
    const auto target = path();
    out << "目标路径：" << (target ? target->string() : "None") << std::endl;
    const auto known = size();
    if (!known || *known == 0) out << "未知大小 " << std::flush;
  }
  const auto t1 = Clock::now();
  auto within = [&] {
    return timeout == 0 || std::chrono::duration<double>(Clock::now() - t1).count() < timeout;
  };
  while (!is_done() && within()) {
    if (show) {
      const auto known = size();
      const auto target = _written_path();
      std::error_code missing;
      if (known && *known != 0 && target) {
        const auto on_disk = fs::file_size(*target, missing);
        if (!missing)
          out << "\r" << rate_text(round2(static_cast<double>(on_disk) / *known * 100)) << "% "
              << std::flush;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const Result result = result_;
  const std::string text = info();
  if (show) {
    if (result == Result::failed) {
      out << "下载失败 " << text << std::endl;
    } else if (result == Result::success) {
      out << "\r100% " << (_overwrote() ? "已覆盖" : "下载完成") << " " << text << std::endl;
    } else if (result == Result::skipped) {
      out << "已跳过 " << text << std::endl;
    }
    out << std::endl;
  }
  return {result, text};
}

}  // namespace download_manager
