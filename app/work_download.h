// The download phase of a task: keep the requested number of collected works,
// order them by publication time, name each after its local publication date
// and save it under the target folder (a video as "<name>.mp4", an image work
// as a folder "<name>" of "1.png", "2.png", ...), fetching every file over
// plain HTTP.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace reelharbor {

// The headers every file request carries: a desktop browser's User-Agent and
// the platform's home page as the Referer.
inline constexpr std::string_view kDownloadUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";
inline constexpr std::string_view kPlatformHomePage = "https://www.douyin.com/";

struct DownloadSettings {
  std::string referer = std::string(kPlatformHomePage);
  // For connecting, and for each wait for more of the body (not for the whole
  // transfer, so a large video may take as long as it needs).
  double timeout_seconds = 20;
  // The work the file holds, set on it before it has its name
  // (app/work_mark.h); empty for none.
  std::string work_mark;
};

// Fetches `url` with GET (http and https only, redirects followed, certificates
// verified, no proxy from the environment) and writes its body, with any gzip
// or deflate encoding removed, to `filepath`. Only a final status 200 writes a
// file; any other status gives false at once. Errors of the transfer are tried
// up to three times, one second apart. The body goes to a temporary file in the
// same folder that becomes `filepath` only once complete, so a failed download
// never leaves a partial file under the final name. A file that cannot be
// written logs "下载出错: " with the reason and gives false.
bool download_file(const std::string& url, const std::filesystem::path& filepath,
                   const std::function<void(const std::string&)>& log,
                   const DownloadSettings& settings = {});

// What the phase reports to and asks of the window.
struct DownloadPhaseHooks {
  std::function<void(const std::string&)> log;
  // `mark`: the work a video file holds (DownloadSettings::work_mark); empty
  // for a picture.
  std::function<bool(const std::string& url, const std::filesystem::path& filepath,
                     const std::string& mark)>
      download_file;
  // Shows the completion box and returns once the user has closed it.
  std::function<void()> show_completion;
  // Shows folder_in_use_box() and returns once the user has closed it.
  std::function<void()> show_folder_in_use;
};

// The local date of `create_time` (seconds since 1970 UTC) as "YYYY_MM_DD",
// in the time zone of the TZ setting. Throws for a value that is not a time.
std::string date_text(const Json& create_time);

// Runs the phase. An error of one work is logged and the next follows; an
// error before the first work (a record without `create_time` makes the order
// undefined) or after the last leaves the phase.
//
// Before the first work the folder is made with every missing parent and
// held (app/folder_lock.h) until the phase ends. A folder that another task
// holds gets kFolderInUseLine, the box, and nothing else. A folder that cannot
// be made or written, or whose record cannot be written before a work begins,
// is said once in the log, and no further work is tried. Temporary files that
// tasks which ended early left in the folder, and in the folders of begun
// image works, are removed.
//
// The folder's record (app/work_record.h) decides names across tasks: a work
// it lists is saved, finished or skipped under its recorded name, and a work
// new to it never takes a name that holds something already. A new work is
// recorded as begun before anything of it is written and as complete once
// its files are, so a later task finishes a task cut short in place. A
// folder without a record is first read back from the marks its names carry
// (app/work_mark.h); other names keep the names computed for this task, an
// existing name counting as done and the work found there taken into the
// record, so that no later task fetches it again. An unreadable record is
// set aside (with one line in the log) and the folder read as one without a
// record, its entries that are still whole kept (where the marks do not say
// otherwise); its new record is written once the last work is through.
void run_download_phase(std::vector<Json> collected_works, std::uint64_t target_count,
                        const std::string& save_root, const DownloadPhaseHooks& hooks);

}  // namespace reelharbor
