// The debug channel: the status-code protocol that receives DebugPrint
// records, the simulator's own formatter for them, and the debug-mask protocol.
#include <cstring>

#include "hostfw/Internal.h"

namespace hostfw {

namespace {

// Where the parts of a debug record sit after the EFI_STATUS_CODE_DATA
// header: ErrorLevel, then the argument slots, then the format.
constexpr size_t kLevelOffset = 0;
constexpr size_t kSlotBytes = 8;
constexpr size_t kArgsOffset = kLevelOffset + sizeof(EFI_DEBUG_INFO);
constexpr size_t kFormatOffset = kArgsOffset + DEBUG_ARG_SLOTS * kSlotBytes;

// Assumption: the firmware formats into a 256-byte buffer, so longer
// messages are cut at 255 characters.
constexpr size_t kDebugTextMax = 255;

}  // namespace

std::optional<DebugRecord> DecodeDebugRecord(const EFI_STATUS_CODE_DATA *Data) {
  if (!SameGuid(Data->Type, gEfiStatusCodeDataTypeDebugGuid) || Data->Size < kFormatOffset) return std::nullopt;
  const uint8_t *Record = reinterpret_cast<const uint8_t *>(Data) + Data->HeaderSize;
  DebugRecord R;
  std::memcpy(&R.Level, Record + kLevelOffset, sizeof R.Level);
  std::memcpy(R.Args.data(), Record + kArgsOffset, DEBUG_ARG_SLOTS * kSlotBytes);
  const char *Format = reinterpret_cast<const char *>(Record + kFormatOffset);
  R.Format.assign(Format, strnlen(Format, Data->Size - kFormatOffset));
  return R;
}

const char *StatusText(EFI_STATUS Status) {
  static const char *const Errors[] = {
      nullptr,          "Load Error",       "Invalid Parameter", "Unsupported",   "Bad Buffer Size",
      "Buffer Too Small", "Not Ready",      "Device Error",      "Write Protected", "Out of Resources",
      "Volume Corrupt", "Volume Full",      "No Media",          "Media changed", "Not Found",
      "Access Denied",  "No Response",      "No mapping",        "Time out",      "Not started",
      "Already started", "Aborted",         "ICMP Error",        "TFTP Error",    "Protocol Error",
  };
  static const char *const Warnings[] = {"Success", "Warning Unknown Glyph", "Warning Delete Failure",
                                         "Warning Write Failure", "Warning Buffer Too Small"};
  if (Status < 5) return Warnings[Status];
  if (Status > EFI_ERROR_BIT && Status - EFI_ERROR_BIT < 25) return Errors[Status - EFI_ERROR_BIT];
  switch (Status) {
    case EFI_CONNECTION_FIN: return "TCP Connection FIN";
    case EFI_CONNECTION_RESET: return "TCP Connection Reset";
    case EFI_CONNECTION_REFUSED: return "TCP Connection Refused";
    default: return nullptr;
  }
}

namespace {

std::string Hex(uint64_t Value) {
  std::string Digits;
  do {
    Digits.insert(Digits.begin(), "0123456789ABCDEF"[Value & 0xF]);
    Value >>= 4;
  } while (Value != 0);
  return Digits;
}

std::string Pad(std::string Text, size_t Width, char Fill) {
  if (Text.size() >= Width) return Text;
  size_t At = Fill == '0' && !Text.empty() && Text[0] == '-' ? 1 : 0;  // zeros go after the sign
  Text.insert(At, Width - Text.size(), Fill);
  return Text;
}

// CHAR16 text reaches the serial port one byte per character: its low byte.
std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; *Text != 0; ++Text) Out += char(*Text & 0xFF);
  return Out;
}

}  // namespace

// Directives: %a %s %S %c %d %x %X %r %%, an optional 'l', and a width whose
// leading '0' pads with zeros. %d is signed, as the firmware's formatter is.
std::string FormatDebugText(const DebugRecord &R) {
  std::string Out;
  size_t Next = 0;
  auto Arg = [&]() -> UINT64 { return Next < DEBUG_ARG_SLOTS ? R.Args[Next++] : 0; };
  const std::string &F = R.Format;
  for (size_t I = 0; I < F.size(); ++I) {
    if (F[I] != '%') {
      Out += F[I];
      continue;
    }
    char Fill = ' ';
    size_t Width = 0;
    bool Long = false;
    if (++I < F.size() && F[I] == '0') Fill = '0', ++I;
    for (; I < F.size() && F[I] >= '0' && F[I] <= '9'; ++I) Width = Width * 10 + size_t(F[I] - '0');
    for (; I < F.size() && (F[I] == 'l' || F[I] == 'L'); ++I) Long = true;
    if (I >= F.size()) break;
    switch (F[I]) {
      case '%': Out += '%'; break;
      case 'a': {
        auto *Text = reinterpret_cast<const char *>(uintptr_t(Arg()));
        Out += Pad(Text ? Text : "<null string>", Width, ' ');
        break;
      }
      case 's':
      case 'S': {
        auto *Text = reinterpret_cast<const CHAR16 *>(uintptr_t(Arg()));
        Out += Pad(Text ? Narrow(Text) : "<null string>", Width, ' ');
        break;
      }
      case 'c': Out += Pad(std::string(1, char(Arg() & 0xFF)), Width, ' '); break;
      case 'd': {
        UINT64 V = Arg();
        int64_t Signed = Long ? int64_t(V) : int64_t(int32_t(uint32_t(V)));
        Out += Pad(std::to_string(Signed), Width, Fill);
        break;
      }
      case 'x': {
        UINT64 V = Arg();
        Out += Pad(Hex(Long ? V : uint32_t(V)), Width, Fill);
        break;
      }
      case 'X': {
        UINT64 V = Arg();
        Out += Pad(Hex(Long ? V : uint32_t(V)), Width ? Width : 16, '0');
        break;
      }
      case 'r': {
        EFI_STATUS Status = EFI_STATUS(Arg());
        const char *Text = StatusText(Status);
        Out += Text ? Pad(Text, Width, ' ') : Pad(Hex(Status), Width ? Width : 16, '0');
        break;
      }
      default: Out += F[I]; break;  // an unknown directive shows its letter
    }
  }
  if (Out.size() > kDebugTextMax) Out.resize(kDebugTextMax);
  return Out;
}

namespace {

EFI_STATUS EFIAPI ReportStatusCode(UINT32 Type, UINT32 Value, UINT32 Instance, EFI_GUID *CallerId,
                                   EFI_STATUS_CODE_DATA *Data) {
  constexpr UINT32 kCodeTypeMask = 0xFF;
  auto &S = Now();
  Gate G = S.Enter(Service::ReportStatusCode);
  if (G.Fail) return *G.Fail;
  // Other status codes are accepted and not shown, as on the device's serial port.
  if ((Type & kCodeTypeMask) != EFI_DEBUG_CODE || Value != EFI_DEBUG_CODE_VALUE || Data == nullptr) return EFI_SUCCESS;
  if (auto R = DecodeDebugRecord(Data)) S.Debug.push_back({R->Level, FormatDebugText(*R)});
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI GetDebugMask(EFI_DEBUG_MASK_PROTOCOL *This, UINTN *Mask) {
  auto &S = Now();
  const Image::MaskProtocol *Found = nullptr;
  for (auto &Img : S.Images)
    if (Img->Mask && &Img->Mask->Proto == This) Found = Img->Mask.get();
  if (Found == nullptr) Fatal("GetDebugMask called on %p, which is no debug-mask protocol", static_cast<void *>(This));
  Gate G = S.Enter(Service::GetDebugMask);
  if (G.Fail) return *G.Fail;
  if (Mask == nullptr) return EFI_INVALID_PARAMETER;
  *Mask = Found->Mask;
  return EFI_SUCCESS;
}

void InstallDebugChannel(detail::State &S) {
  S.StatusCode.ReportStatusCode = ReportStatusCode;
  S.StatusCodeHandle.Protocols = {{gEfiStatusCodeRuntimeProtocolGuid, &S.StatusCode}};
}

}  // namespace hostfw
