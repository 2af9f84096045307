// Vector forms of the wavelet tile kernels, block-line rows and Haar band
// rows against their plain twins (any 16-bit data, odd widths and tails),
// and the YUVH conversions of whole frames at several team sizes.
#include <gtest/gtest.h>
#include <omp.h>

#include <vector>

#include "denoise/multiframe/band_kernels.h"
#include "denoise/multiframe/wavelet_pyramid.h"
#include "denoise/multiframe/wavelet_tiles.h"
#include "platform/omp/omp_team.h"
#include "fixtures/scene.h"
#include "tests/memory/pool_environment.h"

namespace {

// Runs the vector and plain form of a kernel on identical input and compares whole output buffers,
// filler included, so a stray write fails as surely as a wrong result. The row tests sweep widths
// to cover full groups of eight and the tails after them. The last two tests go through
// CWaveletPyramid instead, comparing its output at several team sizes with plain rows or with a
// one-thread run. Generators have fixed seeds, so a failure repeats. The pool is requested during
// static initialisation, before a test allocates an image.
const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

using Tile = std::vector<short>;

// Takes the generator by reference so that successive calls continue one sequence; a copy would
// return the same tile each time.
Tile RandomTile(fixtures::Rng& rng, int lo, int hi) {
  Tile t(64);
  for (short& v : t) v = (short)rng.Int(lo, hi);
  return t;
}

TEST(WaveletVector, TileKernelsEqualPlain) {
  struct Kernel {
    const char* name;
    void (*vec)(short*);
    void (*plain)(short*);
  };
  // Each level needs its own plain twin because the 16-bit inverses halve negatives differently:
  // wavelet_test.cpp expects a lone -4 to become -1 at level 1 but -2 at level 0.
  const Kernel kernels[] = {
      {"forward", fuse_wavelet::ForwardTileVec, fuse_wavelet::Forward<short>},
      {"inverse level 1", fuse_wavelet::InverseTileLevel1Vec, fuse_wavelet::InverseShortVia32<4>},
      {"inverse level 0", fuse_wavelet::InverseTileLevel0Vec,
       fuse_wavelet::InverseStep<8, true, short>},
  };
  // Full range (sums leave 16 bits, results wrap) and small signed values
  // (odd negative sums: truncation against the shift).
  const int ranges[][2] = {{-32768, 32767}, {-9, 9}, {0, 4088}};
  fixtures::Rng rng(41);
  for (const Kernel& k : kernels)
    for (const auto& r : ranges)
      for (int n = 0; n < 400; ++n) {
        // The kernels work in place, so the second copy must be taken before either one runs.
        Tile a = RandomTile(rng, r[0], r[1]), b = a;
        k.vec(a.data());
        k.plain(b.data());
        ASSERT_EQ(a, b) << k.name << " range " << r[0] << ".." << r[1];
      }
}

TEST(WaveletVector, BlockLineRowsEqualPlain) {
  fixtures::Rng rng(7);
  // n is the channel count on the block side and step the distance between pixels on the
  // interleaved side. With step n + 1 each pixel has one extra sample that belongs to no channel.
  for (int n = 1; n <= 5; ++n)
    for (int step : {n, n + 1})
      for (int count = 0; count <= 41; ++count) {
        // Rounds up to whole blocks: count 9 needs 2 blocks, count 0 needs none.
        const int blocks = (count + 7) / 8;
        std::vector<short> src((size_t)count * step + 1);
        for (short& v : src) v = (short)rng.Int(-32768, 32767);
        // Eight spare elements lie on each side of the block line, hence the + 8 on the pointers
        // below. Both buffers start with the same filler, so elements that neither form writes
        // compare equal.
        std::vector<short> a((size_t)blocks * n * 64 + 16, 5), b = a;
        fuse_wavelet::ScatterRowVec(src.data(), a.data() + 8, count, step, n);
        fuse_wavelet::ScatterRow(src.data(), b.data() + 8, count, step, n);
        ASSERT_EQ(a, b) << "scatter n=" << n << " step=" << step << " count=" << count;
        std::vector<short> ga(src.size(), 3), gb = ga;
        // The two strides swap places against the scatter call, since the source is now the block
        // side: n comes first, then step. Both gathers read a, already shown equal to b.
        fuse_wavelet::GatherRowVec(a.data() + 8, ga.data(), count, n, step);
        fuse_wavelet::GatherRow(a.data() + 8, gb.data(), count, n, step);
        ASSERT_EQ(ga, gb) << "gather n=" << n << " step=" << step << " count=" << count;
      }
}

// The chroma plane's rows into two-channel block lines and back to bytes
// (clamps at -257 and 255).
TEST(WaveletVector, ChromaBlockRowsEqualPlain) {
  fixtures::Rng rng(17);
  // Holds the values on both sides of each clamp bound and the 16-bit extremes. The index drawn
  // below runs to 10, so it must change with the number of entries.
  const short edges[] = {-32768, -258, -257, -256, -1, 0, 253, 254, 255, 256, 32767};
  for (int count = 0; count <= 41; ++count) {
    const int blocks = (count + 7) / 8;
    // The extra byte keeps the vector non-empty at count 0; in the output buffers below it also
    // reveals a write past the last pair.
    std::vector<unsigned char> uv(2 * count + 1);
    for (auto& v : uv) v = (unsigned char)rng.Int(0, 255);
    std::vector<short> a((size_t)blocks * 128 + 16, 5), b = a;
    fuse_wavelet::ChromaToBlockRowVec(uv.data(), a.data() + 8, count);
    fuse_wavelet::ChromaToBlockRow(uv.data(), b.data() + 8, count);
    ASSERT_EQ(a, b) << "to blocks, count " << count;
    for (size_t i = 0; i < a.size(); ++i)
      a[i] = rng.Int(0, 2) == 0 ? edges[rng.Int(0, 10)] : (short)rng.Int(-300, 300);
    std::vector<unsigned char> ca(2 * count + 1, 9), cb = ca;
    fuse_wavelet::BlockRowToChromaVec(a.data() + 8, ca.data(), count);
    fuse_wavelet::BlockRowToChroma(a.data() + 8, cb.data(), count);
    ASSERT_EQ(ca, cb) << "to bytes, count " << count;
  }
}

TEST(WaveletVector, HaarAndMergeRowsEqualPlain) {
  fixtures::Rng rng(13);
  for (int w = 1; w <= 37; ++w) {
    std::vector<unsigned char> r0(2 * w), r1(2 * w), uv(2 * w);
    for (auto* v : {&r0, &r1, &uv})
      for (auto& x : *v) x = (unsigned char)rng.Int(0, 255);
    r0[0] = 255;  // extreme cells in the vector part
    r1[0] = 0;
    for (int lc : {1, 3}) {
      std::vector<short> la(w * lc + 1, 9), lb = la, ha(3 * w + 1, 9), hb = ha;
      fuse_band::HaarRowVec(r0.data(), r1.data(), la.data(), lc, ha.data(), w);
      fuse_band::HaarRow(r0.data(), r1.data(), lb.data(), lc, hb.data(), 3, w);
      ASSERT_EQ(la, lb) << "haar w=" << w << " lc=" << lc;
      ASSERT_EQ(ha, hb) << "haar w=" << w << " lc=" << lc;
    }
    std::vector<short> ya(3 * w + 1, 9), yb = ya, ha(3 * w + 1, 9), hb = ha;
    // One vector call makes luma, detail and chroma together, while the plain side needs HaarRow
    // and then ChromaRow on the same buffer to fill its three channels.
    fuse_band::YUVHRowVec(r0.data(), r1.data(), uv.data(), ya.data(), ha.data(), w);
    fuse_band::HaarRow(r0.data(), r1.data(), yb.data(), 3, hb.data(), 3, w);
    fuse_band::ChromaRow(uv.data(), yb.data(), 3, w);
    ASSERT_EQ(ya, yb) << "yuvh w=" << w;
    ASSERT_EQ(ha, hb) << "yuvh w=" << w;

    // Merge of any 16-bit band data (clamps at both ends, sums beyond 16
    // bits), and of band-sized data up to the 16-bit lanes' bound 8191.
    for (int lc : {1, 3})
      for (int wide : {1, 0}) {
        std::vector<short> band(w * lc), high(3 * w);
        for (short& v : band) v = (short)(wide ? rng.Int(-32768, 32767) : rng.Int(-600, 8191));
        for (short& v : high)
          v = (short)(wide && rng.Int(0, 3) == 0 ? rng.Int(-32768, 32767) : rng.Int(-300, 300));
        // Most full-range values would clamp to 0 or 255 and hide errors in the arithmetic, so
        // every third cell gets a low value near the valid range.
        for (int j = 0; j < w; j += 3) band[j * lc] = (short)rng.Int(-40, 560);
        // A pixel sums four terms: 4 * 8191 = 32764 still fits 16 bits, 4 * 8192 = 32768 does not.
        // This must follow the loop above, which would overwrite band[0]; index 8 needs at least
        // nine cells.
        if (!wide && w > 9) {
          band[0] = 8191;
          high[0] = high[1] = high[2] = -8191;
          band[8 * lc] = 8192;  // second step of eight: the 32-bit lanes
        }
        // With lc 1 the low band has no chroma to merge, and the equal filler lets the ac and bc
        // comparison hold if neither form writes there.
        std::vector<unsigned char> a0(2 * w + 1, 1), b0 = a0, a1 = a0, b1 = a0, ac = a0, bc = a0;
        fuse_band::MergeRowVec(band.data(), lc, high.data(), 3, w, a0.data(), a1.data(), ac.data());
        fuse_band::MergeRow(band.data(), lc, high.data(), 3, w, b0.data(), b1.data(), bc.data());
        ASSERT_EQ(a0, b0) << "merge w=" << w << " lc=" << lc;
        ASSERT_EQ(a1, b1) << "merge w=" << w << " lc=" << lc;
        ASSERT_EQ(ac, bc) << "merge w=" << w << " lc=" << lc;
      }
  }
}

// Whole-frame conversions equal the plain rows at every team size.
TEST(WaveletVector, YuvhConversionsEqualPlainRowsAcrossTeams) {
  // The half width 43 is five groups of eight and a tail of 3, and the 23 half rows do not divide
  // evenly among 2 or 4 threads.
  const int W = 86, H = 46, w = W / 2, h = H / 2;
  CYUV420Image frame;
  ASSERT_TRUE(frame.Create(W, H));
  fixtures::Rng rng(3);
  for (int i = 0; i < W * H * 3 / 2; ++i) frame.m_pBuffer[i] = (unsigned char)rng.Int(0, 255);
  std::vector<short> yuvRef(w * h * 3), hRef(w * h * 3);
  for (int i = 0; i < h; ++i) {
    // Output row i takes luma rows 2i and 2i + 1 and chroma row i, which is also W bytes long
    // because it holds w interleaved pairs.
    fuse_band::HaarRow(frame.m_pY + 2 * i * W, frame.m_pY + (2 * i + 1) * W, &yuvRef[i * w * 3], 3,
                       &hRef[i * w * 3], 3, w);
    fuse_band::ChromaRow(frame.m_pUV + i * W, &yuvRef[i * w * 3], 3, w);
  }
  CWaveletPyramid wp;
  for (int t : {1, 2, 4, omp_get_num_procs()}) {
    fuse::ScopedTeamSize team(t);
    CMultiChannelImage yuv, hb;
    ASSERT_TRUE(wp.YUV420ToYUVHImage(&frame, &yuv, &hb));
    EXPECT_EQ(std::vector<short>(yuv.m_pData, yuv.m_pData + w * h * 3), yuvRef) << t;
    EXPECT_EQ(std::vector<short>(hb.m_pData, hb.m_pData + w * h * 3), hRef) << t;
    // Push some samples out of range so that the merge clamps.
    for (int i = 0; i < w * h * 3; i += 17) yuv.m_pData[i] = (short)rng.Int(-2000, 2000);
    // Rebuilt for each team size, because the generator runs on and the disturbed samples differ
    // from pass to pass. Chroma starts after W * H = 3956 luma bytes.
    std::vector<unsigned char> ref(W * H * 3 / 2);
    for (int i = 0; i < h; ++i)
      fuse_band::MergeRow(yuv.m_pData + i * w * 3, 3, hb.m_pData + i * w * 3, 3, w, &ref[2 * i * W],
                          &ref[(2 * i + 1) * W], &ref[W * H + i * W]);
    CYUV420Image out;
    ASSERT_TRUE(wp.YUVHImageToYUV420Image(&yuv, &hb, &out));
    EXPECT_EQ(std::vector<unsigned char>(out.m_pBuffer, out.m_pBuffer + W * H * 3 / 2), ref) << t;
  }
}

}  // namespace

namespace {

// Every stage of the block drivers (forward, level images out and back,
// the three inverse steps, the chroma plane) gives the one-thread result
// at every team size.
TEST(WaveletVector, BlockDriversAgreeAcrossTeams) {
  CWaveletPyramid wp;
  CYUV420Image frame;
  ASSERT_TRUE(frame.Create(150, 86));
  fixtures::Rng rng(21);
  for (int i = 0; i < 150 * 86 * 3 / 2; ++i) frame.m_pBuffer[i] = (unsigned char)rng.Int(0, 255);
  auto run = [&](int channels) {
    std::vector<std::vector<short>> stages;
    // Copies the samples at once, since later steps overwrite block and reuse level.
    auto keep = [&](const CMultiChannelImage& m) {
      stages.emplace_back(m.m_pData, m.m_pData + (size_t)m.m_nWidth * m.m_nHeight * m.m_nChannels);
    };
    CMultiChannelImage src, block, level, out, uvBlock, uv;
    // EXPECT is used because a failing ASSERT returns without a value, which does not compile in a
    // lambda that returns stages.
    EXPECT_TRUE(src.SetSize(75, 43, channels));
    // Created inside the lambda so that every run starts from the same samples; one shared
    // generator would make the runs differ.
    fixtures::Rng data(5);
    for (int i = 0; i < 75 * 43 * channels; ++i) src.m_pData[i] = (short)data.Int(-600, 600);
    EXPECT_TRUE(wp.FWTYUVHImage(&src, &block, 0));
    keep(block);
    EXPECT_TRUE(wp.ExtractYUVHImage_Level3(&block, &level));
    // Changes the level image before it is put back, so the replace step alters what the inverses
    // see. With three channels, only channel 0 is touched.
    for (int i = 0; i < level.m_nWidth * level.m_nHeight * channels; i += 3) level.m_pData[i] += 7;
    keep(level);
    wp.ReplaceYUVHImage_Level3(&block, &level);
    wp.IWTBlockImage_Level2(&block);
    EXPECT_TRUE(wp.ExtractYUVHImage_Level2(&block, &level));
    keep(level);
    wp.IWTBlockImage_Level1(&block);
    EXPECT_TRUE(wp.ExtractYUVHImage_Level1(&block, &level));
    keep(level);
    wp.ReplaceYUVHImage_Level1(&block, &level);
    EXPECT_TRUE(out.SetSize(75, 43, channels));
    wp.IWTBlockImage_Level0(&block, &out);
    keep(out);
    // The chroma block goes straight to the last inverse without levels 2 and 1, so uv is not the
    // frame's chroma again; only equality between team sizes matters here.
    EXPECT_TRUE(wp.FWTUVImage(&frame, &uvBlock));
    keep(uvBlock);
    EXPECT_TRUE(wp.IWTBlockUVImage_Level0(&uvBlock, &uv, 75, 43));
    keep(uv);
    return stages;
  };
  for (int channels : {1, 3}) {
    std::vector<std::vector<short>> ref;
    {
      // The braces end the one-thread setting before the loop below chooses its own team sizes.
      fuse::ScopedTeamSize one(1);
      ref = run(channels);
    }
    for (int t : {2, 4, omp_get_num_procs()}) {
      fuse::ScopedTeamSize team(t);
      EXPECT_EQ(run(channels), ref) << "channels " << channels << " team " << t;
    }
  }
}

}  // namespace
