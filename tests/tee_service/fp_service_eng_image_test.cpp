// The engineering build's image commands over a client session on the chip
// model: an image injected from the request or from collected blocks, read
// back whole or in split chunks, and what does not fit the message refused.
#include <gtest/gtest.h>

#include "fixtures/finger/finger.h"
#include "tee/fingerprint/fp_ta_cmd.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/testing/fp_matcher_double.h"
#include "tests/tee_service/fp_service_auth_client.h"

namespace fp_service_test {
namespace {

class EngineeringImages : public AuthClient {
 protected:
  // A pattern no sensor delivers, so a read back shows where it came from.
  static Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 13 + i / 251) & 0xFF);
    return b;
  }
  // Sends `data` as collected blocks for the inject command.
  void SendBlocks(const Bytes& data) {
    for (size_t from = 0; from < data.size(); from += 4064) {
      Bytes chunk(data.begin() + from, data.begin() + std::min(data.size(), from + 4064));
      ASSERT_EQ(Send({TCI_FP_CMD_SEND_BLOCK_TO_TA, 2, static_cast<uint32_t>(data.size()),
                      static_cast<uint32_t>(chunk.size())},
                     chunk)
                    .result,
                0);
    }
  }
  // The raw image read back in split chunks; the chunk sizes into `chunks`.
  Bytes ReadSplit(std::vector<uint32_t>* chunks) {
    Bytes out;
    for (int i = 0; i < 10; ++i) {
      Reply r = Send({TCI_FP_CMD_STORE_SPLIT_BMP, 0});
      EXPECT_EQ(r.result, 0);
      EXPECT_EQ(r.Word(0), 0x80000024u);
      const uint32_t chunk = r.Word(2);
      EXPECT_EQ(r.rsp_len, chunk + 12);
      chunks->push_back(chunk);
      out.insert(out.end(), r.payload.begin() + 12, r.payload.begin() + 12 + chunk);
      if (r.Word(1) == 0) break;
      EXPECT_EQ(r.Word(1), 5120u - out.size());
    }
    return out;
  }
};

TEST_F(EngineeringImages, A64x80ImageByBlocksAndSplitChunks) {
  Chip(0x4E36);
  ASSERT_EQ(Send({TCI_FP_CMD_INIT}).result, 0);
  const Bytes image = Pattern(64 * 80);
  // Too large for one request: refused, nothing read past the message.
  EXPECT_EQ(Send({TCI_FP_CMD_INJECT, 1, 5120}, Bytes(image.begin(), image.begin() + 4068)).result,
            -501);
  // Too large for one response.
  EXPECT_EQ(Send({TCI_FP_CMD_RETRIVE_IMAGE, 0}).result, -501);
  // A block shorter than the image is refused and freed.
  SendBlocks(Bytes(image.begin(), image.begin() + 5119));
  EXPECT_EQ(Send({TCI_FP_CMD_INJECT, 1, 5119}).result, -501);

  SendBlocks(image);
  Reply in = Send({TCI_FP_CMD_INJECT, 2, 5120});
  EXPECT_EQ(in.result, 0);
  EXPECT_EQ(in.Word(0), 0x8000001Fu);
  EXPECT_EQ(in.rsp_len, 4u);
  // Each chunk is what the message carries behind its 12-byte header.
  std::vector<uint32_t> chunks;
  EXPECT_EQ(ReadSplit(&chunks), image);
  EXPECT_EQ(chunks, (std::vector<uint32_t>{4068, 1052}));
  // The offset is back at the start: the next read is the whole image again.
  chunks.clear();
  EXPECT_EQ(ReadSplit(&chunks), image);
}

TEST_F(EngineeringImages, ASmallImageFromTheRequestAndBackWhole) {
  Chip(0x4D12);
  ASSERT_EQ(Send({TCI_FP_CMD_INIT}).result, 0);
  const Bytes image = Pattern(56 * 64);
  EXPECT_EQ(Send({TCI_FP_CMD_INJECT, 1, 3584}, image).result, 0);
  Reply r = Send({TCI_FP_CMD_RETRIVE_IMAGE, 0});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.Word(0), 0x80000028u);
  EXPECT_EQ(r.Word(1), 3584u);
  EXPECT_EQ(r.rsp_len, 3592u);
  EXPECT_EQ(Bytes(r.payload.begin() + 8, r.payload.begin() + 8 + 3584), image);
}

TEST_F(EngineeringImages, AnInjectedImageIsNeverIdentified) {
  Chip(0x4D12);
  ASSERT_EQ(Send({TCI_FP_CMD_INIT}).result, 0);
  ASSERT_EQ(SetGroup(1), 0);
  ASSERT_EQ(Load(), 0);
  // One enrolled finger the scripted matcher would always find.
  Bytes tpl(64, 0);
  const uint32_t magic = 0x54504C31;
  memcpy(tpl.data(), &magic, 4);
  AddFinger(tpl, 7);
  fp_matcher_double_script()->identify_index = 0;
  ASSERT_EQ(Begin(99).result, 0);
  fuse_finger::ImpressionOptions o;
  o.width = 56;
  o.height = 64;
  chip_->PutFinger(fuse_finger::MakeImpression(fuse_finger::MakeMaster(4503), 1, o).field);
  ASSERT_EQ(Send({TCI_FP_CMD_CAPTURE_IMAGE}).result, 0);
  // The injected image replaces the capture: the identification refuses it.
  ASSERT_EQ(Send({TCI_FP_CMD_INJECT, 1, 3584}, Pattern(56 * 64)).result, 0);
  AuthReply a = Authenticate();
  EXPECT_EQ(a.reply.result, -505);
  EXPECT_EQ(a.Fid(), 0u);
  EXPECT_EQ(fp_matcher_double_script()->calls[7], 0u) << "nothing identified";
  // A capture of the finger again is identified.
  ASSERT_EQ(Send({TCI_FP_CMD_CAPTURE_IMAGE}).result, 0);
  EXPECT_EQ(Authenticate().Result(), 1);
}

}  // namespace
}  // namespace fp_service_test
