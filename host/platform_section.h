// The "== Platform" section of crash and hang reports: what the host object knows of the run
// (times, images, fields, pipeline waits) and of its settings. Registered with the crash
// handler at hardware connect; called on the reporter thread while the report holds the game
// state, so the host object is alive. Formats into a fixed buffer: allocates nothing.
#pragma once

namespace zarn::platform {

void write_platform_section(void* host, void (*sink)(void* arg, const char* text), void* sink_arg);

}  // namespace zarn::platform
