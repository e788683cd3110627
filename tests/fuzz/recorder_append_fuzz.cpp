// The row recorder appending to a CSV file already on disk, whatever it holds: the
// first byte picks head fitting, the bytes up to the first NUL are the file, and
// each later NUL-separated piece is a row of fields cut at 0x01 (a field of 0x02
// alone is none; a piece starting with 0x03 is a mapping of alternate keys and
// values). Nothing grows the head, so a write keeps the old bytes as a prefix of
// the new file; a refused write leaves the file byte-identical.
#include <cstdint>
#include <exception>
#include <string>

#include "common/value.h"
#include "recorder/recorder.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_files.h"

namespace {

using common::Value;

Value::Items fields_of(std::string_view piece) {
  Value::Items fields;
  while (true) {
    const std::string_view field = fuzzing::next_piece(piece, '\x01');
    fields.push_back(field == "\x02" ? Value() : Value(field));
    if (piece.empty()) break;
  }
  return fields;
}

Value row_of(std::string_view piece, bool first) {
  // The first row stays a list: a mapping first in a file without a head
  // would write that head, which is the growth this target leaves out.
  if (!first && !piece.empty() && piece[0] == '\x03') {
    const Value::Items items = fields_of(piece.substr(1));
    Value::Entries entries;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
      entries.emplace_back(items[i], items[i + 1]);
    return Value::dict(std::move(entries));
  }
  return Value::list(fields_of(piece));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool fit = data[0] & 1;
  std::string_view rest = fuzzing::text_of(data + 1, size - 1);
  const std::string old(fuzzing::next_piece(rest));
  const auto path = fuzzing::Scratch::put("rows.csv", old);

  fuzzing::InScratch in_scratch;
  auto recorder = recorder::Recorder::create(path, 0);
  recorder->set().show_msg(false);
  if (fit) recorder->set().fit_head(true);
  for (int n = 0; n < 16 && !rest.empty(); ++n)
    recorder->add_data(Value::list({row_of(fuzzing::next_piece(rest), n == 0)}));

  bool written = true;
  try {
    recorder->record();
  } catch (const std::exception&) {
    written = false;
  }
  recorder->clear();
  const std::string now = fuzzing::Scratch::read(path);
  if (written)
    FUZZ_CHECK(now.compare(0, old.size(), old) == 0);
  else
    FUZZ_CHECK(now == old);
  return 0;
}
