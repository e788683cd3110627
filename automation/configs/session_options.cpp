#include "automation/configs/session_options.h"

#include <cstdint>
#include <sstream>

namespace automation {

SessionOptions::SessionOptions(bool /*read_file*/, std::optional<std::string> ini_path)
    : ini_path_(std::move(ini_path)) {}

std::string SessionOptions::to_string() const {
  std::ostringstream out;
  out << "<SessionOptions at " << reinterpret_cast<std::uintptr_t>(this) << ">";
  return out.str();
}

}  // namespace automation
