// The frame record the host fills for the face-beauty plug-in, with its dumps.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "camera_plugins/faceplug/beauty_dump.h"
#include "platform/android/log.h"

namespace {

const char kDataTag[] = "TSL/BeautyData";

// Asks the kernel for the thread's own id, the number logcat shows, and not the pthread handle.
int ThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

// The callback of dump_plane below, called before each plane is checked and written.
void DataPlaneLine(const BeautyOneData& d, int plane, int rows, int bytes) {
  __android_log_print(ANDROID_LOG_INFO, kDataTag, "(%d)[%s] plane height %d width %d stride[%d]  %d addr %p",
                      ThreadId(), "dump_plane", rows, bytes, plane, d.nStride[plane],
                      static_cast<void*>(d.pPlane[plane]));
}

}  // namespace

// Clearing the whole object works only while its members are plain data: a virtual function or a
// std::string added to the record would be wiped too.
BeautyOneData::BeautyOneData() {
  // Every field starts at 0, the strides and unused words included; the
  // beauty levels at 50.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  // Must follow the memset, which would set the levels back to 0.
  nSmoothLevel = nBrightLevel = nRuddyLevel = nWhiteLevel = 50;
  __android_log_print(ANDROID_LOG_DEBUG, kDataTag, "(%d)[%s] %s E", ThreadId(), "BeautyOneData", "BeautyOneData");
}

BeautyOneData::~BeautyOneData() {
  __android_log_print(ANDROID_LOG_DEBUG, kDataTag, "(%d)[%s] %s E", ThreadId(), "~BeautyOneData", "~BeautyOneData");
  __android_log_print(ANDROID_LOG_DEBUG, kDataTag, "(%d)[%s] %s X", ThreadId(), "~BeautyOneData", "~BeautyOneData");
}

// Writes nDataLen bytes in one run from the first plane, whatever the strides, so that many bytes
// must be readable there.
void BeautyOneData::dump(const char* path) {
  // Tested before the file is created, so an empty record leaves no empty file behind.
  if (nDataLen <= 0 || pPlane[0] == nullptr) return;
  FILE* f = beauty_dump::CreatePrivate(path);
  if (f == nullptr) return;
  std::fwrite(pPlane[0], 1, static_cast<size_t>(nDataLen), f);
  std::fclose(f);
}

// Unlike dump, goes plane by plane and leaves out the padding between rows.
void BeautyOneData::dump_plane(const char* path) { beauty_dump::WritePlanes(*this, path, DataPlaneLine); }
