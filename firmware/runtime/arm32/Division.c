/* The integer division helpers clang calls on thumbv7-pc-windows-msvc, where
   the target has no divide instruction to rely on. Their register convention
   is the Windows-on-ARM one, not plain AAPCS: the divisor comes first (r0 or
   r0:r1), the dividend second (r1 or r2:r3); the quotient goes back in r0 or
   r0:r1 and the remainder in r1 or r2:r3, which is where the compiler picks
   up a % result. A C function cannot return two values in registers, so thin
   naked wrappers shuffle registers around C workers. The compiler has
   already trapped a zero divisor before the call. */
#include "firmware/runtime/DivMod64.h"

/* 64-bit: in r0:r1 divisor, r2:r3 dividend; out r0:r1 quotient, r2:r3 remainder.
   The worker gets (dividend, divisor, &result on the stack). */
#define DIVMOD64_WRAPPER(Name, Worker)     \
  __attribute__((naked)) void Name(void) { \
    __asm__(                               \
        "push {r4, r5, r11, lr}\n"         \
        "sub sp, sp, #24\n"                \
        "mov r4, r0\n"                     \
        "mov r5, r1\n"                     \
        "mov r0, r2\n"                     \
        "mov r1, r3\n"                     \
        "mov r2, r4\n"                     \
        "mov r3, r5\n"                     \
        "add r4, sp, #8\n"                 \
        "str r4, [sp]\n"                   \
        "bl " #Worker "\n"                 \
        "ldrd r0, r1, [sp, #8]\n"          \
        "ldrd r2, r3, [sp, #16]\n"         \
        "add sp, sp, #24\n"                \
        "pop {r4, r5, r11, pc}\n");        \
  }

DIVMOD64_WRAPPER(__rt_udiv64, ZelmarkUDivMod64)
DIVMOD64_WRAPPER(__rt_sdiv64, ZelmarkSDivMod64)

/* 32-bit: in r0 divisor, r1 dividend; out r0 quotient, r1 remainder. The
   worker returns the quotient and the remainder packed into one uint64_t,
   which AAPCS hands back in r0:r1 exactly as the caller wants them. */
__attribute__((used)) uint64_t ZelmarkUDivMod32(uint32_t Divisor, uint32_t Dividend) {
  DivResult64 R;
  ZelmarkUDivMod64(Dividend, Divisor, &R);
  return (uint64_t)(uint32_t)R.Quotient | ((uint64_t)(uint32_t)R.Remainder << 32);
}

__attribute__((used)) uint64_t ZelmarkSDivMod32(int32_t Divisor, int32_t Dividend) {
  DivResult64 R;
  ZelmarkSDivMod64(Dividend, Divisor, &R);
  return (uint64_t)(uint32_t)R.Quotient | ((uint64_t)(uint32_t)R.Remainder << 32);
}

/* The packed return already has the helper's register layout, so plain
   aliases of the workers would do, but COFF aliases need the linker; a tail
   branch is as cheap. */
__attribute__((naked)) void __rt_udiv(void) { __asm__("b.w ZelmarkUDivMod32\n"); }
__attribute__((naked)) void __rt_sdiv(void) { __asm__("b.w ZelmarkSDivMod32\n"); }
