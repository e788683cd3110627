// Stateless helpers of the recorders that the rest of the code base shares:
// valid file names and free paths (also for the automation library and the
// download manager), the shaping of rows and the cleaning of cell values.
//
// Rows and values are `common::Value`: a row is a list or tuple of values, or
// a mapping of column name to value in insertion order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/value.h"

namespace xlsx {
class Cell;
}

namespace recorder {

// The display length of `txt`: every character counts by its UTF-8 length (1
// byte 1, 2 bytes 1.5, 3 bytes 2, 4 bytes 2.5), the sum rounded down. A byte
// that is not part of valid UTF-8 counts as one character of one byte.
std::int64_t get_long(std::string_view txt);

// `full_name` made into one file or folder name that the file system accepts:
// white space removed at both ends, < > / \ | : * ? replaced by their
// full-width forms, line feeds and NUL bytes removed, straight double quotes
// paired into “ ” (a last odd one becomes “), the stem cut at a character end
// until stem and extension hold at most 255 bytes, and dots removed at the
// end. An extension (the last dot and what follows it) of 255 bytes leaves an
// empty stem; one longer than 255 bytes is no extension: the whole name is cut
// to 255 bytes instead. The result may be empty; a valid name comes back
// unchanged.
std::string make_valid_name(std::string_view full_name);

// A path whose last name is `make_valid_name` of `path`'s and that names no
// existing file (`is_file`) or folder (otherwise): when taken, "_1", "_2", ...
// goes behind the stem of a file (before its suffix) or behind a folder's whole
// name. A name that cleans to empty leaves the folder part itself. With
// `parents` the folder part is created first. The target is not created, so a
// caller that creates files from several threads serialises choosing and
// creating. File-system errors pass as std::filesystem::filesystem_error.
std::filesystem::path get_usable_path(const std::filesystem::path& path, bool is_file = true,
                                      bool parents = true);

// The suffix of a last name: from its last dot when that dot is neither the
// first nor the last character ("t.tar.gz" gives ".gz", ".bashrc" none).
std::string path_suffix(std::string_view name);
// The last name without that suffix.
std::string path_stem(std::string_view name);

// One row of `data`: none gives the empty tuple, a list, tuple or mapping is
// returned as it is, any other value becomes a one-item tuple holding it.
common::Value data_to_list_or_dict_simplify(const common::Value& data);

// One row of `data` with the values `before` and `after` (none, a list or a
// mapping; set when not empty) placed around it. With neither set the row of
// `data_to_list_or_dict_simplify` is returned unchanged. A sequence row becomes
// a list of before's part, its items and after's part (a mapping contributes
// its values). A mapping row stays a mapping while before and after are
// mappings or not set (later keys win, first positions stay), otherwise it
// becomes a list of the values in that order.
common::Value data_to_list_or_dict(const common::Value& before, const common::Value& after,
                                   const common::Value& data);

// The same with the before and after values of `recorder`.
template <class Recorder>
common::Value data_to_list_or_dict(const Recorder& recorder, const common::Value& data) {
  return data_to_list_or_dict(recorder.before(), recorder.after(), data);
}

// `content` as a file receives it: none, truth values, whole and real numbers
// and texts unchanged, every other kind as its text form (`common::str`). With
// `excel` a text also loses the control characters 0-8, 11, 12 and 14-31.
common::Value process_content(const common::Value& content, bool excel = false);

// A workbook cell as a file receives it: its value of whatever kind (a date
// stays a date); with `excel` a text loses the control characters as above.
common::Value process_content(const xlsx::Cell& cell, bool excel = false);
// A workbook cell placed in a row: its value as `process_content` gives it,
// or, with `as_str`, the cell's own text form ("<Cell 'Sheet'.A1>").
common::Value cell_content(const xlsx::Cell& cell, bool excel = false, bool as_str = false);

// The values of a row (a mapping gives its values in key order), each made its
// text form first when `as_str` is true, then passed through
// `process_content`. Throws common::TypeError when `data_list` is neither a
// sequence nor a mapping.
common::Value::Items ok_list(const common::Value& data_list, bool excel = false,
                             bool as_str = false);

// `in_list` without its trailing none items; none items before the last other
// item stay.
common::Value::Items remove_list_end_Nones(const common::Value::Items& in_list);

}  // namespace recorder
