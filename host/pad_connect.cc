#include "host/pad_connect.h"

#include "platform/input/pad.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/log/log.h"
#include "runtime/pad/pad_natives.h"
#include "runtime/user/user.h"
#include "runtime/vi/vi.h"

namespace zarn::host {
namespace {

constexpr size_t kSettingCapacity = 4096;

std::string setting(const char* name) {
  char value[kSettingCapacity];
  return zarn_getenv_utf8(name, value, sizeof value) ? std::string(value) : std::string();
}

// Until the host's per-field step exists, this is it: the count and the time of each field.
void count_field(void* user, uint64_t field, bool) {
  HostInput& h = *static_cast<HostInput*>(user);
  h.pads.vi_fields = field;
  h.pads.emulated_seconds = double(zarn_cpu_ticks(h.ctx)) / double(kTicksPerSecond);
}

}  // namespace

std::unique_ptr<HostInput> connect_input(CpuContext* ctx) {
  auto h = std::make_unique<HostInput>(ctx, InputSetup{zarn_user_dir(), setting("ZARN_INPUT_KEYS")});
  h->pads.input = &h->input;
  h->pads.timed_scripts = zarn_input_parse_timed_scripts(setting("ZARN_INPUT"));
  h->pads.frame_scripts = zarn_input_parse_frame_scripts(setting("ZARN_INPUT_FRAMES"));
  zarn_log(LogKind::platform, "%s", zarn_input_summary());
  zarn::pad::zarn_pad_set_host_hooks(zarn::pad::pad_of(ctx), zarn_input_pad_read_hook, zarn_input_rumble_hook,
                                     &h->pads);
  zarn::vi::add_retrace_hook(ctx, count_field, h.get());
  // The platform layer's own bindings and its pad layer come before controls.ini. It reads
  // keyboard_bindings.dat once, from the platform's configuration folder: it belongs beside
  // the input set-up, after the platform layer has that folder.
  corvane::pad::initialize();
  h->input.init();
  return h;
}

void disconnect_input(HostInput& h) {
  zarn::pad::zarn_pad_set_host_hooks(zarn::pad::pad_of(h.ctx), nullptr, nullptr, nullptr);
  zarn::vi::remove_retrace_hook(h.ctx, count_field, &h);
}

}  // namespace zarn::host
