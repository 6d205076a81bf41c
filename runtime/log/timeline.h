// The timeline file ($ZARN_TIMELINE): one line per low-level event with the emulated tick
// count, guest PC and interrupt depth, fully buffered (1 MiB) and never flushed per line.
// Written by the game thread only; callers test zarn_timeline_is_open() before formatting.
#pragma once
#include <cstdio>

struct CpuContext;

// Remembers the context; opens $ZARN_TIMELINE once, as every output file is opened ("zarn
// native: cannot write the timeline %s (ZARN_TIMELINE): %s" with the reason when it cannot).
void zarn_timeline_open(CpuContext* ctx);
bool zarn_timeline_is_open();
void zarn_timeline_event(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushes and closes the file and forgets the context: at the end of the game, before the
// context goes, and in tests. False (said with the reason) when a write of the file failed.
bool zarn_timeline_close();
