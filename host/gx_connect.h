// The host's side of the graphics: the GX bridge bound to guest RAM with the host's callbacks,
// the natives' GX stream feeding it, the stream fingerprint file, and at exit the open frame
// ended and the captures still on their way written. Main thread; the stream hooks and the
// bridge's callbacks run inside the game loop (the callbacks inside the bridge's parse).
#pragma once
#include <cstdint>

namespace zarn::platform {

struct Host;

// After the window started, before the first frame: the bridge bound and reset, its callbacks,
// the GX stream's sink (unless one is installed already, as a test's capture), ZARN_GX_STREAM.
void connect_gx(Host& host);
// At exit, before the renderer shuts down: the open frame ended, the captures still on their
// way written (within a bound), the fingerprint file finished, the stream's sink removed.
void disconnect_gx(Host& host);

// The end of the game's GX lines: the bridge's commands, copies, skipped frames, captures and
// pipeline waits; its frozen copies.
void log_gx_totals(const Host& host);

// The GX stream's sink and abort (user value: the host).
void on_gx_fifo_data(void* host, const uint8_t* bytes, uint64_t length);
void on_gx_stream_abort(void* host);

}  // namespace zarn::platform
