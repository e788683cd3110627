#include "app/inputs.h"

#include <limits>
#include <system_error>

#include "common/unicode.h"

namespace reelharbor {

std::variant<TaskInputs, MessageBox> check_inputs(std::string_view url_text,
                                                  std::string_view count_text,
                                                  std::string_view folder_text,
                                                  const std::filesystem::path& browser_path) {
  TaskInputs inputs;
  inputs.target_url = common::trim(url_text);
  const std::string count = common::trim(count_text);
  inputs.save_root = common::trim(folder_text);

  if (inputs.target_url.empty()) return MessageBox{BoxKind::error, "错误", "请输入主页链接"};
  // The reader gives its largest value for any number too large to hold: no
  // count the user means, and one that would show as a number never typed.
  const auto value = common::parse_decimal(count);
  if (!value || *value == 0 || *value == std::numeric_limits<std::uint64_t>::max())
    return MessageBox{BoxKind::error, "错误", "请输入正确的数量"};
  inputs.target_count = *value;
  if (inputs.save_root.empty()) return MessageBox{BoxKind::error, "错误", "请选择保存路径"};
  std::error_code ec;
  if (!std::filesystem::exists(browser_path, ec)) {
    return MessageBox{BoxKind::error, "错误",
                      "未找到浏览器文件：\n" + browser_path.string() +
                          "\n\n请确认已安装Edge或修改代码中的路径配置。"};
  }
  return inputs;
}

MessageBox busy_box() { return {BoxKind::warning, "提示", "任务正在进行中，请稍候..."}; }

MessageBox folder_in_use_box() {
  return {BoxKind::warning, "提示", "保存文件夹正由另一个任务使用，请等它结束后再试。"};
}

}  // namespace reelharbor
