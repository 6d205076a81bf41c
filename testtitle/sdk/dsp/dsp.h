/* Stand-in for the DSP library: the two mailboxes between the CPU and the audio DSP and the
   priority-ordered list of DSP tasks that it boots, yields, resumes and retires. The runtime
   replaces the mailbox and task functions with natives that work on the same task records;
   here the mailboxes are a shadow in RAM and nothing answers. */
#ifndef SDK_DSP_H
#define SDK_DSP_H
#include "types.h"

typedef struct DSPTaskInfo DSPTaskInfo;
typedef void (*DSPCallback)(void* task);

#define DSP_TASK_STATE_INIT 0u
#define DSP_TASK_STATE_RUN 1u
#define DSP_TASK_STATE_YIELD 2u
#define DSP_TASK_STATE_DONE 3u
#define DSP_TASK_FLAG_ATTACHED 1u
#define DSP_TASK_FLAG_CANCEL 2u

struct DSPTaskInfo {
  volatile u32 state;
  volatile u32 priority; /* lower is more urgent */
  volatile u32 flags;
  void* iram_mmem_addr;
  u32 iram_length;
  u32 iram_addr;
  void* dram_mmem_addr;
  u32 dram_length;
  u32 dram_addr;
  u16 dsp_init_vector;
  u16 dsp_resume_vector;
  DSPCallback init_cb;
  DSPCallback res_cb;
  DSPCallback done_cb;
  DSPCallback req_cb;
  DSPTaskInfo* next;
  DSPTaskInfo* prev;
};

u32 DSPCheckMailToDSP(void);
u32 DSPCheckMailFromDSP(void);
u32 DSPReadMailFromDSP(void);
void DSPSendMailToDSP(u32 mail);
void DSPInit(void);
BOOL DSPCheckInit(void);
DSPTaskInfo* DSPAddTask(DSPTaskInfo* task);
DSPTaskInfo* DSPCancelTask(DSPTaskInfo* task);
DSPTaskInfo* DSPAssertTask(DSPTaskInfo* task);

/* Internal: the task list and the debug output. */
void __DSP_debug_printf(const char* format, ...);
void __DSP_exec_task(DSPTaskInfo* from, DSPTaskInfo* to);
void __DSP_boot_task(DSPTaskInfo* task);
void __DSP_insert_task(DSPTaskInfo* task);
void __DSP_remove_task(DSPTaskInfo* task);

typedef struct DSPShadow {
  u32 to_dsp;   /* bit 31: not yet taken */
  u32 from_dsp; /* bit 31: unread */
} DSPShadow;
extern volatile DSPShadow __DSPShadow;
extern DSPTaskInfo* volatile __DSP_curr_task;
extern DSPTaskInfo* volatile __DSP_first_task;
extern DSPTaskInfo* volatile __DSP_last_task;
extern DSPTaskInfo* volatile __DSP_tmp_task;

#endif
