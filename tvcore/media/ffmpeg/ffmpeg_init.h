#pragma once

namespace tervane {

/// The base of every class that calls FFmpeg, which is set up by the time the derived class is constructed.
class FfmpegInit {
public:
    /// Sends FFmpeg's messages, whatever their level, to the logger "ffmpeg" at DEBUG. Acts once per process, and may
    /// be called from any thread.
    static void initialize();

protected:
    FfmpegInit() { initialize(); }
};

} // namespace tervane
