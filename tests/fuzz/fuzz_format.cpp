// The formatter with fuzzed text and numbers under every directive, widths
// included: the result must stay inside the buffer and be terminated.
#include <cstring>
#include <string>
#include <vector>

#include "firmware/EfiDriverLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 12) return 0;
  UINTN Capacity = 2 + Data[0] * 4;  // small buffers reach the cut often
  UINT64 Number;
  std::memcpy(&Number, Data + 1, 8);
  UINT8 Width = Data[9] % 40;
  UINT8 Kind = Data[10] % 6;
  // The rest is a CHAR16 text (odd byte dropped), NUL-terminated.
  std::u16string Text((Size - 11) / 2, u'\0');
  std::memcpy(Text.data(), Data + 11, Text.size() * 2);
  Text = Text.c_str();
  std::string Narrow(Text.begin(), Text.end());
  Narrow = Narrow.c_str();

  std::u16string Format = u"<%0" + std::u16string(1, u'0' + Width / 10) + std::u16string(1, u'0' + Width % 10);
  const char16_t *Types[] = {u"d>", u"x>", u"X>", u"ld>", u"lx>", u"r>"};
  Format += Types[Kind];
  Format += u"\n%s|%a|%S\n";

  std::vector<CHAR16> Buffer(Capacity / 2 + 16, 0xBEEF);
  UINTN Length;
  if (Kind >= 3 && Kind <= 4) {
    Length = FormatToBuffer(Buffer.data(), Capacity, Format.c_str(), Number, Text.c_str(), Narrow.c_str(), Text.c_str());
  } else {
    Length = FormatToBuffer(Buffer.data(), Capacity, Format.c_str(), (UINTN)Number, Text.c_str(), Narrow.c_str(), Text.c_str());
  }
  if (Length > Capacity / 2 - 1 || Buffer[Length] != 0) __builtin_trap();
  for (size_t I = Capacity / 2; I < Buffer.size(); I++) {
    if (Buffer[I] != 0xBEEF) __builtin_trap();
  }
  return 0;
}
