// The CSV reader on any text, in both newline modes: it reads every byte into
// records whose spans cover the text, and what the writer makes of the
// records reads back as the same records.
#include <string>
#include <vector>

#include "recorder/csv.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool translate = data[0] & 1;
  const recorder::CsvDialect dialect =
      data[0] & 2 ? recorder::CsvDialect{";", "'"} : recorder::CsvDialect{};
  const std::string_view text = fuzzing::text_of(data + 1, size - 1);

  recorder::CsvReader reader(text, dialect, translate);
  std::vector<std::vector<std::string>> records;
  std::size_t covered = 0;
  while (auto r = reader.next()) {
    FUZZ_CHECK(reader.record_begin() == covered);
    FUZZ_CHECK(reader.record_end() > covered);
    covered = reader.record_end();
    records.push_back(std::move(*r));
  }
  if (!translate) FUZZ_CHECK(covered == text.size());

  std::string written;
  for (const auto& r : records) recorder::write_csv_record(written, r, dialect);
  FUZZ_CHECK(recorder::read_csv(written, dialect) == records);
  return 0;
}
