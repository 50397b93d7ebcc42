/*
 * Turns format strings into UTF-16 text for the console, hands unformatted debug messages to the
 * firmware's status-code protocol, and wraps the boot services for pool and memory work.
 * EfiInitializeDriverLib has to run first: it fills the global table pointers, which the pool,
 * copy and fill helpers use without a check. The console calls share FormatToBufferV, which writes
 * through a bounded Sink and cuts long text. DebugPrint instead packs the raw arguments beside the
 * format text and leaves the expansion to the receiver, so both paths must read an argument list
 * the same way.
 */
#include "firmware/EfiDriverLib.h"

EFI_SYSTEM_TABLE *gST = nullptr;
EFI_BOOT_SERVICES *gBS = nullptr;
EFI_RUNTIME_SERVICES *gRT = nullptr;

namespace {

EFI_DEBUG_MASK_PROTOCOL *gDebugMask = nullptr;
EFI_STATUS_CODE_PROTOCOL *gStatusCode = nullptr;

// 640 bytes are 320 CHAR16 units, so a ConsolePrint line holds at most 319 characters and the
// terminator.
constexpr UINTN kConsoleBufferBytes = 640;
// Limits both the widened format and the finished text of ConsolePrintAscii.
constexpr UINTN kAsciiConsoleChars = 159;

struct StatusName {
  EFI_STATUS Status;
  const CHAR8 *Text;
};

// Searched from the top in both directions, so the first match wins. StatusFromText compares
// exactly, including case, so rewording a text also changes what it accepts.
constexpr StatusName kStatusNames[] = {
    {EFI_SUCCESS, "Success"},
    {EFI_LOAD_ERROR, "Load Error"},
    {EFI_INVALID_PARAMETER, "Invalid Parameter"},
    {EFI_UNSUPPORTED, "Unsupported"},
    {EFI_BAD_BUFFER_SIZE, "Bad Buffer Size"},
    {EFI_BUFFER_TOO_SMALL, "Buffer Too Small"},
    {EFI_NOT_READY, "Not Ready"},
    {EFI_DEVICE_ERROR, "Device Error"},
    {EFI_WRITE_PROTECTED, "Write Protected"},
    {EFI_OUT_OF_RESOURCES, "Out of Resources"},
    {EFI_VOLUME_CORRUPTED, "Volume Corrupt"},
    {EFI_VOLUME_FULL, "Volume Full"},
    {EFI_NO_MEDIA, "No Media"},
    {EFI_MEDIA_CHANGED, "Media changed"},
    {EFI_NOT_FOUND, "Not Found"},
    {EFI_ACCESS_DENIED, "Access Denied"},
    {EFI_NO_RESPONSE, "No Response"},
    {EFI_NO_MAPPING, "No mapping"},
    {EFI_TIMEOUT, "Time out"},
    {EFI_NOT_STARTED, "Not started"},
    {EFI_ALREADY_STARTED, "Already started"},
    {EFI_ABORTED, "Aborted"},
    {EFI_ICMP_ERROR, "ICMP Error"},
    {EFI_TFTP_ERROR, "TFTP Error"},
    {EFI_PROTOCOL_ERROR, "Protocol Error"},
    {EFI_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph"},
    {EFI_WARN_DELETE_FAILURE, "Warning Delete Failure"},
    {EFI_WARN_WRITE_FAILURE, "Warning Write Failure"},
    {EFI_WARN_BUFFER_TOO_SMALL, "Warning Buffer Too Small"},
    {EFI_CONNECTION_FIN, "TCP Connection FIN"},
    {EFI_CONNECTION_RESET, "TCP Connection Reset"},
    {EFI_CONNECTION_REFUSED, "TCP Connection Refused"},
};

// Output cursor over a CHAR16 buffer; everything past the last free slot is
// dropped, and the terminator always fits.
class Sink {
 public:
  // Capacity is in bytes and holds at least the terminator.
  Sink(CHAR16 *Buffer, UINTN Capacity) : Buffer_(Buffer), Max_(Capacity / 2 - 1) {}
  // False means the buffer is full and C was dropped; callers use it to stop early.
  bool Put(CHAR16 C) {
    if (Length_ >= Max_) return false;
    Buffer_[Length_++] = C;
    return true;
  }
  bool PutAscii(const CHAR8 *S) {
    for (; *S != '\0'; S++) {
      // The step through UINT8 keeps a byte such as 0xE9 at 0x00E9 where CHAR8 is signed, instead
      // of extending its sign to 0xFFE9.
      if (!Put((CHAR16)(UINT8)*S)) return false;
    }
    return true;
  }
  // Length_ never exceeds Max_, so the terminator's slot is free even when Put has refused
  // characters.
  UINTN Finish() {
    Buffer_[Length_] = 0;
    return Length_;
  }
  bool Full() const { return Length_ >= Max_; }

 private:
  CHAR16 *Buffer_;
  UINTN Max_;
  UINTN Length_ = 0;
};

// Digits of Value in the given base, most significant first, into Digits;
// returns their count.
UINTN ToDigits(UINT64 Value, UINTN Base, CHAR8 *Digits) {
  CHAR8 Reversed[24];
  UINTN Count = 0;
  do {
    UINTN Digit = (UINTN)(Value % Base);
    Reversed[Count++] = (CHAR8)(Digit < 10 ? '0' + Digit : 'A' + Digit - 10);
    Value /= Base;
  } while (Value != 0);
  for (UINTN I = 0; I < Count; I++) Digits[I] = Reversed[Count - 1 - I];
  Digits[Count] = '\0';
  return Count;
}

// Width is a minimum and never cuts digits. For 42 with width 5 and pad '0', Count is 2, three
// pads go out first, and the result is "00042".
bool PutNumber(Sink &Out, UINT64 Value, UINTN Base, UINTN Width, CHAR16 Pad) {
  CHAR8 Digits[24];
  UINTN Count = ToDigits(Value, Base, Digits);
  for (UINTN I = Count; I < Width; I++) {
    if (!Out.Put(Pad)) return false;
  }
  return Out.PutAscii(Digits);
}

bool PutStatus(Sink &Out, EFI_STATUS Status) {
  const CHAR8 *Text = StatusText(Status);
  if (Text != nullptr) return Out.PutAscii(Text);
  // A status the table lacks still prints, as 16 zero-padded hex digits.
  return PutNumber(Out, Status, 16, 16, u'0');
}

}  // namespace

const CHAR8 *StatusText(EFI_STATUS Status) {
  for (const StatusName &Name : kStatusNames) {
    if (Name.Status == Status) return Name.Text;
  }
  return nullptr;
}

BOOLEAN StatusFromText(const CHAR8 *Text, EFI_STATUS *Status) {
  for (const StatusName &Name : kStatusNames) {
    if (AsciiStrCmp(Name.Text, Text) == 0) {
      *Status = Name.Status;
      return TRUE;
    }
  }
  return FALSE;
}

UINTN FormatToBufferV(CHAR16 *Buffer, UINTN Capacity, const CHAR16 *Format, va_list Args) {
  // Without room for a terminator nothing is written, so Buffer stays as it was.
  if (Buffer == nullptr || Capacity < sizeof(CHAR16)) return 0;
  Sink Out(Buffer, Capacity);
  va_list Ap;
  // Reading from a copy leaves the caller's list where it was; the caller still ends its own.
  va_copy(Ap, Args);
  // A null Format gives an empty string. A full buffer ends the loop before further arguments are
  // read.
  for (const CHAR16 *F = Format; F != nullptr && *F != 0 && !Out.Full(); F++) {
    // The console needs a carriage return to go back to the first column, so one '\n' takes two
    // slots.
    if (*F == u'\n') {
      if (!Out.Put(u'\r') || !Out.Put(u'\n')) break;
      continue;
    }
    if (*F != u'%') {
      Out.Put(*F);
      continue;
    }
    F++;
    CHAR16 Pad = u' ';
    // The '0' is not consumed here; the width loop reads it as a leading zero. "%08x" thus gives
    // Pad '0' and Width 0, then 8.
    if (*F == u'0') Pad = u'0';
    UINTN Width = 0;
    while (*F >= u'0' && *F <= u'9') {
      Width = Width * 10 + (UINTN)(*F - u'0');
      F++;
    }
    bool Long = false;
    if (*F == u'l' || *F == u'L') {
      Long = true;
      F++;
    }
    bool Ok = true;
    switch (*F) {
      case u's':
      case u'S': {
        const CHAR16 *S = va_arg(Ap, const CHAR16 *);
        if (S == nullptr) {
          Ok = Out.PutAscii("<null string>");
        } else {
          for (; *S != 0 && Ok; S++) Ok = Out.Put(*S);
        }
        break;
      }
      case u'a': {
        const CHAR8 *S = va_arg(Ap, const CHAR8 *);
        Ok = Out.PutAscii(S == nullptr ? "<null string>" : S);
        break;
      }
      case u'd':
      case u'u': {
        // Without 'l' the argument must be as wide as UINTN, which is 4 bytes on 32-bit targets; a
        // 64-bit value there needs 'l', or later arguments are read from the wrong place.
        UINT64 Value = Long ? va_arg(Ap, UINT64) : (UINT64)va_arg(Ap, UINTN);
        Ok = PutNumber(Out, Value, 10, Width, Pad);
        break;
      }
      case u'x': {
        UINT64 Value = Long ? va_arg(Ap, UINT64) : (UINT64)va_arg(Ap, UINTN);
        Ok = PutNumber(Out, Value, 16, Width, Pad);
        break;
      }
      case u'X': {
        UINT64 Value = Long ? va_arg(Ap, UINT64) : (UINT64)va_arg(Ap, UINTN);
        // Width and Pad are ignored here: 0x1F always prints as 000000000000001F.
        Ok = PutNumber(Out, Value, 16, 16, u'0');
        break;
      }
      case u'r':
        Ok = PutStatus(Out, va_arg(Ap, EFI_STATUS));
        break;
      case u'c':
        // A character passed through "..." is promoted to int, so it has to be read as int.
        Ok = Out.Put((CHAR16)va_arg(Ap, int));
        break;
      case u'%':
        Ok = Out.Put(u'%');
        break;
      case 0:
        // Stepping back lets the loop's F++ land on the terminator again; otherwise the scan would
        // run past the end of the format.
        F--;  // a lone '%' at the end
        break;
      default:
        // An unknown letter prints as itself and takes no argument, so "%q" gives "q".
        Ok = Out.Put(*F);
        break;
    }
    if (!Ok) break;
  }
  va_end(Ap);
  return Out.Finish();
}

UINTN FormatToBuffer(CHAR16 *Buffer, UINTN Capacity, const CHAR16 *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  UINTN Length = FormatToBufferV(Buffer, Capacity, Format, Args);
  va_end(Args);
  return Length;
}

static VOID OutputToConsole(CHAR16 *Text) {
  // Output is silently dropped before initialization or when the system has no console.
  if (gST != nullptr && gST->ConOut != nullptr) gST->ConOut->OutputString(gST->ConOut, Text);
}

VOID ConsolePrint(const CHAR16 *Format, ...) {
  // The buffer is on the stack, so printing works even when the pool is exhausted.
  CHAR16 Buffer[kConsoleBufferBytes / sizeof(CHAR16)];
  va_list Args;
  va_start(Args, Format);
  FormatToBufferV(Buffer, sizeof(Buffer), Format, Args);
  va_end(Args);
  OutputToConsole(Buffer);
}

VOID ConsolePrintAscii(const CHAR8 *Format, ...) {
  CHAR16 WideFormat[kAsciiConsoleChars + 1];
  UINTN I = 0;
  // A format longer than 159 characters is cut before it is expanded, so conversions beyond the
  // cut take no argument.
  for (; Format != nullptr && Format[I] != '\0' && I < kAsciiConsoleChars; I++) WideFormat[I] = (CHAR16)(UINT8)Format[I];
  WideFormat[I] = 0;

  CHAR16 Buffer[kAsciiConsoleChars + 1];
  va_list Args;
  va_start(Args, Format);
  UINTN Length = FormatToBufferV(Buffer, sizeof(Buffer), WideFormat, Args);
  va_end(Args);
  // The text passes through CHAR8: only each character's low byte survives.
  for (UINTN J = 0; J < Length; J++) Buffer[J] = (CHAR16)(UINT8)Buffer[J];
  OutputToConsole(Buffer);
}

namespace {

// The debug record as the firmware's status-code handlers read it: the data
// header, the level, the argument area, then the format text.
struct DebugRecord {
  EFI_STATUS_CODE_DATA Header;
  EFI_DEBUG_INFO Info;
  UINT64 Args[DEBUG_ARG_SLOTS];
  CHAR8 Format[DEBUG_FORMAT_MAX + 1];
};
static_assert(offsetof(DebugRecord, Info) == sizeof(EFI_STATUS_CODE_DATA));
// Receivers find the arguments and the text by offset. These checks stop the build if padding or a
// changed field moves either one.
static_assert(offsetof(DebugRecord, Args) == 24 && offsetof(DebugRecord, Format) == 24 + 8 * DEBUG_ARG_SLOTS);

// Takes each argument the format names off the list, widened to a 64-bit slot.
// Returns false when the format names more arguments than there are slots.
bool PackDebugArgs(const CHAR8 *Format, va_list Args, UINT64 *Slots) {
  UINTN Count = 0;
  for (const CHAR8 *F = Format; *F != '\0'; F++) {
    if (*F != '%') continue;
    F++;
    while (*F >= '0' && *F <= '9') F++;
    bool Long = false;
    if (*F == 'l' || *F == 'L') {
      Long = true;
      F++;
    }
    UINT64 Value;
    switch (*F) {
      case 's':
      case 'S':
      case 'a':
        // Only the pointer is stored, so the string has to stay valid until ReportStatusCode has
        // returned.
        Value = (UINT64)(uintptr_t)va_arg(Args, const VOID *);
        break;
      case 'd':
      case 'u':
      case 'x':
      case 'X':
        Value = Long ? va_arg(Args, UINT64) : (UINT64)va_arg(Args, UINTN);
        break;
      case 'r':
        Value = va_arg(Args, EFI_STATUS);
        break;
      case 'c':
        Value = (UINT64)(UINTN)va_arg(Args, int);
        break;
      case '\0':
        // Returning here keeps the loop's F++ from stepping over the terminator after a lone '%'.
        return true;
      default:
        // Goes on with the for loop and uses no slot. For "%%", F already stands on the second
        // '%', so it does not start a new conversion.
        continue;
    }
    // Exactly DEBUG_ARG_SLOTS arguments fit; one more fails, and DebugPrint then drops the whole
    // message.
    if (Count == DEBUG_ARG_SLOTS) return false;
    Slots[Count++] = Value;
  }
  return true;
}

UINTN CurrentDebugMask() {
  UINTN Mask = DEBUG_MASK_DEFAULT;
  // The default is set again because a failed call may have changed Mask.
  if (gDebugMask != nullptr && EFI_ERROR(gDebugMask->GetDebugMask(gDebugMask, &Mask))) Mask = DEBUG_MASK_DEFAULT;
  return Mask;
}

}  // namespace

VOID DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...) {
  // One bit shared by ErrorLevel and the mask is enough to let a message through.
  if (gBS == nullptr || Format == nullptr || (ErrorLevel & CurrentDebugMask()) == 0) return;
  // Looked up on first use and then kept. A failed lookup is not remembered, so the next message
  // tries again.
  if (gStatusCode == nullptr) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, &Interface)) || Interface == nullptr) return;
    gStatusCode = (EFI_STATUS_CODE_PROTOCOL *)Interface;
  }

  // Zeroing leaves unused argument slots at 0 instead of old stack contents.
  DebugRecord Record = {};
  Record.Info.ErrorLevel = (UINT32)ErrorLevel;
  va_list Args;
  va_start(Args, Format);
  bool Packed = PackDebugArgs(Format, Args, Record.Args);
  va_end(Args);
  if (!Packed) return;
  UINTN Length = 0;
  for (; Format[Length] != '\0' && Length < DEBUG_FORMAT_MAX; Length++) Record.Format[Length] = Format[Length];
  Record.Format[Length] = '\0';

  Record.Header.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
  // Size counts what follows the header: the level, all the argument slots, and the text with its
  // terminator. A 5-character format adds 6 bytes, and the unused tail of Format is left out.
  Record.Header.Size = (UINT16)(offsetof(DebugRecord, Format) - sizeof(EFI_STATUS_CODE_DATA) + Length + 1);
  Record.Header.Type = gEfiStatusCodeDataTypeDebugGuid;
  gStatusCode->ReportStatusCode(EFI_DEBUG_CODE, EFI_DEBUG_CODE_VALUE, 0, &gEfiCallerIdGuid, &Record.Header);
}

EFI_STATUS EfiInitializeDriverLib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Nothing may survive from an earlier run in the same process (host tests).
  gDebugMask = nullptr;
  gStatusCode = nullptr;
  gST = SystemTable;
  gBS = SystemTable != nullptr ? SystemTable->BootServices : nullptr;
  gRT = SystemTable != nullptr ? SystemTable->RuntimeServices : nullptr;
  if (gST == nullptr || gBS == nullptr || gRT == nullptr) return EFI_INVALID_PARAMETER;

  VOID *Interface = nullptr;
  // A missing debug mask protocol is no error: gDebugMask stays null and the default mask applies.
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiDebugMaskProtocolGuid, &Interface))) {
    gDebugMask = (EFI_DEBUG_MASK_PROTOCOL *)Interface;
  }
  // Comes after the mask lookup, so this message is already filtered by the firmware's mask.
  DebugPrint(DEBUG_INFO, "EfiInitializeDriverLib: Started\n");
  return EFI_SUCCESS;
}

VOID *AllocatePool(UINTN Size) {
  VOID *Buffer = nullptr;
  // U-Boot answers a request of 0 bytes with Success and NULL, which would
  // read as exhausted; one byte is a block on every firmware.
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size != 0 ? Size : 1, &Buffer))) return nullptr;
  return Buffer;
}

VOID *AllocateZeroPool(UINTN Size) {
  VOID *Buffer = AllocatePool(Size);
  if (Buffer != nullptr) SetMem(Buffer, Size, 0);
  return Buffer;
}

// Buffer goes straight to the firmware; the test for an empty block is in PoolOwner::Free.
VOID FreePool(VOID *Buffer) { gBS->FreePool(Buffer); }

VOID CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  // A zero length never reaches the firmware, so the pointers do not matter then. The cast is
  // needed because the service's prototype takes a non-const source.
  if (Length != 0) gBS->CopyMem(Destination, const_cast<VOID *>(Source), Length);
}

// The size comes before the value, the reverse of C's memset.
VOID SetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  if (Size != 0) gBS->SetMem(Buffer, Size, Value);
}

INTN CompareMem(const VOID *A, const VOID *B, UINTN Length) {
  const UINT8 *X = (const UINT8 *)A;
  const UINT8 *Y = (const UINT8 *)B;
  for (UINTN I = 0; I < Length; I++) {
    // The sign comes from the first differing byte, compared as unsigned: 0x80 against 0x7F gives
    // 1.
    if (X[I] != Y[I]) return (INTN)X[I] - (INTN)Y[I];
  }
  return 0;
}

INTN StrCmp(const CHAR16 *A, const CHAR16 *B) {
  // Testing only A for its end is enough, since a shorter B differs there. "ab" against "abc"
  // stops at 0 and 'c' and gives -99.
  while (*A != 0 && *A == *B) {
    A++;
    B++;
  }
  return (INTN)*A - (INTN)*B;
}

UINTN StrLen(const CHAR16 *S) {
  UINTN Length = 0;
  while (S[Length] != 0) Length++;
  return Length;
}

UINTN AsciiStrLen(const CHAR8 *S) {
  UINTN Length = 0;
  while (S[Length] != '\0') Length++;
  return Length;
}

INTN AsciiStrCmp(const CHAR8 *A, const CHAR8 *B) {
  while (*A != '\0' && *A == *B) {
    A++;
    B++;
  }
  // Bytes are compared as unsigned, so those above 0x7F sort after ASCII whether or not CHAR8 is
  // signed.
  return (INTN)(UINT8)*A - (INTN)(UINT8)*B;
}

// Only the end-entire node stops the walk, so a path with several instances is measured as a
// whole. Each node's Length moves the walk on and must cover that node. A 12-byte node and the end
// node give 12 + 4 = 16.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) return 0;
  const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
  while (!IsDevicePathEnd(Node)) Node = NextDevicePathNode(Node);
  return (UINTN)((const UINT8 *)Node - (const UINT8 *)DevicePath) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
}

// The copy belongs to the caller, who releases it with FreePool.
EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  UINTN Size = DevicePathSize(DevicePath);
  if (Size == 0) return nullptr;
  VOID *Copy = AllocatePool(Size);
  if (Copy != nullptr) CopyMem(Copy, DevicePath, Size);
  return (EFI_DEVICE_PATH_PROTOCOL *)Copy;
}
