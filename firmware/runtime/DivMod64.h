/* The 64-bit division worker behind the division helpers of the 32-bit
   targets (ARM32 and IA32), which have no 64-bit divide instruction. */
#ifndef ZELMARK_DIVMOD64_H
#define ZELMARK_DIVMOD64_H

#include <stdint.h>

typedef struct {
  uint64_t Quotient;
  uint64_t Remainder;
} DivResult64;

/* A zero divisor gives 0 and 0; the compiler traps it before any call. */
void ZelmarkUDivMod64(uint64_t Dividend, uint64_t Divisor, DivResult64 *Result);
/* C's truncating division: the remainder takes the dividend's sign. */
void ZelmarkSDivMod64(int64_t Dividend, int64_t Divisor, DivResult64 *Result);

#endif
