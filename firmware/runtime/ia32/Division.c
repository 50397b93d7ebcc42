/* The 64-bit division helpers clang calls on i686-pc-windows-msvc: the
   MSVC runtime's names, stdcall (the callee pops both 8-byte operands),
   dividend first, the result in edx:eax. The asm labels give the exact
   symbols, which stdcall would otherwise decorate. */
#include "firmware/runtime/DivMod64.h"

#define ZELMARK_HELPER(Type, Name, Symbol) __attribute__((stdcall, used)) Type Name(Type Dividend, Type Divisor) __asm__(Symbol)

ZELMARK_HELPER(uint64_t, ZelmarkAulldiv, "__aulldiv");
ZELMARK_HELPER(uint64_t, ZelmarkAullrem, "__aullrem");
ZELMARK_HELPER(int64_t, ZelmarkAlldiv, "__alldiv");
ZELMARK_HELPER(int64_t, ZelmarkAllrem, "__allrem");

uint64_t ZelmarkAulldiv(uint64_t Dividend, uint64_t Divisor) {
  DivResult64 R;
  ZelmarkUDivMod64(Dividend, Divisor, &R);
  return R.Quotient;
}

uint64_t ZelmarkAullrem(uint64_t Dividend, uint64_t Divisor) {
  DivResult64 R;
  ZelmarkUDivMod64(Dividend, Divisor, &R);
  return R.Remainder;
}

int64_t ZelmarkAlldiv(int64_t Dividend, int64_t Divisor) {
  DivResult64 R;
  ZelmarkSDivMod64(Dividend, Divisor, &R);
  return (int64_t)R.Quotient;
}

int64_t ZelmarkAllrem(int64_t Dividend, int64_t Divisor) {
  DivResult64 R;
  ZelmarkSDivMod64(Dividend, Divisor, &R);
  return (int64_t)R.Remainder;
}
