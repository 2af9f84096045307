// Raw frame dumps for the host: when the switch file "TSLDump.cfg" in
// `cfgDir` holds "YUVNightDNSDumpEnable=1", the frame's planes go to a raw
// file in `outDir` named after the time, the size and the pitch. Nothing
// inside the engine calls these.
#pragma once

#include "platform/camhal/tsl_records.h"

extern "C" {

void tslYUVNIGHTDNSDumpInputImage(TSLImage* image, const char* cfgDir, const char* outDir);
void tslYUVNIGHTDNSDumpOutputImage(TSLImage* image, const char* cfgDir, const char* outDir);

}  // extern "C"
