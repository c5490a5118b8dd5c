// GetTotalPageCount_CANON: Canon BJ jobs alternate between ESC/P commands and BJ raster commands.
// The mode machine hands the one stream from one interpreter to the other as their commands ask,
// adding up what each segment found.
#include "engine/CanonBjInterpreter.h"
#include "engine/EscpInterpreter.h"
#include "platform/debugchannel/DebugChannel.h"
#include "platform/win32/Win32Error.h"

extern "C" TALLWICK_API HRESULT GetTotalPageCount_CANON(const char* path, PageCountResult* out) {
  using namespace tallwick;
  try {
    PageCountResult result{};
    const bool trace = platform::DebugChannelEnabled();
    SpoolStream stream;
    if (stream.Open(path) && stream.IsOpen()) {
      int mode = escp::kEscpMode;
      while (mode == escp::kEscpMode || mode == escp::kBjRasterMode) {
        mode = mode == escp::kEscpMode ? escp::CountCanonEscpMode(stream, result, trace)
                                       : canon::RunBjMode(stream, result, trace);
      }
      stream.Close();
    }
    if (out) *out = result;
    return 0;
  } catch (...) {
    return platform::kE_FAIL;
  }
}
