// Workbook limits for the fuzz targets that open books: small enough that no
// input can make a target allocate without bound.
#pragma once

#include "recorder/xlsx/workbook.h"

namespace fuzzing {

inline xlsx::LoadOptions small_workbook_options() {
  xlsx::LoadOptions o;
  o.limits.max_entries = 200;
  o.limits.max_entry_size = 8u << 20;
  o.limits.max_total_size = 32u << 20;
  o.limits.max_file_size = 8u << 20;
  return o;
}

}  // namespace fuzzing
