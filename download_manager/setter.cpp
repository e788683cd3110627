#include "download_manager/setter.h"

#include <cmath>
#include <iostream>

#include "common/errors.h"
#include "download_manager/fetchwell.h"
#include "recorder/recorder.h"

namespace download_manager {

namespace {

constexpr const char* kSecondsError = "seconds参数只能接受int或float格式且不能小于0。";

}  // namespace

// --- Setter ---

void Setter::driver(Driver driver) {
  std::shared_ptr<http::Session> session;
  if (auto* given = std::get_if<std::shared_ptr<http::Session>>(&driver); given && *given) {
    session = *given;
  } else if (auto* maker = std::get_if<std::shared_ptr<SessionMaker>>(&driver); maker && *maker) {
    auto [made, headers] = (*maker)->make_session();
    if (!made) made = std::make_shared<http::Session>();
    made->set_headers(headers.to_http());
    session = std::move(made);
  } else if (auto* page = std::get_if<std::shared_ptr<PageSource>>(&driver); page && *page) {
    session = (*page)->session();
    if (!session) session = std::make_shared<http::Session>();
    _fetchwell._set_session(std::move(session));
    _fetchwell._set_page(*page);
    return;
  }
  if (!session) session = std::make_shared<http::Session>();
  _fetchwell._set_session(std::move(session));
}

void Setter::roads(int num) {
  if (num < 1) throw std::invalid_argument("roads must be at least 1, not " + std::to_string(num));
  if (!_fetchwell._set_roads(num)) {
    std::cout << "有任务未完成时不能改变roads。" << std::endl;
  }
}

void Setter::_retry(long long times) {
  if (times < 0) throw common::TypeError("times参数只能接受int格式且不能小于0。");
  _fetchwell._set_retry(static_cast<int>(std::min<long long>(times, 1 << 30)));
}

void Setter::_interval(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) throw common::TypeError(kSecondsError);
  _fetchwell._set_interval(seconds);
}

void Setter::_timeout(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) throw common::TypeError(kSecondsError);
  _fetchwell._set_timeout(seconds);
}

void Setter::save_path(const std::optional<std::filesystem::path>& path) {
  _fetchwell.set_save_path(path);
}

void Setter::split(bool on_off) { _fetchwell.set_split(on_off); }

void Setter::block_size(const BlockSize& size) { _fetchwell.set_block_size(size); }

void Setter::proxies(std::optional<std::string> http, std::optional<std::string> https) {
  const auto session = _fetchwell.session();
  http::SessionSettings settings = session->settings();
  settings.proxies = http::Proxies{http.value_or(""), https.value_or("")};
  session->set_settings(std::move(settings));
}

void Setter::encoding(std::optional<std::string> encoding) {
  _fetchwell._set_encoding(encoding && !encoding->empty() ? std::move(encoding) : std::nullopt);
}

// --- LogSet ---

void LogSet::path(const std::filesystem::path& path) {
  if (path.empty()) throw std::invalid_argument("the log file needs a path");
  Fetchwell& fetchwell = _setter._fetchwell_();
  // A failed flush leaves the old recorder with its rows; so does a failed new one.
  if (const auto old = fetchwell._logger()) old->record();
  std::shared_ptr<recorder::Recorder> made = recorder::Recorder::create(path);
  fetchwell._set_log_recorder(std::move(made));
}

void LogSet::print_all() { _setter._fetchwell_()._set_print_mode(Mode::all); }
void LogSet::print_failed() { _setter._fetchwell_()._set_print_mode(Mode::failed); }
void LogSet::print_nothing() { _setter._fetchwell_()._set_print_mode(Mode::none); }

void LogSet::log_all() {
  if (!_setter._fetchwell_()._has_logger())
    throw std::runtime_error("请先用log_path()设置log文件路径。");
  _setter._fetchwell_()._set_log_mode(Mode::all);
}

void LogSet::log_failed() {
  if (!_setter._fetchwell_()._has_logger())
    throw std::runtime_error("请先用log_path()设置log文件路径。");
  _setter._fetchwell_()._set_log_mode(Mode::failed);
}

void LogSet::log_nothing() { _setter._fetchwell_()._set_log_mode(Mode::none); }

// --- FileExists ---

void FileExists::operator()(std::string_view mode) { _setter._fetchwell_().set_file_exists(mode); }
void FileExists::skip() { (*this)("skip"); }
void FileExists::rename() { (*this)("rename"); }
void FileExists::overwrite() { (*this)("overwrite"); }
void FileExists::add() { (*this)("add"); }

}  // namespace download_manager
