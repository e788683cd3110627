// The configuration file reader: any text reads or fails with its documented errors,
// and a document written and read again gives the same document.
#include <stdexcept>

#include "automation/configs/ini.h"
#include "common/errors.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  automation::IniDocument document;
  try {
    document.read_string(fuzzing::text_of(data, size));
  } catch (const common::ConfigError&) {
    return 0;
  } catch (const std::invalid_argument&) {  // not UTF-8
    return 0;
  }
  const std::string written = document.write();
  automation::IniDocument again;
  again.read_string(written, "<written>");
  FUZZ_CHECK(again.write() == written);
  FUZZ_CHECK(again.sections() == document.sections());
  for (const auto& section : document.sections())
    FUZZ_CHECK(again.items(section) == document.items(section));
  return 0;
}
