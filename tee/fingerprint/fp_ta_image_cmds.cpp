// Image injection and retrieval for the test tools: TCI_FP_CMD_INJECT,
// TCI_FP_CMD_RETRIVE_IMAGE and TCI_FP_CMD_STORE_SPLIT_BMP. They hand sensor
// images across the normal-world boundary, so only the engineering build
// serves them; the shipped build answers -22 in word 1 and does nothing.
#include <string.h>

#include "tee/fingerprint/cac/cac.h"
#include "tee/fingerprint/cac/mark.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_cmd_words.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/fp_ta_db_cmds.h"
#include "tee/fingerprint/algo/fp_algomodule.h"
#include "tee/fingerprint/sensor/fp_sensormodule.h"
#include "tee/fingerprint/fp_ta_handlers.h"
#include "tee/fingerprint/fp_ta_init.h"
#include "tee/fingerprint/fp_ta_log.h"

namespace {

// Image bytes a response carries behind a header of `header` bytes: the
// message holds FP_TCI_PAYLOAD_SIZE response bytes.
constexpr uint32_t Room(uint32_t header) { return FP_TCI_PAYLOAD_SIZE - header; }
// Three response words: the command, the bytes remaining and the size of this chunk.
constexpr uint32_t kSplitHeader = 12;
// Two response words: the command and the image size.
constexpr uint32_t kRetrieveHeader = 8;
// Three command words come before the image bytes in the inject message.
constexpr uint32_t kInjectHeader = 12;

// Bytes of the current split transfer already sent; 0 means the next call starts a new one. It
// outlives the call, so the client does not send a position.
uint32_t g_split_offset = 0;

// The shipped build's answer.
int32_t Refuse(const char* name, uint32_t cmd, void* rsp, uint32_t* rsp_len) {
  // Nothing else of the command is carried out: the code goes into response word 1 and is also the
  // return value.
  fp_ta_log(FP_LOG_ERR, "fp_ta %s refused: not an engineering build", name);
  fp_respond(rsp, rsp_len, cmd, 8);
  if (rsp != nullptr) fp_rsp_word(rsp, 1, static_cast<uint32_t>(FP_TA_ERR_UNSUPPORTED_PROPERTY));
  return FP_TA_ERR_UNSUPPORTED_PROPERTY;
}

// A negative dimension counts as 0; cast directly, -1 would become 4294967295.
uint32_t Pixels(const fp_image_t& img) {
  return static_cast<uint32_t>(img.width > 0 ? img.width : 0) *
         static_cast<uint32_t>(img.height > 0 ? img.height : 0);
}

// Bytes of one frame of the image, two per sample at 16 bits.
uint32_t FrameBytes(const fp_image_t& img) { return Pixels(img) * (img.bit_width == 16 ? 2 : 1); }

// Decides what "enhanced" means. Up to version 10 the capture itself is run through the
// preprocessor on request; above that nothing is processed here, and the choice is between the
// capture and the raw image.
bool PreprocessBeforeCopy() {
  const int32_t v = fp_get_algo_version();
  return v <= 10;
}

// Fills both the capture and the raw image from the same source, then brings the capture to the
// state the matcher version expects.
int32_t Inject(const void* cmd) {
  static const char kFn[] = "process_inject";
  fp_sensor_info_t* work =
      fp_ta_config->sv_image_preprocess_ex_flag ? fp_get_ext_sensor_info() : fp_get_sensor_info();
  const uint32_t img_bytes = Pixels(work->capture_img);
  const uint32_t raw_bytes = Pixels(work->capture_raw_image);
  // Both copies start at the same source byte, so the source must cover the larger one, not the
  // sum: 100x100 and 120x120 need 14400 bytes.
  const uint32_t needed = img_bytes > raw_bytes ? img_bytes : raw_bytes;
  if (work->capture_img.data == nullptr || work->capture_raw_image.data == nullptr) {
    return FP_TA_ERR_INVALID_INPUT;
  }
  uint8_t* block = nullptr;
  uint32_t size = 0, type = 0;
  // A taken block belongs to this function from here on and has to be freed on every path.
  if (fp_ta_take_collected_block(&block, &size, &type) == 0) {
    fp_ta_log(FP_LOG_INFO, "fp_ta %s split solution", kFn);
    const bool fits = size >= needed;
    if (fits) {
      memcpy(work->capture_img.data, block, img_bytes);
      memcpy(work->capture_raw_image.data, block, raw_bytes);
    }
    // Freed before the size verdict is acted on, so the refusal does not leak the block.
    fp_tee_free(block);
    if (!fits) {
      fp_ta_log(FP_LOG_ERR, "fp_ta %s, block of %u bytes, the image needs %u", kFn, size, needed);
      return FP_TA_ERR_INVALID_INPUT;
    }
  } else {
    // The amount copied comes from the sensor's dimensions, not from the command's length word, so
    // it is checked against what the message can hold behind its header.
    if (needed > Room(kInjectHeader)) {
      fp_ta_log(FP_LOG_ERR, "fp_ta %s, image of %u bytes does not fit the message", kFn, needed);
      return FP_TA_ERR_INVALID_INPUT;
    }
    const uint8_t* src = static_cast<const uint8_t*>(cmd) + kInjectHeader;
    memcpy(work->capture_img.data, src, img_bytes);
    memcpy(work->capture_raw_image.data, src, raw_bytes);
  }
  const int32_t version = fp_get_algo_version();
  // These versions need the injected image preprocessed before its quality is computed.
  if (version >= 600 && version <= 602) {
    const int32_t r = fp_preprocessor(work->capture_img.data);
    if (r != 0) {
      fp_ta_log(FP_LOG_ERR, "fp_ta %s, fp_preprocessor error, %d", kFn, static_cast<int>(r));
      return FP_TA_ERR_OUT_OF_SEQUENCE;
    }
  }
  fp_image_quality_t q = {0, 0, 0};
  fp_get_image_quality(&work->capture_img, &q);
  return 0;
}

// The mark is extracted from the retrieved capture when the mark filter is
// on and the sensor device holds a CAC session.
void MarkExtractIfEnabled() {
  if (fp_ta_config->mark_filter_enable && fpsensor_cac_session != nullptr) {
    mark_extract(fpsensor_cac_session);
  }
}

}  // namespace

int32_t process_inject(const void* cmd, void* rsp, uint32_t* rsp_len) {
  if (cmd != nullptr) {
    fp_ta_log(FP_LOG_DBG, "fp_ta processInject invoked. sn = %d,len = %d",
              static_cast<int>(fp_cmd_word(cmd, 1)), static_cast<int>(fp_cmd_word(cmd, 2)));
  }
  if (!FP_TA_ENGINEERING) return Refuse("process_inject", TCI_FP_CMD_INJECT, rsp, rsp_len);
  // The response header is written before the remaining checks, so their failures still leave a
  // well-formed answer.
  fp_respond(rsp, rsp_len, TCI_FP_CMD_INJECT, 4);
  if (cmd == nullptr) return FP_TA_ERR_INVALID_INPUT;
  if (int32_t r = fp_ta_require_init("process_inject")) return r;
  // An injected image is no sensor capture: it never reaches an identification.
  fp_set_capture_since_identify(0);
  // The flag is already cleared at this point, so an injection that fails after overwriting the
  // capture cannot be identified either.
  return Inject(cmd);
}

int32_t process_retrive_image(const void* cmd, void* rsp, uint32_t* rsp_len) {
  static const char kFn[] = "process_retrive_image";
  if (!FP_TA_ENGINEERING) return Refuse(kFn, TCI_FP_CMD_RETRIVE_IMAGE, rsp, rsp_len);
  if (cmd == nullptr || rsp == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, p_void_cmd is null!", kFn);
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_respond(rsp, rsp_len, TCI_FP_CMD_RETRIVE_IMAGE, 8);
  // Zero until the image has been copied, so an early error return does not announce bytes that
  // are not there.
  fp_rsp_word(rsp, 1, 0);
  if (int32_t r = fp_ta_require_init(kFn)) return r;
  const uint32_t enhance = fp_cmd_word(cmd, 1);
  fp_sensor_info_t* info = fp_get_sensor_info();
  fp_image_t* img = &info->capture_img;
  // Covers all frames: two frames of 100x100 at 16 bits make 2 * 20000 = 40000 bytes.
  const uint32_t size = img->frame_count * FrameBytes(*img);
  fp_ta_log(FP_LOG_INFO,
            "fp_ta process_retrive_image. enhance flag:%d, image size:%d, frame count:%d, "
            "bits_per_pixels:%d",
            static_cast<int>(enhance), static_cast<int>(size), static_cast<int>(img->frame_count),
            static_cast<int>(img->bit_width));
  if (!PreprocessBeforeCopy() && enhance == 0) img = &info->capture_raw_image;
  // Computed again for the raw image, whose dimensions or sample width may differ from the
  // capture's.
  const uint32_t copy = img == &info->capture_img ? size : img->frame_count * FrameBytes(*img);
  // An image larger than the message goes by TCI_FP_CMD_STORE_SPLIT_BMP.
  if (copy > Room(kRetrieveHeader) || img->data == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, image of %u bytes does not fit the message", kFn, copy);
    return FP_TA_ERR_INVALID_INPUT;
  }
  // Runs after the size check, because it works on the capture's own buffer: a request that is
  // refused leaves the image unprocessed.
  if (PreprocessBeforeCopy() && enhance != 0 && fp_preprocessor(img->data) != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, fp_preprocessor error", kFn);
    return FP_TA_ERR_OUT_OF_SEQUENCE;
  }
  memcpy(static_cast<uint8_t*>(rsp) + kRetrieveHeader, img->data, copy);
  fp_rsp_word(rsp, 1, copy);
  // Follows the copy, so the response already holds the image when the mark is extracted.
  MarkExtractIfEnabled();
  if (rsp_len != nullptr) *rsp_len = copy + kRetrieveHeader;
  return 0;
}

int32_t process_store_split_bmp(const void* cmd, void* rsp, uint32_t* rsp_len) {
  static const char kFn[] = "process_store_split_bmp";
  if (!FP_TA_ENGINEERING) return Refuse(kFn, TCI_FP_CMD_STORE_SPLIT_BMP, rsp, rsp_len);
  if (cmd == nullptr || rsp == nullptr) return FP_TA_ERR_INVALID_INPUT;
  fp_respond(rsp, rsp_len, TCI_FP_CMD_STORE_SPLIT_BMP, kSplitHeader);
  fp_rsp_word(rsp, 1, 0);
  fp_rsp_word(rsp, 2, 0);
  if (int32_t r = fp_ta_require_init(kFn)) return r;
  const uint32_t enhance = fp_cmd_word(cmd, 1);
  fp_sensor_info_t* info = fp_get_sensor_info();
  // Preprocessing happens with the first chunk only; repeating it for each chunk would process the
  // image again in the middle of the transfer.
  if (g_split_offset == 0 && enhance != 0 && PreprocessBeforeCopy() &&
      fp_preprocessor(info->capture_img.data) != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, fp_preprocessor error", kFn);
    return FP_TA_ERR_OUT_OF_SEQUENCE;
  }
  const fp_image_t& src = enhance != 0 ? info->capture_img : info->capture_raw_image;
  // One frame of the capture sets the transfer length even when the raw image is the source.
  const uint32_t blob = FrameBytes(info->capture_img);
  fp_ta_log(FP_LOG_INFO, "fp_ta %s,bolbsize=%d, save bit:%d", kFn, static_cast<int>(blob),
            static_cast<int>(info->capture_img.bit_width));
  // The source must hold the blob (the raw image may be smaller than the
  // processed one), and an image that changed size restarts the transfer.
  if (src.data == nullptr || static_cast<uint32_t>(src.size) < blob) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, source holds fewer than %u bytes", kFn, blob);
    g_split_offset = 0;
    return FP_TA_ERR_INVALID_INPUT;
  }
  if (g_split_offset > blob) g_split_offset = 0;
  // With a blob of 25000 bytes and room for 10000, three calls send 10000, 10000 and 5000 bytes
  // and report 15000, 5000 and 0 remaining.
  uint32_t chunk = blob - g_split_offset;
  if (chunk > Room(kSplitHeader)) chunk = Room(kSplitHeader);
  memcpy(static_cast<uint8_t*>(rsp) + kSplitHeader, src.data + g_split_offset, chunk);
  g_split_offset += chunk;
  const uint32_t remaining = blob - g_split_offset;
  // The last chunk rewinds the position, so the next call begins the image afresh.
  if (remaining == 0) g_split_offset = 0;
  fp_rsp_word(rsp, 1, remaining);
  fp_rsp_word(rsp, 2, chunk);
  if (rsp_len != nullptr) *rsp_len = chunk + kSplitHeader;
  fp_ta_log(FP_LOG_INFO, "fp_ta %s,remaining=%d", kFn, static_cast<int>(remaining));
  return 0;
}

