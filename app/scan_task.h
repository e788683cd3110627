// The worker task of a download: scan the author page for work records through
// an AuthorScanner, then hand them to the download phase. Runs on the worker
// thread; reports only through the log callback.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/author_scanner.h"
#include "app/inputs.h"
#include "common/json.h"

namespace reelharbor {

// Responses whose request URL holds this are the platform's work lists.
inline constexpr std::string_view kWorkListUrlFragment = "aweme/v1/web/aweme/post";

// How long one pass waits for a captured response, and the pause after a pass
// that brought no new work.
inline constexpr double kPacketWaitSeconds = 2.0;
inline constexpr double kEmptyPassPauseSeconds = 1.0;
// The scan gives up when more passes than this in a row bring nothing new.
inline constexpr int kMaxEmptyPasses = 8;

using LogFn = std::function<void(const std::string&)>;
using PauseFn = std::function<void(double seconds)>;

// Scrolls and waits pass after pass, adding each work of a captured batch whose
// `aweme_id` is new, until `target_count` works are held or the passes keep
// bringing nothing. Returns the works in the order first seen; there can be
// more than asked for.
std::vector<Json> collect_works(AuthorScanner& scanner, std::uint64_t target_count,
                                const LogFn& log, const PauseFn& pause);

// The task from the browser's start to the end of the download phase. An
// error anywhere outside a packet's or a work's own guard is logged as fatal,
// the tab closed again (quietly) when a page was made, and the task returns;
// the caller then returns the window to idle.
void run_scan_task(AuthorScanner& scanner, const BrowserSetup& setup, const TaskInputs& inputs,
                   const LogFn& log, const PauseFn& pause,
                   const std::function<void(std::vector<Json> works)>& download_phase);

}  // namespace reelharbor
