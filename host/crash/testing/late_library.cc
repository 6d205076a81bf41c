// A library that the crash fixture loads after the handler is installed, with a function that
// faults inside it: the report must name it, though no module list before the fault held it.
extern "C" [[noreturn]] __attribute__((visibility("default"), noinline)) void late_library_fault() {
  *static_cast<volatile int*>(nullptr) = 1;
  __builtin_trap();
}
