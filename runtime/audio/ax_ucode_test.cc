// The AX command list: every command against values computed from its formula, the list's
// limits (511/512 words, 64/65 chained lists, a list that ends early) and the mail protocol.
#include "runtime/audio/ax_ucode.h"

#include <gtest/gtest.h>

#include "runtime/audio/audio_test_support.h"

namespace zarn::audio {
namespace {

using testing::append32;
using testing::guest;
using testing::LogCapture;
using testing::RecordingHost;
using testing::SentMail;

constexpr uint32_t kList = guest(0x1000);
constexpr uint32_t kData = guest(0x10000);   // set-up blocks, sample blocks
constexpr uint32_t kOut = guest(0x40000);    // where commands write
// The 1 MiB of RAM reaches up to 0x800FFFFF, so each range starting here fails the RAM check and
// shows what a command does when it cannot reach its data.
constexpr uint32_t kOutside = 0x80F00000;    // past the fixture's 1 MiB of RAM

// A command list under construction.
struct List {
  // Each builder call appends to this vector and returns the list itself, so a command is its code
  // followed by its operands in order: a() adds the two halves of an address, h() one 16-bit word.
  std::vector<uint16_t> w;
  List& cmd(uint16_t c) {
    w.push_back(c);
    return *this;
  }
  List& a(uint32_t address) {
    append32(w, address);
    return *this;
  }
  List& h(uint16_t v) {
    w.push_back(v);
    return *this;
  }
  List& end() { return cmd(15); }
};

// Volumes are fixed point with 0x8000 as 1.0, so 1000 at 0x4000 gives 500. The product needs 64
// bits because a volume can reach 0xFFFF, and the shift rounds down, so -1 at 0x4000 stays -1.
int32_t scale(int32_t s, uint16_t v) { return int32_t((int64_t{s} * v) >> 15); }

class AxCommands : public ::testing::Test {
 protected:
  RecordingHost host;
  // Any hash other than kAxOldLayoutHash selects the newer layout, which also has the compressor.
  // `host` has to stay declared first, because this member is built with its address.
  AxUcodeGc ax{&host, 0x3389A79E};

  // Puts the list in RAM and calls the copy and the interpreter directly, without mails. The mix
  // buffers and the compressor counter live on in `ax`, so one run() can prepare what the next one
  // is checked against.
  void run(const List& list, uint32_t at = kList) {
    host.put_words(at, list.w);
    ax.copy_command_list(at, uint16_t(list.w.size()));
    ax.run_command_list();
  }
  // Nine {start, delta} records for SETUP at kData.
  void setup_records(const std::vector<std::pair<uint32_t, int16_t>>& records) {
    // A record is a 32-bit start and a 16-bit delta, 6 bytes in all, so record 2 sits at kData +
    // 12 and the nine records take 54 bytes.
    for (size_t k = 0; k < records.size(); ++k) {
      host.put32(kData + 6 * uint32_t(k), records[k].first);
      host.put16(kData + 6 * uint32_t(k) + 4, uint16_t(records[k].second));
    }
  }
  // Buffer k holds start 1000 (k + 1) and delta k - 4.
  void fill_known() {
    // Every start is nonzero because a start of 0 would clear its buffer and ignore the delta.
    // Main L falls 1000, 996, 992, aux A R stays at 5000 and aux B S rises 9000, 9004.
    std::vector<std::pair<uint32_t, int16_t>> r;
    for (int k = 0; k < 9; ++k) r.push_back({uint32_t(1000 * (k + 1)), int16_t(k - 4)});
    setup_records(r);
    run(List().cmd(0).a(kData).end());
  }
  // Computes the value from the formula instead of reading the mixer, so it still gives the old
  // contents after a command has changed the buffer. Example: known(1, 159) = 2000 - 3 * 159 =
  // 1523.
  static int32_t known(uint32_t k, uint32_t n) { return int32_t(1000 * (k + 1) + int32_t(n) * (int32_t(k) - 4)); }
  static std::vector<int32_t> known_buffer(uint32_t k) {
    std::vector<int32_t> v;
    for (uint32_t i = 0; i < kAxSamples; ++i) v.push_back(known(k, i));
    return v;
  }
  // Returns a copy, so later commands do not change a result that was taken earlier.
  std::vector<int32_t> buffer(uint32_t k) { return {ax.mix()[k], ax.mix()[k] + kAxSamples}; }
  static std::vector<int32_t> block(int32_t first, int32_t step) {
    std::vector<int32_t> b(kAxSamples);
    for (uint32_t i = 0; i < kAxSamples; ++i) b[i] = first + int32_t(i) * step;
    return b;
  }
};

TEST_F(AxCommands, SetupFillsEachBufferFromItsStartAndDelta) {
  setup_records({{100, 3}, {0, 7}, {0xFFFFFFFF, 1}, {0x7FFFFFFF, 1}, {5, -2}, {1, 0}, {2, 0}, {3, 0}, {4, 0}});
  run(List().cmd(0).a(kData).end());
  EXPECT_EQ(ax.mix()[0][159], 100 + 159 * 3);
  EXPECT_EQ(buffer(1), std::vector<int32_t>(kAxSamples, 0));  // start 0: zeros whatever the delta
  EXPECT_EQ(ax.mix()[2][0], -1);
  EXPECT_EQ(ax.mix()[2][1], 0);                               // 0xFFFFFFFF + 1 wraps
  EXPECT_EQ(ax.mix()[3][1], INT32_MIN);
  EXPECT_EQ(ax.mix()[4][10], 5 - 20);
  EXPECT_EQ(ax.mix()[8][77], 4);

  LogCapture log;
  // The buffers still hold the values of the first list here, so finding zeros proves that an
  // unreadable record block clears them and does not leave them as they were.
  run(List().cmd(0).a(kOutside).end());
  for (uint32_t k = 0; k < kAxMixBuffers; ++k) EXPECT_EQ(buffer(k), std::vector<int32_t>(kAxSamples, 0));
  EXPECT_EQ(log.count("DSP access outside RAM: address 0x80F00000, 54 bytes"), 1);
}

TEST_F(AxCommands, DownloadAndVolumeMixScalesEachBlockIntoThreeBuffers) {
  fill_known();
  // The three blocks lie back to back, 640 bytes apart, and feed the left, right and surround
  // buffer of a group. The three volumes then pick the group: main, aux A, aux B.
  for (uint32_t b = 0; b < 3; ++b) host.put_block(kData + 0x1000 + 640 * b, block(1000 * int32_t(b + 1), -37));
  const uint16_t volumes[3] = {0x8000, 0x4000, 0xFFFF};
  run(List().cmd(1).a(kData + 0x1000).h(volumes[0]).h(volumes[1]).h(volumes[2]).end());
  for (uint32_t v = 0; v < 3; ++v) {
    for (uint32_t b = 0; b < 3; ++b) {
      const uint32_t k = 3 * v + b;
      for (uint32_t i : {0u, 80u, 159u}) {
        // Example for v = 1, b = 0, i = 80: the source is 1000 - 2960 = -1960, half of it is -980,
        // and aux A L held 4000 - 80 = 3920, so the sum is 2940.
        EXPECT_EQ(ax.mix()[k][i], known(k, i) + scale(1000 * int32_t(b + 1) - 37 * int32_t(i), volumes[v])) << k;
      }
    }
  }
}

TEST_F(AxCommands, AuxSendWritesBigEndianBlocksAndTheReturnAddsIntoMain) {
  struct Case {
    uint16_t command;
    uint32_t first_aux;  // the buffers sent
    bool sends;
  };
  for (const Case c : {Case{4, kAuxAL, true}, Case{5, kAuxBL, true}, Case{9, kAuxBL, false}}) {
    SCOPED_TRACE(c.command);
    // Clearing RAM keeps the blocks sent by the previous case from passing as output of this one,
    // and gives command 9, which sends nothing, a definite 0 to be compared with.
    host.ram.assign(host.ram.size(), 0);
    fill_known();
    for (uint32_t b = 0; b < 3; ++b) host.put_block(kData + 0x2000 + 640 * b, block(int32_t(b) - 7, 11));
    // Command 9 has only the return address. Commands 4 and 5 take the send address first and the
    // return address second.
    if (c.command == 9) run(List().cmd(9).a(kData + 0x2000).end());
    else run(List().cmd(c.command).a(kOut).a(kData + 0x2000).end());
    for (uint32_t b = 0; b < 3; ++b) {
      EXPECT_EQ(int32_t(host.get32(kOut + 640 * b + 4 * 159)), c.sends ? known(c.first_aux + b, 159) : 0);
      // The return lands in main L, R and S for all three commands, whichever aux group was sent.
      EXPECT_EQ(ax.mix()[b][159], known(b, 159) + (int32_t(b) - 7 + 11 * 159));
    }
  }
  // A send address of 0 sends nothing; a return outside RAM adds nothing.
  host.ram.assign(host.ram.size(), 0);
  fill_known();
  run(List().cmd(4).a(0).a(kOutside).end());
  EXPECT_EQ(buffer(kMainL), known_buffer(kMainL));
  // Had address 0 been taken as the start of RAM, this word would hold 4000, the first sample of
  // aux A L.
  EXPECT_EQ(host.get32(guest(0)), 0u);
}

TEST_F(AxCommands, UploadLrsWritesMainLRSInOrder) {
  fill_known();
  run(List().cmd(6).a(kOut).end());
  for (uint32_t b = 0; b < 3; ++b) EXPECT_EQ(host.get_block(kOut + 640 * b), buffer(b));
  const uint8_t* p = host.at(kOut + 640 + 4);  // main R sample 1: 2000 - 3 = 0x000007CD
  EXPECT_EQ((std::vector<uint8_t>{p, p + 4}), (std::vector<uint8_t>{0x00, 0x00, 0x07, 0xCD}));
}

TEST_F(AxCommands, SetLrCopiesOneBlockAndTheOppositeFormNegatesLeft) {
  host.put_block(kData + 0x1000, block(-5, 1000));
  host.put32(kData + 0x1000 + 4 * 7, 0x80000000);  // negating INT32_MIN wraps to itself
  fill_known();
  run(List().cmd(7).a(kData + 0x1000).end());
  EXPECT_EQ(buffer(kMainL), host.get_block(kData + 0x1000));
  EXPECT_EQ(buffer(kMainR), host.get_block(kData + 0x1000));
  // The command replaces the main group: left and right both get the one source block and surround
  // becomes zero, though it held known values before.
  EXPECT_EQ(buffer(kMainS), std::vector<int32_t>(kAxSamples, 0));
  EXPECT_EQ(ax.mix()[kAuxAL][3], known(kAuxAL, 3));  // the other buffers are left alone

  run(List().cmd(17).a(kData + 0x1000).end());
  // Source sample 1 is -5 + 1000 = 995, so left holds -995 and right 995.
  EXPECT_EQ(ax.mix()[kMainL][1], -995);
  EXPECT_EQ(ax.mix()[kMainL][7], INT32_MIN);
  EXPECT_EQ(ax.mix()[kMainR][1], 995);
}

TEST_F(AxCommands, OutputSaturatesEachFrameAndWritesRightThenLeft) {
  struct Frame {
    int32_t left, right;
    uint8_t bytes[4];  // R high, R low, L high, L low
  };
  const Frame frames[] = {
      {40000, -40000, {0x80, 0x00, 0x7F, 0xFF}},
      {123, -456, {0xFE, 0x38, 0x00, 0x7B}},
      {-32768, 32767, {0x7F, 0xFF, 0x80, 0x00}},
      {INT32_MIN, INT32_MAX, {0x7F, 0xFF, 0x80, 0x00}},
  };
  for (const Frame& f : frames) {
    // SETUP with delta 0 makes each main channel constant, so every frame must show the same four
    // bytes. The empty records have start 0 and clear the six aux buffers.
    setup_records({{uint32_t(f.left), 0}, {uint32_t(f.right), 0}, {7, 2}, {}, {}, {}, {}, {}, {}});
    run(List().cmd(0).a(kData).cmd(14).a(kOut).a(kOut + 0x1000).end());
    for (uint32_t i : {0u, 159u}) {
      // A stereo frame is two 16-bit samples, 4 bytes, with right first. Saturation turns 40000
      // into 0x7FFF and -40000 into 0x8000, and -456 is stored as 0xFE38.
      const uint8_t* p = host.at(kOut + 0x1000 + 4 * i);
      EXPECT_EQ((std::vector<uint8_t>{p, p + 4}), (std::vector<uint8_t>(f.bytes, f.bytes + 4))) << f.left;
    }
    EXPECT_EQ(host.get_block(kOut), block(7, 2));  // main S as 32-bit samples
  }
}

TEST_F(AxCommands, CompressorPicksItsRowFromTheCounter) {
  constexpr uint32_t kTable = guest(0x60000);
  constexpr uint16_t kFrames = 3;
  for (uint32_t row = 0; row < 16; ++row) {
    // A row is 160 gains of 16 bits, 320 bytes, and is constant here so that one output sample
    // identifies the row. Row 0 is 0x1000, one eighth; row 15 would need 0x10000 and wraps to 0,
    // but no step below selects it.
    for (uint32_t i = 0; i < kAxSamples; ++i) host.put16(kTable + 320 * row + 2 * i, uint16_t(0x1000 * (row + 1)));
  }
  host.put_block(kData + 0x1000, block(20000, 0));  // loud: above the threshold
  host.put_block(kData + 0x2000, block(100, 0));    // quiet
  auto run_at = [&](uint32_t source) {
    // SET_LR reloads both channels before each compressor run, so gains do not pile up from step
    // to step. Only the counter carries over, and that is what the steps follow.
    run(List().cmd(7).a(source).cmd(18).h(10000).h(kFrames).a(kTable).end());
    return ax.mix()[kMainR][0];
  };
  // Loud: row 0 and counter := frames; quiet: rows frames + 10 down to 11; then untouched.
  const struct {
    uint32_t source;
    int32_t expected;
  } steps[] = {
      {kData + 0x1000, (0x1000 * 1 * 20000) >> 15},  {kData + 0x2000, (0x1000 * 14 * 100) >> 15},
      {kData + 0x2000, (0x1000 * 13 * 100) >> 15},   {kData + 0x2000, (0x1000 * 12 * 100) >> 15},
      {kData + 0x2000, 100},                          {kData + 0x1000, (0x1000 * 1 * 20000) >> 15},
  };
  for (const auto& s : steps) EXPECT_EQ(run_at(s.source), s.expected);
  EXPECT_EQ(ax.compressor_counter(), kFrames);

  // A gain row outside RAM silences both channels; the older version warns and still runs.
  AxUcodeGc old(&host, kAxOldLayoutHash);
  LogCapture log;
  // With threshold 0 the block of 20000 counts as loud, so a gain row is needed, and the table
  // address makes that row unreadable.
  host.put_words(kList, List().cmd(7).a(kData + 0x1000).cmd(18).h(0).h(1).a(kOutside).end().w);
  old.copy_command_list(kList, 12);
  old.run_command_list();
  EXPECT_EQ(old.mix()[kMainL][5], 0);
  EXPECT_EQ(old.mix()[kMainR][5], 0);
  EXPECT_EQ(log.count("AX: CMD_COMPRESSOR received by a version that does not have it"), 1);
}

TEST_F(AxCommands, MixAuxBStereoAndSendAuxAndMix) {
  fill_known();
  host.put_block(kData + 0x1000, block(1, 1));
  host.put_block(kData + 0x1000 + 640, block(-1, -1));
  run(List().cmd(16).a(kOut).a(kData + 0x1000).end());
  for (uint32_t i : {0u, 159u}) {
    // The sent values are compared with known(), since the return has already overwritten aux B in
    // the mixer.
    EXPECT_EQ(int32_t(host.get32(kOut + 4 * i)), known(kAuxBL, i));
    EXPECT_EQ(int32_t(host.get32(kOut + 640 + 4 * i)), known(kAuxBR, i));
    EXPECT_EQ(ax.mix()[kAuxBL][i], int32_t(i) + 1);  // replaced by the return
    // At i = 159 main L held 1000 - 636 = 364 and receives 160, which makes 524.
    EXPECT_EQ(ax.mix()[kMainL][i], known(kMainL, i) + int32_t(i) + 1);
    EXPECT_EQ(ax.mix()[kMainR][i], known(kMainR, i) - int32_t(i) - 1);
  }

  fill_known();
  for (uint32_t k = 0; k < 4; ++k) host.put_block(kData + 0x3000 + 640 * k, block(int32_t(k) * 10, 1));
  // Command 19 takes six addresses: where aux A goes, where aux B surround goes, and then four
  // return blocks.
  List l = List().cmd(19).a(kOut).a(kOut + 0x1000);
  for (uint32_t k = 0; k < 4; ++k) l.a(kData + 0x3000 + 640 * k);
  run(l.end());
  for (uint32_t b = 0; b < 3; ++b) EXPECT_EQ(int32_t(host.get32(kOut + 640 * b + 8)), known(kAuxAL + b, 2));
  EXPECT_EQ(int32_t(host.get32(kOut + 0x1000 + 8)), known(kAuxBS, 2));
  const uint32_t added[4] = {kMainL, kMainR, kAuxBL, kAuxBR};
  // The returns go to main L, main R, aux B L and aux B R in that order. Example for k = 3: aux B
  // R held 8006 at sample 2 and gets 30 + 2, so 8038.
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(ax.mix()[added[k]][2], known(added[k], 2) + int32_t(k) * 10 + 2);
}

TEST_F(AxCommands, UnusedCommandsSkipTheirOperandsAndProcessNeedsAVoiceList) {
  host.put_block(kData, block(9, 0));
  LogCapture log;
  // Command 8's ten operands look like END commands; 10, 11 and 12 are one word each;
  // PROCESS before any PB_ADDR does nothing.
  List l = List().cmd(8);
  // If command 8 took fewer than ten words, the next 15 would end the list and the SET_LR at its
  // end, whose 9 is checked below, would not run.
  for (int i = 0; i < 10; ++i) l.h(15);
  run(l.cmd(10).cmd(11).cmd(12).cmd(3).cmd(7).a(kData).end());
  EXPECT_EQ(ax.mix()[kMainL][0], 9);
  EXPECT_EQ(log.count("command 0x08"), 1);
  EXPECT_EQ(host.counters.ax_voices, 0u);
  EXPECT_EQ(host.counters.ax_lists, 1u);
}

TEST_F(AxCommands, MoreFollowsSixtyFourChainedListsAndAbandonsTheSixtyFifth) {
  host.put_block(kData, block(1, 0));
  for (uint32_t chained : {64u, 65u}) {
    SCOPED_TRACE(chained);
    LogCapture log;
    auto at = [](uint32_t k) { return kList + 0x40 * k; };
    // This writes chained + 1 lists. Each adds 1 to main L, so the final sample counts the lists
    // that ran. A list has at most 10 words, 20 bytes, and fits its 0x40-byte slot.
    for (uint32_t k = 0; k <= chained; ++k) {
      List l = List().cmd(1).a(kData).h(0x8000).h(0).h(0);  // main L += 1
      if (k < chained) l.cmd(13).a(at(k + 1)).h(10);
      else l.end();
      host.put_words(at(k), l.w);
    }
    // The same mixer serves both passes, so the sums of the first have to be cleared before the
    // second.
    for (auto& b : ax.mix()) std::fill(b, b + kAxSamples, 0);
    ax.copy_command_list(at(0), 10);
    ax.run_command_list();
    // With 64 links all 65 lists run. With 65 links there are 66 lists, but the 65th MORE is
    // refused and the last list stays out, so the count is 65 again.
    EXPECT_EQ(ax.mix()[kMainL][0], 65);  // the list after the 64th MORE runs; no further
    EXPECT_EQ(log.count("AX: too many chained CMD_MORE, list abandoned"), chained == 65 ? 1 : 0);
  }
}

TEST_F(AxCommands, ListsOf511WordsRunAnd512AreRefusedWithoutRerunningTheOldList) {
  host.put_block(kData, block(1, 0));
  List l;
  for (int i = 0; i < 504; ++i) l.cmd(10);
  // The adding command sits at words 504 to 509 and END at word 510, so the sample changes only if
  // the list is interpreted right up to its last word.
  l.cmd(1).a(kData).h(0x8000).h(0).h(0).end();  // 504 + 6 + 1 = 511
  ASSERT_EQ(l.w.size(), 511u);
  run(l);
  EXPECT_EQ(ax.mix()[kMainL][0], 1);

  LogCapture log;
  host.put_words(kList, l.w);
  // Word 511 is filled in so that RAM holds 512 valid words: the count alone causes the refusal. A
  // rerun of the old list would raise main L to 2.
  host.put16(kList + 2 * 511, 15);
  ax.copy_command_list(kList, 512);
  ax.run_command_list();
  EXPECT_EQ(ax.mix()[kMainL][0], 1);  // nothing ran: not the refused list, not the old one
  EXPECT_EQ(log.count("AX: command list too large (0x80001000, 512 words)"), 1);
}

TEST_F(AxCommands, AShortListEndsAtItsCopiedWords) {
  host.put_block(kData, block(1, 0));
  List stale;
  for (int i = 0; i < 20; ++i) stale.cmd(10);
  // The adding command stands at words 20 to 25, behind the three words the next list replaces, so
  // reading on past the copied count would add 1 a second time.
  run(stale.cmd(1).a(kData).h(0x8000).h(0).h(0).end());
  ASSERT_EQ(ax.mix()[kMainL][0], 1);

  LogCapture log;
  run(List().cmd(10).cmd(10).cmd(10));  // no END: the old list's words behind it stay unread
  EXPECT_EQ(ax.mix()[kMainL][0], 1);
  EXPECT_EQ(log.count("AX: command list without CMD_END"), 1);

  // Operands missing at the end read as 0 and the command still runs: SET_LR 0x80000000.
  host.put_block(guest(0), block(42, 1));
  run(List().cmd(7).h(0x8000));
  EXPECT_EQ(ax.mix()[kMainL][3], 45);
  EXPECT_EQ(log.count("AX: command list without CMD_END"), 2);

  // The unknown command stops the list. Had SET_LR behind it run, main L would hold the 1 from
  // kData instead of 45.
  run(List().cmd(20).cmd(7).a(kData).end());
  EXPECT_EQ(ax.mix()[kMainL][3], 45);
  EXPECT_EQ(log.count("AX: unknown command 0x0014 in the list"), 1);

  // A list outside RAM copies nothing and runs nothing.
  ax.copy_command_list(kOutside, 4);
  ax.run_command_list();
  EXPECT_EQ(ax.mix()[kMainL][3], 45);
}

TEST(AxMail, AListArrivesInTwoMailsAndIsAnsweredAfterItRan) {
  RecordingHost host;
  AxUcodeGc ax(&host, 0x3389A79E);
  LogCapture log;
  ax.start();
  EXPECT_EQ(host.mails, (std::vector<SentMail>{{kMailInit, true, 0}}));
  host.put_block(kData, std::vector<int32_t>(kAxSamples, 77));
  List l = List().cmd(7).a(kData).end();
  host.put_words(kList, l.w);

  ax.mail_from_cpu(0x12345678);  // not a list size: ignored
  EXPECT_EQ(log.count("AX: unexpected mail 0x12345678 (list size expected)"), 1);
  ax.mail_from_cpu(0xBABE0000 | uint32_t(l.w.size()));
  // The state names are private to the class, so the numbers appear here: 0 waits for a list size,
  // 1 for its address and 2 for a task mail.
  EXPECT_EQ(ax.mail_state(), 1u);
  ax.mail_from_cpu(kList);
  // The list has already run when the address mail returns. Only the answer is delayed, by
  // kAxListReplyCycles.
  EXPECT_EQ(ax.mix()[kMainR][9], 77);
  EXPECT_EQ(host.mails.back(), (SentMail{kMailYield, true, kAxListReplyCycles}));
  EXPECT_EQ(ax.mail_state(), 2u);

  ax.mail_from_cpu(kMailContinue);
  // Continue brings the state back to waiting for a size, without which the next 0xBABE mail would
  // not be taken as one.
  EXPECT_EQ(ax.mail_state(), 0u);
  ax.mail_from_cpu(0xBABE0003);
  ax.mail_from_cpu(guest(0x70000));  // a list that ends early is answered too
  EXPECT_EQ(host.mails.back(), (SentMail{kMailYield, true, kAxListReplyCycles}));

  ax.mail_from_cpu(0x00000000);  // no CDD1 prefix: taken as 0xCDD10000
  EXPECT_EQ(log.count("AX: task mail without the CDD1 prefix: 0x00000000"), 1);
  EXPECT_EQ(host.mails.back(), (SentMail{kMailResume, true, 0}));
  EXPECT_EQ(ax.mail_state(), 0u);

  // Running the list still stored at kList brings the mixer back to the state in which it accepts
  // task mails.
  ax.mail_from_cpu(0xBABE0003);
  ax.mail_from_cpu(kList);
  ax.mail_from_cpu(0xCDD10009);
  EXPECT_EQ(log.count("AX: unknown task mail 0xCDD10009"), 1);
  // That this mail still leads to a halt request shows that the unknown task mail before it left
  // the state at 2.
  ax.mail_from_cpu(kMailNoTask);
  EXPECT_EQ(host.requests, (std::vector<std::pair<char, uint32_t>>{{'h', 0}}));
  EXPECT_EQ(ax.mail_state(), 2u);
}

TEST(AxMail, ASwitchTakesTenTaskWordsAndAnnouncesTheResumeAtTheNextUpdate) {
  RecordingHost host;
  AxUcodeGc ax(&host, 0x3389A79E);
  const uint8_t image[3] = {'a', 'b', 'c'};
  std::copy(image, image + 3, host.at(guest(0x8000)));
  ax.mail_from_cpu(0xBABE0001);
  // The END word may be written after the size mail, because the list is read from RAM only when
  // its address arrives.
  host.put16(kList, 15);
  ax.mail_from_cpu(kList);
  ax.mail_from_cpu(kMailSwitch);
  ASSERT_TRUE(ax.task_switch());
  // Word 3 is the image address, word 4 its length in bytes and word 6 the start vector checked
  // below. The switch stays open until the tenth word has come in.
  const uint32_t words[10] = {0, 0, 0, guest(0x8000), 3, 0, 0x10, 0, 0, 0};
  for (uint32_t w : words) ax.mail_from_cpu(w);
  EXPECT_FALSE(ax.task_switch());
  EXPECT_EQ(host.requests, (std::vector<std::pair<char, uint32_t>>{{'r', 0x0000D998}}));  // "abc"
  EXPECT_EQ(ax.task_load().start_vector, 0x10);

  host.mails.clear();
  ax.update();
  // The second update must add nothing: the resume is announced once per switch.
  ax.update();
  EXPECT_EQ(host.mails, (std::vector<SentMail>{{kMailResume, true, 0}}));
}

}  // namespace
}  // namespace zarn::audio
