/* Shift-subtract long division, written with shifts and compares only, so
   that it cannot call the helpers it serves. */
#include "firmware/runtime/DivMod64.h"

/* The operand width bounds the loop. */
__attribute__((used)) void ZelmarkUDivMod64(uint64_t Dividend, uint64_t Divisor, DivResult64 *Result) {
  uint64_t Quotient = 0, Remainder = 0;
  if (Divisor != 0) {
    if ((Dividend >> 32) == 0 && (Divisor >> 32) == 0) {
      uint32_t N = (uint32_t)Dividend, D = (uint32_t)Divisor, Q = 0, R = 0;
      for (int Bit = 31; Bit >= 0; Bit--) {
        R = (R << 1) | ((N >> Bit) & 1);
        if (R >= D) {
          R -= D;
          Q |= 1u << Bit;
        }
      }
      Quotient = Q;
      Remainder = R;
    } else {
      for (int Bit = 63; Bit >= 0; Bit--) {
        /* R < Divisor here, so R << 1 can overflow only when the top bit of R is set. */
        int Carry = (int)(Remainder >> 63);
        Remainder = (Remainder << 1) | ((Dividend >> Bit) & 1);
        if (Carry || Remainder >= Divisor) {
          Remainder -= Divisor;
          Quotient |= (uint64_t)1 << Bit;
        }
      }
    }
  }
  Result->Quotient = Quotient;
  Result->Remainder = Remainder;
}

/* The quotient is negative when the signs differ. */
__attribute__((used)) void ZelmarkSDivMod64(int64_t Dividend, int64_t Divisor, DivResult64 *Result) {
  uint64_t N = Dividend < 0 ? 0 - (uint64_t)Dividend : (uint64_t)Dividend;
  uint64_t D = Divisor < 0 ? 0 - (uint64_t)Divisor : (uint64_t)Divisor;
  ZelmarkUDivMod64(N, D, Result);
  if ((Dividend < 0) != (Divisor < 0)) Result->Quotient = 0 - Result->Quotient;
  if (Dividend < 0) Result->Remainder = 0 - Result->Remainder;
}
