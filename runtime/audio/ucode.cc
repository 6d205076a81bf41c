/*
 * Assembles the description of the next DSP task over several calls, with task_word_ as the
 * position in a fixed order of fields. Earlier mails only store a field; the last one resets the
 * position and asks the host to resume.
 */
#include "runtime/audio/ucode.h"

#include "runtime/audio/audio_log.h"
#include "runtime/audio/dsp_memory.h"
#include "runtime/audio/ucode_hash.h"

namespace zarn::audio {

void Ucode::receive_task_word(uint32_t mail) {
  TaskLoad& t = task_;
  // For 0x1234FFFE this is 0xFFFE, which the signed fields store as -2 and the unsigned ones as
  // 65534.
  const uint16_t low = uint16_t(mail);
  switch (task_word_) {
    case 0: t.save_dram_address = mail; break;
    case 1: t.save_dram_length = int16_t(low); break;
    case 2: t.save_dram_dsp_address = int16_t(low); break;
    case 3: t.iram_address = mail; break;
    case 4: t.iram_length = low; break;
    case 5: t.iram_dsp_address = low; break;
    case 6: t.start_vector = low; break;
    case 7: t.load_dram_address = mail; break;
    case 8: t.load_dram_length = int16_t(low); break;
    default: t.load_dram_dsp_address = int16_t(low); break;
  }
  if (++task_word_ < kTaskWordCount) return;

  task_word_ = 0;
  resume_ = true;
  task_switch_ = false;
  const uint8_t* image = dsp_ram_range(host_->memory(), t.iram_address, t.iram_length);
  // Without a readable image the hash is 0, and the resume is requested all the same.
  const uint32_t hash = image ? zarn_dsp_ucode_hash(image, t.iram_length) : 0;
  trace(AudioLog::dsp, "new DSP task: IRAM 0x%08X (0x%04X bytes) -> 0x%04X, start 0x%04X, hash 0x%08X",
        t.iram_address, t.iram_length, t.iram_dsp_address, t.start_vector, hash);
  if (t.save_dram_length != 0) trace(AudioLog::audiowarn, "new DSP task: DRAM -> MRAM save not emulated");
  if (t.load_dram_length != 0) trace(AudioLog::audiowarn, "new DSP task: MRAM -> DRAM load not emulated");
  host_->request_resume(hash);
}

}  // namespace zarn::audio
