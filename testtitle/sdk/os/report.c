/* OSReport and a small formatter (%c %s %d %i %u %x %X %p %%, width, '0' and '-' flags,
   l and ll sizes). Output goes to a console buffer: on the console a debugger reads it; in
   the port OSReport is replaced by a native that prints on the host. */
#include "os/os.h"

/* Formats text into a bounded buffer and appends it to a ring of console bytes. OSReport and
   OSPanic pass their arguments to OSVReport, which has OSVFormat build one line of at most 255
   characters and gives it to console_write. Within OSVFormat all text goes through put and the
   Sink, which goes on counting after the buffer is full, so the result is the full length and not
   the stored one. */
#define CONSOLE_SIZE 4096u

char __OSConsoleBuffer[CONSOLE_SIZE];
/* Counts bytes written, not bytes held; the remainder by CONSOLE_SIZE is the next slot, so byte
   4097 overwrites index 0. */
u32 __OSConsoleLength;

static void console_write(const char* text, u32 length) {
  u32 i;
  for (i = 0; i < length; ++i) {
    __OSConsoleBuffer[__OSConsoleLength % CONSOLE_SIZE] = text[i];
    ++__OSConsoleLength;
  }
}

typedef struct Sink {
  char* out;
  u32 capacity;
  u32 length;
} Sink;

static void put(Sink* sink, char c) {
  /* Leaves room for the terminator: capacity 4 stores three characters. Adding to the length, not
     subtracting from capacity, keeps capacity 0 from wrapping. */
  if (sink->length + 1 < sink->capacity) sink->out[sink->length] = c;
  ++sink->length;
}

static void put_padded(Sink* sink, const char* digits, u32 count, u32 width, char pad, BOOL left) {
  u32 i;
  if (!left)
    for (i = count; i < width; ++i) put(sink, pad);
  for (i = 0; i < count; ++i) put(sink, digits[i]);
  if (left)
    for (i = count; i < width; ++i) put(sink, ' ');
}

static void put_number(Sink* sink, u64 value, u32 base, BOOL upper, BOOL negative, u32 width,
                       char pad, BOOL left) {
  /* Filled from the end backwards; a 64-bit value needs at most 20 decimal digits, plus a sign. */
  char buf[24];
  u32 n = sizeof buf;
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    buf[--n] = digits[base == 16 ? (u32)(value & 15) : (u32)(value % 10)];
    value = base == 16 ? value >> 4 : value / 10;
  } while (value != 0);
  if (negative) {
    /* With zero padding the sign must precede the zeros: -42 with %05d gives "-0042", while %5d
       gives "  -42". */
    if (pad == '0' && !left) {
      put(sink, '-');
      if (width) --width;
    } else {
      buf[--n] = '-';
    }
  }
  put_padded(sink, buf + n, sizeof buf - n, width, pad, left);
}

int OSVFormat(char* out, u32 capacity, const char* format, va_list args) {
  Sink sink = {out, capacity, 0};
  const char* p = format;
  while (*p) {
    char pad = ' ';
    BOOL left = FALSE;
    u32 width = 0;
    int size = 0;
    if (*p != '%') {
      put(&sink, *p++);
      continue;
    }
    ++p;
    for (;; ++p) {
      if (*p == '0') pad = '0';
      else if (*p == '-') left = TRUE;
      else break;
    }
    while (*p >= '0' && *p <= '9') width = width * 10 + (u32)(*p++ - '0');
    while (*p == 'l') {
      ++size;
      ++p;
    }
    switch (*p) {
      case 'c': {
        char c = (char)va_arg(args, int);
        put_padded(&sink, &c, 1, width, ' ', left);
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        u32 n = 0;
        if (!s) s = "(null)";
        while (s[n]) ++n;
        put_padded(&sink, s, n, width, ' ', left);
        break;
      }
      case 'd':
      case 'i': {
        /* Only ll reads a 64-bit argument; a single l reads 32 bits. */
        s64 v = size >= 2 ? va_arg(args, s64) : (s64)va_arg(args, s32);
        put_number(&sink, v < 0 ? (u64)-v : (u64)v, 10, FALSE, v < 0, width, pad, left);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'p': {
        u64 v = size >= 2 ? va_arg(args, u64) : (u64)va_arg(args, u32);
        put_number(&sink, v, *p == 'u' ? 10 : 16, *p == 'X', FALSE, width, pad, left);
        break;
      }
      case '%':
        put(&sink, '%');
        break;
      case 0:
        /* A format ending in '%' steps back here, so the increment below lands on the terminator
           and the loop stops. */
        --p;
        break;
      default:
        put(&sink, '%');
        put(&sink, *p);
        break;
    }
    ++p;
  }
  if (capacity) out[sink.length < capacity ? sink.length : capacity - 1] = 0;
  return (int)sink.length;
}

void OSVReport(const char* format, va_list args) {
  char line[256];
  int n = OSVFormat(line, sizeof line, format, args);
  console_write(line, n < (int)sizeof line ? (u32)n : sizeof line - 1);
}

void OSReport(const char* format, ...) {
  va_list args;
  va_start(args, format);
  OSVReport(format, args);
  va_end(args);
}

void OSPanic(const char* file, int line, const char* format, ...) {
  va_list args;
  OSReport("OSPanic in %s on line %d:\n", file, line);
  va_start(args, format);
  OSVReport(format, args);
  va_end(args);
  OSReport("\n");
  for (;;) {
  }
}
