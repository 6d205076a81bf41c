// The timeline file ($ZARN_TIMELINE): one line per low-level event with the emulated tick
// count, guest PC and interrupt depth, fully buffered (1 MiB) and never flushed per line.
// Written by the game thread only; callers test zarn_timeline_is_open() before formatting.
#pragma once
#include <cstdio>

struct CpuContext;

// Remembers the context; opens $ZARN_TIMELINE once ("zarn native: cannot write the timeline
// %s" when it cannot).
void zarn_timeline_open(CpuContext* ctx);
bool zarn_timeline_is_open();
void zarn_timeline_event(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushes and closes the file (exit, tests).
void zarn_timeline_close();
