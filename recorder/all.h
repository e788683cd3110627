// The recorder library's front door: one include reaches its four recorders
// and the library's version.
//
//   #include "recorder/all.h"
//
//   auto rows = recorder::Recorder::create("data.csv");
//   rows->add_data(common::Value::list({1, "one"}));
//
// `ByteRecorder` writes bytes at offsets of a file, `DBRecorder` rows into
// SQLite tables, `Filler` values into named cells of a workbook or CSV file,
// `Recorder` rows into CSV, xlsx, text and JSON files. Their helpers (cell
// styles, coordinates, the CSV dialect) keep their own headers; those that
// the names here use come along. (recorder/recorder.h is the row recorder's
// alone.)
#pragma once

#include <string_view>

#include "recorder/byte_recorder.h"
#include "recorder/db_recorder.h"
#include "recorder/filler.h"
#include "recorder/recorder.h"

namespace recorder {

inline constexpr std::string_view version = "3.6.2";

}  // namespace recorder
