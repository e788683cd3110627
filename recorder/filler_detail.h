// What the filler's CSV and spreadsheet halves share: reading a queued
// item's arguments, and the settings and checks of the key readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/value.h"
#include "recorder/csv.h"
#include "recorder/filler.h"

namespace recorder::filler_detail {

// A whole-number setting; true counts as 1.
std::int64_t number(const common::Value& v);
// An item as the (coordinate or command, payload) pair a failed write keeps.
common::Value item_value(const FillerItem& item);
// The `i`-th argument of a command's payload; none past its end.
const common::Value& arg(const common::Value& payload, std::size_t i);

// The settings a key reader works with, taken from the filler once.
struct KeySettings {
  common::Value key_cols, sign_col, sign, deny;
  std::int64_t begin_row = 2, head_row = 1;
  std::string path, encoding, table_name;
  common::Value table;
  CsvDialect dialect;
};
KeySettings key_settings(Filler& f);

// Whether `column` is one of the key columns (all are while they are true).
bool kept(const common::Value& key_cols, std::int64_t column);
// Refuses titles that repeat, naming each once, joined by `joiner`.
void check_duplicates(const common::Value::Items& titles, const std::string& joiner);

}  // namespace recorder::filler_detail
