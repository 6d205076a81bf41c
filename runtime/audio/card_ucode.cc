/*
 * Any mail, known or not, gets the done mail first and then a halt request.
 */
#include "runtime/audio/card_ucode.h"

#include "runtime/audio/audio_log.h"

namespace zarn::audio {

void CardUcode::mail_from_cpu(uint32_t mail) {
  if (mail != kCardUnlockCommand) trace(AudioLog::audiowarn, "CARD: unknown command 0x%08X", mail);
  host_->send_mail(kMailDone, false, 0);
  host_->request_halt(0);
}

}  // namespace zarn::audio
