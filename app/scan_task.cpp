#include "app/scan_task.h"

#include <exception>
#include <stdexcept>

#include "common/errors.h"
#include "common/value.h"

namespace reelharbor {

namespace {

const Json& aweme_id_of(const Json& work) {
  if (!work.is_object()) throw common::TypeError("a work record is not a mapping");
  const auto it = work.find("aweme_id");
  if (it == work.end()) throw common::KeyError("'aweme_id'");
  return *it;
}

// Appends the works of `batch` not yet held. Compares each candidate with the
// held works one by one, so a record without `aweme_id` fails the test (and
// ends the batch) as soon as a comparison reads it; the first work of an empty
// list is taken without one. `found_new` is set by each append, so it holds
// when a later candidate throws.
void add_new_works(const Json& batch, std::vector<Json>& collected, bool& found_new) {
  if (!batch.is_array()) throw common::TypeError("aweme_list is not a list");
  for (const Json& candidate : batch) {
    bool known = false;
    for (const Json& work : collected) {
      const Json& held = aweme_id_of(work);
      if (held == aweme_id_of(candidate)) {
        known = true;
        break;
      }
    }
    if (!known) {
      collected.push_back(candidate);
      found_new = true;
    }
  }
}

}  // namespace

std::vector<Json> collect_works(AuthorScanner& scanner, std::uint64_t target_count,
                                const LogFn& log, const PauseFn& pause) {
  std::vector<Json> collected;
  log("正在扫描作品列表 (请不要关闭弹出的浏览器)...");
  int no_new_data_count = 0;
  while (collected.size() < target_count) {
    scanner.scroll_to_bottom();
    const auto packet = scanner.wait_for_packet(kPacketWaitSeconds);
    bool found_new = false;
    if (packet) {
      // A response that cannot be read brings nothing; works taken from it
      // before the error stay.
      try {
        const Json body = packet->body();
        if (body.is_object() && !body.empty()) {
          const auto batch = body.find("aweme_list");
          if (batch != body.end() && common::truthy(*batch))
            add_new_works(*batch, collected, found_new);
        }
      } catch (const std::exception&) {
      }
    }
    log("已获取作品信息: " + std::to_string(collected.size()) + "/" + std::to_string(target_count));
    if (collected.size() >= target_count) break;
    if (found_new) {
      no_new_data_count = 0;
    } else {
      ++no_new_data_count;
      pause(kEmptyPassPauseSeconds);
    }
    if (no_new_data_count > kMaxEmptyPasses) {
      log("未检测到新数据，可能已到底部。");
      break;
    }
  }
  return collected;
}

void run_scan_task(AuthorScanner& scanner, const BrowserSetup& setup, const TaskInputs& inputs,
                   const LogFn& log, const PauseFn& pause,
                   const std::function<void(std::vector<Json> works)>& download_phase) {
  bool page_made = false;
  try {
    log("正在启动 Edge 浏览器 (" + setup.browser_path + ")...");
    scanner.open_page(setup);
    page_made = true;
    // Listening starts before the page opens, so the work lists the page asks
    // for while it first loads are captured too.
    scanner.start_listening(std::string(kWorkListUrlFragment));
    log("正在访问: " + inputs.target_url);
    scanner.navigate(inputs.target_url);
    std::vector<Json> works = collect_works(scanner, inputs.target_count, log, pause);
    log("扫描完成，共获取 " + std::to_string(works.size()) + " 个作品。");
    scanner.close_tab();
    download_phase(std::move(works));
  } catch (const std::exception& error) {
    log(std::string("发生严重错误: ") + error.what());
    if (page_made) {
      try {
        scanner.close_tab();
      } catch (const std::exception&) {
      }
    }
  }
}

}  // namespace reelharbor
