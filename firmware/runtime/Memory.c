/* memcpy, memmove and memset for the freestanding device builds: clang emits
   calls to them for struct copies and zeroing. The ARM32 build runs with
   -mno-unaligned-access, so words are used only when both sides are aligned. */
#include <stdint.h>
#include <string.h>

typedef uint32_t Word;

static int BothAligned(const void *A, const void *B) {
  return (((uintptr_t)A | (uintptr_t)B) & (sizeof(Word) - 1)) == 0;
}

static void CopyForward(unsigned char *D, const unsigned char *S, size_t N) {
  if (BothAligned(D, S)) {
    Word *WD = (Word *)D;
    const Word *WS = (const Word *)S;
    for (; N >= 4 * sizeof(Word); N -= 4 * sizeof(Word), WD += 4, WS += 4) {
      Word A = WS[0], B = WS[1], C = WS[2], E = WS[3];
      WD[0] = A;
      WD[1] = B;
      WD[2] = C;
      WD[3] = E;
    }
    for (; N >= sizeof(Word); N -= sizeof(Word)) *WD++ = *WS++;
    D = (unsigned char *)WD;
    S = (const unsigned char *)WS;
  }
  while (N--) *D++ = *S++;
}

static void CopyBackward(unsigned char *D, const unsigned char *S, size_t N) {
  D += N;
  S += N;
  if (BothAligned(D, S)) {
    Word *WD = (Word *)D;
    const Word *WS = (const Word *)S;
    for (; N >= sizeof(Word); N -= sizeof(Word)) *--WD = *--WS;
    D = (unsigned char *)WD;
    S = (const unsigned char *)WS;
  }
  while (N--) *--D = *--S;
}

void *memcpy(void *Destination, const void *Source, size_t Length) {
  CopyForward((unsigned char *)Destination, (const unsigned char *)Source, Length);
  return Destination;
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  unsigned char *D = (unsigned char *)Destination;
  const unsigned char *S = (const unsigned char *)Source;
  /* Forward is safe unless the destination starts inside the source. */
  if (D <= S || D >= S + Length)
    CopyForward(D, S, Length);
  else
    CopyBackward(D, S, Length);
  return Destination;
}

void *memset(void *Buffer, int Value, size_t Length) {
  unsigned char *D = (unsigned char *)Buffer;
  unsigned char B = (unsigned char)Value;
  for (; Length > 0 && ((uintptr_t)D & (sizeof(Word) - 1)) != 0; Length--) *D++ = B;
  Word W = B * 0x01010101u;
  Word *WD = (Word *)D;
  for (; Length >= sizeof(Word); Length -= sizeof(Word)) *WD++ = W;
  D = (unsigned char *)WD;
  while (Length--) *D++ = B;
  return Buffer;
}
