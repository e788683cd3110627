/*
 * Moves a database recorder to another file, first writing out rows still cached for the old one.
 */
#include "recorder/setter.h"

#include "recorder/db_recorder.h"

namespace recorder {

DBSetter& DBSetter::path(const std::filesystem::path& path, const std::string& table) {
  if (const auto old = _recorder.path(); old && !old->empty()) _recorder.record();
  _recorder._switch_database(path, table);
  return *this;
}

}  // namespace recorder
