/* The device decoder alone as a static Linux ARM32 program, no C library:
 * reads the .lz container IN, decodes it with one LzmaDecode call (the SDK
 * source built with the flags under test), writes the output to OUT.
 * Memory comes from mmap2, the decoder's tables from a bump area as on the
 * device.
 *
 *   standin IN OUT   exit 0 decoded and written, 1 failure */
#include <stddef.h>

#include ZELMARK_LZMA_DEC_H

static long sys(long n, long a, long b, long c, long d, long e, long f) {
  register long r0 __asm__("r0") = a;
  register long r1 __asm__("r1") = b;
  register long r2 __asm__("r2") = c;
  register long r3 __asm__("r3") = d;
  register long r4 __asm__("r4") = e;
  register long r5 __asm__("r5") = f;
  register long r7 __asm__("r7") = n;
  __asm__ volatile("svc #0" : "+r"(r0) : "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5), "r"(r7) : "memory");
  return r0;
}
enum { SYS_EXIT = 1, SYS_READ = 3, SYS_WRITE = 4, SYS_OPEN = 5, SYS_CLOSE = 6, SYS_LSEEK = 19, SYS_MMAP2 = 192 };

/* What the compiler may call, as the firmware's runtime gives them. */
void *memcpy(void *d, const void *s, size_t n) {
  unsigned char *o = d;
  const unsigned char *i = s;
  while (n--) *o++ = *i++;
  return d;
}
void *memset(void *d, int v, size_t n) {
  unsigned char *o = d;
  while (n--) *o++ = (unsigned char)v;
  return d;
}

static unsigned char *map(size_t n) {
  long p = sys(SYS_MMAP2, 0, (long)n, 3 /* read, write */, 0x22 /* private, anonymous */, -1, 0);
  return (unsigned long)p > (unsigned long)-4096 ? NULL : (unsigned char *)p;
}

static unsigned char scratch[0x10000];
static size_t used;
static void *alloc(void *p, size_t n) {
  if (n > sizeof(scratch) - used) return NULL;
  used += n;
  return scratch + used - n;
}
static void release(void *p, void *a) {}

static int run(const char *in, const char *out) {
  int fd = (int)sys(SYS_OPEN, (long)in, 0, 0, 0, 0, 0);
  if (fd < 0) return 1;
  long size = sys(SYS_LSEEK, fd, 0, 2 /* end */, 0, 0, 0);
  if (size < 13 || sys(SYS_LSEEK, fd, 0, 0, 0, 0, 0) != 0) return 1;
  unsigned char *src = map((size_t)size);
  if (!src) return 1;
  for (long got = 0; got < size;) {
    long n = sys(SYS_READ, fd, (long)(src + got), size - got, 0, 0, 0);
    if (n <= 0) return 1;
    got += n;
  }
  sys(SYS_CLOSE, fd, 0, 0, 0, 0, 0);
  SizeT out_len = src[5] | src[6] << 8 | src[7] << 16 | (SizeT)src[8] << 24;
  unsigned char *dst = map(out_len ? out_len : 1);
  if (!dst) return 1;
  SizeT in_len = (SizeT)size - 13;
  ISzAlloc heap = {alloc, release};
  ELzmaStatus status;
  if (LzmaDecode(dst, &out_len, src + 13, &in_len, src, 5, LZMA_FINISH_END, &status, &heap) != SZ_OK) return 1;
  fd = (int)sys(SYS_OPEN, (long)out, 01 | 0100 | 01000 /* write, create, truncate */, 0644, 0, 0, 0);
  if (fd < 0) return 1;
  for (SizeT done = 0; done < out_len;) {
    long n = sys(SYS_WRITE, fd, (long)(dst + done), (long)(out_len - done), 0, 0, 0);
    if (n <= 0) return 1;
    done += (SizeT)n;
  }
  return sys(SYS_CLOSE, fd, 0, 0, 0, 0, 0) != 0;
}

/* The kernel leaves argc at sp, then the argument pointers. */
__attribute__((used)) static void start_c(long *sp) {
  char **argv = (char **)(sp + 1);
  sys(SYS_EXIT, sp[0] == 3 ? run(argv[1], argv[2]) : 2, 0, 0, 0, 0, 0);
}
__asm__(".text\n.global _start\n.type _start,%function\n_start:\n mov r0, sp\n bl start_c\n");
