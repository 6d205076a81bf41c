// The stream format end to end: every command the test writer encodes, decoded by
// command_processor into the GX state and the services; draw-done stops; the sizes of the
// commands with payloads; and the malformed streams that end the process.
#include "platform/gx/command_processor.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "platform/gx/stream_format.h"
#include "platform/gx/stream_writer.h"
#include "platform/gx/testing/gx_fixture.h"

namespace corvane::gx {
namespace {

using testing::GxFixture;
using namespace stream;

// Builds streams with StreamWriter, decodes them into a GxFixture, and compares the GX state, the
// calls recorded by the fixture's draws, target and textures, and the dirty bits. The table behind
// cases() runs with a new fixture per entry, while other tests decode several streams into one
// fixture because they depend on what earlier decodes left there, such as a vertex format or an
// already loaded object. The death tests run a stream in a child process and match the text it
// prints. Expected numbers are worked out by hand from strides, vertex sizes and header sizes, so
// a change to the encoding must be carried into them.
constexpr uint32_t kPositionDirect = 1u << 9;          // CP 0x50: position direct
// Bit 0 is the component count and the bits from 1 up are the component type, so the value is 1 +
// 8 = 9 and decodes to count 1, type 4.
constexpr uint32_t kPositionXyzF32 = 1u | 4u << 1;      // CP 0x70: three f32 components
constexpr uint32_t kVertexSize = 12;

// VAT 0 (or `vat`) holds one f32 x, y, z position per vertex.
StreamWriter& with_position_format(StreamWriter& w, uint8_t vat = 0) {
  // A draw needs both loads: the first says that vertices carry a position, the second how it is
  // stored. Together they take 12 bytes of stream, which the positions in the overrun messages
  // below include.
  return w.load_cp(0x50, kPositionDirect).load_cp(static_cast<uint8_t>(0x70 + vat), kPositionXyzF32);
}

// Big-endian, as the attributes of an ordinary draw are; three values make one 12-byte vertex.
std::vector<uint8_t> positions(std::initializer_list<float> values) { return be_bytes(std::vector<float>(values)); }

// One stream and its expected effect. The dirty bits are compared for equality, so a bit too many
// fails just as a missing one does.
struct Case {
  const char* name;
  std::function<void(StreamWriter&)> write;
  std::function<void(GxFixture&)> check;
  uint8_t dirty;  // dirty bits the commands set, from a clean state
};

// Array snapshots the indexed loads read: 3 matrices of 12 floats, big-endian.
const std::vector<uint8_t> kMatrices = [] {
  // Each float equals its own word index, so a loaded value tells directly which word was read.
  // The array has 36 words, or 144 bytes.
  std::vector<float> f(36);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<float>(i);
  return be_bytes(f);
}();

// The table is a function-local static, built on the first call and then shared, so the lambdas
// must not keep state between runs.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"three nops", [](StreamWriter& w) { w.nop().nop().nop(); }, [](GxFixture&) {}, 0},
      {"CP load", [](StreamWriter& w) { w.load_cp(0x73, kPositionXyzF32); },
       [](GxFixture& f) {
         // The low three bits of register 0x73 choose format 3.
         EXPECT_EQ(f.state().vat[3][kAttrPosition].count, 1u);
         EXPECT_EQ(f.state().vat[3][kAttrPosition].comp_type, 4u);
         EXPECT_EQ(f.state().cp_regs[0x73], kPositionXyzF32);
       },
       kDirtyPipeline},
      {"XF load into a position matrix",
       [](StreamWriter& w) { w.load_xf(12, std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}); },
       [](GxFixture& f) {
         // A position matrix takes 12 XF words, so address 12 is the start of matrix 1. Rows hold
         // four words: the last value, 12, lands in row 2, column 3.
         EXPECT_EQ(f.state().pos_nrm_mtx[1].pos[0][0], 1.0f);
         EXPECT_EQ(f.state().pos_nrm_mtx[1].pos[2][3], 12.0f);
       },
       kDirtyUniforms},
      {"indexed XF load A from the position matrix array",
       [](StreamWriter& w) {
         // The base and stride must be loaded before the indexed load, which uses them at once.
         // Index 2 times stride 48 is byte 96, or word 24, so the 12 words read hold 24 to 35.
         w.load_array_base(kAttrPosMtxArray, kMatrices.data(), static_cast<uint32_t>(kMatrices.size()), false)
             .load_cp(0xBC, 48)  // stride of array 21
             .load_indexed_xf(kLoadIndexedA, 2, 0, 12);
       },
       [](GxFixture& f) {
         EXPECT_EQ(f.state().pos_nrm_mtx[0].pos[0][0], 24.0f);
         EXPECT_EQ(f.state().pos_nrm_mtx[0].pos[2][3], 35.0f);
       },
       kDirtyPipeline | kDirtyUniforms | kDirtyVertexData},
      {"indexed XF load B, C and D read arrays 22, 23 and 24",
       [](StreamWriter& w) {
         // All three arrays share the same bytes with stride 4, which makes the index of a load
         // equal to its first word. Adding 0xA7 turns an array number into its stride register:
         // array 22 gives 0xBD.
         for (uint32_t a : {kAttrNrmMtxArray, kAttrTexMtxArray, kAttrLightArray})
           w.load_array_base(a, kMatrices.data(), static_cast<uint32_t>(kMatrices.size()), false)
               .load_cp(static_cast<uint8_t>(0xA7 + a), 4);
         w.load_indexed_xf(kLoadIndexedB, 1, 0x400, 9)       // normal matrix 0 from word 1
             .load_indexed_xf(kLoadIndexedC, 2, 0x078, 12)   // texture matrix 0 from word 2
             .load_indexed_xf(kLoadIndexedD, 4, 0x60A, 3);   // light 0's position from word 4
       },
       [](GxFixture& f) {
         // Normal matrices are packed as three words per row, so the nine words from word 1 end
         // with 9 in row 2, column 2.
         EXPECT_EQ(f.state().pos_nrm_mtx[0].nrm[0][0], 1.0f);
         EXPECT_EQ(f.state().pos_nrm_mtx[0].nrm[2][2], 9.0f);
         EXPECT_EQ(f.state().tex_mtx[0][0][0], 2.0f);
         EXPECT_EQ(f.state().lights[0].pos[0], 4.0f);
         EXPECT_EQ(f.state().lights[0].pos[2], 6.0f);
       },
       kDirtyPipeline | kDirtyUniforms | kDirtyVertexData},
      {"nested display list call is skipped", [](StreamWriter& w) { w.call_display_list(0x80001000, 0x60).nop(); },
       [](GxFixture& f) { EXPECT_TRUE(f.draws.draws.empty()); }, 0},
      {"vertex cache invalidation forgets the uploads",
       [](StreamWriter& w) { w.invalidate_vertex_cache(); },
       [](GxFixture& f) { EXPECT_EQ(f.state().arrays[kAttrPosition].storage_range, 0u); }, kDirtyVertexData},
      {"BP load", [](StreamWriter& w) { w.load_bp(0x40, 0x17); },  // compare on, func 3, update on
       [](GxFixture& f) {
         // 0x17 is binary 10111: bit 0 turns the compare on, bits 1-3 hold function 3, and bit 4
         // turns updates on.
         EXPECT_EQ(f.state().depth_func, 3u);
         // The stored word keeps the register number in its top byte, above the 24-bit value.
         EXPECT_EQ(f.state().bp_regs[0x40], 0x40000017u);
       },
       kDirtyPipeline},
      {"draw", [](StreamWriter& w) { with_position_format(w, 2).draw(kDrawTriangles, 2, 3, positions({1, 2, 3, 4, 5, 6, 7, 8, 9})); },
       [](GxFixture& f) {
         // The draw command sets no dirty bit of its own here; kDirtyPipeline comes from the two
         // format loads in front of it.
         ASSERT_EQ(f.draws.draws.size(), 1u);
         EXPECT_EQ(f.draws.draws[0].primitive, kDrawTriangles);
         EXPECT_EQ(f.draws.draws[0].vat, 2u);
         EXPECT_EQ(f.draws.draws[0].count, 3u);
         EXPECT_EQ(f.draws.draws[0].vertices, positions({1, 2, 3, 4, 5, 6, 7, 8, 9}));
       },
       kDirtyPipeline},
      {"viewport in target pixels", [](StreamWriter& w) { w.set_viewport({10, 20, 300, 200, 0.25f, 0.75f}); },
       [](GxFixture& f) {
         // The viewport is both kept in the state and passed to the render target, so both are
         // checked.
         EXPECT_EQ(f.state().target_viewport.left, 10.0f);
         EXPECT_EQ(f.state().target_viewport.zfar, 0.75f);
         EXPECT_EQ(f.state().efb_viewport.width, 640.0f);  // untouched
         ASSERT_EQ(f.target.viewports.size(), 1u);
         EXPECT_EQ(f.target.viewports[0].height, 200.0f);
       },
       kDirtyUniforms},
      {"scissor in target pixels", [](StreamWriter& w) { w.set_scissor(1, 2, 3, 4); },
       [](GxFixture& f) {
         // Unlike the viewport, the scissor reaches the target without marking anything dirty.
         EXPECT_EQ(f.state().target_scissor.height, 4);
         ASSERT_EQ(f.target.scissors.size(), 1u);
         EXPECT_EQ(f.target.scissors[0].x, 1);
       },
       0},
      {"projection", [](StreamWriter& w) {
         float m[16];
         // Sixteen different values show that the order of the elements survives: element 14 must
         // come back as 15, which a transposed matrix would not give.
         for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i + 1);
         w.set_projection(m);
       },
       [](GxFixture& f) {
         EXPECT_EQ(f.state().proj[0], 1.0f);
         EXPECT_EQ(f.state().proj[14], 15.0f);
       },
       kDirtyUniforms},
      {"array base", [](StreamWriter& w) { w.load_array_base(kAttrTex0 + 7, kMatrices.data(), 100, true); },
       [](GxFixture& f) {
         const ArrayEntry& a = f.state().arrays[kAttrTex0 + 7];
         // The entry holds the caller's address rather than a copy, so the array must outlive the
         // loads and draws that read it.
         EXPECT_EQ(a.data, reinterpret_cast<uintptr_t>(kMatrices.data()));
         EXPECT_EQ(a.size, 100u);
         EXPECT_EQ(a.little_endian, 1);
       },
       kDirtyVertexData},
      {"texts and the no-op are read and dropped", [](StreamWriter& w) { w.text_a("frame 1").noop().text_b("").nop(); },
       [](GxFixture&) {}, 0},
      {"texture object", [](StreamWriter& w) { w.texture_object({7, 0x1234, 64, 32, 14, 19, 1, 5, 6}); },
       [](GxFixture& f) {
         // The fields of the object have different values, so two swapped fields would show up
         // here.
         const TextureMap& t = f.state().texture_maps[7];
         EXPECT_EQ(t.data_handle, 0x1234u);
         EXPECT_EQ(t.width, 64u);
         EXPECT_EQ(t.height, 32u);
         EXPECT_EQ(t.format, 14u);
         EXPECT_EQ(t.tlut_slot, 19u);
         // An exact comparison: the mipmap bit is set and no other flag, kStale included.
         EXPECT_EQ(t.flags, kMapMipmapped);
         EXPECT_EQ(t.texture_id, 5u);
         EXPECT_EQ(t.texture_version, 6u);
       },
       kDirtyTextures},
      {"palette object asks for a refresh", [](StreamWriter& w) { w.tlut_object({19, 0x5678, 2, 256, 20, 3}); },
       [](GxFixture& f) {
         const TlutSlot& t = f.state().tluts[19];
         EXPECT_EQ(t.data_handle, 0x5678u);
         EXPECT_EQ(t.format, 2u);
         EXPECT_EQ(t.entry_count, 256u);
         EXPECT_EQ(t.tlut_id, 20u);
         EXPECT_EQ(t.tlut_version, 3u);
         EXPECT_EQ(f.textures.events, std::vector<std::string>{"refresh"});
       },
       kDirtyTextures},
      {"drops by id, palette id and handle",
       [](StreamWriter& w) { w.drop_texture_id(4).drop_tlut_id(5).drop_texture_handle(0xABCDEF0123ull); },
       [](GxFixture& f) {
         // The handle 0xABCDEF0123 needs more than 32 bits, so its decimal form appears only if
         // the upper part is carried through.
         EXPECT_EQ(f.textures.events,
                   (std::vector<std::string>{"drop texture 4", "drop tlut 5", "drop handle 737894400291"}));
       },
       0},
      {"copy parameters", [](StreamWriter& w) { w.copy_source(8, 16, 320, 240).copy_dest(160, 120, 6, true).copy_dest_handle(0x9000); },
       [](GxFixture& f) {
         EXPECT_EQ(f.state().copy_src[0], 8u);
         EXPECT_EQ(f.state().copy_src[3], 240u);
         EXPECT_EQ(f.state().copy_dst_width, 160u);
         EXPECT_EQ(f.state().copy_dst_height, 120u);
         EXPECT_EQ(f.state().copy_format, 6u);
         EXPECT_EQ(f.state().copy_dst_handle, 0x9000u);
       },
       0},
      {"depth peek", [](StreamWriter& w) { w.depth_peek(); },
       [](GxFixture& f) { EXPECT_EQ(f.textures.events, std::vector<std::string>{"depth peek"}); }, 0},
      {"offscreen pass and back", [](StreamWriter& w) { w.begin_offscreen(256, 128).restore_efb(); },
       [](GxFixture& f) { EXPECT_EQ(f.target.passes, (std::vector<std::string>{"offscreen 256x128", "restore"})); }, 0},
      {"sized draw", [](StreamWriter& w) { with_position_format(w).draw_sized(kDrawPoints, 0, positions({1, 2, 3, 4, 5, 6})); },
       [](GxFixture& f) {
         ASSERT_EQ(f.draws.draws.size(), 1u);
         EXPECT_EQ(f.draws.draws[0].primitive, kDrawPoints);
         // A sized draw carries bytes instead of a vertex count: 24 bytes of 12-byte vertices make
         // 2 points.
         EXPECT_EQ(f.draws.draws[0].count, 2u);
       },
       kDirtyPipeline},
      {"indexed draw", [](StreamWriter& w) {
         // 257 vertices, so the last index shows the indices' little-endian order.
         with_position_format(w, 5).draw_indexed(5, 257, std::vector<uint16_t>{2, 1, 0x0100}, std::vector<uint8_t>(257 * 12));
       },
       [](GxFixture& f) {
         ASSERT_EQ(f.draws.draws.size(), 1u);
         EXPECT_TRUE(f.draws.draws[0].indexed);
         EXPECT_EQ(f.draws.draws[0].vat, 5u);
         EXPECT_EQ(f.draws.draws[0].count, 257u);
         // 0x0100 is vertex 256, the last of 257 and therefore still in range. Read in the other
         // byte order it would be 1, and the index 2 would become 512, past the vertices.
         EXPECT_EQ(f.draws.draws[0].indices, (std::vector<uint16_t>{2, 1, 0x0100}));
         EXPECT_EQ(f.draws.draws[0].vertices.size(), 257u * 12);
       },
       kDirtyPipeline},
      {"depth bias", [](StreamWriter& w) { w.depth_bias({1, 2, 3, 4, 5}); },
       [](GxFixture& f) {
         EXPECT_EQ(f.state().depth_bias[0], 1.0f);
         EXPECT_EQ(f.state().depth_bias[4], 5.0f);
       },
       kDirtyPipeline},
  };
  return table;
}

TEST(CommandProcessorTest, EveryWrittenCommandDecodesToItsState) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // A new fixture for every case keeps one case's registers from making another's load look like
    // a repeat, which would be dropped without setting dirty bits.
    GxFixture f;
    // Clears whatever the fixture starts with, so that the comparison at the end sees only the
    // bits set by the commands.
    f.state().dirty = 0;
    StreamWriter w;
    c.write(w);
    EXPECT_EQ(f.decode(w), w.size());  // consumed exactly, no draw-done stop
    c.check(f);
    EXPECT_EQ(f.state().dirty, c.dirty);
  }
}

TEST(CommandProcessorTest, DrawDoneEndsTheCallRightAfterItsWrite) {
  GxFixture f;
  StreamWriter w;
  w.load_bp(kBpDrawDone, 0).nop().nop();
  // A BP load is one opcode byte and a 32-bit word, so 5 bytes are consumed and the two nops stay
  // for the next call.
  EXPECT_EQ(f.decode(w), 5 | kStoppedAtDrawDone);
  // Also when the write is the range's last command.
  StreamWriter alone;
  alone.load_bp(kBpDrawDone, 0);
  // The same fixture has already seen this register written with 0, so this also shows that an
  // identical draw-done write still stops and is not dropped as a repeat.
  EXPECT_EQ(f.decode(alone), 5 | kStoppedAtDrawDone);
  EXPECT_EQ(command_processor(*f.gx, w.bytes().data(), 0), 0u);
}

TEST(CommandProcessorTest, CommandsWithPayloadsHaveTheirSizes) {
  GxFixture f;
  StreamWriter format;
  // The format stays in the fixture's state, and the draws below rely on it for their vertex size
  // of 12.
  f.decode(with_position_format(format));
  struct Sized {
    const char* name;
    StreamWriter w;
    size_t bytes;
  };
  Sized sizes[3];
  // Three bytes for the extension opcode and subcommand, one for primitive and format, and four
  // for the byte count make 8.
  sizes[0] = {"empty sized draw", {}, 8};
  sizes[0].w.draw_sized(kDrawTriangles, 0, {});
  // The header takes 3 + 1 + 2 + 4 = 10 bytes for extension, primitive, vertex count and index
  // count; 3 indices add 6 and 3 vertices add 36, giving 52.
  sizes[1] = {"indexed draw of 3 vertices and 3 indices", {}, 52};
  sizes[1].w.draw_indexed(0, 3, std::vector<uint16_t>{0, 1, 2}, positions({0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // One opcode byte, a 4-byte header and 12 words of 4 bytes give 53.
  sizes[2] = {"XF load of 12 words", {}, 53};
  sizes[2].w.load_xf(0, std::vector<uint32_t>(12, 0));
  for (const Sized& s : sizes) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.w.size(), s.bytes);
    EXPECT_EQ(f.decode(s.w), s.bytes);
  }
  EXPECT_EQ(sizes[2].w.bytes()[1], 0x00);
  // The upper half of the header holds the word count less one, so 12 words are written as 0x0B;
  // the lower half is the XF address, here 0.
  EXPECT_EQ(sizes[2].w.bytes()[2], 0x0B);  // header 0x000B0000
  ASSERT_EQ(f.draws.draws.size(), 1u) << "the empty sized draw draws nothing";
  EXPECT_TRUE(f.draws.draws[0].indexed);
}

TEST(CommandProcessorTest, RepeatedArrayAndTextureObjectsAreDropped) {
  GxFixture f;
  StreamWriter w;
  w.load_array_base(kAttrPosition, kMatrices.data(), 48, false).texture_object({3, 0x1000, 8, 8, 1, 0, 0, 0, 0});
  f.decode(w);
  f.state().dirty = 0;
  // Decodes the very same bytes again, so nothing differs from the stored state and no dirty bit
  // may appear.
  f.decode(w);
  EXPECT_EQ(f.state().dirty, 0);

  // Only the byte-order flag changes: the shader reads the other order.
  StreamWriter little;
  little.load_array_base(kAttrPosition, kMatrices.data(), 48, true);
  f.decode(little);
  EXPECT_EQ(f.state().dirty, kDirtyPipeline | kDirtyVertexData);

  // A texture dropped by id is applied again even when nothing else changed.
  f.state().dirty = 0;
  // The mark is set directly in the state; the object decoded next equals the stored one in every
  // other respect, so only kStale can cause it to be applied.
  f.state().texture_maps[3].flags |= kStale;
  StreamWriter again;
  again.texture_object({3, 0x1000, 8, 8, 1, 0, 0, 0, 0});
  f.decode(again);
  EXPECT_EQ(f.state().dirty, kDirtyTextures);
  // Applying the object also clears the mark, otherwise later repeats would never be dropped.
  EXPECT_EQ(f.state().texture_maps[3].flags, 0);

  // A palette whose id and version stay asks for no refresh; a dropped one is stored again.
  StreamWriter tlut;
  tlut.tlut_object({2, 0x20, 1, 16, 3, 1});
  f.decode(tlut);
  f.state().dirty = 0;
  f.decode(tlut);
  EXPECT_EQ(f.state().dirty, 0);
  f.state().tluts[2].flags |= kStale;
  f.decode(tlut);
  EXPECT_EQ(f.state().dirty, kDirtyTextures);
  EXPECT_EQ(f.state().tluts[2].flags, 0);
  // Three decodes leave a single refresh, from the first one. The stale slot is stored again and
  // marks textures dirty, but its unchanged id and version ask for no second refresh.
  EXPECT_EQ(f.textures.events, std::vector<std::string>{"refresh"});
}

TEST(CommandProcessorTest, IndexedLoadMayEndExactlyAtTheArrayEnd) {
  GxFixture f;
  StreamWriter w;
  // With stride 4, index 24 starts at byte 96, and 48 bytes more end at 144, exactly the array's
  // size. The death test below uses index 25 to cross that limit.
  w.load_array_base(kAttrPosMtxArray, kMatrices.data(), static_cast<uint32_t>(kMatrices.size()), false)
      .load_cp(0xBC, 4)
      .load_indexed_xf(kLoadIndexedA, 24, 0, 12);  // words 24-35 of 36
  EXPECT_EQ(f.decode(w), w.size());
  EXPECT_EQ(f.state().pos_nrm_mtx[0].pos[2][3], 35.0f);
}

TEST(CommandProcessorTest, GameFormatsTheRendererCannotReadSkipTheDrawWithItsBytes) {
  GxFixture f;
  StreamWriter w;
  // Position type 5 is no component type the renderer reads, but it has its size (XYZ of 4
  // bytes): the draw's 36 bytes are consumed, nothing is drawn, and decoding goes on after them.
  const std::vector<uint8_t> vertices(36, 0x61);
  w.load_cp(0x50, kPositionDirect).load_cp(0x70, 1u | 5u << 1).draw(kDrawTriangles, 0, 3, vertices).nop();
  EXPECT_EQ(f.decode(w), w.size());
  EXPECT_TRUE(f.draws.draws.empty());
  EXPECT_EQ(f.gx->diagnostics.unsized_draw.count(), 1u);
}

// ---- Malformed streams end the process --------------------------------------------------------------

struct Fatal {
  const char* name;
  std::function<void(StreamWriter&)> write;
  const char* message;  // regular expression
};

TEST(CommandProcessorDeathTest, MalformedStreamsAreFatal) {
  // Entries that stop before their payload also fix the order of the checks. In the draw of more
  // than 65535 vertices, the descriptor value 1 gives one-byte vertices, so 65536 bytes are 65536
  // vertices; none of those bytes are written, so the count must be refused before the payload is
  // looked for. The XF header 0x00010000 announces two words, hence 8 bytes needed at offset 5
  // with only 4 left.
  static const Fatal kFatal[] = {
      {"unknown opcode", [](StreamWriter& w) { w.nop().nop().u8(0x18).nop(); },
       "hex dump \\(pos 0-3\\): 00 00\\[18\\] 00.*command_processor: unknown opcode 0x18 at pos 2"},
      {"XF load announcing more words than the range holds",
       [](StreamWriter& w) { w.u8(kLoadXf).u32(0x00010000).u32(0); },
       "\\[corvane::reader\\] Reader overrun: need 8 bytes at offset 5, have 4"},
      {"draw vertex data cut short",
       [](StreamWriter& w) { with_position_format(w).draw(kDrawTriangles, 0, 3, positions({1, 2, 3})); },
       "hex dump around draw cmd.*\\[90\\] 00 03.*draw vertex data overrun: need 36 bytes at pos 15, have 12"},
      {"unknown subcommand", [](StreamWriter& w) { w.extension(0x0004).nop().nop(); },
       "Unknown Corvane subcommand: 0004"},
      {"texture map 8", [](StreamWriter& w) { w.texture_object({8, 0, 1, 1, 0, 0, 0, 0, 0}); },
       "GX_CORVANE_TEXTURE_OBJECT: texture map 8 out of range"},
      {"texture palette slot 20", [](StreamWriter& w) { w.texture_object({0, 0, 1, 1, 8, 20, 0, 0, 0}); },
       "GX_CORVANE_TEXTURE_OBJECT: palette slot 20 out of range"},
      {"palette slot 20", [](StreamWriter& w) { w.tlut_object({20, 0, 0, 16, 1, 1}); },
       "GX_CORVANE_TLUT_OBJECT: palette slot 20 out of range"},
      {"sized draw not a whole number of vertices",
       [](StreamWriter& w) { with_position_format(w).draw_sized(kDrawTriangles, 0, std::vector<uint8_t>(13)); },
       "GX_CORVANE_DRAW_SIZED: 13 bytes is not a whole number of size-12 vertices"},
      {"sized draw of more than 65535 vertices",
       [](StreamWriter& w) { w.load_cp(0x50, 1).extension(kDrawSized).u8(kDrawTriangles).u32(65536); },
       "GX_CORVANE_DRAW_SIZED: too many vertices \\(65536\\)"},
      {"indexed draw of quads", [](StreamWriter& w) { w.extension(kDrawIndexed).u8(kDrawQuads).u16(0).u32(0); },
       "GX_CORVANE_DRAW_INDEXED: primitive must be GX_TRIANGLES, got 128"},
      {"indexed draw with an index past its vertices",
       [](StreamWriter& w) { with_position_format(w).draw_indexed(0, 3, std::vector<uint16_t>{0, 1, 3}, std::vector<uint8_t>(36)); },
       "GX_CORVANE_DRAW_INDEXED: index 3 of a draw of 3 vertices"},
      {"indexed XF load from an unmapped array", [](StreamWriter& w) { w.load_indexed_xf(kLoadIndexedB, 0, 0x400, 9); },
       "indexed XF load from unmapped array 22"},
      {"indexed XF load one word past the array",
       [](StreamWriter& w) {
         // Index 25 times stride 4 is offset 100; 100 + 48 = 148 exceeds the 144 bytes by one
         // word.
         w.load_array_base(kAttrPosMtxArray, kMatrices.data(), static_cast<uint32_t>(kMatrices.size()), false)
             .load_cp(0xBC, 4)
             .load_indexed_xf(kLoadIndexedA, 25, 0, 12);
       },
       "indexed XF load outside array 21: offset=100, size=48, array size=144"},
      {"primitive 0x88", [](StreamWriter& w) { w.u8(kDrawQuads2).u16(0); }, "unsupported primitive type 136"},
  };
  for (const Fatal& c : kFatal) {
    SCOPED_TRACE(c.name);
    StreamWriter w;
    // The stream is written outside the death statement, so a crash in the writer cannot pass for
    // the expected exit.
    c.write(w);
    // The statement runs in a child process, so the fixture made there is gone with it and the
    // loop goes on to the next entry. The expression is matched against the child's stderr.
    EXPECT_DEATH(
        {
          GxFixture f;
          f.decode(w);
        },
        c.message);
  }
}

}  // namespace
}  // namespace corvane::gx
