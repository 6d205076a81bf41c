// The host's side of the graphics: the GX bridge bound to guest RAM with the host's callbacks,
// the natives' GX stream feeding it, the stream fingerprint file, and at exit the open frame
// ended, the captures still on their way written, the fingerprint file finished and the
// stream's sink removed, each at its place in the disconnect. Main thread; the stream hooks and
// the bridge's callbacks run inside the game loop (the callbacks inside the bridge's parse).
#pragma once
#include <cstdint>

namespace zarn::platform {

struct Host;

// After the window started, before the first frame: the bridge bound and reset, its callbacks,
// the GX stream's sink (unless one is installed already, as a test's capture), ZARN_GX_STREAM.
void connect_gx(Host& host);
// At exit, before the final report: the open frame ended, forwarding off, the captures still
// on their way written (within a bound).
void end_gx_frames(Host& host);
// After the final report: the fingerprint file finished.
void close_gx_stream_dump(Host& host);
// In the disconnect's hook step: the stream's sink that connect_gx installed removed.
void remove_gx_stream_sink(Host& host);

// The end of the game's GX lines: the bridge's commands, copies, skipped frames, captures and
// pipeline waits; its frozen copies.
void log_gx_totals(const Host& host);

// The GX stream's sink and abort (user value: the host).
void on_gx_fifo_data(void* host, const uint8_t* bytes, uint64_t length);
void on_gx_stream_abort(void* host);

}  // namespace zarn::platform
