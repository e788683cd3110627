/*
 * Builds small header lists, changes them through set, add, erase and update, and compares what is
 * left. Where order matters, lines() flattens the list to strings, so that position, spelling and
 * repeats are checked in one comparison.
 */
#include "http/headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using http::Headers;

// Follows the stored order and gives a repeated name one line per entry, spelled as it was stored.
std::vector<std::string> lines(const Headers& headers) {
  std::vector<std::string> out;
  for (const auto& [name, value] : headers) out.push_back(name + ": " + value);
  return out;
}

TEST(Headers, LooksUpNamesInAnyLetterCase) {
  Headers h{{"Content-Type", "text/html"}};
  for (const char* name : {"Content-Type", "content-type", "CONTENT-TYPE", "cOnTeNt-TyPe"}) {
    EXPECT_TRUE(h.contains(name)) << name;
    EXPECT_EQ(h.get(name), "text/html") << name;
  }
  // Near misses, one letter short and two characters over, so a prefix match would fail here.
  EXPECT_FALSE(h.contains("Content-Typ"));
  EXPECT_FALSE(h.contains("Content-Type-X"));
  EXPECT_EQ(h.get("Content-Length"), std::nullopt);
}

TEST(Headers, SetKeepsThePlaceOfTheFirstEntryAndTheLatestSpelling) {
  const struct {
    const char* what;
    Headers start;
    const char* name;
    std::vector<std::string> expected;
  } cases[] = {
      {"new name goes to the end", {{"A", "1"}, {"B", "2"}}, "C", {"A: 1", "B: 2", "C: x"}},
      {"replaced in place", {{"A", "1"}, {"B", "2"}, {"C", "3"}}, "b", {"A: 1", "b: x", "C: 3"}},
      {"repeats fold into the first",
       {{"Set-Cookie", "a"}, {"X", "1"}, {"set-cookie", "b"}},
       "SET-COOKIE",
       {"SET-COOKIE: x", "X: 1"}},
  };
  // In the last case the first Set-Cookie takes the new spelling and value, the later one is
  // dropped, and X moves up to second place.
  for (const auto& c : cases) {
    Headers h = c.start;
    h.set(c.name, "x");
    EXPECT_EQ(lines(h), c.expected) << c.what;
  }
}

TEST(Headers, AddKeepsRepeatsInOrder) {
  Headers h;
  h.add("Set-Cookie", "a=1");
  h.add("X-Other", "o");
  h.add("set-cookie", "b=2");
  EXPECT_EQ(lines(h),
            (std::vector<std::string>{"Set-Cookie: a=1", "X-Other: o", "set-cookie: b=2"}));
  EXPECT_EQ(h.get_all("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
  // get joins repeats with a comma and a space, even with another header stored between them.
  EXPECT_EQ(h.get("Set-Cookie"), "a=1, b=2");
  EXPECT_EQ(h.size(), 3u);
}

TEST(Headers, EraseRemovesEveryEntryOfTheName) {
  Headers h{{"A", "1"}, {"b", "2"}, {"B", "3"}, {"C", "4"}};
  EXPECT_EQ(h.erase("B"), 2u);
  // Erasing an absent name is no error and counts zero.
  EXPECT_EQ(h.erase("B"), 0u);
  EXPECT_EQ(lines(h), (std::vector<std::string>{"A: 1", "C: 4"}));
}

TEST(Headers, UpdateLaysOneSetOverAnother) {
  Headers session{{"User-Agent", "ours"}, {"Accept", "*/*"}, {"X-Keep", "k"}};
  Headers request{{"accept", "text/html"}, {"X-New", "1"}, {"X-New", "2"}, {"X-Keep", "k2"}};
  // A name in the argument replaces the old entries, yet both X-New values survive, so this is not
  // the same as calling set for each entry.
  session.update(request);
  EXPECT_EQ(lines(session), (std::vector<std::string>{"User-Agent: ours", "accept: text/html",
                                                      "X-Keep: k2", "X-New: 1", "X-New: 2"}));
  Headers same = session;
  // Source and target are one object here: entries must be neither lost nor doubled.
  session.update(session);
  EXPECT_EQ(session, same);
}

TEST(Headers, EmptyValuesAreValues) {
  Headers h{{"X-Empty", ""}};
  EXPECT_TRUE(h.contains("x-empty"));
  // Present but empty gives an empty string, while an absent name gives nullopt.
  EXPECT_EQ(h.get("x-empty"), "");
}

}  // namespace
