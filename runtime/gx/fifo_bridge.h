// zarn::gx::FifoBridge: the runtime's side of the graphics hand-over. It receives the game's GX
// command stream (whole 32-byte blocks from the GX stream's sink), parses it command by command,
// keeps a shadow of the CP, XF and BP registers and of XF memory, replaces every pointer into
// guest memory that a draw uses (vertex arrays, textures, palettes) by a host pointer to a frozen
// copy, and re-encodes everything into the renderer FIFO (platform/gx/stream_format.h). Display
// copies become calls of the host's display-copy callback; EFB-to-texture copies are forwarded as
// extension commands keyed by the destination's host pointer.
//
// Threads: every operation belongs to the game thread; the bridge takes no lock. What leaves the
// thread is the bytes written to the renderer FIFO and the frozen blocks they point to, which
// the FIFO processor reads until the next flush_frame returns: every block emitted while
// forwarding is referenced by a slot or the frame hold list until then, and a block's bytes never
// change after it was filled.
//
// Ownership: one bridge per process, owned by the host object; it never owns guest RAM (bind_ram)
// nor the FIFO. Callbacks run synchronously inside consume and must not call back into consume.
//
// Failure: nothing here fails. Game data that cannot be used (an address or size outside guest
// RAM, an unknown opcode, a draw without usable vertices) is counted, logged a limited number of
// times, and the command is skipped; the renderer never receives a byte it would refuse.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "portable/files.h"

namespace corvane::gfx {
class Fifo;
}

namespace zarn::gx {

// One EFB-to-XFB copy, passed to the display-copy callback; valid only during the call.
struct DisplayCopy {
  uint32_t xfb_address = 0;  // (BP 0x4B << 5) & 0x3FFFFE0
  uint16_t source_x = 0, source_y = 0;  // BP 0x49 bits 0-9, 10-19
  uint16_t width = 0, height = 0;       // BP 0x4A bits 0-9 + 1, 10-19 + 1
  uint32_t stride = 0;                  // (BP 0x4D << 5) & 0x7FE0
  uint32_t y_scale = 0;                 // BP 0x4E
  uint8_t clear = 0;                    // copy register bit 11
  uint8_t y_scaled = 0;                 // bit 10
  uint8_t gamma = 0;                    // bits 7-8
  uint8_t clamp = 0;                    // bits 0-1
  uint8_t frame_to_field = 0;           // bits 12-13
  uint32_t filter0 = 0, filter1 = 0;    // BP 0x53, 0x54
  uint32_t efb_format = 0;              // BP 0x43 bits 0-2
};

// The host's callbacks; `user` is their first argument. All optional.
struct BridgeCallbacks {
  void* user = nullptr;
  void (*draw_done)(void* user) = nullptr;
  void (*token)(void* user, uint32_t value, bool interrupt) = nullptr;
  void (*display_copy)(void* user, const DisplayCopy* copy) = nullptr;
  // Before an EFB-to-texture copy is forwarded (only while forwarding): the host flushes the
  // bridge there so the renderer has drawn everything the copy reads.
  void (*efb_copy)(void* user, uint32_t efb_format, uint32_t copy_flags) = nullptr;
};

// Settings read from the environment when the bridge is made; values are compared exactly, and
// one that is none of a setting's words keeps its default with the setting's line.
struct BridgeSettings {
  bool freeze = true;         // ZARN_GX_FREEZE: off only for exactly "0"
  bool freeze_check = false;  // ZARN_GX_FREEZE_CHECK: on only for exactly "1"
  bool evict_stale = true;    // ZARN_GX_STALE_COPIES: kept only for exactly "keep"
};
BridgeSettings read_bridge_settings();
// ZARN_GX_PUBLISH_BATCH, a decimal count clamped to 1-4096 (a clamp with the setting's line);
// set but no count (empty too) or refused, with the setting's line: 1. Unset: 1 without
// freezing (ZARN_GX_FREEZE exactly "0"), else 128.
uint32_t read_publish_batch();

class FifoBridge {
 public:
  // Total size of all live frozen blocks, and its maximum.
  struct HeldBytes {
    uint64_t bytes = 0, peak = 0;
  };

  // An immutable copy of guest memory that the renderer reads through its host pointer. Shared
  // between the bridge's caches, slots and hold list; destroying it lowers the held bytes.
  struct FrozenBlock {
    FrozenBlock(HeldBytes* held, uint32_t size, uint32_t guest_address);
    ~FrozenBlock();
    FrozenBlock(const FrozenBlock&) = delete;
    FrozenBlock& operator=(const FrozenBlock&) = delete;

    std::unique_ptr<uint8_t[]> data;
    uint32_t size;
    uint64_t hold_stamp = 0;  // flush generation in which it was last put on the hold list
    uint32_t guest_address;   // RAM offset it was copied from; 0 for palettes
    HeldBytes* held;
  };
  using Block = std::shared_ptr<FrozenBlock>;

  struct Counters {
    uint64_t commands = 0;  // complete commands except NOP runs and unknown opcodes
    uint64_t draws = 0;
    uint64_t vertices = 0;
    uint64_t draws_skipped = 0;
    uint64_t display_lists = 0;
    uint64_t unknown_opcodes = 0;
    uint64_t array_uploads = 0;
    uint64_t textures_sent = 0;
    uint64_t palettes_sent = 0;
    uint64_t efb_copies = 0;
    uint64_t display_copies = 0;
    uint64_t outside_ram = 0;
    uint64_t copy_destination_reads = 0;  // textures read at an EFB-copy destination
    uint64_t stale_copies = 0;
    uint64_t texture_copies = 0;
    uint64_t texture_bytes = 0;
    uint64_t textures_unchanged = 0;
    uint64_t array_copies = 0;
    uint64_t array_bytes = 0;
    uint64_t arrays_unchanged = 0;
    uint64_t tlut_loads = 0;
    uint64_t zero_palettes = 0;
    uint64_t texture_epochs = 0;
    uint64_t array_epochs = 0;
    uint64_t held_at_flush = 0;
    uint64_t peak_at_flush = 0;
    uint64_t frozen_check_reports = 0;
    uint64_t display_lists_cut = 0;  // CALL_DL inside a display list
  };

  // Writes into `fifo` (the process's renderer FIFO in the program, a test's own otherwise),
  // which must outlive the bridge. Runs reset().
  explicit FifoBridge(corvane::gfx::Fifo& fifo);
  ~FifoBridge();
  FifoBridge(const FifoBridge&) = delete;
  FifoBridge& operator=(const FifoBridge&) = delete;

  // The guest RAM the bridge reads (big-endian contents, offset 0 at `base`); null: none, so
  // every pointer counts as outside RAM.
  void bind_ram(const uint8_t* base, uint32_t size);
  // Clears every shadow, cache, slot and counter and reads the environment settings; keeps the
  // RAM binding, the callbacks and the forwarding switch. Never called from inside consume.
  void reset();

  // The GX stream sink: parses every complete command of the bytes received so far and keeps an
  // incomplete one for the next call.
  void consume(const uint8_t* bytes, uint64_t length);
  // The game discarded the stream: an incomplete command is dropped.
  void abort_stream();

  // Forwarding follows the renderer's frames (on at every begin frame that opened one). The
  // off-to-on transition re-sends the whole shadowed state and forgets the EFB copies the
  // renderer might have lost.
  void set_forwarding(bool on);
  // While forwarding: hands everything written to the FIFO processor, waits until it is decoded,
  // then releases the frame's held blocks. Nothing when not forwarding.
  void flush_frame();

  // ---- Stream fingerprints, raw dumps, skipped draws and draw traces (stream_record.cc).
  // Opens the fingerprint file at `path` (one line per frame of the top-level stream between two
  // display copies: frame, bytes, FNV-1a 64, draws) and reads the raw-dump frame list from
  // `dump_frames` (decimal numbers, any other characters between them), ZARN_GX_SKIP_DRAWS and
  // ZARN_GX_DRAW_DUMP. Files are written under a temporary name and take theirs when complete
  // (the fingerprint file at close, a raw dump at the end of its frame). False, and the whole
  // feature stays off, when the path is null, empty or cannot be created. A second call closes
  // the first file and starts again at frame 1. Never called from inside consume.
  bool open_stream_dump(const char* path, const char* dump_frames);
  // Writes the unfinished frame's "end" line and finishes the files. False when a write failed
  // (logged; the file is then not put in place).
  bool close_stream_dump();
  bool stream_dump_open() const { return stream_.open; }
  uint64_t stream_frame() const { return stream_.frame; }

  BridgeCallbacks callbacks;

  // Observers.
  bool forwarding() const { return forwarding_; }
  uint32_t publish_batch() const { return publish_batch_; }
  const Counters& counters() const { return counters_; }
  const BridgeSettings& settings() const { return settings_; }
  const HeldBytes& held() const { return held_; }
  size_t hold_list_size() const { return hold_list_.size(); }
  size_t texture_cache_size() const { return texture_cache_.size(); }
  size_t array_cache_size() const { return array_cache_.size(); }
  size_t pending_bytes() const { return pending_.size() - consumed_; }
  // The frozen block cached for a texture (offset, total size) or an array (offset); null: none.
  Block cached_texture(uint32_t offset, uint32_t size) const;
  Block cached_array(uint32_t offset) const;
  uint32_t bp_shadow(uint32_t reg) const { return bp_[reg & 0xFF]; }
  // Bytes of one vertex of `vat` (0-7) by the one vertex-size rule, from the CP shadow.
  uint32_t vertex_size(uint32_t vat) { return vertex_layout(vat & 7).size; }
  size_t copy_destinations() const { return efb_copies_.size(); }

 private:
  enum class Kind { array, texture };
  struct CacheEntry {
    Block block;
    uint64_t epoch = 0;
    uint64_t last_use = 0;
  };
  using Cache = std::unordered_map<uint64_t, CacheEntry>;
  struct ArrayState {
    uint32_t base = 0;  // guest offset, 26 bits
    uint8_t stride = 0;
    int64_t last_base = -1;  // -1: nothing sent since the last reset or re-send
    uint32_t last_size = 0;
    uint64_t epoch = 0;
  };
  struct TlutSlot {
    bool used = false;
    uint16_t tmem = 0;
    uint32_t entries = 0;
    uint32_t stamp = 0;
    Block palette;
  };
  // What the game had at an EFB copy's destination when the copy was forwarded.
  struct CopyRecord {
    uint64_t fingerprint = 0;  // XXH3-64 over the whole destination (within RAM)
    uint64_t display_copies = 0;
    uint64_t bytes = 0;  // the destination's size in the copy's texture layout
  };
  // Per attribute of a vertex, in GX attribute order.
  struct AttributeLayout {
    uint8_t type = 0;     // 0 none, 1 direct, 2 8-bit index, 3 16-bit index
    uint8_t offset = 0;   // in the vertex
    uint8_t size = 0;     // in the vertex
    uint8_t indices = 0;  // per vertex
    uint8_t element = 0;  // bytes of one element in its array
  };
  static constexpr uint32_t kAttributes = 21;
  struct VertexLayout {
    AttributeLayout attributes[kAttributes];
    uint32_t size = 0;  // 0: the vertex has an attribute without a size
  };

  // ---- Output (fifo_bridge.cc). The writers do nothing while forwarding is off.
  void emit_bytes(const void* bytes, size_t length);
  void emit_u8(uint8_t v) { emit_bytes(&v, 1); }
  void emit_u16(uint16_t v);
  void emit_u32(uint32_t v);
  void emit_u64(uint64_t v);
  void emit_bp(uint32_t word);
  void emit_cp(uint8_t reg, uint32_t value);
  void emit_xf(uint32_t address, const uint32_t* words, uint32_t count);
  void emit_extension(uint16_t subcommand);
  void commit();  // the staged bytes into the FIFO
  void publish_draw();
  void resend_state();
  void update_target_generation();

  // ---- Commands (bridge_commands.cc).
  size_t parse_command(const uint8_t* bytes, size_t available, bool nested);
  void parse_run(const uint8_t* bytes, size_t length, bool top_level, size_t* done);
  void on_cp_register(uint8_t reg, uint32_t value);
  void on_xf_load(uint32_t address, uint32_t count, const uint8_t* words);
  void indexed_xf_load(const uint8_t* command, uint32_t array);
  void call_display_list(uint32_t address, uint32_t size);
  void on_bp_register(uint32_t word);
  void emit_xf_memory(uint32_t block);
  void emit_viewport();
  void emit_scissor();
  uint32_t corrected_scissor(uint32_t reg) const;
  void on_display_copy_register(uint32_t copy);
  bool outside_ram(uint32_t offset, uint64_t size) const;
  bool report_outside_ram();  // counts; true while such lines are still logged

  // ---- Frozen blocks (frozen_blocks.cc).
  Block new_block(uint32_t size, uint32_t guest_address);
  Block freeze(Cache& cache, uint64_t key, uint32_t offset, uint32_t size, uint64_t epoch, Kind kind);
  void hold(const Block& block);
  void hold_block(Block& slot, Block block);
  void on_display_copy();  // the frame boundary
  void check_frozen(uint32_t used_arrays);
  void report_outdated(const char* what, uint32_t number, const FrozenBlock& block);

  // ---- Textures, palettes and EFB copies (bridge_textures.cc).
  void send_textures();
  void load_tlut(uint32_t value);
  int choose_tlut_slot(uint32_t tmem) const;
  int zero_palette(uint32_t tmem, uint32_t format, uint32_t map);
  void efb_to_texture_copy(uint32_t copy);
  uint64_t destination_fingerprint(uint32_t offset, uint64_t size) const;
  bool check_stale_copy(uint32_t offset, uint32_t map, uint32_t width, uint32_t height, uint32_t format);

  // ---- Stream record (stream_record.cc).
  struct SkipRange {
    uint64_t frame, first, last;
  };
  struct DrawDump {
    uint64_t frame, draw;
  };
  struct StreamRecord {
    bool open = false;
    sys::PendingFile fingerprints;
    std::string buffer;  // fingerprint lines not yet written (64 KiB at most)
    bool write_failed = false;
    std::string path;
    std::set<uint64_t> dump_frames;
    sys::PendingFile dump;
    bool dump_failed = false;
    uint64_t hash = 0, bytes = 0, frame = 1;
    std::vector<SkipRange> skips;
    std::vector<DrawDump> draw_dumps;
  };
  void record_command(const uint8_t* bytes, size_t length);
  void end_stream_frame();
  void write_fingerprint_line(const char* suffix);
  void open_frame_dump();
  bool finish_frame_dump();
  // A forwarded draw's dumps and skip ranges; true when a range leaves the draw out.
  bool trace_or_skip_draw(const uint8_t* command, uint32_t count, uint32_t vertex_size);
  void trace_draw(const uint8_t* command, uint32_t count, uint32_t vertex_size);

  // ---- Draws (bridge_draws.cc).
  const VertexLayout& vertex_layout(uint32_t vat);
  size_t on_draw(const uint8_t* bytes, size_t available);
  bool upload_array(uint32_t array, const AttributeLayout& layout, const uint8_t* vertices, uint32_t count,
                    uint32_t vertex_size, uint32_t* used_arrays);

  bool freezing() const { return forwarding_ && settings_.freeze; }

  // Declared first: frozen blocks in the containers below point at it until they are destroyed.
  HeldBytes held_;
  corvane::gfx::Fifo* fifo_;
  std::vector<uint8_t> out_;  // staged renderer-FIFO bytes, committed before any publish or flush
  bool forwarding_ = false;
  uint32_t publish_counter_ = 0;
  uint32_t publish_batch_ = 0;
  uint64_t target_generation_ = 0;
  BridgeSettings settings_;

  const uint8_t* ram_ = nullptr;
  uint32_t ram_size_ = 0;

  uint32_t vcd_low_ = 0, vcd_high_ = 0;
  uint32_t vat_a_[8]{}, vat_b_[8]{}, vat_c_[8]{};
  ArrayState arrays_[16];
  // The written flags say that the game wrote a register since the last reset; they are never
  // cleared otherwise, since a re-send gives every written register.
  uint32_t bp_[256]{};
  bool bp_written_[256]{};
  uint32_t cp_[256]{};
  bool cp_written_[256]{};
  static constexpr uint32_t kXfRegisters = 0x58;
  uint32_t xf_regs_[kXfRegisters]{};
  bool xf_written_[kXfRegisters]{};
  // Registers whose fields another one writes too: GENMODE's counts with XF 0x1009 and 0x103F,
  // the matrix index of CP 0x30 with XF 0x1018. A flag is set while the other register was
  // written after this one: the renderer then applies this one again even with its value
  // unchanged, and a re-send gives this one before the other.
  struct Overtaken {
    bool genmode = false, num_colors = false, num_tex = false, cp_matrix_index = false, xf_matrix_index = false;
  } overtaken_;
  std::set<uint32_t> xf_blocks_;
  uint32_t bp_mask_ = 0xFFFFFF;
  bool bp_mask_pending_ = false;
  static constexpr uint32_t kXfShadowWords = 0x68D;
  uint32_t xf_memory_[kXfShadowWords]{};
  bool viewport_written_ = false, projection_written_ = false;
  uint8_t dirty_maps_ = 0xFF;
  TlutSlot tluts_[20];
  uint32_t tlut_stamp_ = 0;
  int32_t layout_vat_ = -1;
  VertexLayout layout_;

  std::vector<uint8_t> pending_;
  size_t consumed_ = 0;
  uint32_t display_list_depth_ = 0;
  uint32_t display_list_address_ = 0;

  Counters counters_;
  std::unordered_map<uint32_t, CopyRecord> efb_copies_;
  Cache texture_cache_, array_cache_;
  Block map_slots_[8];
  Block array_slots_[16];
  std::vector<Block> hold_list_;
  uint64_t flush_generation_ = 1;
  uint64_t texture_epoch_ = 1, array_epoch_ = 1;
  uint64_t cache_clock_ = 0;
  uint64_t draw_index_ = 0;  // draws of the current stream frame (of the run without a fingerprint file)
  StreamRecord stream_;
};

// Texture format code the renderer stores an EFB copy in, from the copy format ((c & 8) |
// ((c >> 4) & 7)), whether the EFB holds depth (pixel format 3) and whether the copy is an
// intensity copy (copy register bits 15 and 16). Depth is tested first.
uint32_t copy_texture_format(uint32_t copy_format, bool depth, bool intensity);

}  // namespace zarn::gx
