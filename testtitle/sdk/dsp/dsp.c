/* The DSP task list of the stand-in: insertion by priority, removal and the switch mails, as
   the console's library keeps them. The runtime's natives work on the same records. The
   recognition scan finds a function after a blr or at a bl target: __DSP_insert_task, which
   may end in a branch, comes last before DSPAddTask (a bl target). */
#pragma GCC optimize("no-optimize-sibling-calls", "no-reorder-blocks")
#include "dsp/dsp.h"

volatile DSPShadow __DSPShadow;
volatile u32 __DSP_init_flag;
const char* volatile __DSPVersion = "<< zarn stand-in DSP >>";
DSPTaskInfo* volatile __DSP_curr_task;
DSPTaskInfo* volatile __DSP_first_task;
DSPTaskInfo* volatile __DSP_last_task;
DSPTaskInfo* volatile __DSP_tmp_task;
DSPTaskInfo* volatile __DSP_rude_task;
volatile u32 __DSP_rude_task_pending;
volatile u32 __DSP_debug_enabled;
const char* volatile __DSP_last_format;
volatile u32 __DSP_last_argument;
volatile u32 __DSP_last_mail;

BOOL DSPCheckInit(void) { return __DSP_init_flag == 1; }

void __DSP_remove_task(DSPTaskInfo* task) {
  task->flags = 0;
  task->state = DSP_TASK_STATE_DONE;
  if (__DSP_first_task == task) {
    if (task->next) {
      __DSP_first_task = task->next;
      task->next->prev = 0;
    } else {
      __DSP_curr_task = __DSP_last_task = __DSP_first_task = 0;
    }
  } else if (__DSP_last_task == task) {
    __DSP_last_task = task->prev;
    task->prev->next = 0;
    __DSP_curr_task = __DSP_first_task;
  } else {
    __DSP_curr_task = task->next;
    task->prev->next = task->next;
    task->next->prev = task->prev;
  }
}

/* The ten words that describe a switch: what to save of `from`, what to load of `to`. */
void __DSP_exec_task(DSPTaskInfo* from, DSPTaskInfo* to) {
  DSPSendMailToDSP(from ? (u32)from->dram_mmem_addr : 0);
  DSPSendMailToDSP(from ? from->dram_length : 0);
  DSPSendMailToDSP(from ? from->dram_addr : 0);
  DSPSendMailToDSP((u32)to->iram_mmem_addr);
  DSPSendMailToDSP(to->iram_length);
  DSPSendMailToDSP(to->iram_addr);
  if (to->state == DSP_TASK_STATE_INIT) {
    DSPSendMailToDSP(to->dsp_init_vector);
    DSPSendMailToDSP(0);
    DSPSendMailToDSP(0);
    DSPSendMailToDSP(0);
  } else {
    DSPSendMailToDSP(to->dsp_resume_vector);
    DSPSendMailToDSP((u32)to->dram_mmem_addr);
    DSPSendMailToDSP(to->dram_length);
    DSPSendMailToDSP(to->dram_addr);
  }
}

void __DSP_insert_task(DSPTaskInfo* task) {
  DSPTaskInfo* c = __DSP_first_task;
  if (!c) {
    __DSP_curr_task = __DSP_first_task = __DSP_last_task = task;
    task->next = task->prev = 0;
    return;
  }
  while (c && task->priority >= c->priority) c = c->next;
  if (!c) {
    __DSP_last_task->next = task;
    task->next = 0;
    task->prev = __DSP_last_task;
    __DSP_last_task = task;
    return;
  }
  task->prev = c->prev;
  c->prev = task;
  task->next = c;
  if (task->prev) task->prev->next = task;
  else __DSP_first_task = task;
}

DSPTaskInfo* DSPAddTask(DSPTaskInfo* task) {
  __DSP_insert_task(task);
  task->state = DSP_TASK_STATE_INIT;
  task->flags = DSP_TASK_FLAG_ATTACHED;
  if (task == __DSP_first_task) __DSP_boot_task(task);
  return task;
}

DSPTaskInfo* DSPCancelTask(DSPTaskInfo* task) {
  task->flags |= DSP_TASK_FLAG_CANCEL;
  return task;
}
