// The profile files a launch rewrites ("Preferences", "Local State") holding anything: the
// update either fails with a documented error and leaves the file alone, or writes a file
// that reads as JSON with the new entries in it; unreadable content is kept aside.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "automation/launch/profile_files.h"
#include "common/errors.h"
#include "common/json_text.h"
#include "common/value.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
  static const fs::path path = [] {
    const fs::path p = fs::temp_directory_path() / ("rh-profile-fuzz-" + std::to_string(getpid()));
    fs::create_directories(p);
    return p;
  }();
  return path;
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  const fs::path prefs = folder() / "Preferences";
  const fs::path aside = folder() / "Preferences.corrupt";
  fs::remove(aside);
  std::ofstream(prefs, std::ios::binary | std::ios::trunc) << content;
  try {
    automation::update_preferences_file(
        prefs, {{"profile.exit_type", common::Value("Normal")}, {"fuzz", common::Value(1)}},
        {"session"});
  } catch (const std::invalid_argument&) {  // not UTF-8
    FUZZ_CHECK(read(prefs) == content);
    return 0;
  } catch (const common::TypeError&) {  // the content is JSON but no map along the path
    FUZZ_CHECK(read(prefs) == content);
    return 0;
  } catch (const fs::filesystem_error& error) {
    // The fuzzer's own timer signal can break a file copy off (EINTR); nothing else may
    // fail here.
    FUZZ_CHECK(error.code() == std::errc::interrupted);
    return 0;
  }
  const Json written = common::parse_lenient(read(prefs));
  FUZZ_CHECK(written.is_object());
  FUZZ_CHECK(written["profile"]["exit_type"] == "Normal");
  FUZZ_CHECK(written["fuzz"] == 1);
  FUZZ_CHECK(!written.contains("session"));
  if (fs::exists(aside)) FUZZ_CHECK(read(aside) == content);

  const fs::path state = folder() / "Local State";
  std::ofstream(state, std::ios::binary | std::ios::trunc) << content;
  try {
    automation::update_flags_file(state, {{"fuzz-flag", common::Value(2)}}, false);
  } catch (const std::invalid_argument&) {
  } catch (const common::TypeError&) {
  } catch (const fs::filesystem_error& error) {
    FUZZ_CHECK(error.code() == std::errc::interrupted);
  }
  return 0;
}
