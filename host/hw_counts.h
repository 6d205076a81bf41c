// What the game did to the console's hardware registers, from the context's per-region access
// counters: the boot checkpoint that sets the loading's accesses aside, the total, a one-line
// JSON document for tools, a short text for the reports and the table of the register dump.
// Main thread (the counters are the context's plain integers).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct CpuContext;

namespace zarn::platform {

// Copies the live counts into the boot counts and clears the live ones; once, after loading.
void hw_count_mark_boot(CpuContext* ctx);
// Reads and writes of the regions CP to OTHER (the write-gather pipe outside a draw is not
// part of the total).
uint64_t hw_access_total(const CpuContext* ctx);
// {"format":"zarn-hwcount/1",...} on one line, without its line end.
void write_hw_count_json(const CpuContext* ctx, FILE* out);
// "VI=12/3 PI=0/1 ..." for the regions accessed, or "none", cut to `size` (always terminated
// when size > 0; size 0 leaves the buffer alone). Returns the buffer.
char* hw_count_text(const CpuContext* ctx, char* buffer, size_t size);
// The text table: the total line, a line per region accessed, the boot accesses.
void print_hw_counts(const CpuContext* ctx, FILE* out);

}  // namespace zarn::platform
