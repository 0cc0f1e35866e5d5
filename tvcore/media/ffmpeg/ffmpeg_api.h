#pragma once

// FFmpeg's headers, which do not declare C linkage themselves. They are slow to compile, so only source files include
// this one.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
