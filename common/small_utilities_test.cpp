/*
 * Tests four small helpers: a repeating-key XOR, two makers of GUID text, a millisecond tick and
 * the mapping from the locale to a language code. The language test works through the process
 * environment, which it changes as it goes; the others need no setup.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "common/guid_string.h"
#include "common/tick_ms.h"
#include "common/user_language.h"
#include "common/xor_with_key.h"

namespace {

TEST(XorWithKeyTest, RepeatsTheKeyAndUndoesItself) {
  std::vector<uint8_t> buffer = {1, 2, 3, 4, 5, 6, 7};
  const std::vector<uint8_t> original = buffer;
  const uint8_t key[] = {0x10, 0x20, 0x40};
  XorWithKey(buffer.data(), 7, key, 3);
  // The key starts over after three bytes: the fourth is 4 ^ 0x10 = 0x14 and the seventh 7 ^ 0x10
  // = 0x17.
  EXPECT_EQ(buffer, (std::vector<uint8_t>{0x11, 0x22, 0x43, 0x14, 0x25, 0x46, 0x17}));
  XorWithKey(buffer.data(), 7, key, 3);
  EXPECT_EQ(buffer, original);
  XorWithKey(buffer.data(), 7, key, 0);  // an empty key changes nothing
  XorWithKey(buffer.data(), 0, key, 3);
  EXPECT_EQ(buffer, original);
}

TEST(GuidStringTest, LowerCaseWithoutBracesAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = CreateGuidString();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    for (size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[dash], '-');
    // insert reports false for an id already in the set, so a repeat fails here.
    EXPECT_TRUE(seen.insert(id).second);
  }
}

// Many ids within one millisecond still sort in the order they were made.
TEST(GuidStringTest, TimeOrderedIdsSortAsMadeAndCarryVersion7) {
  std::vector<std::string> made;
  for (int i = 0; i < 10000; ++i) made.push_back(CreateTimeOrderedGuidString());
  // Compared as text, and strictly, so two equal neighbours fail as well.
  for (size_t i = 1; i < made.size(); ++i) ASSERT_LT(made[i - 1], made[i]) << i;
  for (const std::string& id : {made.front(), made.back()}) {
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '7') << id;
    // The variant bits are binary 10 at the top of this digit, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  }
}

TEST(TickMsTest, NeverGoesBack) {
  uint64_t first = GetTickMs();
  // Both calls may fall in the same millisecond, so equal ticks pass.
  EXPECT_GE(GetTickMs(), first);
}

TEST(UserLanguageTest, MapsTheLocaleToTheSystemCodes) {
  struct Case {
    const char* lang;
    const char* code;
  } cases[] = {
      {"fr_FR.UTF-8", "fr"}, {"de_DE", "de"}, {"ja_JP.UTF-8", "jp"}, {"zh_CN", "ch"},
      {"nl_NL", "dt"},       {"ru_RU", "rs"}, {"cs_CZ", "cz"},       {"ko_KR", "kr"},
      {"pt_BR", "pg"},       {"sv_SE", "en"}, {"C", "en"},           {"", "en"},
  };
  // Either variable could override LANG, so one inherited from the caller's environment would
  // spoil the table below.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  for (const Case& c : cases) {
    setenv("LANG", c.lang, 1);
    EXPECT_EQ(GetUserLanguageCode(), c.code) << c.lang;
  }
  setenv("LANG", "de_DE", 1);
  setenv("LC_ALL", "it_IT", 1);  // LC_ALL wins
  EXPECT_EQ(GetUserLanguageCode(), "it");
  unsetenv("LC_ALL");
}

}  // namespace
