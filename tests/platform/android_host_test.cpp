/*
 * Checks the host versions of Android's logging and property calls by calling the Android API and
 * reading the outcome through android_host helpers. A log line is kept only while a capture is
 * open, and TakeCapture hands over what was kept. The property store is reached through free
 * functions and carries over between tests, so both property tests clear it first.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/android/host.h"
#include "platform/android/log.h"
#include "platform/android/properties.h"

namespace {

TEST(AndroidLog, CaptureKeepsPriorityTagAndFormattedText) {
  android_host::StartCapture();
  __android_log_print(ANDROID_LOG_INFO, "Tessaline", "%-6s|%4d", "pool", 42);
  __android_log_print(ANDROID_LOG_ERROR, "other", "%s", std::string(3000, 'x').c_str());
  // SILENT is not kept, so three calls leave two lines.
  __android_log_print(ANDROID_LOG_SILENT, "Tessaline", "never logged");
  auto lines = android_host::TakeCapture();
  android_host::StopCapture();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].priority, ANDROID_LOG_INFO);
  EXPECT_EQ(lines[0].tag, "Tessaline");
  // %-6s pads "pool" on the right to six characters and %4d pads 42 on the left to four.
  EXPECT_EQ(lines[0].text, "pool  |  42");
  EXPECT_EQ(lines[1].priority, ANDROID_LOG_ERROR);
  EXPECT_EQ(lines[1].text.size(), 3000u);  // long lines are not cut
}

TEST(AndroidLog, NothingCapturedOutsideACapture) {
  // Closes any capture an earlier test left open; a stop with nothing open must be harmless.
  android_host::StopCapture();
  __android_log_print(ANDROID_LOG_INFO, "t", "dropped");
  android_host::StartCapture();
  EXPECT_TRUE(android_host::TakeCapture().empty());
  android_host::StopCapture();
}

TEST(AndroidProperties, GetSetDefaultsAndTruncation) {
  android_host::ClearProperties();
  char v[PROPERTY_VALUE_MAX];
  EXPECT_EQ(property_get("persist.a", v, "7"), 1);
  EXPECT_STREQ(v, "7");
  // A null default must still write an empty string, or the "7" from the call above would remain
  // in v.
  EXPECT_EQ(property_get("persist.a", v, nullptr), 0);
  EXPECT_STREQ(v, "");
  android_host::SetProperty("persist.a", "1");
  EXPECT_EQ(property_get("persist.a", v, "7"), 1);
  EXPECT_STREQ(v, "1");
  char w[PROP_VALUE_MAX];
  EXPECT_EQ(__system_property_get("persist.a", w), 1);
  EXPECT_STREQ(w, "1");
  // 200 characters are cut to leave room for the terminating zero.
  android_host::SetProperty("long", std::string(200, 'q'));
  EXPECT_EQ(property_get("long", v, ""), PROPERTY_VALUE_MAX - 1);
  android_host::ClearProperty("persist.a");
  EXPECT_EQ(__system_property_get("persist.a", w), 0);
}

TEST(AndroidProperties, LoadsKeyValueFile) {
  android_host::ClearProperties();
  std::string path = ::testing::TempDir() + "props.txt";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Spaces around key and value are dropped, and a line without '=' does not fail the load.
  std::fputs("# comment\n vendor.x = 3 \nbad line\nempty=\n", f);
  std::fclose(f);
  ASSERT_TRUE(android_host::LoadPropertyFile(path));
  char v[PROPERTY_VALUE_MAX];
  EXPECT_EQ(property_get("vendor.x", v, ""), 1);
  EXPECT_STREQ(v, "3");
  EXPECT_EQ(property_get("empty", v, "d"), 1);  // an empty value reads as unset
  EXPECT_STREQ(v, "d");
  EXPECT_FALSE(android_host::LoadPropertyFile(path + ".missing"));
}

}  // namespace
