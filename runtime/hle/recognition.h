// SDK function recognition: finds the catalog's SDK functions in loaded guest code by their
// masked signatures and answers questions by name (where is OSReport, how many copies of
// memcpy, which SDK function holds an address). The table of copies (ctx->subsystems.hle,
// hle_state.h) fills at the DOL scan and grows with every linked REL; it is never cleared.
// A context without HLE state recognizes nothing. Game thread only.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/cpu/cpu_context.h"
#include "runtime/hle/hle_state.h"
#include "runtime/hle/signature.h"

struct ScanRange {
  uint32_t address;
  uint32_t size;  // bytes, a multiple of 4
};

// The catalog the scans match against: the generated SDK catalog unless replaced (tests; null
// entries give the generated one back). Setting a catalog forgets every recognized copy.
const CatalogEntry* zarn_hle_catalog(const CpuContext* ctx, uint32_t* count);
void zarn_hle_set_catalog(CpuContext* ctx, const CatalogEntry* entries, uint32_t count);
// The generated SDK catalog, whatever a context uses.
const CatalogEntry* zarn_sdk_catalog_entries(uint32_t* count);

// Scans return the number of matches, stored or not (the table keeps the first 4096).
uint32_t zarn_hle_scan_sections(CpuContext* ctx, ScanRange* ranges, uint32_t count, const char* label);
uint32_t zarn_hle_scan_module(CpuContext* ctx, const uint32_t* addresses, const uint32_t* sizes, uint32_t count,
                              const char* label);
uint32_t zarn_hle_scan_range(CpuContext* ctx, uint32_t address, uint32_t size, const char* label);

const RecognizedCopy* zarn_hle_recognized(const CpuContext* ctx, uint32_t* count);

// Lookups by name.
uint32_t zarn_hle_find(const CpuContext* ctx, const char* name, uint32_t* count);
uint32_t zarn_hle_find_copies(const CpuContext* ctx, const char* name, uint32_t* addresses, uint32_t capacity);
uint32_t zarn_hle_find_unique(const CpuContext* ctx, const char* name, uint32_t* size);
uint32_t zarn_native_find(const CpuContext* ctx, const char* name);
uint32_t zarn_hle_catalog_size(const CpuContext* ctx, const char* name);
const char* zarn_hle_find_containing(const CpuContext* ctx, uint32_t address, uint32_t* start);
bool zarn_hle_name_has_prefix(const char* name, const char* prefix);
bool zarn_hle_library_range(const CpuContext* ctx, const char* prefix, uint32_t* low, uint32_t* high);

// "HLE: ... recognized once, ... several times, ... absent (... in total); ... active
// replacements", then one line per replacement with the HLE trace on.
void zarn_hle_report(CpuContext* ctx, FILE* file);
// The report's first line, without its line break ("" without HLE state).
std::string zarn_hle_summary(CpuContext* ctx);

// The HLE trace switch (--hle-trace), set by zarn_hle_init.
bool zarn_hle_trace(const CpuContext* ctx);
void zarn_hle_set_trace(CpuContext* ctx, bool on);
