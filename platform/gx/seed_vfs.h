// The read-only SQLite VFS "corvane_pipeline_cache_sdl_vfs": database files read through the SDL
// adapter's IO streams, so that the bundled pipeline-cache seed can live wherever SDL opens files.
// Only read-only opens of a named main database succeed; writes, truncation and deletion answer
// SQLite's read-only error; files are reported immutable, so SQLite takes no locks and looks for
// no journal. Randomness, sleep and time are forwarded to the default VFS.
// Registration is process-wide and happens once (not as the default VFS); any thread may ask.
#pragma once

namespace corvane::sqlite {

inline constexpr const char* kSeedVfsName = "corvane_pipeline_cache_sdl_vfs";

// True once the VFS is registered (now or earlier).
bool register_seed_vfs();

}  // namespace corvane::sqlite
