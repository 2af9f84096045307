// The parameter-file cipher, the checksum and the container reader.
#include "engine/param_container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/memory/mem_pool.h"
#include "platform/android/host.h"
#include "tests/cfa/temp_dir.h"
#include "tests/filters/param_fuzz_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Takes two digits at a time and tests both for the terminator, so an odd last digit is dropped:
// "90a" gives the single byte 0x90. The left test runs first, which keeps hex[i + 1] inside the
// string. A pair that does not start with a hex digit makes std::stoi throw.
Bytes Hex(const char* hex) {
  Bytes b;
  for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
    b.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  }
  return b;
}

// The output starts as 0xEE so that a byte the cipher leaves unwritten can be recognised. A
// negative keyLength means strlen(key), so a key that may hold zero bytes or has no terminator
// must come with its length. `in` is a copy because Using_DES takes a pointer to non-const.
Bytes Cipher(Bytes in, const char* key, bool decipher, int keyLength = -1) {
  Bytes out(in.size(), 0xEE);
  if (keyLength < 0) keyLength = static_cast<int>(std::strlen(key));
  EXPECT_TRUE(Using_DES(reinterpret_cast<char*>(out.data()), reinterpret_cast<char*>(in.data()),
                        static_cast<long>(in.size()), keyLength, key, decipher));
  return out;
}

// A linear congruential generator whose unsigned arithmetic wraps modulo 2^32. Bits 16 to 23 are
// used because the low bits of such a generator repeat quickly. The same seed gives the same
// bytes, so a failure can be reproduced.
Bytes Pseudo(size_t n, unsigned seed) {
  Bytes b(n);
  for (auto& v : b) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<unsigned char>(seed >> 16);
  }
  return b;
}

// The key of the shipped files, the build's default.
constexpr char kShippedKey[] = "PXMRQLWVN";

TEST(UsingDes, KeyTextComesFromTheBuild) { EXPECT_STREQ(DES_PARA_KEY, FUSE_DES_PARA_KEY); }

// Fixed answers catch what a round trip cannot: a cipher that errs in the same way in both
// directions would still restore its input.
TEST(UsingDes, KnownAnswersUnderTheShippedKey) {
  struct Case {
    Bytes plain;
    const char* cipher;
  } cases[] = {
      {Bytes{'c', 'f', 'g', '_', 'v', 'e', 'r', 's'}, "90a90a019a7e87ee"},
      {Bytes(8, 0), "c2bc28f07879a6b4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cipher(c.plain, kShippedKey, false), Hex(c.cipher));
    EXPECT_EQ(Cipher(Hex(c.cipher), kShippedKey, true), c.plain);
  }
}

TEST(UsingDes, RoundTripsWholeBlocksAndLeavesTheTailAlone) {
  // 301 bytes: 37 whole blocks (296 bytes) and a tail of 5.
  const Bytes text = Pseudo(8 * 37 + 5, 7);
  Bytes enciphered = Cipher(text, DES_PARA_KEY, false);
  const Bytes back = Cipher(enciphered, DES_PARA_KEY, true);
  EXPECT_TRUE(std::equal(text.begin(), text.end() - 5, back.begin()));
  EXPECT_NE(Bytes(enciphered.begin(), enciphered.begin() + 8), Bytes(text.begin(), text.begin() + 8));
  // 0xEE is the fill from Cipher, so finding it at bytes 296 to 300 shows that the text's tail was
  // not carried through the two calls.
  for (size_t i = text.size() - 5; i < text.size(); ++i) EXPECT_EQ(back[i], 0xEE) << i;
  // ECB: equal blocks encipher alike, independently of their neighbours.
  const Bytes twice = Cipher(Bytes(16, 'a'), DES_PARA_KEY, false);
  EXPECT_TRUE(std::equal(twice.begin(), twice.begin() + 8, twice.begin() + 8));
  // In place: each block is read before it is written.
  Bytes inPlace = text;
  char* p = reinterpret_cast<char*>(inPlace.data());
  ASSERT_TRUE(Using_DES(p, p, static_cast<long>(inPlace.size()), 9, DES_PARA_KEY, false));
  EXPECT_TRUE(std::equal(inPlace.begin(), inPlace.end() - 5, enciphered.begin()));
  // With one buffer as source and destination, an unwritten tail is still the plain text, where
  // separate buffers keep their old contents.
  EXPECT_TRUE(std::equal(inPlace.end() - 5, inPlace.end(), text.end() - 5));
}

// DES has the property that inverting every bit of both key and plain text inverts every bit of
// the cipher text. It needs no stored answers, so it can be checked on arbitrary keys.
TEST(UsingDes, ComplementProperty) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    Bytes plain = Pseudo(8, seed), key = Pseudo(8, seed + 100);
    Bytes notPlain = plain, notKey = key;
    for (auto& v : notPlain) v = static_cast<unsigned char>(~v);
    for (auto& v : notKey) v = static_cast<unsigned char>(~v);
    // The key is raw bytes without a terminator and may contain zeros, so the length 8 is passed
    // instead of being measured.
    Bytes e = Cipher(plain, reinterpret_cast<const char*>(key.data()), false, 8);
    const Bytes ec = Cipher(notPlain, reinterpret_cast<const char*>(notKey.data()), false, 8);
    for (auto& v : e) v = static_cast<unsigned char>(~v);
    EXPECT_EQ(ec, e) << seed;
  }
}

TEST(UsingDes, KeyHandling) {
  const Bytes plain = Pseudo(16, 3);
  const Bytes reference = Cipher(plain, "PXMRQLWVN", false);
  // Bit 7 of each key byte is dropped; only the first 8 bytes count.
  char highBits[9] = "PXMRQLWV";
  // Sets only bit 7, so 'P' goes from 0x50 to 0xD0. The ninth array element stays zero, which is
  // where the strlen in Cipher stops.
  for (int i = 0; i < 8; ++i) highBits[i] = static_cast<char>(highBits[i] | 0x80);
  EXPECT_EQ(Cipher(plain, highBits, false), reference);
  EXPECT_EQ(Cipher(plain, "PXMRQLWV", false), reference);
  EXPECT_EQ(Cipher(plain, "PXMRQLWVN and a long tail past the buffer", false), reference);
  // A short key is padded with zero bytes.
  const char padded[8] = {'P', 'X', 'M', 0, 0, 0, 0, 0};
  // The explicit 8 matters: strlen would stop at the first zero and pass 3, making both calls the
  // same and the comparison empty.
  EXPECT_EQ(Cipher(plain, "PXM", false), Cipher(plain, padded, false, 8));
  EXPECT_NE(Cipher(plain, "PXMRQLWU", false), reference);  // bit 0 counts
}

TEST(UsingDes, RefusesShortOrMissingBuffers) {
  Bytes in = Pseudo(16, 9), out(16, 0xEE);
  char* i = reinterpret_cast<char*>(in.data());
  char* o = reinterpret_cast<char*>(out.data());
  EXPECT_FALSE(Using_DES(o, i, 7, 9, DES_PARA_KEY, false));
  EXPECT_FALSE(Using_DES(o, i, -8, 9, DES_PARA_KEY, false));
  EXPECT_FALSE(Using_DES(nullptr, i, 8, 9, DES_PARA_KEY, false));
  EXPECT_FALSE(Using_DES(o, nullptr, 8, 9, DES_PARA_KEY, false));
  EXPECT_FALSE(Using_DES(o, i, 8, 9, nullptr, false));
  // A refused call must leave the output untouched, so all 16 bytes still hold the fill.
  EXPECT_EQ(out, Bytes(16, 0xEE));
  // 15 bytes: one block.
  ASSERT_TRUE(Using_DES(o, i, 15, 9, DES_PARA_KEY, false));
  EXPECT_NE(Bytes(out.begin(), out.begin() + 8), Bytes(8, 0xEE));
  EXPECT_EQ(Bytes(out.begin() + 8, out.end()), Bytes(8, 0xEE));
}

// The expected rule: the bytes before the last four are summed modulo 256 and must equal the
// fourth byte from the end, while the final three do not count. For 10, 20, 30, 60, 1, 2, 3 the
// sum is 60 and matches. Lengths below 4 and null data give false.
TEST(CheckSum, Cases) {
  struct Case {
    Bytes data;
    int len;
    bool expected;
  } cases[] = {
      {{10, 20, 30, 60, 1, 2, 3}, 7, true},
      {{10, 20, 30, 60, 250, 251, 252}, 7, true},
      {{10, 20, 30, 61, 1, 2, 3}, 7, false},
      {{200, 100, 44, 88, 0, 0, 0}, 7, true},  // 344 wraps to 88
      {{0, 9, 9, 9}, 4, true},                 // no bytes summed
      {{1, 9, 9, 9}, 4, false},
      {{0, 0, 0}, 3, false},
      {{0, 0, 0, 0}, -1, false},
  };
  for (Case& c : cases) EXPECT_EQ(CheckSum(c.data.data(), c.len), c.expected) << c.len;
  EXPECT_FALSE(CheckSum(nullptr, 8));
}

TEST(ConfigVersion, FromTheTail) {
  // `tail` is a std::string built with an explicit length where it holds a NUL, since a plain
  // literal would be cut there. Those two cases expect the search to end at the NUL, even with the
  // whole name behind it. A null `version` stands for the 63 sevens built at the check.
  struct Case {
    std::string tail;
    bool found;
    const char* version;
  } cases[] = {
      {"x=1;\ncfg_version=1.0.0.3;\n", true, "1.0.0.3"},
      {"cfg_version:2.1", true, "2.1"},  // any separator, the end closes it
      {"cfg_version", true, ""},
      {"cfg_version=", true, ""},
      {"cfg_version=a;cfg_version=b;", true, "a"},
      {"cfg_version=" + std::string(100, '7'), true, nullptr},  // 63 characters kept
      {std::string("cfg_vers\0ion=1;", 15), false, "0.0.0.0"},
      {std::string("x\0cfg_version=1;", 16), false, "0.0.0.0"},
      {"cfg-version=1;", false, "0.0.0.0"},
      {"", false, "0.0.0.0"},
  };
  for (const Case& c : cases) {
    char version[fuse_night::kCfgVersionSize] = "0.0.0.0";
    CaptureStdout();
    const bool found = fuse_night::ReadConfigVersion(c.tail.data(), static_cast<int>(c.tail.size()), version);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(found, c.found) << c.tail;
    EXPECT_EQ(out, c.found ? "" : "not found") << c.tail;
    EXPECT_STREQ(version, c.version != nullptr ? c.version : std::string(63, '7').c_str()) << c.tail;
  }
  // The tail need not hold a NUL: only `length` bytes are read.
  const char unterminated[4] = {'c', 'f', 'g', '_'};
  char version[fuse_night::kCfgVersionSize] = "0.0.0.0";
  CaptureStdout();
  EXPECT_FALSE(fuse_night::ReadConfigVersion(unterminated, 4, version));
  GetCapturedStdout();
}

// Parameter text for the test flow, followed by `trailer`.
std::string FlowText(int winX, const std::string& trailer) {
  fuzzfix::CFlow flow;
  flow.Initialize();
  flow.bDumpDebugFile = 1;
  // The Failures test expects 8 when nothing is read, so callers pass another number, 5 or 6, to
  // show that the value came from the file.
  flow.a.nWinXNum = winX;
  flow.b.nISOList[2] = 3200;
  TempDir dir;
  char* path = dir.File("text.txt");
  EXPECT_TRUE(flow.SaveParameterFile(path));
  flow.Clear();
  const Bytes b = ReadBytes(path);
  return std::string(b.begin(), b.end()) + trailer;
}

// The enciphered container of `text`: marker, 32 header bytes, the text's
// whole blocks enciphered and its last length mod 8 bytes as they are.
Bytes Container(const std::string& text) {
  Bytes out = {1, 2, 3, 4};
  // Grows the 4 marker bytes to 36, filling the 32 header bytes with 0x5A.
  out.resize(36, 0x5A);
  Bytes body(text.begin(), text.end());
  // For 13 bytes this is 8, which leaves 5 in the clear.
  const size_t whole = body.size() - body.size() % 8;
  // Using_DES returns false below 8 bytes, which would fail the expectation, so a short or empty
  // text is appended as it is.
  if (whole >= 8) {
    char* p = reinterpret_cast<char*>(body.data());
    EXPECT_TRUE(Using_DES(p, p, static_cast<long>(whole), 9, DES_PARA_KEY, false));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct Loaded {
  bool ok;
  std::string version;
  int winX;
  int iso2;
  std::vector<android_host::LogLine> log;
};

Loaded Load(const char* path) {
  fuzzfix::CFlow flow;
  flow.Initialize();
  char version[fuse_night::kCfgVersionSize] = "0.0.0.0";
  android_host::StartCapture();
  CaptureStdout();
  Loaded r;
  r.ok = fuse_night::LoadParameterContainer(&flow, path, version);
  GetCapturedStdout();
  r.log = android_host::TakeCapture();
  android_host::StopCapture();
  r.version = version;
  r.winX = flow.a.nWinXNum;
  r.iso2 = flow.b.nISOList[2];
  flow.Clear();
  return r;
}

Loaded LoadBytes(const Bytes& bytes) {
  TempDir dir;
  char* path = dir.File("tsl.cfg");
  EXPECT_TRUE(WriteBytes(path, bytes));
  // Runs before `dir` is destroyed, because the path was obtained from it.
  return Load(path);
}

Bytes Plain(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(ParamContainer, PlainAndEncipheredFormsLoadAlike) {
  const std::string version = "cfg_version=1.0.0.3;\n";
  std::string text = FlowText(5, version);
  // Padding after the blocks sets the length mod 8 for each case.
  auto padded = [&](size_t mod) {
    // The newlines go in front of the version line, so that line still ends the file. A length of
    // 6 mod 8 with 3 wanted takes five of them.
    std::string t = text;
    while (t.size() % 8 != mod) t.insert(t.size() - version.size(), "\n");
    return t;
  };
  // The uneven cases split the version between the two parts: with three bytes left over, "3;" and
  // its newline are in the clear and the rest is enciphered. The loader has to join both to read
  // 1.0.0.3.
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"plain", Plain(text)},
      {"whole blocks", Container(padded(0))},
      {"three bytes past the blocks", Container(padded(3))},
      {"seven bytes past the blocks", Container(padded(7))},
  };
  for (const Case& c : cases) {
    const Loaded r = LoadBytes(c.file);
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.version, "1.0.0.3") << c.name;
    EXPECT_EQ(r.winX, 5) << c.name;
    EXPECT_EQ(r.iso2, 3200) << c.name;
  }
}

TEST(ParamContainer, VersionOnlyInTheLast128Bytes) {
  // The version line is 21 bytes and 130 newlines follow, so it lies wholly outside the last 128
  // bytes. The parameters must load all the same.
  const std::string far = "cfg_version=9.9.9.9;\n" + std::string(130, '\n');
  const std::string text = FlowText(6, far);
  for (const Bytes& file : {Plain(text), Container(text)}) {
    const Loaded r = LoadBytes(file);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.version, "0.0.0.0");
    EXPECT_EQ(r.winX, 6);
  }
}

TEST(ParamContainer, AnotherMarkerIsPlainText) {
  Bytes file = {1, 2, 3, 5};
  const std::string text = FlowText(5, "cfg_version=2.0;");
  file.insert(file.end(), text.begin(), text.end());
  const Loaded r = LoadBytes(file);
  EXPECT_FALSE(r.ok);  // the file reader does not know the first word
  // The version is reported although the load fails, so a version that was read does not mean the
  // parameters were.
  EXPECT_EQ(r.version, "2.0");
  ASSERT_EQ(r.log.size(), 1u);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(r.log[0].text.rfind("LoadParameterFile ", 0), 0u);
}

// Files with the marker but less than one block of body fail silently. Those too short to hold the
// marker go to the plain file reader, which logs one line.
TEST(ParamContainer, Failures) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes file;
    const char* message;  // the one log line, or null for none
  } cases[] = {
      {"marker only", Bytes{1, 2, 3, 4}, nullptr},
      {"header only", Container(""), nullptr},
      {"body of 7 bytes", Container("1234567"), nullptr},
      {"three bytes", Bytes{1, 2, 3}, "LoadParameterFile "},
      {"empty", Bytes{}, "LoadParameterFile "},
  };
  for (const Case& c : cases) {
    const Loaded r = LoadBytes(c.file);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.winX, 8) << c.name;
    if (c.message == nullptr) {
      EXPECT_TRUE(r.log.empty()) << c.name;
    } else {
      // An assertion, because the next line indexes the log.
      ASSERT_EQ(r.log.size(), 1u) << c.name;
      EXPECT_EQ(r.log[0].text.rfind(c.message, 0), 0u) << c.name;
    }
  }
  std::vector<const char*> unopenable = {nullptr, dir.File("missing.cfg")};
  for (char* p : dir.NotRegularFiles()) unopenable.push_back(p);
  for (const char* path : unopenable) {
    const Loaded r = Load(path);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_EQ(r.log[0].text.rfind("Can not open parameter file:", 0), 0u);
    EXPECT_EQ(r.log[0].tag, "Tessaline");
  }
  char version[fuse_night::kCfgVersionSize] = "0.0.0.0";
  EXPECT_FALSE(fuse_night::LoadParameterContainer(nullptr, dir.File("missing.cfg"), version));
}

TEST(ParamContainer, RejectedTextIsLoggedOnlyWithTheGlobalLog) {
  const Bytes file = Container("\nCNotTheFlow\nnWinXNum=3;\n");
  // bGlobalLog is shared by the whole program, so its value is put back at the end. The checks in
  // between are EXPECTs, which carry on after a failure; an ASSERT would return before the
  // restore.
  const bool saved = bGlobalLog;
  for (bool log : {false, true}) {
    bGlobalLog = log;
    const Loaded r = LoadBytes(file);
    EXPECT_FALSE(r.ok);
    std::vector<std::string> lines;
    for (const auto& l : r.log) {
      // Other log lines may be present, so only this exact text is counted: once with the log on,
      // not at all with it off.
      if (l.text == "Load from decypted parameter file error\n") lines.push_back(l.text);
    }
    EXPECT_EQ(lines.size(), log ? 1u : 0u);
  }
  bGlobalLog = saved;
}

}  // namespace
