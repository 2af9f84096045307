// Engine handle and C interface: creation checks and sizes, defaults, the
// drift and speed warnings, refused frames, padded frames, the final crop and
// whole sweeps in the four directions against the expected panorama.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "panorama/pano_handle.h"
#include "panorama/pano_interface.h"
#include "fixtures/sweep.h"
#include "tests/panorama/pano_capture_util.h"

namespace {

using fixtures::Offset;
using pano_test::Capture;
using pano_test::Nv21Info;

// Builds a request that creation accepts, so that a test can spoil one field at a time. Directions
// 2 and 3 get a canvas as wide as the frame and four frames high, the others one as high as the
// frame and eight frames wide. The preview sizes are an eighth of the canvas for the default
// 320x240 only and do not follow w and h.
ZPanoInitParam Params(int dir, int w = 320, int h = 240) {
  ZPanoInitParam p{};
  p.capture_image_type = p.preview_image_type = PX_IMAGE_TYPE_NV21;
  p.capture_input = pxSize{w, h};
  p.capture_output = dir >= 2 ? pxSize{w, h * 4} : pxSize{w * 8, h};
  p.preview_output = dir >= 2 ? pxSize{40, 120} : pxSize{320, 30};
  p.field_angle = 1.0f;
  p.move_direct = dir;
  p.max_match_fail_tolerate = 16;
  p.max_reverse_sensitivity = 0.05f;
  p.thumb_valid_ratio = 1.0f;
  return p;
}

TEST(PanoHandle, CreationRefusesWhatItCannotServeAndLeavesTheHandle) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing; adding a
    // capture would stop them converting.
    void (*edit)(ZPanoInitParam*);
    pxInt32 code;
  };
  // The edits start from the vertical request of direction 2, so a horizontal case has to replace
  // the whole structure first.
  const Case cases[] = {
      {"direction 4", [](ZPanoInitParam* p) { p->move_direct = 4; }, 0x1001},
      {"direction -1", [](ZPanoInitParam* p) { p->move_direct = -1; }, 0x1001},
      {"vertical canvas width", [](ZPanoInitParam* p) { p->capture_output.s32Width = 322; }, 0x1008},
      {"horizontal canvas height",
       [](ZPanoInitParam* p) {
         *p = Params(0);
         p->capture_output.s32Height = 242;
       },
       0x1008},
      {"odd width",
       [](ZPanoInitParam* p) { p->capture_input.s32Width = p->capture_output.s32Width = 321; }, 0x1008},
      {"odd height", [](ZPanoInitParam* p) { p->capture_input.s32Height = 241; }, 0x1008},
      {"arena beyond 32 bits",
       [](ZPanoInitParam* p) {
         // Both sides are even and the canvas is as wide as the frame, so this case meets the
         // parity and width rules and is refused for its size.
         p->capture_input = pxSize{30000, 30000};
         p->capture_output = pxSize{30000, 30000};
       },
       0x1008},
      {"canvas beyond 32 bits", [](ZPanoInitParam* p) { p->capture_output.s32Height = 20000000; }, 0x1008},
      {"empty preview", [](ZPanoInitParam* p) { p->preview_output.s32Height = 0; }, 0x1008},
  };
  for (const Case& c : cases) {
    // Rebuilt for every case, so that one edit cannot leak into the next.
    ZPanoInitParam p = Params(2);
    c.edit(&p);
    // An arbitrary non-null marker, only compared and never dereferenced. A refused creation must
    // leave the caller's handle exactly as it was.
    pxVoid* h = reinterpret_cast<pxVoid*>(0x1234);
    EXPECT_EQ(camera_pano_create(&h, &p), c.code) << c.what;
    EXPECT_EQ(h, reinterpret_cast<pxVoid*>(0x1234)) << c.what;
  }
  EXPECT_EQ(camera_pano_release(nullptr), 0);
}

TEST(PanoHandle, DefaultsAreCompleted) {
  struct Case {
    float angle, ratio, sensitivity;
    int tolerate;
    float want_angle, want_ratio, want_sensitivity;
    int want_tolerate;
  };
  // The first and third rows hold values outside the accepted ranges, and each is replaced by its
  // default. The middle row holds acceptable ones, including an angle of 1 and a ratio of exactly
  // 1, and must come through unchanged.
  const Case cases[] = {
      {0.0f, 1.5f, 0.0f, 0, 45.0f, 0.9f, 0.5f, 16},
      {1.0f, 1.0f, 0.05f, 3, 1.0f, 1.0f, 0.05f, 3},
      {181.0f, 0.0f, -1.0f, -2, 45.0f, 0.9f, 0.5f, 16},
  };
  for (const Case& c : cases) {
    ZPanoInitParam p = Params(3), q;
    p.field_angle = c.angle;
    p.thumb_valid_ratio = c.ratio;
    p.max_reverse_sensitivity = c.sensitivity;
    p.max_match_fail_tolerate = c.tolerate;
    // The completed values are read from q, the second argument, not from the request itself.
    ASSERT_EQ(check_init_param(&p, &q), 0);
    EXPECT_EQ(q.field_angle, c.want_angle);
    EXPECT_EQ(q.thumb_valid_ratio, c.want_ratio);
    EXPECT_EQ(q.max_reverse_sensitivity, c.want_sensitivity);
    EXPECT_EQ(q.max_match_fail_tolerate, c.want_tolerate);
  }
}

TEST(PanoHandle, NativeSizesOf1080pFramesAndABlackStart) {
  Capture c(1920, 1080, 3);
  ASSERT_EQ(c.init_result, 0);
  ASSERT_NE(c.engine(), nullptr);
  const PXPanoBlend& cd = c.engine()->capture_data;
  EXPECT_EQ(cd.blend_image.s32Width, 1920);
  EXPECT_EQ(cd.blend_image.s32Height, 4320);
  // The preview width is an eighth of 1920, but the height is 536 and not the 540 that an eighth
  // of 4320 would be, so code using it must read the size from the engine.
  EXPECT_EQ(c.engine()->preview_image.s32Width, 240);
  EXPECT_EQ(c.engine()->preview_image.s32Height, 536);
  EXPECT_EQ(cd.init_buf.nLen, 31221760u);
  const size_t n = size_t(1920) * 4320;
  const pxUInt8* y = cd.blend_image.pau8Plane[0];
  // Black in this format is luma 0 with chroma 128; zeroed chroma would show as a strong colour.
  // Reading chroma at y + n relies on the two planes lying back to back without row padding.
  EXPECT_TRUE(std::all_of(y, y + n, [](pxUInt8 v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(y + n, y + n + n / 2, [](pxUInt8 v) { return v == 128; }));
  const pxUInt8* m = cd.blend_mask.pau8Plane[0];
  EXPECT_TRUE(std::all_of(m, m + n, [](pxUInt8 v) { return v == 0; }));
  // A fresh handle's crop: the search over no spans succeeds with nothing.
  pxRectAll roi{1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(camera_pano_get_roi(c.handle, &roi), 0);
  EXPECT_EQ(roi.area, 0);
  // An arena without room for the border list: no crop, all zero.
  ZMemInfo& arena = c.engine()->capture_data.init_buf;
  // Setting the position to the arena's length makes it look full without allocating anything. The
  // old position is put back at the end so the handle is left as it was found.
  const pxUInt32 used = arena.nCurPos;
  arena.nCurPos = arena.nLen;
  roi = pxRectAll{1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(camera_pano_get_roi(c.handle, &roi), 0x1006);
  // The OR is 0 only if every field is 0, which shows that the failed call overwrote all the ones
  // set just before.
  EXPECT_EQ(roi.top | roi.bottom | roi.left | roi.right | roi.width | roi.height | roi.area, 0);
  arena.nCurPos = used;
}

TEST(PanoHandle, DriftAndSpeedWarnings) {
  struct Case {
    int dir, mx, my, bias, moving;
  };
  // With a 1920x1080 frame and the ratios 0.2 and 0.1, vertical sweeps allow 384 of sideways drift
  // and 108 of forward motion, horizontal ones 216 and 192. A value equal to the limit passes and
  // one more warns. Drift counts both ways with a code for each side, while speed counts only
  // along the sweep: -109 warns in direction 3 and +109 does not.
  const Case cases[] = {
      {2, 384, 0, 0, 0},         {2, 385, 0, 0x2008, 0},     {2, -385, 0, 0x2004, 0},
      {3, 0, 0, 0, 0},           {2, 0, 108, 0, 0},          {2, 0, 109, 0, 0x2080},
      {3, 0, -109, 0, 0x2080},   {3, 0, 109, 0, 0},          {0, 0, 216, 0, 0},
      {0, 0, 217, 0x2002, 0},    {1, 0, -217, 0x2001, 0},    {0, 193, 0, 0, 0x2080},
      {1, -193, 0, 0, 0x2080},   {1, 193, 0, 0, 0},          {2, -385, 200, 0x2004, 0x2080},
  };
  for (const Case& c : cases) {
    PXPanoBlend b{};
    b.src_size = pxSize{1920, 1080};
    b.move_offset = ZPOINT{c.mx, c.my};
    PXblendOutput out{};
    make_output_info(&out, 0.2f, 0.1f, c.dir, &b);
    EXPECT_EQ(out.bias_warning, c.bias) << c.dir << " " << c.mx << " " << c.my;
    EXPECT_EQ(out.moving_warning, c.moving) << c.dir << " " << c.mx << " " << c.my;
  }
}

TEST(PanoInterface, InitRefusesDirectionsAndSizesBeforeDividing) {
  struct Case {
    const char* what;
    int w, h, dir, tw, th;
    pxInt32 code;
  };
  const Case cases[] = {
      {"direction 4", 320, 240, 4, 40, 30, 0x1001},
      {"direction -1", 320, 240, -1, 40, 30, 0x1001},
      {"no preview height of a frame", 14, 14, 2, 1, 1, 0x1008},
      {"no preview width of a frame", 14, 14, 0, 1, 1, 0x1008},
      {"canvas beyond 32 bits", 320, 1000000000, 2, 40, 30000, 0x1008},
  };
  for (const Case& c : cases) {
    pxPanoInitParam p = pano_test::NativeInitParam(c.w, c.h, c.dir);
    // The vertical and horizontal fields get the same size, so each case means the same whichever
    // pair its direction selects.
    p.s32ThumbnailResultWidthV = p.s32ThumbnailResultWidthH = c.tw;
    p.s32ThumbnailResultHeightV = p.s32ThumbnailResultHeightH = c.th;
    pxVoid* h = reinterpret_cast<pxVoid*>(0x42);
    EXPECT_EQ(pxPanoInit(&h, &p), c.code) << c.what;
    EXPECT_EQ(h, reinterpret_cast<pxVoid*>(0x42)) << c.what;
  }
  // Back to valid sizes, so that the zero height set next is the only reason left for a refusal.
  pxPanoInitParam p = pano_test::NativeInitParam(320, 240, 0);
  p.s32SrcSmallImageHeight = 0;
  pxVoid* h = nullptr;
  EXPECT_EQ(pxPanoInit(&h, &p), 0x1008);
  // Odd frames: the engine refuses them, the layer reports 0 with no engine
  // and every frame then reports a missing argument.
  p = pano_test::NativeInitParam(322, 241, 2);
  EXPECT_EQ(pxPanoInit(&h, &p), 0);
  EXPECT_EQ(h, nullptr);
  std::vector<uint8_t> f(322 * 241 * 3 / 2);
  pxImageInfo img = Nv21Info(f.data(), 322, 241, 322), out{};
  pxPoint off;
  pxInt32 d = 2, prog = 0;
  EXPECT_EQ(pxPanoProcess(h, &img, &img, PX_PANO_STATE_ATTATCH, &out, nullptr, nullptr, &out, &off,
                          &d, &prog, nullptr),
            0x100D);
  EXPECT_EQ(pxPanoDeInit(&h), 0);
  // Releasing a handle that is already null is accepted too, so callers may do it twice.
  EXPECT_EQ(pxPanoDeInit(&h), 0);
}

TEST(PanoInterface, AFrameOfAnotherSizeIsRefusedWithNothingWritten) {
  Capture c(320, 240, 2);
  const fixtures::Sweep s = fixtures::MakeSweep({2, 320, 240, 1});
  std::vector<uint8_t> big = fixtures::MakeSweep({2, 320, 256, 1}).frames[0];
  // A marker in the output record: it must survive the refused frame, showing that the call
  // returned before filling in any result.
  c.full.s32Width = 77;
  EXPECT_EQ(c.Process(big, 320, 256), 0x1008);
  EXPECT_EQ(c.full.s32Width, 77);
  // The engine's own state counts as well: the covered area is still empty after the refusal, and
  // the correctly sized frame below is then accepted as the first one.
  EXPECT_EQ(c.engine()->capture_data.bound_roi.area, 0);
  std::vector<uint8_t> f = s.frames[0];
  EXPECT_EQ(c.Process(f, 320, 240), 0);
  EXPECT_GT(c.engine()->capture_data.bound_roi.area, 0);
}

// A sweep run through the C interface: the code and progress of every frame;
// the frames stay alive with the run (the final record may be the last one).
struct SweepRun {
  // Must outlive each use of the capture's output, since that record can point into the last of
  // these buffers instead of the engine's canvas.
  std::vector<std::vector<uint8_t>> frames;
  std::vector<pxInt32> codes;
  std::vector<int> progress, direction;
};

// Feeds the frames in order and records what the capture reports after each one. A pitch of 0
// means packed rows, another value pads them first. With finish false the last frame is sent like
// the others, which leaves the capture open.
SweepRun RunSweep(Capture& c, const fixtures::Sweep& s, int pitch = 0, bool finish = true) {
  SweepRun run;
  const int w = s.spec.width, h = s.spec.height;
  // All copies are made before the first call. Growing this vector later would move only the inner
  // vectors, and returning the run keeps their storage too, so the frame pointers stay valid.
  for (const auto& f : s.frames) run.frames.push_back(pitch ? fixtures::PadRows(f, w, h, pitch) : f);
  for (size_t k = 0; k < run.frames.size(); ++k) {
    const bool last = finish && k + 1 == run.frames.size();
    run.codes.push_back(c.Process(Nv21Info(run.frames[k].data(), w, h, pitch ? pitch : w),
                                  last ? PX_PANO_STATE_FINISH : PX_PANO_STATE_ATTATCH));
    run.progress.push_back(c.progress);
    run.direction.push_back(c.direction);
  }
  return run;
}

// Drops row padding so that images of different pitch can be compared byte for byte. Chroma has
// half the rows, but each is still s32Width bytes long because its two components are interleaved.
std::vector<uint8_t> Packed(const pxImageInfo& img) {
  std::vector<uint8_t> out;
  for (int y = 0; y < img.s32Height; ++y)
    out.insert(out.end(), img.pau8Plane[0] + size_t(y) * img.as32Pitch[0],
               img.pau8Plane[0] + size_t(y) * img.as32Pitch[0] + img.s32Width);
  for (int y = 0; y < img.s32Height / 2; ++y)
    out.insert(out.end(), img.pau8Plane[1] + size_t(y) * img.as32Pitch[1],
               img.pau8Plane[1] + size_t(y) * img.as32Pitch[1] + img.s32Width);
  return out;
}

TEST(PanoInterface, APaddedSweepGivesTheMosaicOfThePackedOne) {
  const fixtures::Sweep s = fixtures::MakeSweep({2, 320, 240, 5});
  std::vector<pxInt32> codes;
  std::vector<uint8_t> full, small;
  {
    Capture packed(320, 240, 2);
    codes = RunSweep(packed, s).codes;
    // Requires a result taller than one frame, so that the comparison is between real mosaics and
    // not between two returned source frames.
    ASSERT_GT(packed.full.s32Height, 240);
    // The pixels are copied out here because the capture, and the engine memory its records may
    // point to, is gone at the end of this block.
    full = Packed(packed.full);
    small = Packed(packed.small);
  }
  Capture padded(320, 240, 2);
  EXPECT_EQ(RunSweep(padded, s, 352).codes, codes);
  EXPECT_EQ(Packed(padded.full), full);
  EXPECT_EQ(Packed(padded.small), small);
}

// A second pxPanoInit without pxPanoDeInit: the first engine and the buffers
// sized for it are released, the second engine takes larger padded frames
// whole, and the first handle is refused (processing it, or releasing it
// again, touches nothing).
TEST(PanoInterface, ASecondInitReplacesTheFirstEngine) {
  const fixtures::Sweep small_sweep = fixtures::MakeSweep({2, 320, 240, 3});
  const fixtures::Sweep big_sweep = fixtures::MakeSweep({2, 480, 320, 4});
  std::vector<uint8_t> want;
  std::vector<pxInt32> want_codes;
  {
    // A reference run with no earlier engine, which shows what the second engine must produce
    // after the replacement.
    Capture alone(480, 320, 2);
    want_codes = RunSweep(alone, big_sweep, 512).codes;
    want = Packed(alone.full);
  }
  Capture first(320, 240, 2);
  ASSERT_NE(first.handle, nullptr);
  // The first sweep is left unfinished, so the second init has to replace an engine in the middle
  // of a capture.
  RunSweep(first, small_sweep, 336, false);
  // Keeps the old value, since releasing through first.handle later sets that variable to null.
  pxVoid* const stale = first.handle;
  Capture second(480, 320, 2);
  ASSERT_NE(second.handle, nullptr);
  EXPECT_EQ(RunSweep(second, big_sweep, 512).codes, want_codes);
  EXPECT_EQ(Packed(second.full), want);
  std::vector<uint8_t> f = fixtures::PadRows(small_sweep.frames[0], 320, 240, 336);
  // The frame and all other arguments would suit the first engine, so the refusal can only come
  // from its handle. The code is the same 0x100D that a null handle gives.
  pxImageInfo frame = Nv21Info(f.data(), 320, 240, 336), small{}, full{};
  full.s32Width = 77;
  pxPoint offset{};
  pxInt32 d = 2, progress = 0;
  EXPECT_EQ(pxPanoProcess(stale, &frame, &frame, PX_PANO_STATE_ATTATCH, &small, nullptr, nullptr, &full, &offset,
                          &d, &progress, nullptr),
            0x100D);
  EXPECT_EQ(full.s32Width, 77);
  // Releasing the replaced handle reports success and clears the variable, yet must not release
  // the live engine, which the last check of the test confirms.
  EXPECT_EQ(pxPanoDeInit(&first.handle), 0);
  EXPECT_EQ(first.handle, nullptr);
  EXPECT_NE(stale, second.handle);
  // The live engine is untouched by all that: its canvas is still there.
  EXPECT_EQ(Packed(second.full), want);
}

TEST(PanoInterface, AShortCropReturnsTheSourceFrame) {
  const fixtures::Sweep s = fixtures::MakeSweep({3, 320, 240, 1});
  Capture c(320, 240, 3);
  std::vector<uint8_t> f = s.frames[0];
  pxImageInfo src = Nv21Info(f.data(), 320, 240, 320);
  EXPECT_EQ(c.Process(src, PX_PANO_STATE_FINISH), 0);
  // The whole record is compared, plane pointers included: the result is the caller's own frame
  // and not a copy, so f has to stay alive while it is used.
  EXPECT_EQ(std::memcmp(&c.full, &src, sizeof src), 0);
}

TEST(PanoInterface, SweepsInFourDirectionsMatchTheExpectedPanorama) {
  for (int dir = 0; dir < 4; ++dir) {
    // Six frames of 320x240, each 60 pixels further along the sweep, with a slight drift of 0.4
    // across it.
    fixtures::SweepSpec spec{dir, 320, 240, 6, 60, 0.4};
    const fixtures::Sweep s = fixtures::MakeSweep(spec);
    Capture c(320, 240, dir);
    const SweepRun run = RunSweep(c, s);
    const std::vector<pxInt32>& codes = run.codes;
    const std::vector<int>& progress = run.progress;
    // Accepts 0 or a warning in the 0x2000 group for each frame. An error code such as 0x1008 has
    // another top digit and fails.
    for (size_t k = 0; k < codes.size(); ++k)
      EXPECT_EQ(codes[k] & 0xF000, codes[k] ? 0x2000 : 0) << dir << " frame " << k << " " << codes[k];
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << dir;
    EXPECT_GT(progress.back(), progress.front()) << dir;
    const bool vertical = dir >= 2;
    const int along = vertical ? c.full.s32Height : c.full.s32Width;
    // Five steps of 60 would extend the frame by 300; asking for 240 leaves room for one step lost
    // to cropping or to a frame that was not blended.
    EXPECT_GE(along, (vertical ? 240 : 320) + 4 * 60) << dir;
    // The expected image is made larger by this margin on every side, and its origin is moved back
    // by the same amount, so tiles at the edge can still be tried at shifts of up to 3 pixels.
    const int r = 3;
    const Offset o = pano_test::MosaicOrigin(c, s);
    const fixtures::Plane expected = fixtures::ExpectedPanorama(
        fixtures::SweepScene(spec.seed), Offset{o.x - r, o.y - r}, c.full.s32Width + 2 * r,
        c.full.s32Height + 2 * r);
    const pano_test::TileFit fit =
        pano_test::FitTiles(c.full.pau8Plane[0], c.full.as32Pitch[0], c.full.s32Width,
                            c.full.s32Height, expected, r);
    // Without a minimum number of tiles, the two limits below could pass on a fit that compared
    // almost nothing.
    EXPECT_GT(fit.tiles, 20) << dir;
    EXPECT_LE(fit.worst_shift, 1) << dir;
    EXPECT_LE(fit.worst_mean, 6.0) << dir;
  }
}

TEST(PanoInterface, CanvasEndBackSweepAndCombinedWarnings) {
  {
    // 960-row canvas: the frame reaching its end is blended and reported.
    Capture c(320, 240, 2);
    // Thirteen steps of 60 on top of a 240-row frame need 1020 rows, more than the 960 available,
    // so the sweep must run into the end of the canvas.
    const SweepRun run = RunSweep(c, fixtures::MakeSweep({2, 320, 240, 14, 60, 0.4}), 0, false);
    EXPECT_NE(std::find(run.codes.begin(), run.codes.end(), 0x100B), run.codes.end());
    EXPECT_EQ(run.progress.back(), 100);
  }
  for (int dir : {2, 3}) {
    fixtures::SweepSpec spec{dir, 320, 240, 4, 60, 0.4};
    fixtures::Sweep s = fixtures::MakeSweep(spec);
    // A single frame placed at a fixed position behind the sweep: further up for direction 2 and
    // further down for direction 3. Appended to the normal frames, it acts as a sudden turn back.
    const fixtures::Sweep back = fixtures::MakeSweep({dir, 320, 240, 1, 0, 0, Offset{401.2, dir == 2 ? 380.0 : 220.0}});
    s.frames.push_back(back.frames[0]);
    Capture c(320, 240, dir);
    const SweepRun run = RunSweep(c, s, 0, false);
    EXPECT_EQ(run.codes.back(), 0x100C) << dir;
    // 5 - dir swaps 2 and 3, so the reported direction must flip to the opposite vertical one,
    // while the first frame still reports the direction asked for.
    EXPECT_EQ(run.direction.back(), 5 - dir) << dir;
    EXPECT_EQ(run.direction.front(), dir) << dir;
  }
  {
    // Drifting left across a fast vertical pan: bias and speed together.
    Capture c(320, 240, 2);
    const SweepRun run = RunSweep(c, fixtures::MakeSweep({2, 320, 240, 6, 60, -20}), 0, false);
    // Combines the two warnings in one code: 0x2004 | 0x2080 is 0x2084.
    EXPECT_EQ(run.codes.back(), 0x2084);
  }
}

TEST(PanoHandle, UncalledHelpers) {
  // Black rows: 20 or more zero bytes.
  std::vector<uint8_t> img(40 * 10, 200);
  for (int y : {0, 1, 8, 9}) std::fill(img.begin() + y * 40, img.begin() + y * 40 + 20, 0);
  std::fill(img.begin() + 2 * 40, img.begin() + 2 * 40 + 19, 0);  // 19 zeros: not black
  pxImageInfo grey{PX_IMAGE_TYPE_GREY, 40, 10, {img.data(), nullptr, nullptr, nullptr}, {40, 0, 0, 0}};
  // Values that are no valid rows, so the checks below prove that both were assigned. The results
  // are inclusive: rows 2 to 7 remain.
  pxInt32 top = -5, bottom = -5;
  EXPECT_EQ(camera_pano_cutBlack(top, bottom, &grey), 0);
  EXPECT_EQ(top, 2);
  EXPECT_EQ(bottom, 7);
  std::fill(img.begin(), img.end(), 0);
  // With every row black there is nothing to keep, and the caller's values must come back
  // unchanged.
  top = 3, bottom = 4;
  camera_pano_cutBlack(top, bottom, &grey);
  EXPECT_EQ(top, 3);
  EXPECT_EQ(bottom, 4);

  char v[16];
  // Non-zero filler makes the string comparison depend on the terminator written by the call.
  std::memset(v, 'x', sizeof v);
  get_alg_version(v, sizeof v);
  EXPECT_STREQ(v, "pano 1-3-6 ");
  // Five bytes hold four characters and the terminator, and the terminator must not be dropped to
  // fit a fifth character.
  get_alg_version(v, 5);  // bounded by the caller's length
  EXPECT_STREQ(v, "pano");

  // Nearest-neighbour halving picks even samples; equal sizes copy.
  std::vector<uint8_t> src(8 * 4 * 3 / 2), dst(4 * 2 * 3 / 2), same(src.size());
  // Each byte equals its index, so the expected list names the source positions. Luma takes every
  // second sample of rows 0 and 2; chroma takes whole pairs, 32, 33 and then 36, 37, since
  // splitting a pair would mix its two components.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  YUV420spDownsample2small(dst.data(), src.data(), 8, 4, 4, 2);
  EXPECT_EQ(dst, (std::vector<uint8_t>{0, 2, 4, 6, 16, 18, 20, 22, 32, 33, 36, 37}));
  YUV420spDownsample2small_V2(same.data(), 8, same.data() + 32, 8, 8, 4, src.data(), 8, src.data() + 32, 8, 8, 4);
  EXPECT_EQ(same, src);
}

TEST(PanoInterface, PreviewOfOneFrame) {
  const fixtures::Sweep s = fixtures::MakeSweep({2, 320, 240, 1});
  std::vector<uint8_t> f = s.frames[0];
  const pxImageInfo src = Nv21Info(f.data(), 320, 240, 320);
  pxPanoInitParam p = pano_test::NativeInitParam(320, 240, 2);
  // The fill of 7 shows whether the refused direction below wrote anything.
  std::vector<uint8_t> out(40 * 30 * 3 / 2, 7);
  pxImageInfo dst = Nv21Info(out.data(), 40, 30, 40);
  p.s32Direction = 5;
  EXPECT_EQ(pxPanoPreviewOneFrame(&src, &dst, &p, nullptr, 0), 0x1001);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 7; }));
  p.s32Direction = 2;
  ASSERT_EQ(pxPanoPreviewOneFrame(&src, &dst, &p, nullptr, 0), 0);
  // The thumbnail is the frame reduced eightfold: its mean brightness, and
  // bright where the frame's eighth is bright.
  double mean_f = 0, mean_t = 0;
  for (int i = 0; i < 320 * 240; ++i) mean_f += f[i];
  for (int i = 0; i < 40 * 30; ++i) mean_t += out[i];
  EXPECT_NEAR(mean_t / (40 * 30), mean_f / (320 * 240), 6.0);
  double corr = 0, n = 0;
  // Skips a border of two thumbnail pixels on each side, leaving 26 * 36 = 936 positions.
  for (int y = 2; y < 28; ++y)
    for (int x = 2; x < 38; ++x) {
      // Compares a thumbnail pixel with one sample near the middle of its 8x8 block, each relative
      // to its own image's mean. Only the sign has to agree, so smoothing by the reduction does
      // little harm, and more than 60 percent of the positions must match.
      const double a = out[y * 40 + x] - mean_t / 1200, b = f[(y * 8 + 4) * 320 + x * 8 + 4] - mean_f / 76800;
      corr += a * b > 0 ? 1 : 0;
      n += 1;
    }
  EXPECT_GT(corr / n, 0.6);
}

}  // namespace
