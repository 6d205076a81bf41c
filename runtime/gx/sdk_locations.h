// Where the game's GX library keeps what the natives share with it: small-data variables
// (offsets from the small-data base), the static FIFO object, the game's functions the natives
// call and the tables they read. Filled once by locate_sdk_state before any native runs; a
// function or table that was not recognized exactly once stays 0 and the native skips what
// would use it. Game thread only.
#pragma once
#include <cstdint>

namespace zarn::gx {

struct SdkLocations {
  uint32_t sda_base = 0;  // the game's r13

  int32_t draw_done_flag = 0, draw_done_callback = 0, finish_queue = 0;  // a byte, a function, a queue
  bool draw_done_found = false;
  int32_t cpu_fifo = 0, gp_fifo = 0;
  bool fifo_found = false;
  int32_t fifo_init_thread = 0, fifo_init_word = 0;  // written by __GXFifoInit
  bool fifo_init_found = false;
  int32_t version = 0;
  bool version_found = false;
  uint32_t fifo_object = 0;

  // The game's functions (0: not recognized exactly once).
  uint32_t init_fifo_base = 0, init_gx = 0, register_version = 0, set_interrupt_handler = 0,
           init_thread_queue = 0, wakeup_thread = 0, get_current_thread = 0, mfhid2 = 0, mtwpar = 0,
           mthid2 = 0, cp_interrupt_handler = 0, token_interrupt_handler = 0, finish_interrupt_handler = 0,
           wait_draw_done = 0, default_tex_region_callback = 0, default_tlut_region_callback = 0;

  // The game's tables.
  uint32_t tex_region_table = 0;    // six arrays of eight TMEM addresses, read by GXInit
  uint32_t tev_op_tables = 0;       // GXSetTevOp: 4 x 5 stage words
  uint32_t ras_channel_table = 0;   // GXSetTevOrder: channel codes
  uint32_t pixel_format_table = 0;  // GXSetPixelFmt: PE pixel format codes

  bool installed = false;  // the natives took the GX library's place

  // The guest address of a small-data variable.
  uint32_t var(int32_t offset) const { return sda_base + uint32_t(offset); }
};

}  // namespace zarn::gx
