// The face-beauty plug-in as a camera HAL drives it: a new object per use,
// its frame records built through the library's exported constructor, the
// stand-in engine's records as witness.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/camhal/beauty_interface.h"
#include "platform/camhal/plugin_host.h"
#include "platform/outside/facecore.h"
#include "platform/outside/paramcore.h"
#include "tests/camera_plugins/plugin_test_util.h"
#include "fixtures/plugin_frames.h"

namespace {

using plugin_test::LogScope;
using plugin_test::Names;
using Lines = std::vector<std::string>;

// Log lines are picked by this tag. The record's constructor and destructor log under
// TSL/BeautyData instead, so building a Data inside a LogScope adds nothing to the lines compared
// under kTag.
const char kTag[] = "TslFacebeautyImpl";

// A BeautyOneData built by the plug-in library's constructor.
class Data {
 public:
  // The record is built in place: rec_ gets bytes_ as storage and runs the library's own
  // constructor and destructor on it, found by mangled name. The caller checks built() where it
  // matters that the construction worked.
  explicit Data(camhal::PluginLibrary& lib)
      : rec_(lib, camhal::kBeautyDataConstructor, camhal::kBeautyDataDestructor, bytes_),
        dump_(lib.Function<Dump>("_ZN13BeautyOneData4dumpEPKc")),
        dump_plane_(lib.Function<Dump>("_ZN13BeautyOneData10dump_planeEPKc")) {}
  // The exported dumps, reached as the host reaches them.
  void dump(const char* path) { dump_(get(), path); }
  void dump_plane(const char* path) { dump_plane_(get(), path); }
  BeautyOneData* operator->() { return get(); }
  BeautyOneData* get() { return reinterpret_cast<BeautyOneData*>(bytes_); }
  bool built() const { return rec_.built(); }
  // Describes a padded semi-planar frame (two planes, strides = pitch).
  void Frame(fixtures::PaddedFrame& f, int format = 1) { fixtures::DescribeBeauty(get(), f, format); }

 private:
  using Dump = void (*)(BeautyOneData*, const char*);
  // Declared before rec_ so that the storage outlives the destructor call made through it. The
  // alignas is needed because a plain byte array may start at an address that does not suit
  // BeautyOneData.
  alignas(BeautyOneData) unsigned char bytes_[sizeof(BeautyOneData)];
  camhal::ExportedRecord rec_;
  // Member functions called through plain function pointers: the ABI passes the object as a hidden
  // first argument, so the record pointer takes that place in the Dump signature.
  Dump dump_;
  Dump dump_plane_;
};

// Every test gets a reset engine and its own opened library, makes a plug-in with Make, and must
// call init itself before beauty can succeed.
class Beauty : public ::testing::Test {
 protected:
  // The camera open id sits in a singleton that outlives a test, and ParameterFileByCameraAndMode
  // leaves it at 1, so it is put back to 0 here. The ASSERT keeps the test body from running when
  // the library does not open.
  void SetUp() override {
    facecore::Reset();
    TSLBokehParam::createInstance()->SetCameraOpenId(0);
    ASSERT_TRUE(lib_.Open(FACEPLUG_PATH)) << lib_.error();
  }
  // Runs once the test body's locals are gone. Clearing the device root here also covers a test
  // that stopped at a failed ASSERT before its own clean-up.
  void TearDown() override {
    facecore::Reset();
    camhal::SetDeviceRoot("");
  }
  // Uses EXPECT because gtest's ASSERT macros return without a value and so work only in void
  // functions. The object comes back constructed but not initialised.
  camhal::OwnedPlugin<IBeautyImpl> Make(int mode) {
    camhal::OwnedPlugin<IBeautyImpl> p;
    EXPECT_TRUE(p.Create(lib_, camhal::kBeautyFactory, mode)) << lib_.error();
    return p;
  }
  // Copies one recorded argument of an engine call into a typed frame; for tslBeautyProcess, index
  // 0 is the input and 1 the output. The plane pointers inside are the addresses that were passed
  // at the call, not copies of the pixels.
  static TSLBeautyFrame Record(const outside::CallRecord& call, int i) {
    TSLBeautyFrame f;
    EXPECT_EQ(call.records[i].size(), sizeof f);
    std::memcpy(&f, call.records[i].data(), sizeof f);
    return f;
  }

  // A fixture member, so it outlives the plug-ins and records local to a test body, whose
  // destructors still call into the library.
  camhal::PluginLibrary lib_;
};

// Pins the virtual table layout, since a host built separately calls by slot position. The Itanium
// ABI puts the complete-object destructor (D1) and the deleting destructor (D0) first, then the
// virtual functions in order of declaration, so moving one in the class breaks this test.
TEST_F(Beauty, SlotsHoldTheExportedMembers) {
  auto p = Make(0);
  const char* names[] = {"_ZN10BeautyImplD1Ev", "_ZN10BeautyImplD0Ev", "_ZN10BeautyImpl15destoryInstanceEv",
                         "_ZN10BeautyImpl4initEv", "_ZN10BeautyImpl6uninitEv",
                         "_ZN10BeautyImpl6beautyEP13BeautyOneDataS1_"};
  for (int i = 0; i < 6; ++i) {
    void* want = lib_.Symbol(names[i]);
    ASSERT_NE(want, nullptr) << lib_.error();
    EXPECT_EQ(camhal::VirtualSlot(p.get(), i), want) << names[i];
  }
  // These members are checked for presence alone, not for a place in the virtual table, as they
  // are reached by symbol name.
  for (const char* exported : {"_ZN13BeautyOneData4dumpEPKc", "_ZN13BeautyOneData10dump_planeEPKc",
                               "_ZN10BeautyImpl10dump_planeEP13BeautyOneDatai", "_ZN10BeautyImpl7elapsedEPK7timeval"})
    EXPECT_NE(lib_.Symbol(exported), nullptr) << exported;
}

TEST_F(Beauty, ElapsedCountsMillisecondsFromItsStart) {
  auto p = Make(0);
  auto elapsed = lib_.Function<float (*)(IBeautyImpl*, const timeval*)>("_ZN10BeautyImpl7elapsedEPK7timeval");
  ASSERT_NE(elapsed, nullptr);
  timeval now;
  gettimeofday(&now, nullptr);
  // 1.5 s ago, its microseconds above or below now's as it falls.
  const long long us = now.tv_sec * 1000000LL + now.tv_usec - 1500000;
  // Splitting one 64-bit microsecond total takes care of the borrow. With now at 100 s 200000 us,
  // the total less 1500000 is 98700000, giving 98 s 700000 us; elapsed then has to combine 2 s
  // with -500000 us to reach 1500 ms.
  timeval start = {static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
  const float ms = elapsed(p.get(), &start);
  // The lower bound can be exact because the clock is read again after start was worked out. The
  // upper bound leaves a full second for a slow machine. A null start yields 0 instead of being
  // read.
  EXPECT_GE(ms, 1500.0f);
  EXPECT_LT(ms, 1500.0f + 1000.0f);
  EXPECT_EQ(elapsed(p.get(), nullptr), 0.0f);
}

TEST_F(Beauty, AFreshRecordHasLevelsAt50AndEveryOtherByteZero) {
  LogScope log;
  // Held by pointer so that the destructor can be run inside the test, before the log is read,
  // with the LogScope already open when the constructor runs.
  std::unique_ptr<Data> d(new Data(lib_));
  ASSERT_TRUE(d->built());
  const auto* bytes = reinterpret_cast<const unsigned char*>(d->get());
  for (size_t i = 0; i < sizeof(BeautyOneData); ++i) {
    // Skips from the first level to the end of the last one (the 4 is the size of nWhiteLevel);
    // the levels are checked by name below. Padding bytes are not skipped, so the constructor has
    // to clear the whole storage and not just the named fields.
    if (i >= offsetof(BeautyOneData, nSmoothLevel) && i < offsetof(BeautyOneData, nWhiteLevel) + 4) continue;
    EXPECT_EQ(bytes[i], 0) << "byte " << i;
  }
  EXPECT_EQ((*d)->nSmoothLevel, 50);
  EXPECT_EQ((*d)->nBrightLevel, 50);
  EXPECT_EQ((*d)->nRuddyLevel, 50);
  EXPECT_EQ((*d)->nWhiteLevel, 50);
  d.reset();
  const std::string tid = "(" + std::to_string(gettid()) + ")";
  EXPECT_EQ(log.Texts("TSL/BeautyData"), (Lines{tid + "[BeautyOneData] BeautyOneData E",
                                                tid + "[~BeautyOneData] ~BeautyOneData E",
                                                tid + "[~BeautyOneData] ~BeautyOneData X"}));
}

TEST_F(Beauty, ParameterFileByCameraAndMode) {
  struct Case {
    int open_id, mode;
    const char* file;
  };
  // Mode 0 selects the preview file, while modes 1 and 2 share the still file. Open id 0 selects
  // back and 1 selects front.
  const Case cases[] = {
      {0, 0, "/vendor/etc/ParamList_preview_encode_back_64.cfg"},
      {0, 1, "/vendor/etc/ParamList_still_encode_back_64.cfg"},
      {0, 2, "/vendor/etc/ParamList_still_encode_back_64.cfg"},
      {1, 0, "/vendor/etc/ParamList_preview_encode_front_64.cfg"},
      {1, 1, "/vendor/etc/ParamList_still_encode_front_64.cfg"},
      {1, 2, "/vendor/etc/ParamList_still_encode_front_64.cfg"},
  };
  for (const Case& c : cases) {
    facecore::Reset();
    LogScope log;
    // Set before the object is made, so that both its construction and init run with this camera.
    TSLBokehParam::createInstance()->SetCameraOpenId(static_cast<uint8_t>(c.open_id));
    auto p = Make(c.mode);
    ASSERT_EQ(p->init(), 0);
    const auto calls = facecore::TakeCalls();
    ASSERT_EQ(Names(calls), (Lines{"tslBeautyInit", "tslBeautyGetVersion"}));
    EXPECT_EQ(calls[0].args[0], c.mode);
    EXPECT_EQ(calls[0].args[1], 0);  // no third argument
    EXPECT_EQ(calls[0].texts[0], c.file);
    TSLInitConfig config;
    ASSERT_EQ(calls[0].records[0].size(), sizeof config);
    // The leading pointer is left out because its value is just an address; the path it points to
    // was compared through texts[0]. Everything after it must be zero.
    for (size_t i = sizeof(const char*); i < sizeof config; ++i) EXPECT_EQ(calls[0].records[0][i], 0) << i;
    const TSLBeautyVersionInfo* v = tslBeautyGetVersion();
    const std::string m = std::to_string(c.mode);
    EXPECT_EQ(log.Texts(kTag),
              (Lines{"[BeautyImpl] E Mode " + m, "[init] E Mode " + m,
                     std::string("[init] Lib version: ") + v->pVersion + ", Lib Build Date: " + v->pBuildDate +
                         ", Algo Cfg version: " + std::to_string(v->nCfgVersion),
                     std::string("[init] pConfigPath = ") + c.file + ", openid = " + std::to_string(c.open_id),
                     "[init] X init ret 0 Mode " + m}));
  }
}

TEST_F(Beauty, BothRecordsByteForByte) {
  // The two frames are padded differently, so a stride taken from the wrong record would show in
  // the byte comparison.
  fixtures::PaddedFrame src = fixtures::BlankFrame(64, 32, 16), dst = fixtures::BlankFrame(64, 32, 8);
  for (int mode : {0, 1, 2}) {
    for (int format : {0, 1}) {
      facecore::Reset();
      auto p = Make(mode);
      ASSERT_EQ(p->init(), 0);
      Data in(lib_), out(lib_);
      in.Frame(src, format);
      out.Frame(dst, format);
      in->nSmoothLevel = 11;
      in->nBrightLevel = 22;
      in->nRuddyLevel = 33;
      in->nWhiteLevel = 44;
      in->nExtraParam = 55;
      in->nRotation = 90;
      in->nFaceNum = 2;
      in->stFaceRect[0] = {1, 2, 30, 20};
      in->stFaceRect[1] = {40, 4, 60, 28};
      in->nReserved3[0] = 77;  // words the plug-in does not read stay out of the records
      // Decoys: settings on the output record must not reach the engine. want_out leaves its
      // levels and face count at 0, so a 99 or a 1 copied across fails the comparison.
      out->nSmoothLevel = 99;
      out->nFaceNum = 1;
      // Drops the calls made by init, so that the next TakeCalls holds just what beauty caused.
      facecore::TakeCalls();
      ASSERT_EQ(p->beauty(in.get(), out.get()), 0);
      const auto calls = facecore::TakeCalls();
      ASSERT_EQ(Names(calls), (Lines{"tslBeautyProcess"}));
      EXPECT_EQ(calls[0].args[0], mode);
      // The parentheses value-initialise both frames, so each field not set below is expected to
      // be 0 in the engine's record.
      std::unique_ptr<TSLBeautyFrame> want_in(new TSLBeautyFrame()), want_out(new TSLBeautyFrame());
      want_in->nFormat = want_out->nFormat = format;
      want_in->nWidth = want_out->nWidth = 64;
      want_in->nHeight = want_out->nHeight = 32;
      {
        want_in->pYBuf = src.y.data();
        want_in->pChromaBuf = src.uv.data();
        want_in->nYStride = want_in->nChromaStride = src.pitch;
        want_out->pYBuf = dst.y.data();
        want_out->pChromaBuf = dst.uv.data();
        want_out->nYStride = want_out->nChromaStride = dst.pitch;
      }
      // Only mode 1 sets the flag, and to -1. Mode 2 leaves it 0 although it loads the same
      // parameter file as mode 1.
      want_in->nStillFlag = want_out->nStillFlag = mode == 1 ? -1 : 0;
      want_in->nFaceNum = 2;
      want_in->stFaceRect[0] = in->stFaceRect[0];
      want_in->stFaceRect[1] = in->stFaceRect[1];
      want_in->nSmoothLevel = 11;
      want_in->nBrightLevel = 22;
      want_in->nRuddyLevel = 33;
      want_in->nWhiteLevel = 44;
      want_in->nExtraParam = 55;
      want_in->nRotation = 90;
      const auto* a = reinterpret_cast<const unsigned char*>(want_in.get());
      const auto* b = reinterpret_cast<const unsigned char*>(want_out.get());
      // Compares bytes rather than fields, so a stray value in a reserved word or in an unused
      // face rectangle is caught as well. The reported offset tells which field differs.
      for (size_t i = 0; i < sizeof(TSLBeautyFrame); ++i) {
        ASSERT_EQ(calls[0].records[0][i], a[i]) << "input byte " << i << " mode " << mode << " format " << format;
        ASSERT_EQ(calls[0].records[1][i], b[i]) << "output byte " << i << " mode " << mode << " format " << format;
      }
    }
  }
}

TEST_F(Beauty, PlanarFormatsReachTheEngineWithoutPlanes) {
  fixtures::PaddedFrame src = fixtures::BlankFrame(64, 32, 16);
  auto p = Make(0);
  ASSERT_EQ(p->init(), 0);
  Data in(lib_), out(lib_);
  in.Frame(src, 2);
  out.Frame(src, 2);
  facecore::TakeCalls();
  // This -1 comes from the engine: the call is recorded, whereas a null record gives -1 without
  // one. The plug-in passes the format on and leaves pointers and strides at zero.
  EXPECT_EQ(p->beauty(in.get(), out.get()), -1);  // the stand-in has no planes to work on
  const auto calls = facecore::TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  for (int r = 0; r < 2; ++r) {
    const TSLBeautyFrame f = Record(calls[0], r);
    EXPECT_EQ(f.nFormat, 2);
    EXPECT_EQ(f.pYBuf, nullptr);
    EXPECT_EQ(f.pChromaBuf, nullptr);
    EXPECT_EQ(f.nYStride, 0);
    EXPECT_EQ(f.nChromaStride, 0);
  }
}

TEST_F(Beauty, FaceLinesAndTheTenRectangleLimit) {
  fixtures::PaddedFrame src = fixtures::BlankFrame(64, 64, 0), dst = fixtures::BlankFrame(64, 64, 0);
  auto p = Make(0);
  ASSERT_EQ(p->init(), 0);
  struct Case {
    int faces;
    int recorded;
  };
  // The counts sit on both sides of the limit. The last one, 1 << 30, is chosen for overflow:
  // times 16 bytes a rectangle it is 2^34, which wraps to 0 in 32 bits, so the count has to be
  // limited before any size is worked out from it.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{10, 10}, Case{11, 10}, Case{1 << 30, 10}}) {
    LogScope log;
    Data in(lib_), out(lib_);
    in.Frame(src);
    out.Frame(dst);
    in->nFaceNum = c.faces;
    // All ten rectangles are filled whatever the count is, so a case with fewer faces shows that
    // the surplus ones are not copied.
    for (int i = 0; i < 10; ++i) in->stFaceRect[i] = {10 + i, 20, 31 + i, 41};
    facecore::TakeCalls();
    ASSERT_EQ(p->beauty(in.get(), out.get()), 0) << c.faces;
    const TSLBeautyFrame rec = Record(facecore::TakeCalls()[0], 0);
    EXPECT_EQ(rec.nFaceNum, c.recorded);
    // The engine's record has room for 350 rectangles, far more than the ten passed on; those past
    // the recorded count must stay zero.
    for (int i = 0; i < 350; ++i) {
      const TSLFaceRect want = i < c.recorded ? TSLFaceRect{10 + i, 20, 31 + i, 41} : TSLFaceRect{0, 0, 0, 0};
      EXPECT_EQ(std::memcmp(&rec.stFaceRect[i], &want, sizeof want), 0) << i;
    }
    Lines faces;
    for (const auto& t : log.Texts(kTag))
      if (t.find("face") != std::string::npos || t.find("center") != std::string::npos) faces.push_back(t);
    if (c.recorded == 0) {
      EXPECT_TRUE(faces.empty());
    } else {
      // One count line, then a rectangle line and a centre line per face: 21 lines for ten faces.
      // The count logged is the limited one, so 11 faces are logged as 10.
      ASSERT_EQ(faces.size(), 1u + 2u * c.recorded);
      EXPECT_EQ(faces[0], "[beauty] face num " + std::to_string(c.recorded));
      EXPECT_EQ(faces[1], "[beauty] face[0] left 10 top 20 right 31 bottom 41");
      // Centres are the halved sums of opposite edges, rounded down here: (10 + 31) / 2 gives 20
      // and (20 + 41) / 2 gives 30.
      EXPECT_EQ(faces[2], "[beauty] center Point x:20 y:30");
    }
  }
  // Centres of rectangles at the ends of the 32-bit range, worked out in 64
  // bits and truncated toward zero.
  LogScope log;
  Data in(lib_), out(lib_);
  in.Frame(src);
  out.Frame(dst);
  in->nFaceNum = 2;
  in->stFaceRect[0] = {INT_MAX, INT_MIN, INT_MAX, INT_MIN};
  // INT_MIN + INT_MAX is -1, which halves to 0, and -3 + 0 halves to -1; an arithmetic shift would
  // give -1 and -2. In the rectangle before, INT_MAX + INT_MAX is 4294967294, too large for 32
  // bits, and halves to 2147483647.
  in->stFaceRect[1] = {INT_MIN, -3, INT_MAX, 0};
  ASSERT_EQ(p->beauty(in.get(), out.get()), 0);
  Lines centres;
  for (const auto& t : log.Texts(kTag))
    if (t.find("center") != std::string::npos) centres.push_back(t);
  EXPECT_EQ(centres, (Lines{"[beauty] center Point x:2147483647 y:-2147483648", "[beauty] center Point x:0 y:-1"}));
}

TEST_F(Beauty, StatesByOperation) {
  fixtures::PaddedFrame src = fixtures::BlankFrame(32, 16, 0), dst = fixtures::BlankFrame(32, 16, 0);
  Data in(lib_), out(lib_);
  in.Frame(src);
  out.Frame(dst);
  // Not initialised, each mode's word in the line; the gate plays no part.
  camhal::SetGateLevel(0, false);
  for (int mode : {0, 1, 2}) {
    LogScope log;
    camhal::SetGateLevel(0, false);
    auto p = Make(mode);
    EXPECT_EQ(p->beauty(in.get(), out.get()), -1);
    const auto lines = log.Take();
    // The constructor's line comes first and the refusal second. Priority 6 is Android's error
    // level, and the line appears even with the gate closed.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].priority, 6);
    // The wording depends on mode 1 alone, so mode 2 is reported as live.
    EXPECT_EQ(lines[1].text, std::string("[beauty] beauty not inited! ") + (mode == 1 ? "still" : "live") + " mode");
  }
  EXPECT_TRUE(facecore::TakeCalls().empty());
  camhal::OpenGate();

  LogScope log;
  auto p = Make(1);
  // A failed Init keeps the state (not initialised here).
  facecore::ScriptNext("tslBeautyInit", 4);
  // The engine's own status, here 4, appears only in the log line; the caller gets -1 for any of
  // the failures scripted in this test.
  EXPECT_EQ(p->init(), -1);
  EXPECT_EQ(log.Texts(kTag).back(), "[init] ### Beauty error tslBeautyInit #### 4\n");
  EXPECT_EQ(p->beauty(in.get(), out.get()), -1);
  // Initialised; a second init is refused by the engine and keeps it so.
  ASSERT_EQ(p->init(), 0);
  EXPECT_EQ(p->init(), -1);
  EXPECT_EQ(p->beauty(in.get(), out.get()), 0);
  // Null records: the failure line, no engine call.
  facecore::TakeCalls();
  log.Take();
  EXPECT_EQ(p->beauty(nullptr, out.get()), -1);
  EXPECT_EQ(p->beauty(in.get(), nullptr), -1);
  EXPECT_EQ(log.Texts(kTag), (Lines{"[beauty] ###tslProcessImage failed ret -1", "[beauty] ###tslProcessImage failed ret -1"}));
  // An engine failure.
  facecore::ScriptNext("tslBeautyProcess", -3);
  EXPECT_EQ(p->beauty(in.get(), out.get()), -1);
  EXPECT_EQ(log.Texts(kTag).back(), "[beauty] ###tslProcessImage failed ret -3");
  // uninit releases the engine once and leaves the object not initialised.
  facecore::TakeCalls();
  EXPECT_EQ(p->uninit(), 0);
  EXPECT_EQ(p->uninit(), 0);
  EXPECT_EQ(Names(facecore::TakeCalls()), (Lines{"tslBeautyExit"}));
  // Reading the log also empties it: this list holds only the lines since the previous Texts call.
  // The second uninit logs and returns 0 like the first, but makes no engine call.
  EXPECT_EQ(log.Texts(kTag), (Lines{"[uninit]  E Mode 1 ", "[uninit]  X Mode 1 ", "[uninit]  E Mode 1 ", "[uninit]  X Mode 1 "}));
  EXPECT_EQ(p->beauty(in.get(), out.get()), -1);
  EXPECT_EQ(log.Texts(kTag), (Lines{"[beauty] beauty not inited! still mode"}));
  EXPECT_TRUE(facecore::TakeCalls().empty());
  p.Release();
  // The object was already uninitialised, so ending it logs the destructor's line and nothing
  // else.
  EXPECT_EQ(log.Texts(kTag), (Lines{"[~BeautyImpl] E Mode 1"}));
}

// The levels stay at the 50 set by the record's constructor, so the faces are really worked on.
// Everything else must be an exact copy: luma outside both rectangles, the whole chroma plane, and
// the destination's padding left as it was.
TEST_F(Beauty, OnlyTheFacesChange) {
  fixtures::FaceFrame face = fixtures::FaceLikeFrame(7, 96, 64, 2, 8);
  fixtures::PaddedFrame dst = fixtures::BlankFrame(96, 64, 8);
  auto p = Make(1);
  ASSERT_EQ(p->init(), 0);
  Data in(lib_), out(lib_);
  in.Frame(face.frame);
  out.Frame(dst);
  in->nFaceNum = 2;
  for (int i = 0; i < 2; ++i)
    in->stFaceRect[i] = {face.faces[i].x0, face.faces[i].y0, face.faces[i].x1, face.faces[i].y1};
  ASSERT_EQ(p->beauty(in.get(), out.get()), 0);
  EXPECT_TRUE(dst.PadIntact());
  EXPECT_EQ(dst.uv, face.frame.uv);
  int changed = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      const bool inside = face.faces[0].Contains(x, y) || face.faces[1].Contains(x, y);
      if (!inside) {
        ASSERT_EQ(dst.Y(x, y), face.frame.Y(x, y)) << x << "," << y;
      }
      changed += dst.Y(x, y) != face.frame.Y(x, y);
    }
  // Guards against an engine that merely copies, which would satisfy all the checks above.
  EXPECT_GT(changed, 100);
  // Levels of 0 change nothing.
  in->nSmoothLevel = in->nBrightLevel = in->nRuddyLevel = in->nWhiteLevel = 0;
  ASSERT_EQ(p->beauty(in.get(), out.get()), 0);
  // dst still holds the retouched faces from the first call, so equality shows that the second
  // call wrote the plain pixels over them.
  EXPECT_EQ(dst.y, face.frame.y);
}

// Planes of exactly the bytes their strides give (no slack for a read or a
// write past them), luma rows numbered by position.
struct StridedFrame {
  // Each plane is stride times rows, with half as many chroma rows: 96x64 with strides 128 and 96
  // gives 8192 and 3072 bytes. The 0xEE fill marks bytes nobody has written.
  StridedFrame(int w, int h, int ystride, int cstride)
      : width(w), height(h), ys(ystride), cs(cstride), y(static_cast<size_t>(ystride) * h, 0xEE),
        uv(static_cast<size_t>(cstride) * (h / 2), 0xEE) {}
  // Values wrap at 256: row 63, column 95 gives 441 + 95 = 536, stored as 24. Neighbouring luma
  // rows are 7 apart, so a row read from the wrong offset does not match. Stride padding keeps its
  // 0xEE.
  void Fill() {
    for (int r = 0; r < height; ++r)
      for (int x = 0; x < width; ++x) y[static_cast<size_t>(r) * ys + x] = static_cast<uint8_t>(r * 7 + x);
    for (int r = 0; r < height / 2; ++r)
      for (int x = 0; x < width; ++x) uv[static_cast<size_t>(r) * cs + x] = static_cast<uint8_t>(200 - r - x);
  }
  // Hands out pointers into the vectors, so this frame must outlive the record's use and its
  // planes must not be resized meanwhile.
  void Describe(BeautyOneData* d) {
    d->nFormat = 1;
    d->nWidth = width;
    d->nHeight = height;
    d->pPlane[0] = y.data();
    d->pPlane[1] = uv.data();
    d->nStride[0] = ys;
    d->nStride[1] = cs;
    d->nPlaneCount = 2;
  }
  // Row r of luma (plane 0) or chroma (plane 1), width bytes.
  std::vector<uint8_t> Row(int plane, int r) const {
    // Leaves the stride padding out, which lets frames with different strides be compared row by
    // row.
    const uint8_t* p = plane == 0 ? &y[static_cast<size_t>(r) * ys] : &uv[static_cast<size_t>(r) * cs];
    return std::vector<uint8_t>(p, p + width);
  }
  int width, height, ys, cs;
  std::vector<uint8_t> y, uv;
};

TEST_F(Beauty, EachPlaneKeepsItsOwnStride) {
  // Four different strides, so one used for the wrong plane or the wrong frame gives a wrong
  // number or a skewed row.
  StridedFrame src(96, 64, 128, 96), dst(96, 64, 112, 100);
  src.Fill();
  auto p = Make(0);
  ASSERT_EQ(p->init(), 0);
  Data in(lib_), out(lib_);
  src.Describe(in.get());
  dst.Describe(out.get());
  facecore::TakeCalls();
  ASSERT_EQ(p->beauty(in.get(), out.get()), 0);
  const auto calls = facecore::TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Record(calls[0], 0).nYStride, 128);
  EXPECT_EQ(Record(calls[0], 0).nChromaStride, 96);
  EXPECT_EQ(Record(calls[0], 1).nYStride, 112);
  EXPECT_EQ(Record(calls[0], 1).nChromaStride, 100);
  // No faces: the frame comes out as it went in, row by row.
  for (int r = 0; r < 64; ++r) ASSERT_EQ(dst.Row(0, r), src.Row(0, r)) << "luma row " << r;
  for (int r = 0; r < 32; ++r) ASSERT_EQ(dst.Row(1, r), src.Row(1, r)) << "chroma row " << r;
}

TEST_F(Beauty, AnOutputSmallerThanTheInputIsRefused) {
  StridedFrame src(96, 64, 96, 96);
  src.Fill();
  auto p = Make(0);
  ASSERT_EQ(p->init(), 0);
  struct Case {
    int w, h;
  };
  // One case is short in width only, one in height only, and one is empty, so each dimension has
  // to be checked by itself.
  for (const Case c : {Case{94, 64}, Case{96, 62}, Case{0, 0}}) {
    StridedFrame dst(c.w, c.h, c.w, c.w);
    const std::vector<uint8_t> y = dst.y, uv = dst.uv;
    Data in(lib_), out(lib_);
    src.Describe(in.get());
    dst.Describe(out.get());
    facecore::TakeCalls();
    LogScope log;
    EXPECT_EQ(p->beauty(in.get(), out.get()), -1) << c.w << "x" << c.h;
    // The plug-in refuses before the engine is reached, and the comparisons below show that the
    // output planes were not touched.
    EXPECT_TRUE(facecore::TakeCalls().empty());
    EXPECT_EQ(log.Texts(kTag), (Lines{"[beauty] ###tslProcessImage failed ret -1"}));
    EXPECT_EQ(dst.y, y);
    EXPECT_EQ(dst.uv, uv);
  }
  // A larger output takes the frame in its top-left corner.
  StridedFrame big(100, 66, 100, 100);
  Data in(lib_), out(lib_);
  src.Describe(in.get());
  big.Describe(out.get());
  ASSERT_EQ(p->beauty(in.get(), out.get()), 0);
  for (int r = 0; r < 64; ++r) {
    const std::vector<uint8_t> row = big.Row(0, r);
    ASSERT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 96), src.Row(0, r)) << "luma row " << r;
    // The 100 - 96 = 4 columns to the right of the frame keep their fill, so rows are written to
    // the input's width and not to the output's.
    ASSERT_EQ(std::vector<uint8_t>(row.begin() + 96, row.end()), std::vector<uint8_t>(4, 0xEE)) << "luma row " << r;
  }
}

// An object the host ends without uninit gives its mode back to the engine:
// the next object of that mode can init.
TEST_F(Beauty, AnObjectEndedWithoutUninitReleasesItsMode) {
  for (int mode : {0, 1}) {
    auto p = Make(mode);
    ASSERT_EQ(p->init(), 0);
    facecore::TakeCalls();
    p.Release();
    EXPECT_EQ(Names(facecore::TakeCalls()), (Lines{"tslBeautyExit"}));
    EXPECT_FALSE(facecore::Ready(mode));
    auto q = Make(mode);
    // Succeeds only if the first object gave the mode back; an init on a mode still in use is
    // refused, as StatesByOperation shows.
    EXPECT_EQ(q->init(), 0);
    EXPECT_EQ(q->uninit(), 0);
    facecore::TakeCalls();
    q.Release();  // ended by uninit: nothing more to release
    EXPECT_TRUE(facecore::TakeCalls().empty());
  }
}

// A scratch device root, removed with everything under it.
class DeviceRootDir {
 public:
  // mkdtemp writes the generated name over the X characters, hence a local array and not a string
  // literal. The dump directory is made before the root is set.
  DeviceRootDir() {
    char tmpl[] = "/tmp/camhal_root_XXXXXX";
    if (mkdtemp(tmpl) != nullptr) root_ = tmpl;
    std::filesystem::create_directories(root_ + "/data/vendor/camera");
    camhal::SetDeviceRoot(root_);
  }
  // The root is unset first, so nothing is directed at a directory being removed. The error_code
  // form of remove_all reports a failure without throwing out of a destructor.
  ~DeviceRootDir() {
    camhal::SetDeviceRoot("");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string Dumps() const { return root_ + "/data/vendor/camera"; }
  // Sorted because directory iteration has no defined order.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(Dumps())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string root_;
};

// A file that cannot be opened gives an empty vector, the same as an empty file; where the
// difference matters, test for existence.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The expected dump: the frame's rows without padding, luma first and then half as many rows of
// interleaved chroma. A 40x24 frame gives 960 + 480 = 1440 bytes.
std::vector<uint8_t> Rows(const fixtures::PaddedFrame& f) {
  std::vector<uint8_t> out;
  for (int r = 0; r < f.height; ++r) out.insert(out.end(), &f.y[r * f.pitch], &f.y[r * f.pitch] + f.width);
  for (int r = 0; r < f.height / 2; ++r) out.insert(out.end(), &f.uv[r * f.pitch], &f.uv[r * f.pitch] + f.width);
  return out;
}

TEST_F(Beauty, DumpsOfBothFramesIntoTheDeviceRoot) {
  DeviceRootDir root;
  android_host::SetProperty("debug.beauty.dump", "1");
  fixtures::FaceFrame face = fixtures::FaceLikeFrame(3, 40, 24, 1, 6);
  fixtures::PaddedFrame dst = fixtures::BlankFrame(40, 24, 10);
  auto p = Make(1);
  ASSERT_EQ(p->init(), 0);
  Data in(lib_), out(lib_);
  in.Frame(face.frame);
  out.Frame(dst);
  in->nCameraId = 5;
  out->nCameraId = 5;
  ASSERT_EQ(p->beauty(in.get(), out.get()), 0);
  auto files = root.Files();
  ASSERT_EQ(files.size(), 2u);
  const std::string in_tail = "_beauty_input_cameraid_5_mode_1_0040x0024.yuv";
  const std::string out_tail = "_beauty_output_cameraid_5_mode_1_0040x0024.yuv";
  std::string in_name, out_name;
  for (const auto& f : files) {
    // The first 10 characters vary from run to run, so only their number is checked. The rest is
    // fixed: direction, camera id, mode, and the size padded to four digits, as in 0040x0024.
    ASSERT_EQ(f.size(), 10 + (f.find("input") != std::string::npos ? in_tail : out_tail).size()) << f;
    (f.find("input") != std::string::npos ? in_name : out_name) = f;
  }
  EXPECT_EQ(in_name.substr(10), in_tail);
  EXPECT_EQ(out_name.substr(10), out_tail);
  EXPECT_EQ(ReadAll(root.Dumps() + "/" + in_name), Rows(face.frame));
  EXPECT_EQ(ReadAll(root.Dumps() + "/" + out_name), Rows(dst));
  struct stat st;
  ASSERT_EQ(stat((root.Dumps() + "/" + in_name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A failed engine: the input dump only.
  for (const auto& f : files) std::filesystem::remove(root.Dumps() + "/" + f);
  // The input is dumped before the engine runs and the output only after it succeeds, so a
  // scripted failure leaves a single file.
  facecore::ScriptNext("tslBeautyProcess", -2);
  EXPECT_EQ(p->beauty(in.get(), out.get()), -1);
  files = root.Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find("_beauty_input_"), std::string::npos);
}

TEST_F(Beauty, ADumpNameThatDoesNotFitWritesNothing) {
  // A device root long enough that the dump names pass 512 bytes while the
  // directory itself exists.
  char tmpl[] = "/tmp/camhal_long_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // The template has 23 characters and each step adds 61, so the loop ends at 23 + 8 * 61 = 511;
  // the dump directory adds 19 more, making 530 before any file name. Components of 60 characters
  // stay within the usual limit of 255.
  std::string root = tmpl;
  while (root.size() < 470) root += "/" + std::string(60, 'd');
  const std::string dumps = root + "/data/vendor/camera";
  std::filesystem::create_directories(dumps);
  camhal::SetDeviceRoot(root);
  android_host::SetProperty("debug.beauty.dump", "1");
  fixtures::PaddedFrame f = fixtures::BlankFrame(16, 8, 0), g = fixtures::BlankFrame(16, 8, 0);
  auto p = Make(0);
  ASSERT_EQ(p->init(), 0);
  Data in(lib_), out(lib_);
  in.Frame(f);
  out.Frame(g);
  // A dump that cannot be named does not fail the frame: beauty still returns 0.
  EXPECT_EQ(p->beauty(in.get(), out.get()), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dumps));
  camhal::SetDeviceRoot("");
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
}

TEST_F(Beauty, RecordDumpsStayInsideTheirPlanes) {
  DeviceRootDir root;
  fixtures::PaddedFrame f = fixtures::FaceLikeFrame(9, 20, 10, 1, 4).frame;
  Data d(lib_);
  d.Frame(f);
  const std::string path = root.Dumps() + "/planes.yuv";
  d->nPlaneCount = 7;  // at most three planes; the third is null and ends the dump
  d.dump_plane(path.c_str());
  EXPECT_EQ(ReadAll(path), Rows(f));
  // An existing file or a symbolic link is never written through.
  d.dump_plane(path.c_str());
  EXPECT_EQ(ReadAll(path), Rows(f));
  const std::string target = root.Dumps() + "/target", link = root.Dumps() + "/link";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // dumps through the link are tried.
  std::ofstream(target) << "keep";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  d.dump_plane(link.c_str());
  d.dump(link.c_str());
  EXPECT_EQ(ReadAll(target), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  // A stride below the row ends the dump after the planes before it.
  d->nStride[1] = 19;
  const std::string cut = root.Dumps() + "/cut.yuv";
  d.dump_plane(cut.c_str());
  // A stride of 19 is less than the 20-byte row, so the chroma plane is refused and only the 200
  // luma bytes are written.
  EXPECT_EQ(ReadAll(cut).size(), 20u * 10u);
  // dump: nDataLen bytes of plane 0, nothing for a length of 0.
  const std::string raw = root.Dumps() + "/raw", none = root.Dumps() + "/none";
  d->nDataLen = 30;
  d.dump(raw.c_str());
  // dump ignores width and stride: 30 bytes run past the 20-pixel first row and straight on
  // through memory.
  EXPECT_EQ(ReadAll(raw), std::vector<uint8_t>(f.y.begin(), f.y.begin() + 30));
  d->nDataLen = 0;
  d.dump(none.c_str());
  d->nDataLen = 30;
  d->pPlane[0] = nullptr;
  d.dump(none.c_str());
  // Neither a zero length nor a null plane lets dump create a file. That also leaves the name free
  // for dump_plane below, which does not write to an existing file.
  EXPECT_FALSE(std::filesystem::exists(none));
  d.dump_plane(none.c_str());  // the file is made, the null plane ends it at once
  EXPECT_EQ(ReadAll(none).size(), 0u);
}

}  // namespace
