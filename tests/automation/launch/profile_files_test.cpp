/*
 * Checks how preferences and flags are merged into the two JSON files of a browser's user-data
 * folder. Preferences use dotted key paths and go into the file of one profile, while flags are
 * name@value entries in a list in Local State, which the profiles share. Most tests write a file,
 * run one update and compare the exact text afterwards, so key order, spacing and number format
 * are part of what they fix. Failing updates must leave an existing file as it was. The later
 * tests go through set_prefs and set_flags, which take folder, profile and entries from a
 * ChromiumOptions.
 */
#include "automation/launch/profile_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "automation/configs/chromium_options.h"
#include "common/errors.h"
#include "common/value.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using automation::ProfileEntries;
using common::Value;

// Binary mode keeps every byte, so the comparisons are exact. A missing file reads as an empty
// string.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The two preferences every option set carries by default.
ProfileEntries default_prefs() {
  // The first key reaches down to a single number, while the second names a map and so replaces it
  // whole.
  return {{"profile.default_content_settings.popups", Value(0)},
          {"profile.default_content_setting_values",
           Value::dict({{Value("notifications"), Value(2)}})}};
}

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  // The order of a directory iterator is unspecified, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  return names;
}

class ProfileFiles : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so work has to stay above the two
  // paths built from it.
  testing_support::WorkDir work;
  fs::path prefs_file = work.path() / "data" / "Default" / "Preferences";
  fs::path state_file = work.path() / "data" / "Local State";
};

TEST_F(ProfileFiles, NewPreferencesFileHoldsTheDefaultsOnOneLine) {
  // The data and Default folders do not exist yet; the update creates them together with the file.
  automation::update_preferences_file(prefs_file, default_prefs(), {});
  // The dotted keys share their first part, so both end up inside one "profile" map. The text uses
  // a space after each comma and colon.
  EXPECT_EQ(read(prefs_file), R"({"profile": {"default_content_settings": {"popups": 0}, )"
                              R"("default_content_setting_values": {"notifications": 2}}})");
  // Nothing but the file itself is left in the profile folder.
  EXPECT_EQ(entries_of(prefs_file.parent_path()), std::vector<std::string>{"Preferences"});
}

TEST_F(ProfileFiles, PreferencesMergeIntoAnExistingFileInPlace) {
  // The values are chosen to break a careless round trip: 100.0 has to keep its fraction, and the
  // large number exceeds a signed 64-bit integer and would lose digits as a double.
  work.write("data/Default/Preferences", R"({
    "profile": {"name": "Person 1", "default_content_setting_values": {"cookies": 1}},
    "browser": {"window_placement": {"left": 10, "maximized": false}},
    "zoom": 100.0, "big": 12345678901234567890, "title": "caf\u00e9 \ud83d\ude00 ü"
  })");
  // The cookies entry disappears because the preference replaces its whole map. That map keeps its
  // place, the new popups entry goes behind it, and the unescaped letter in the title comes back
  // as an escape.
  automation::update_preferences_file(prefs_file, default_prefs(), {"profile.name"});
  EXPECT_EQ(read(prefs_file),
            R"({"profile": {"default_content_setting_values": {"notifications": 2}, )"
            R"("default_content_settings": {"popups": 0}}, )"
            R"("browser": {"window_placement": {"left": 10, "maximized": false}}, )"
            R"("zoom": 100.0, "big": 12345678901234567890, )"
            R"("title": "caf\u00e9 \ud83d\ude00 \u00fc"})");
}

TEST_F(ProfileFiles, EachPreferenceActsOnWhatTheEarlierOnesLeft) {
  // Settings are applied in order and deletions after them: a.b = 2 makes {"a": {"b": 2}}, then a
  // = 1 replaces that map. The key ".x.." splits into an empty part, "x" and two more empty parts,
  // each a level of its own. A deletion such as l.0 does not index into a list.
  const struct {
    const char* name;
    ProfileEntries prefs;
    std::vector<std::string> to_delete;
    const char* before;
    const char* after;
  } cases[] = {
      {"a map value replaces the whole old map",
       {{"p", Value::dict({{Value("x"), Value(1)}})}},
       {},
       R"({"p": {"y": 2, "z": 3}, "q": 0})",
       R"({"p": {"x": 1}, "q": 0})"},
      {"a whole key set after a longer one replaces its map",
       {{"a.b", Value(2)}, {"a", Value(1)}},
       {},
       "{}",
       R"({"a": 1})"},
      {"empty components are keys like any other",
       {{".x..", Value("v")}},
       {},
       "{}",
       R"({"": {"x": {"": {"": "v"}}}})"},
      {"a list or tuple is stored whole",
       {{"l", Value::tuple({Value(1), Value(2.5), Value()})}},
       {},
       R"({"l": {"old": true}})",
       R"({"l": [1, 2.5, null]})"},
      {"a key both set and deleted is absent", {{"k.v", Value(1)}}, {"k.v"}, "{}", R"({"k": {}})"},
      {"deleting the only entry leaves its map, empty",
       {},
       {"a.b"},
       R"({"a": {"b": 1}, "c": 2})",
       R"({"a": {}, "c": 2})"},
      {"deletions of missing paths or through non-maps change nothing",
       {},
       {"nope", "n.x", "t.x", "l.0", "a.missing.deeper", "a.b.c.d"},
       R"({"n": 1, "t": "text", "l": [1], "a": {"b": 1}})",
       R"({"n": 1, "t": "text", "l": [1], "a": {"b": 1}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    work.write("data/Default/Preferences", c.before);
    automation::update_preferences_file(prefs_file, c.prefs, c.to_delete);
    EXPECT_EQ(read(prefs_file), c.after);
  }
}

TEST_F(ProfileFiles, AValueUnderAKeyPathThatIsNotAMapFailsAndLeavesTheFile) {
  // The first entry makes a the number 1, so the second finds no map to put b into. The change
  // already made to a exists only in memory and must not reach the file.
  const ProfileEntries prefs = {{"a", Value(1)}, {"a.b", Value(2)}};
  EXPECT_THROW(automation::update_preferences_file(prefs_file, prefs, {}), common::TypeError);
  // An empty map is written when the file is created, before the merge starts.
  EXPECT_EQ(read(prefs_file), "{}");  // just created, never written

  work.write("data/Default/Preferences", R"({"keep": [1, 2]})");
  EXPECT_THROW(automation::update_preferences_file(prefs_file, prefs, {}), common::TypeError);
  EXPECT_EQ(read(prefs_file), R"({"keep": [1, 2]})");

  // A file may be valid JSON and still have no map at the top, which is an error and not a reason
  // to replace it.
  work.write("data/Default/Preferences", "[1, 2]");
  EXPECT_THROW(automation::update_preferences_file(prefs_file, {{"x", Value(1)}}, {}),
               common::TypeError);
  EXPECT_EQ(read(prefs_file), "[1, 2]");
}

TEST_F(ProfileFiles, ValuesWithoutAJsonFormAreRefusedBeforeTheFileIsTouched) {
  // Bytes, a set and a map with the key 1.5 have no JSON form.
  for (const Value& value :
       {Value::bytes("raw"), Value::set({Value(1)}), Value::dict({{Value(1.5), Value(1)}})}) {
    EXPECT_THROW(automation::update_preferences_file(prefs_file, {{"x", value}}, {}),
                 common::TypeError);
    // Not even the folder was made, so the values are checked ahead of any work on disk.
    EXPECT_FALSE(fs::exists(prefs_file.parent_path()));
  }
}

TEST_F(ProfileFiles, TextThatIsNotJsonIsReplacedButKeptAside) {
  // The suffix is added to the string, since appending to the path with / would make a child
  // entry.
  const fs::path aside = prefs_file.string() + ".corrupt";
  // 1e400 is well-formed but larger than a double can hold, about 1.8e308. The deeply nested text
  // has balanced brackets, so it is given up for its depth and must not exhaust the stack.
  const struct {
    const char* name;
    std::string before;
  } cases[] = {
      {"cut off", R"({"profile": {"name": "x")"},
      {"not JSON at all", "Preferences of an older browser"},
      {"a number no double holds", R"({"a": 1e400})"},
      {"nested 50,000 deep", R"({"x": )" + std::string(50000, '[') + std::string(50000, ']') + "}"},
  };
  // A copy set aside earlier must not block the next one; it is overwritten.
  work.write("data/Default/Preferences.corrupt", "an older copy");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    work.write("data/Default/Preferences", c.before);
    automation::update_preferences_file(prefs_file, {{"a", Value(2)}}, {});
    // Nothing of the old text is merged; the new file starts from an empty map.
    EXPECT_EQ(read(prefs_file), R"({"a": 2})");
    EXPECT_EQ(read(aside), c.before);
  }
}

TEST_F(ProfileFiles, AByteOrderMarkIsReadPastAndTheContentKept) {
  // The hex escape ends at the brace, which is no hex digit, so the file starts with exactly three
  // bytes of the mark.
  work.write("data/Default/Preferences", "\xEF\xBB\xBF{\"b\": 1}");
  automation::update_preferences_file(prefs_file, {{"a", Value(2)}}, {});
  // The mark is not written back, and the old entry keeps its place before the new one.
  EXPECT_EQ(read(prefs_file), R"({"b": 1, "a": 2})");
  EXPECT_FALSE(fs::exists(prefs_file.string() + ".corrupt"));
}

TEST_F(ProfileFiles, AnEmptyFileCountsAsAnEmptyMapWithNothingKeptAside) {
  work.write("data/Default/Preferences", "");
  automation::update_preferences_file(prefs_file, {{"a", Value(2)}}, {});
  EXPECT_EQ(read(prefs_file), R"({"a": 2})");
  EXPECT_FALSE(fs::exists(prefs_file.string() + ".corrupt"));
}

TEST_F(ProfileFiles, FilesThatCannotBeReadAsTextAreErrors) {
  // The bytes FF and FE never occur in UTF-8. Unlike broken JSON, such a file is neither replaced
  // nor set aside.
  work.write("data/Default/Preferences", "{\"a\": \"\xff\xfe\"}");
  EXPECT_THROW(automation::update_preferences_file(prefs_file, {{"a", Value(2)}}, {}),
               std::invalid_argument);
  EXPECT_EQ(read(prefs_file), "{\"a\": \"\xff\xfe\"}");

  fs::create_directories(state_file);  // a folder where the file should be
  EXPECT_THROW(automation::update_flags_file(state_file, {{"f", Value()}}, false),
               fs::filesystem_error);
}

TEST_F(ProfileFiles, ReplacingKeepsThePermissionsOfTheOldFile) {
  work.write("data/Default/Preferences", "{}");
  // The mode is 0640, which differs from the usual defaults, so a replacement made without copying
  // it would show.
  fs::permissions(prefs_file,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  automation::update_preferences_file(prefs_file, {{"a", Value(1)}}, {});
  EXPECT_EQ(fs::status(prefs_file).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ProfileFiles, FlagsMergeByNameAndTheOptionSetWins) {
  // The three values cover both forms of an entry: 3 is written as b@3, while null and an empty
  // string give the bare name.
  const ProfileEntries flags = {{"b", Value(3)}, {"d", Value()}, {"a", Value("")}};
  const std::string before =
      R"({"browser": {"enabled_labs_experiments": ["a@1", "b", "a@2", "c@x@y"], "last": 1}, )"
      R"("other": "\u00e9"})";
  work.write("data/Local State", before);
  automation::update_flags_file(state_file, flags, false);
  // The name a appears twice and keeps its first place, and its empty value from the option set
  // wins over both numbers. b gets its value where it stands, c@x@y is not touched, and d is new
  // and goes to the end.
  EXPECT_EQ(read(state_file),
            R"({"browser": {"enabled_labs_experiments": ["a", "b@3", "c@x@y", "d"], "last": 1}, )"
            R"("other": "\u00e9"})");

  work.write("data/Local State", before);
  automation::update_flags_file(state_file, flags, true);
  // With clearing, the old list is dropped and the result follows the order of the option set. The
  // rest of the file stays.
  EXPECT_EQ(read(state_file),
            R"({"browser": {"enabled_labs_experiments": ["b@3", "d", "a"], "last": 1}, )"
            R"("other": "\u00e9"})");
}

TEST_F(ProfileFiles, FlagListsAreWrittenBackByTheirRules) {
  // A null before means that no file exists. Zero and false from the option set give a bare name,
  // but y@0 read from the file keeps its text. In n@1, m, n@2 the second n updates the first,
  // which leaves n@2, m.
  const struct {
    const char* name;
    const char* before;
    ProfileEntries flags;
    bool clear;
    const char* after;
  } cases[] = {
      {"a new file gets the browser map and the list",
       nullptr,
       {{"f", Value(1)}},
       false,
       R"({"browser": {"enabled_labs_experiments": ["f@1"]}})"},
      {"a missing list is added, the rest stays",
       R"({"browser": {"x": 1}, "y": [2]})",
       {{"f", Value("on")}},
       false,
       R"({"browser": {"x": 1, "enabled_labs_experiments": ["f@on"]}, "y": [2]})"},
      {"an empty value after @ gives the bare name",
       R"({"browser": {"enabled_labs_experiments": ["x@", "y@0"]}})",
       {{"z", Value(0)}, {"w", Value(false)}},
       false,
       R"({"browser": {"enabled_labs_experiments": ["x", "y@0", "z", "w"]}})"},
      {"one name twice keeps the first place and the last value",
       R"({"browser": {"enabled_labs_experiments": ["n@1", "m", "n@2"]}})",
       {},
       false,
       R"({"browser": {"enabled_labs_experiments": ["n@2", "m"]}})"},
      {"clearing without flags empties the list",
       R"({"browser": {"enabled_labs_experiments": ["n@1", "m"]}})",
       {},
       true,
       R"({"browser": {"enabled_labs_experiments": []}})"},
      {"clearing replaces a list of another shape unread",
       R"({"browser": {"enabled_labs_experiments": "n@1"}})",
       {{"k", Value(2)}},
       true,
       R"({"browser": {"enabled_labs_experiments": ["k@2"]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the file that the previous one left, which the case with a null
    // before depends on.
    fs::remove(state_file);
    if (c.before) work.write("data/Local State", c.before);
    automation::update_flags_file(state_file, c.flags, c.clear);
    EXPECT_EQ(read(state_file), c.after);
  }
}

TEST_F(ProfileFiles, FlagFilesOfTheWrongShapeAreTypeErrors) {
  // The wrong shape sits one level deeper each time: the whole file, the browser entry, then the
  // list itself.
  for (const char* before :
       {R"([1])", R"({"browser": []})", R"({"browser": {"enabled_labs_experiments": {"a": 1}}})"}) {
    SCOPED_TRACE(before);
    work.write("data/Local State", before);
    EXPECT_THROW(automation::update_flags_file(state_file, {{"f", Value()}}, false),
                 common::TypeError);
    EXPECT_EQ(read(state_file), before);
  }
}

TEST_F(ProfileFiles, TheOptionSetDecidesWhichFilesAreTouched) {
  const fs::path data = work.path() / "data";
  {
    // Without a user-data folder nothing is made, whatever the set carries.
    automation::ChromiumOptions opts(false);
    // The set carries a flag, a request to clear and a deletion, so it is only the missing folder
    // that stops both calls.
    opts.set_flag("f", 1).clear_flags_in_file();
    opts.remove_pref_from_file("a.b");
    automation::set_prefs(opts);
    automation::set_flags(opts);
    EXPECT_TRUE(fs::is_empty(work.path() / "tmp"));
    EXPECT_FALSE(fs::exists(data));
  }
  {
    // A folder, but nothing to set, delete or clear.
    automation::ChromiumOptions opts(false);
    // clear_prefs is needed here because the set carries default preferences, which would
    // otherwise create the file.
    opts.set_user_data_path(data).clear_prefs();
    automation::set_prefs(opts);
    automation::set_flags(opts);
    EXPECT_FALSE(fs::exists(data));
  }
  {
    // The defaults of every option set, in the profile the arguments name.
    automation::ChromiumOptions opts(false);
    // The user names the profile folder, so the preferences go to Work, while the flags stay one
    // level up in Local State.
    opts.set_user_data_path(data).set_user("Work").set_flag("f", 1);
    automation::set_prefs(opts);
    automation::set_flags(opts);
    EXPECT_EQ(read(data / "Work" / "Preferences"),
              R"({"profile": {"default_content_settings": {"popups": 0}, )"
              R"("default_content_setting_values": {"notifications": 2}}})");
    EXPECT_EQ(read(data / "Local State"), R"({"browser": {"enabled_labs_experiments": ["f@1"]}})");
    EXPECT_FALSE(fs::exists(data / "Default"));
  }
}

TEST(ProfileFolderName, ComesFromTheFirstProfileArgument) {
  // The name is what follows the last equals sign, without surrounding spaces and tabs, so a=b
  // gives b. An argument with no equals sign comes back whole, and without a profile argument the
  // name is Default.
  const struct {
    std::vector<std::string> arguments;
    const char* name;
  } cases[] = {
      {{"--no-first-run"}, "Default"},
      {{"--profile-directory=Profile 1", "--profile-directory=Other"}, "Profile 1"},
      {{"--profile-directory= Work \t"}, "Work"},
      {{"--profile-directory=a=b"}, "b"},
      {{"--profile-directory"}, "--profile-directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(automation::profile_folder_name(c.arguments), c.name);
}

TEST(ProfileFolderName, NamesThatLeaveTheUserDataFolderAreRefused) {
  // Joined to the user-data folder, .. parts can climb out of it, even behind a harmless first
  // part as in a/../.., and an absolute path would replace the folder altogether.
  for (const char* arg : {"--profile-directory=..", "--profile-directory=../../etc",
                          "--profile-directory=/tmp/elsewhere", "--profile-directory=a/../.."}) {
    SCOPED_TRACE(arg);
    EXPECT_THROW(automation::profile_folder_name({arg}), std::invalid_argument);
  }
}

}  // namespace
