// The checks of the start button: what the three inputs must hold before a
// task may start, and the box that tells the user when they do not.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace reelharbor {

// What a task is started with: the inputs trimmed and the count as a number.
struct TaskInputs {
  std::string target_url;
  std::uint64_t target_count = 0;
  std::string save_root;
};

enum class BoxKind { info, warning, error };

// A modal message box with one OK button.
struct MessageBox {
  BoxKind kind = BoxKind::info;
  std::string title;
  std::string text;
};

// Checks the texts the user typed, in the order the user reads them: the link,
// the count, the folder, then that something exists at `browser_path`. The
// first check that fails gives its box; otherwise the inputs to start with.
// Texts are UTF-8.
std::variant<TaskInputs, MessageBox> check_inputs(std::string_view url_text,
                                                  std::string_view count_text,
                                                  std::string_view folder_text,
                                                  const std::filesystem::path& browser_path);

// The box of a start while a task is still running.
MessageBox busy_box();

// The log line and the box of a task whose folder another task holds
// (app/folder_lock.h).
inline constexpr std::string_view kFolderInUseLine = "保存文件夹正由另一个任务使用，本任务未开始。";
MessageBox folder_in_use_box();

}  // namespace reelharbor
