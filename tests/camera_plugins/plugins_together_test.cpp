// The three outside-engine plug-ins in one process, as a camera HAL loads
// them: each library keeps its own state, and objects used on separate
// threads give what a single run gives.
#include <gtest/gtest.h>

#include <thread>

#include "platform/camhal/beauty_interface.h"
#include "platform/camhal/bokeh_interface.h"
#include "platform/camhal/plugin_host.h"
#include "platform/camhal/tdn_interface.h"
#include "platform/outside/bokehcore.h"
#include "platform/outside/facecore.h"
#include "platform/outside/tdncore.h"
#include "tests/camera_plugins/plugin_test_util.h"
#include "fixtures/plugin_frames.h"

namespace {

using plugin_test::Descriptor;

// The libraries are declared before tdn, so the shared object is destroyed first, while its code
// is still loaded. The beauty and bokeh objects are not kept here because each run creates its
// own.
struct Plugins {
  camhal::PluginLibrary tdn_lib, face_lib, bokeh_lib;
  camhal::SharedPlugin<ITsl3ddnsImpl> tdn;
  Plugins() {
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow; a failed load is reported and construction goes on.
    EXPECT_TRUE(tdn_lib.Open(TDNPLUG_PATH)) << tdn_lib.error();
    EXPECT_TRUE(face_lib.Open(FACEPLUG_PATH)) << face_lib.error();
    EXPECT_TRUE(bokeh_lib.Open(BOKEHPLUG_PATH)) << bokeh_lib.error();
    EXPECT_TRUE(tdn.Create(tdn_lib, camhal::kTdnFactory));
  }
};

// One temporal-denoise shot of four shifted frames.
std::vector<uint8_t> TdnShot(Plugins& p, uint64_t seed) {
  auto seq = fixtures::NoisyShiftedSequence(seed, 64, 32, 4, 6.0, false, 4);
  fixtures::PaddedFrame out = fixtures::BlankFrame(64, 32, 4);
  TSLImage od = Descriptor(out);
  // The whole shot runs inside one Call, so the object's lock is held from the setter to uninit
  // and no other user of this one-per-process object can mix its frames in. The first failure
  // stops the loop and skips the render, but uninit still runs.
  const int r = p.tdn.Call([&](ITsl3ddnsImpl& t) {
    // The count has to be set before init, which is the call that passes it to the engine.
    t.SetRefFrameNum(4);
    int ret = t.init();
    for (int i = 0; i < 4 && ret == 0; ++i) {
      TSLImage d = Descriptor(seq.frames[i]);
      ret = t.AddFrame(&d, i, {seq.dx[i], seq.dy[i]});
    }
    if (ret == 0) ret = t.Process(&od);
    t.uninit();
    return ret;
  });
  EXPECT_EQ(r, 0);
  return out.y;
}

// One beauty call in its own object.
std::vector<uint8_t> BeautyRun(Plugins& p, int mode, uint64_t seed) {
  fixtures::FaceFrame face = fixtures::FaceLikeFrame(seed, 64, 48, 1, 8);
  fixtures::PaddedFrame out = fixtures::BlankFrame(64, 48, 8);
  // Raw, suitably aligned storage, because the library's own exported constructor builds the
  // record in it. The ExportedRecord objects are declared after the buffers and so end before
  // them.
  alignas(BeautyOneData) unsigned char in_bytes[sizeof(BeautyOneData)], out_bytes[sizeof(BeautyOneData)];
  camhal::ExportedRecord in_rec(p.face_lib, camhal::kBeautyDataConstructor, camhal::kBeautyDataDestructor, in_bytes);
  camhal::ExportedRecord out_rec(p.face_lib, camhal::kBeautyDataConstructor, camhal::kBeautyDataDestructor,
                                 out_bytes);
  auto* in = reinterpret_cast<BeautyOneData*>(in_bytes);
  auto* od = reinterpret_cast<BeautyOneData*>(out_bytes);
  fixtures::DescribeBeauty(in, face.frame);
  fixtures::DescribeBeauty(od, out);
  in->nFaceNum = 1;
  // The face rectangle is given as two corners, not as a corner and a size.
  in->stFaceRect[0] = {face.faces[0].x0, face.faces[0].y0, face.faces[0].x1, face.faces[0].y1};
  camhal::OwnedPlugin<IBeautyImpl> b;
  EXPECT_TRUE(b.Create(p.face_lib, camhal::kBeautyFactory, mode));
  EXPECT_EQ(b->init(), 0);
  EXPECT_EQ(b->beauty(in, od), 0);
  b->uninit();
  return out.y;
}

std::vector<uint8_t> BokehRun(Plugins& p, int mode, float value) {
  // Mode 1 uses scene 21 and mode 2 scene 22, so a mode gets the same input whenever it is run,
  // which is what makes later runs comparable.
  fixtures::SubjectFrame s = fixtures::NearSubjectFrame(mode + 20, 64, 48, 4);
  fixtures::PaddedFrame out = fixtures::BlankFrame(64, 48, 4);
  TSLImage in = Descriptor(s.frame), od = Descriptor(out);
  camhal::OwnedPlugin<ITslAibokehImpl> b;
  EXPECT_TRUE(b.Create(p.bokeh_lib, camhal::kBokehFactory, static_cast<TSLBokehMode>(mode)));
  EXPECT_EQ(b->init(), 0);
  EXPECT_EQ(b->Process(&in, &od, {s.focus_x, s.focus_y}, value, nullptr), 0);
  b->uninit();
  return out.y;
}

TEST(PluginsTogether, InTurnAndOnSeparateThreads) {
  // The engines' state is process-wide, so it is cleared before the first run and again at the end
  // for whatever test comes next.
  tdncore::Reset();
  facecore::Reset();
  bokehcore::Reset();
  Plugins p;
  // Alone, in turn.
  const auto tdn = TdnShot(p, 1);
  const auto live = BeautyRun(p, 0, 2), still = BeautyRun(p, 1, 3);
  const auto soft = BokehRun(p, 1, 2.0f), strong = BokehRun(p, 2, 8.0f);
  // Each library keeps its own engine state: nothing is left open.
  EXPECT_FALSE(tdncore::Ready());
  EXPECT_FALSE(facecore::Ready(0) || facecore::Ready(1));
  // BokehRun's objects are local to it, so a handle still alive here would mean that uninit and
  // release did not give it back.
  EXPECT_EQ(bokehcore::LiveHandles(), 0);

  // All at once: two beauty objects, two bokeh objects and the 3D shot.
  std::vector<uint8_t> got[5];
  // Three rounds give the threads more chances to overlap in different ways, and also show that a
  // round leaves nothing behind that changes the next.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    // Each thread writes its own element of got, which is read only after the joins, so the array
    // needs no lock.
    threads.emplace_back([&] { got[0] = TdnShot(p, 1); });
    threads.emplace_back([&] { got[1] = BeautyRun(p, 0, 2); });
    threads.emplace_back([&] { got[2] = BeautyRun(p, 1, 3); });
    threads.emplace_back([&] { got[3] = BokehRun(p, 1, 2.0f); });
    threads.emplace_back([&] { got[4] = BokehRun(p, 2, 8.0f); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(got[0], tdn);
    EXPECT_EQ(got[1], live);
    EXPECT_EQ(got[2], still);
    EXPECT_EQ(got[3], soft);
    EXPECT_EQ(got[4], strong);
  }
  // Without this check, an engine that ignored its input and gave one fixed picture would pass the
  // comparisons above.
  EXPECT_NE(soft, strong);
  p.tdn.Release();
  tdncore::Reset();
  facecore::Reset();
  bokehcore::Reset();
}

}  // namespace
