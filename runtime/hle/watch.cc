/*
 * Turns the ZARN_WATCH text into counters and links a counting callback in front of the one
 * already installed. Starting fills the list and saves the former callback in watch_next; the
 * filter counts and forwards through that pointer; stopping puts it back. The list outlives the
 * stop, so the counts can still be printed afterwards.
 */
#include "runtime/hle/watch.h"

#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "portable/printable_text.h"
#include "runtime/hle/hle_state.h"
#include "runtime/hle/registry.h"
#include "runtime/log/setting_path.h"

namespace zarn::hle {

std::vector<WatchedAddress> parse_watch_list(const char* text, std::string* rejected) {
  std::vector<WatchedAddress> list;
  std::string piece;
  // Ends the current piece; an empty one is skipped, so ";;" adds and rejects nothing.
  auto take = [&] {
    if (piece.empty()) return;
    const char* digits = piece.c_str();
    if (piece.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(digits, &end, 16);
    // The first-digit test refuses signs and blanks that strtoull would accept. A bare "0x" keeps
    // its prefix, parsing stops at the x and the piece is rejected; 1FFFFFFFF fails the range
    // test.
    const bool hex = std::isxdigit(static_cast<unsigned char>(*digits)) && *end == 0 && value <= 0xFFFFFFFFull;
    if (hex) {
      list.push_back({uint32_t(value), 0});
    } else if (rejected) {
      if (!rejected->empty()) *rejected += ' ';
      *rejected += piece;
    }
    piece.clear();
  };
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == ',' || *p == ';' || *p == ' ' || *p == '\t') take();
    else piece += *p;
  }
  // The last piece has no separator behind it.
  take();
  return list;
}

}  // namespace zarn::hle

uint32_t zarn_hle_start_watch(CpuContext* ctx) {
  zarn::hle::Hle* h = zarn::hle::hle_of(ctx);
  // Its bytes whatever they are: pieces that are no addresses are named, never the list unset.
  const std::optional<std::string> value = zarn::env_bytes("ZARN_WATCH");
  if (!h || !value) return 0;
  std::string rejected;
  h->watch = zarn::hle::parse_watch_list(value->c_str(), &rejected);
  if (!rejected.empty()) {
    std::fprintf(stderr, "zarn hle: ZARN_WATCH: not hexadecimal addresses, left out: %s\n",
                 zarn::printable_text(rejected).c_str());
  }
  if (h->watch.empty()) return 0;
  // On a second start the filter may already be installed; saving it as its own successor would
  // make it call itself without end.
  if (ctx->hle_dispatch != zarn_hle_watch_callback) {
    h->watch_next = ctx->hle_dispatch;
    ctx->hle_dispatch = zarn_hle_watch_callback;
  }
  for (const zarn::hle::WatchedAddress& w : h->watch) zarn_hle_mark_candidate(ctx, w.address);
  std::fprintf(stderr, "zarn hle: ZARN_WATCH: %u addresses watched\n", uint32_t(h->watch.size()));
  return uint32_t(h->watch.size());
}

void zarn_hle_stop_watch(CpuContext* ctx) {
  zarn::hle::Hle* h = zarn::hle::hle_of(ctx);
  // With another callback on top, watch_next must stay, since that callback may still forward to
  // the filter.
  if (!h || ctx->hle_dispatch != zarn_hle_watch_callback) return;
  ctx->hle_dispatch = h->watch_next;
  h->watch_next = nullptr;
}

bool zarn_hle_watch_callback(CpuContext* ctx, uint32_t address) {
  zarn::hle::Hle* h = zarn::hle::hle_of(ctx);
  if (!h) return false;
  // No early exit: an address listed twice has two entries, and both count.
  for (zarn::hle::WatchedAddress& w : h->watch)
    if (w.address == address) ++w.hits;
  return h->watch_next ? h->watch_next(ctx, address) : false;
}

std::string zarn_hle_watch_hits_text(const CpuContext* ctx) {
  const zarn::hle::Hle* h = zarn::hle::hle_of(ctx);
  if (!h || h->watch.empty()) return " (none)";
  std::string text;
  // Longest entry: blank, 8 digits, "=", 20 digits and the terminator, 31 bytes.
  char entry[32];
  for (const zarn::hle::WatchedAddress& w : h->watch) {
    std::snprintf(entry, sizeof entry, " %08X=%" PRIu64, w.address, w.hits);
    text += entry;
  }
  return text;
}

void zarn_hle_print_watch_hits(const CpuContext* ctx, FILE* out) {
  std::fprintf(out, "hits:%s\n", zarn_hle_watch_hits_text(ctx).c_str());
}
