// The HDR engine's C interface driven through dlopen: Init with plain and
// enciphered parameter files and every way they fail, the version record,
// the exposure slots and their refusals, a second Init, the gated log.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/android/host.h"
#include "tests/hdr_api/hdr_api_client.h"

namespace {

using hdrapi_test::CallerFrame;
using hdrapi_test::Encipher;
using hdrapi_test::HdrApi;
using hdrapi_test::Lib;
using hdrapi_test::ReadText;
using hdrapi_test::SamplePath;
using hdrapi_test::SlotBytes;
using hdrapi_test::WriteBytes;

TEST_F(HdrApi, VersionRecordBeforeInitAndReservedEntry) {
  testing::internal::CaptureStdout();
  TSLVersionInfo* v = Lib().getVersion();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->nMajor, 1);
  EXPECT_EQ(v->nMinor, 0);
  EXPECT_EQ(v->nPatch, 4);
  EXPECT_EQ(v->nBuild, 0);
  EXPECT_STREQ(v->pVersion, "1.0.4.0");
  ASSERT_NE(v->pBuildDate, nullptr);
  EXPECT_TRUE(std::regex_match(v->pBuildDate, std::regex("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << v->pBuildDate;
  EXPECT_EQ(v->pCfgVersion, nullptr);
  EXPECT_EQ(Lib().getVersion(), v);  // one static record
  EXPECT_EQ(Lib().advancedFeature(), 0);
}

// The shipped samples: the engine's own saved text (every key, in order,
// in range), every dump key off, the fixture's exposure ratio, both equal.
TEST_F(HdrApi, ShippedSamplesAreTheEnginesTextWithDumpsOff) {
  EXPECT_EQ(ReadText(SamplePath("tsl_hdr_front_64.cfg")), sample_);
  ASSERT_EQ(InitPath(SamplePath("tsl_hdr_back_64.cfg")), 0);
  CMultiExposureHDRProcessFlowOpt* engine = Lib().Engine();
  ASSERT_NE(engine, nullptr);
  const std::string saved = dir_.File("saved.cfg");
  ASSERT_TRUE(engine->SaveParameterFile(saved.c_str()));  // a virtual call into the library
  EXPECT_EQ(ReadText(saved), sample_);
  std::regex dumpKey("([A-Za-z_0-9]*[Dd]ump[A-Za-z_0-9]*)=(-?[0-9]+);");
  int dumpKeys = 0;
  for (std::sregex_iterator it(sample_.begin(), sample_.end(), dumpKey), end; it != end; ++it, ++dumpKeys)
    EXPECT_EQ((*it)[2].str(), "0") << (*it)[1].str();
  EXPECT_GE(dumpKeys, 4);
  EXPECT_EQ(engine->m_AlignFilter.bDumpDebug, 0);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(engine->nRatio[k], 64) << k;
  EXPECT_EQ(engine->m_nExposureNum, 3);
  EXPECT_EQ(engine->m_nReferenceExposure, 1);
  EXPECT_EQ(*Lib().poolRefs, 1);
  EXPECT_EQ(PrintedVersion(), "cfg_version:0.0.0.0\n");
  EXPECT_EQ(Lib().getVersion()->pCfgVersion, nullptr);
}

// Init sets the engine's team size to 8 and creates the 300 MiB pool; a
// refused config type touches neither.
unsigned long gChunkRequests[8];
int gChunkCount = 0;

TEST_F(HdrApi, InitSetsTheTeamSizeAndThePool) {
  int* team = static_cast<int*>(dlsym(Lib().handle, "OMP_thread_num"));
  ASSERT_NE(team, nullptr);
  *team = 3;
  gChunkCount = 0;
  Lib().setAllocator(
      [](unsigned long n) -> void* {
        if (gChunkCount < 8) gChunkRequests[gChunkCount++] = n;
        return std::malloc(n);
      },
      [](void* p) { std::free(p); });
  EXPECT_EQ(InitPath(SamplePath("tsl_hdr_back_64.cfg"), 1), -1);
  EXPECT_EQ(*team, 3);
  EXPECT_EQ(gChunkCount, 0);
  EXPECT_EQ(InitPath(SamplePath("tsl_hdr_back_64.cfg")), 0);
  Lib().setAllocator(nullptr, nullptr);
  EXPECT_EQ(*team, 8);
  ASSERT_GE(gChunkCount, 1);
  EXPECT_EQ(gChunkRequests[0], 314572800ul);
}

// Enciphered files: the payload's last (length mod 8) bytes are plain text,
// the version comes from the deciphered tail (cut to 63 characters), the
// deciphered keys reach the engine. A plain file never gives a version.
TEST_F(HdrApi, ParameterFileFormsAndVersions) {
  const std::string logoOff = SampleWith("bLogoEnable=1;", "bLogoEnable=0;");
  // The text padded with blank lines to a payload of `rest` bytes mod 8.
  auto padded = [&](const std::string& tail, size_t rest) {
    std::string text = logoOff + "\n";
    while ((text.size() + tail.size()) % 8 != rest) text += "\n";
    return text + tail;
  };
  const std::string v70(70, '7');
  struct Case {
    std::string name;
    std::string bytes;
    std::string version;
    bool notFound;
  };
  std::vector<Case> cases;
  for (size_t rest : {0, 3, 5, 7}) {
    cases.push_back({"enciphered, version, rest " + std::to_string(rest),
                     Encipher(padded("cfg_version=1.0.2.7;", rest)), "1.0.2.7", false});
  }
  cases.push_back({"enciphered, 70-character version", Encipher(padded("cfg_version=" + v70 + ";", 6)),
                   v70.substr(0, 63), false});
  cases.push_back({"enciphered, no version", Encipher(logoOff), "0.0.0.0", true});
  cases.push_back({"plain with a version line", padded("cfg_version=1.0.2.7;", 1), "0.0.0.0", false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(InitWith(c.bytes), 0) << stdout_;
    ASSERT_NE(Lib().Engine(), nullptr);
    EXPECT_EQ(Lib().Engine()->bLogoEnable, 0);  // the file's keys reached the engine
    EXPECT_EQ(std::string(Lib().Engine()->GetStrCFgVersion()), c.version);
    EXPECT_EQ(PrintedVersion(), "cfg_version:" + c.version + "\n");
    EXPECT_EQ(stdout_.find("not found\n") != std::string::npos, c.notFound) << stdout_;
    EXPECT_TRUE(Logged("tslHdrInitDone"));
    Lib().uninit();
  }
}

// Every failing Init: its log line, and the library back to no engine and
// no pool.
TEST_F(HdrApi, InitFailuresLeaveNoEngine) {
  std::string marked43("\x01\x02\x03\x04", 4);
  marked43.resize(43, 'x');
  std::string garbage = Encipher(std::string(64, 'q'));
  std::string plain01 = "\x01" + sample_;
  const std::string unknownKey = SampleWith("bLogoEnable=1;", "bLogoEnablf=1;");
  struct Case {
    const char* name;
    std::string bytes;
    bool write;
    std::string message;  // with %s standing for the path
  } cases[] = {
      {"missing file", "", false, "Can not open parameter file:%s\n"},
      {"marked, under 44 bytes", marked43, true, "Load parameter file error\n"},
      {"marked, 44 bytes", marked43 + "x", true, "Load from decypted parameter file error\n"},
      {"marked, text rejected", garbage, true, "Load from decypted parameter file error\n"},
      {"marked, unknown key", Encipher(unknownKey), true, "Load from decypted parameter file error\n"},
      {"plain, unknown key", unknownKey, true, "LoadParameterFile %s Fail!"},
      {"plain starting with byte 01", plain01, true, "LoadParameterFile %s Fail!"},
      {"plain, marker off by one", std::string("\x01\x02\x03\x05", 4) + sample_, true,
       "LoadParameterFile %s Fail!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(std::string("f") + std::to_string(&c - cases) + ".cfg");
    if (c.write) {
      ASSERT_TRUE(WriteBytes(path, c.bytes));
    }
    EXPECT_EQ(InitPath(path), -1);
    std::string message = c.message;
    const size_t s = message.find("%s");
    if (s != std::string::npos) message.replace(s, 2, path);
    EXPECT_TRUE(Logged(message)) << message;
    for (const char* other : {"Load parameter file error\n", "Load from decypted parameter file error\n"}) {
      if (message != other) {
        EXPECT_FALSE(Logged(other));
      }
    }
    EXPECT_EQ(Lib().Engine(), nullptr);
    EXPECT_EQ(*Lib().poolRefs, 0);
    EXPECT_FALSE(Logged("tslHdrInitDone"));
    EXPECT_NE(stdout_.find("delete gTSLAlgoPool="), std::string::npos);
  }
  // A path that names no regular file, or none at all, cannot be opened.
  std::vector<const char*> unopenable = {nullptr};
  for (char* p : dir_.NotRegularFiles()) unopenable.push_back(p);
  for (const char* p : unopenable) {
    SCOPED_TRACE(p != nullptr ? p : "null path");
    EXPECT_EQ(InitConfig(p), -1);
    EXPECT_TRUE(Logged(std::string("Can not open parameter file:") + (p != nullptr ? p : "(null)") + "\n"));
    EXPECT_EQ(Lib().Engine(), nullptr);
    EXPECT_EQ(*Lib().poolRefs, 0);
  }
  // Config types other than 0 and a missing record build nothing at all.
  for (int type : {1, -1}) {
    EXPECT_EQ(InitPath(SamplePath("tsl_hdr_back_64.cfg"), type), -1);
    EXPECT_EQ(stdout_, "");
    EXPECT_EQ(*Lib().poolRefs, 0);
  }
  EXPECT_EQ(Lib().init(nullptr), -1);
  EXPECT_EQ(*Lib().poolRefs, 0);
}

TEST_F(HdrApi, AndroidLinesOnlyUnderTheLogSwitch) {
  const std::string path = SamplePath("tsl_hdr_back_64.cfg");
  CallerFrame frame(64, 48, 1);
  TSLImage bad = frame.image;
  bad.nFormat = 2;
  auto run = [&] {
    TSLInitConfig config{};
    config.pConfigPath = path.c_str();
    android_host::StartCapture();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Lib().init(&config), 0);
    EXPECT_EQ(Lib().addFrame(0, &frame.image), 0);
    EXPECT_EQ(Lib().addFrame(1, &bad), -1);
    Lib().getVersion();
    const void* engine = Lib().Engine();
    EXPECT_EQ(Lib().uninit(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    char expect[128];
    std::snprintf(expect, sizeof expect, "new gTSLAlgoPool = %p\n", engine);
    EXPECT_NE(out.find(expect), std::string::npos) << out;
    std::snprintf(expect, sizeof expect, "delete gTSLAlgoPool=%p\n", engine);
    EXPECT_NE(out.find(expect), std::string::npos) << out;
    std::snprintf(expect, sizeof expect, " ADDR %p\n", engine);
    std::vector<std::string> lines;
    for (const auto& l : android_host::TakeCapture())
      if (l.tag == "Tessaline") lines.push_back(l.text);
    android_host::StopCapture();
    return std::make_pair(lines, std::string(expect));
  };
  *Lib().globalLog = false;
  EXPECT_TRUE(run().first.empty());
  *Lib().globalLog = true;
  auto [lines, addr] = run();
  *Lib().globalLog = false;
  const std::vector<std::string> want = {"tslHdrInit", addr, "tslHdrInitDone", "tslHdrAddFrame",
                                         "tslHdrAddFrame", "unsupported image format 2",
                                         "cfg_version:0.0.0.0\n", addr};
  EXPECT_EQ(lines, want);
}

// AddFrame copies the caller's rows into the slot (pitches above the width
// are skipped), a second frame at one index replaces the first, and a frame
// of the slot's size reuses its buffer.
TEST_F(HdrApi, AddFrameCopiesRowsIntoItsSlot) {
  ASSERT_EQ(InitPath(SamplePath("tsl_hdr_back_64.cfg")), 0);
  CMultiExposureHDRProcessFlowOpt* engine = Lib().Engine();
  CallerFrame a(96, 64, 1), b(96, 64, 2, 3, 1), c(40, 30, 3);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Lib().addFrame(i, &a.image), 0) << i;
  const unsigned char* buffer = engine->m_YUVImages[2].m_pBuffer;
  ASSERT_EQ(Lib().addFrame(2, &b.image), 0);
  EXPECT_EQ(engine->m_YUVImages[2].m_pBuffer, buffer);
  EXPECT_EQ(SlotBytes(engine->m_YUVImages[2]), b.Packed());
  EXPECT_EQ(SlotBytes(engine->m_YUVImages[3]), a.Packed());
  ASSERT_EQ(Lib().addFrame(7, &c.image), 0);
  EXPECT_EQ(engine->m_YUVImages[7].m_nWidth, 40);
  EXPECT_EQ(engine->m_YUVImages[7].m_nHeight, 30);
  EXPECT_EQ(SlotBytes(engine->m_YUVImages[7]), c.Packed());
}

// Refused frames return -1 and leave the slot as it was.
TEST_F(HdrApi, AddFrameRefusals) {
  CallerFrame good(64, 48, 5);
  EXPECT_EQ(Lib().addFrame(0, &good.image), -1);  // before Init
  ASSERT_EQ(InitPath(SamplePath("tsl_hdr_back_64.cfg")), 0);
  CMultiExposureHDRProcessFlowOpt* engine = Lib().Engine();
  ASSERT_EQ(Lib().addFrame(0, &good.image), 0);
  const std::vector<unsigned char> kept = SlotBytes(engine->m_YUVImages[0]);
  struct Case {
    const char* name;
    int index;
    void (*change)(TSLImage&);
  } cases[] = {
      {"index -1", -1, [](TSLImage&) {}},
      {"index 8", 8, [](TSLImage&) {}},
      {"format 0", 0, [](TSLImage& i) { i.nFormat = 0; }},
      {"format 2", 0, [](TSLImage& i) { i.nFormat = 2; }},
      {"null Y plane", 0, [](TSLImage& i) { i.pPlanePtr[0] = nullptr; }},
      {"null chroma plane", 0, [](TSLImage& i) { i.pPlanePtr[1] = nullptr; }},
      {"width 0", 0, [](TSLImage& i) { i.nWidth = 0; }},
      {"negative height", 0, [](TSLImage& i) { i.nHeight = -48; }},
      {"odd width", 0, [](TSLImage& i) { i.nWidth = 63; }},
      {"odd height", 0, [](TSLImage& i) { i.nHeight = 47; }},
      {"Y pitch below the width", 0, [](TSLImage& i) { i.nRowPitch[0] = 62; }},
      {"chroma pitch below the width", 0, [](TSLImage& i) { i.nRowPitch[1] = 63; }},
      {"size beyond any buffer", 0,
       [](TSLImage& i) { i.nWidth = i.nHeight = i.nRowPitch[0] = i.nRowPitch[1] = 65536; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallerFrame other(64, 48, 9);
    c.change(other.image);
    EXPECT_EQ(Lib().addFrame(c.index, &other.image), -1);
    EXPECT_EQ(SlotBytes(engine->m_YUVImages[0]), kept);
    EXPECT_EQ(engine->m_YUVImages[0].m_nWidth, 64);
  }
  EXPECT_EQ(Lib().addFrame(0, nullptr), -1);
  EXPECT_EQ(SlotBytes(engine->m_YUVImages[0]), kept);
}

// A frame the pool cannot supply fails and leaves its slot empty (nothing
// is read from the caller's planes).
TEST_F(HdrApi, SlotThePoolCannotSupplyIsLeftEmpty) {
  ASSERT_EQ(InitPath(SamplePath("tsl_hdr_back_64.cfg")), 0);
  CMultiExposureHDRProcessFlowOpt* engine = Lib().Engine();
  CallerFrame small(64, 48, 5);
  ASSERT_EQ(Lib().addFrame(1, &small.image), 0);
  TSLImage huge = small.image;
  huge.nWidth = 16000;  // 336 MB of slot against a 300 MiB pool that may not grow
  huge.nHeight = 14000;
  huge.nRowPitch[0] = huge.nRowPitch[1] = 16000;
  // New chunks are refused; chunks handed back still go to the C heap they
  // came from.
  Lib().setAllocator([](unsigned long) -> void* { return nullptr; }, [](void* p) { std::free(p); });
  EXPECT_EQ(Lib().addFrame(1, &huge), -1);
  Lib().setAllocator(nullptr, nullptr);
  EXPECT_EQ(engine->m_YUVImages[1].m_nWidth, 0);
  EXPECT_EQ(engine->m_YUVImages[1].m_nHeight, 0);
  EXPECT_EQ(engine->m_YUVImages[1].m_pBuffer, nullptr);
  EXPECT_EQ(Lib().addFrame(1, &small.image), 0);  // the slot works again
}

// A second Init without Uninit replaces the engine: one engine, one pool
// reference, the new file's keys; a failing one ends with no engine.
TEST_F(HdrApi, SecondInitReplacesTheEngine) {
  ASSERT_EQ(InitPath(SamplePath("tsl_hdr_back_64.cfg")), 0);
  CallerFrame frame(64, 48, 5);
  ASSERT_EQ(Lib().addFrame(0, &frame.image), 0);
  const std::string other = SampleWith("nRatio_1=64;", "nRatio_1=80;") + "";
  ASSERT_EQ(InitWith(Encipher(SampleWith("bLogoEnable=1;", "bLogoEnable=0;") + "cfg_version=2.0;"), "b.cfg"), 0);
  EXPECT_NE(stdout_.find("delete gTSLAlgoPool="), std::string::npos);
  EXPECT_EQ(*Lib().poolRefs, 1);
  ASSERT_NE(Lib().Engine(), nullptr);
  EXPECT_EQ(Lib().Engine()->bLogoEnable, 0);
  EXPECT_STREQ(Lib().Engine()->GetStrCFgVersion(), "2.0");
  EXPECT_EQ(Lib().Engine()->m_YUVImages[0].m_nWidth, 0);  // a new engine's empty slots
  ASSERT_EQ(InitWith(other, "c.cfg"), 0);
  EXPECT_EQ(*Lib().poolRefs, 1);
  EXPECT_EQ(Lib().Engine()->bLogoEnable, 1);
  EXPECT_EQ(Lib().Engine()->nRatio[1], 80);
  EXPECT_STREQ(Lib().Engine()->GetStrCFgVersion(), "0.0.0.0");
  EXPECT_EQ(InitPath(dir_.File("missing.cfg")), -1);
  EXPECT_EQ(Lib().Engine(), nullptr);
  EXPECT_EQ(*Lib().poolRefs, 0);
  // Uninit twice: the second finds no engine and prints nothing of one.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Lib().uninit(), 0);
  EXPECT_EQ(Lib().uninit(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(*Lib().poolRefs, 0);
  EXPECT_EQ(InitPath(SamplePath("tsl_hdr_front_64.cfg")), 0);
  EXPECT_EQ(*Lib().poolRefs, 1);
}

}  // namespace
