// Log gating by the configured level, tags, level words and truncation.
#include <string>

#include "tee/fingerprint/fp_ta_log.h"
#include "tests/tee/fp_test_support.h"

namespace {

using fp_test::Lines;
using fp_test::TaTest;

class FpLog : public TaTest {};

// Each row gives the lines expected at one level. Matcher errors appear from level 1 and matcher
// debug lines from level 3, like their TA counterparts; 200 shows that a level above 3 still
// prints everything.
TEST_F(FpLog, LinesPrintOnlyWhenTheLevelReachesThem) {
  struct Case {
    uint8_t log_level;
    bool ta_err, ta_info, ta_dbg, algo_dbg, algo_err;
  } cases[] = {
      {0, false, false, false, false, false},
      {1, true, false, false, false, true},
      {2, true, true, false, false, true},
      {3, true, true, true, true, true},
      {200, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.log_level));
    SetLogLevel(c.log_level);
    // The trace is emptied before each call, so the count of 0 or 1 belongs to that call alone.
    tee_host::ClearTrace();
    fp_ta_log(1, "fp_ta e");
    EXPECT_EQ(tee_host::TraceLines().size(), c.ta_err ? 1u : 0u);
    tee_host::ClearTrace();
    fp_ta_log(2, "fp_ta i");
    EXPECT_EQ(tee_host::TraceLines().size(), c.ta_info ? 1u : 0u);
    tee_host::ClearTrace();
    fp_ta_log(3, "fp_ta d");
    EXPECT_EQ(tee_host::TraceLines().size(), c.ta_dbg ? 1u : 0u);
    tee_host::ClearTrace();
    fp_algo_log_debug("d");
    EXPECT_EQ(tee_host::TraceLines().size(), c.algo_dbg ? 1u : 0u);
    tee_host::ClearTrace();
    fp_algo_log_error("e");
    EXPECT_EQ(tee_host::TraceLines().size(), c.algo_err ? 1u : 0u);
    // The sink itself always prints.
    tee_host::ClearTrace();
    // Gating is done by the callers of this function, so the line appears even at level 0.
    zenthos_log(2, "t", "m");
    EXPECT_EQ(tee_host::TraceLines().size(), 1u);
  }
}

TEST_F(FpLog, TagsLevelsAndTheSinkFunction) {
  SetLogLevel(3);
  fp_ta_log(1, "fp_db value %d", 7);
  fp_ta_log(2, "fp_ta x");
  fp_ta_log(3, "fp_mem y");
  fp_algo_log_debug("dbg %s", "z");
  fp_algo_log_error("err");
  // Level 9 has no word of its own and falls back to DBG, with trace level 3.
  zenthos_log(9, "tag", "other level");
  auto lines = tee_host::TraceLines();
  ASSERT_EQ(lines.size(), 6u);
  const char* expected[] = {"fpCoreTA ERR:fp_db value 7 ", "fpCoreTA INFO:fp_ta x ",
                            "fpCoreTA DBG:fp_mem y ",      "[fpCoreAlgo] DBG:dbg z ",
                            "[fpCoreAlgo] ERR:err ",       "tag DBG:other level "};
  // The matcher's debug and error lines map to 3 and 1, the same numbers as the TA's.
  const int kit_levels[] = {1, 2, 3, 3, 1, 3};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].text, expected[i]);
    EXPECT_EQ(lines[i].function, "zenthos_log");
    EXPECT_EQ(lines[i].level, kit_levels[i]);
  }
}

TEST_F(FpLog, LongMessagesAreCutTo511Characters) {
  SetLogLevel(2);
  std::string long_text(600, 'q');
  // The text goes in through %s, so the cut applies to the expanded message. The tag, level word
  // and closing space come on top: 14 + 511 + 1 makes a line of 526 characters.
  fp_ta_log(2, "%s", long_text.c_str());
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "fpCoreTA INFO:" + std::string(511, 'q') + " ");
}

}  // namespace
