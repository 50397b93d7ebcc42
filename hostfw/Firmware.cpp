// The firmware instance: system table, console, captures and accounting.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "hostfw/Internal.h"

namespace hostfw {

namespace {
// Set by the constructor and cleared by the destructor. OutputString makes no use of its This
// argument; it finds its state through this pointer, by way of Now().
Firmware *gCurrent = nullptr;

constexpr UINT64 kSystemTableSignature = 0x5453595320494249ull;  // "IBI SYST"
constexpr UINT64 kBootServicesSignature = 0x56524553544F4F42ull;  // "BOOTSERV"
constexpr UINT64 kRuntimeServicesSignature = 0x56524553544E5552ull;  // "RUNTSERV"

// The CRC covers the entire table, header included, with the CRC32 field itself at zero. A slot or
// pointer changed after sealing leaves the checksum stale, so the constructor fills a table first
// and seals it afterwards.
template <typename T>
void SealHeader(T &Table, UINT64 Signature, UINT32 Revision) {
  // The fourth value is CRC32, which has to be zero while the next line sums the struct.
  Table.Hdr = {Signature, Revision, UINT32(sizeof(T)), 0, 0};
  Table.Hdr.CRC32 = UINT32(crc32(0, reinterpret_cast<const Bytef *>(&Table), sizeof(T)));
}

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  auto &S = Now();
  // The gate comes before the argument check, so a failing gate returns its status even for a NULL
  // string, and nothing reaches the capture.
  Gate G = S.Enter(Service::OutputString);
  if (G.Fail) return *G.Fail;
  if (String == nullptr) Fatal("ConOut->OutputString called with a NULL string");
  // The terminator is not copied, so the text of successive calls joins into one string.
  for (const CHAR16 *P = String; *P != 0; ++P) S.Console.push_back(*P);
  return EFI_SUCCESS;
}

// The console lambdas deduce their return type from this call. It has to stay EFI_STATUS, or they
// no longer convert to the slots' function pointer types.
EFI_STATUS Unmodelled(const char *Name) { return UnmodelledService(Name); }

EFI_GUID kSimpleTextOutGuid = {0x387477C2, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
EFI_GUID kSimpleTextInGuid = {0x387477C1, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// The position is the slot index: RuntimeStub<6> reports "GetVariable". The order has to match
// Rt.Services, and the size has to match the index sequence the constructor passes.
constexpr const char *kRuntimeNames[14] = {
    "GetTime",  "SetTime",     "GetWakeupTime", "SetWakeupTime",        "SetVirtualAddressMap", "ConvertPointer",
    "GetVariable", "GetNextVariableName", "SetVariable", "GetNextHighMonotonicCount", "ResetSystem",
    "UpdateCapsule", "QueryCapsuleCapabilities", "QueryVariableInfo"};

// Our table declares the runtime slots as plain pointers, so one stub with no
// parameters stands in for each: the host calling conventions let a callee
// ignore the arguments it was passed.
template <size_t I>
EFI_STATUS EFIAPI RuntimeStub() {
  return UnmodelledService(kRuntimeNames[I]);
}
template <size_t... I>
void InstallRuntimeStubs(EFI_RUNTIME_SERVICES &Rt, std::index_sequence<I...>) {
  ((Rt.Services[I] = reinterpret_cast<void *>(&RuntimeStub<I>)), ...);
}

// The table and the console handle receive pointers to members of S, so S must stay at one address
// for as long as they are in use.
void InstallConsole(detail::State &S) {
  auto &C = S.ConOut;
  C.Reset = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return Unmodelled("ConOut->Reset"); };
  C.OutputString = OutputString;
  C.TestString = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *) { return Unmodelled("ConOut->TestString"); };
  C.QueryMode = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN *, UINTN *) { return Unmodelled("ConOut->QueryMode"); };
  C.SetMode = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) { return Unmodelled("ConOut->SetMode"); };
  C.SetAttribute = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) { return Unmodelled("ConOut->SetAttribute"); };
  C.ClearScreen = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) { return Unmodelled("ConOut->ClearScreen"); };
  C.SetCursorPosition = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN) { return Unmodelled("ConOut->SetCursorPosition"); };
  C.EnableCursor = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return Unmodelled("ConOut->EnableCursor"); };
  // One mode, number 0, with the cursor visible at column 0, row 0. OutputString does not update
  // this record, so printing leaves the reported cursor where it was.
  S.ConOutMode = {1, 0, 0x07, 0, 0, TRUE};
  C.Mode = &S.ConOutMode;
  // ConIn: Reset and ReadKeyStroke, then the WaitForKey event.
  using InReset = EFI_STATUS(EFIAPI *)(void *, BOOLEAN);
  using InRead = EFI_STATUS(EFIAPI *)(void *, void *);
  // A lambda cannot be reinterpret_cast to void * directly; the static_cast first makes it a plain
  // function pointer.
  S.ConIn[0] = reinterpret_cast<void *>(static_cast<InReset>([](void *, BOOLEAN) { return Unmodelled("ConIn->Reset"); }));
  S.ConIn[1] = reinterpret_cast<void *>(static_cast<InRead>([](void *, void *) { return Unmodelled("ConIn->ReadKeyStroke"); }));
  // Input and output share one handle, which is why the constructor stores ConsoleHandle in each
  // of the system table's handle fields.
  S.ConsoleHandle.Protocols = {{kSimpleTextOutGuid, &S.ConOut}, {kSimpleTextInGuid, S.ConIn.data()}};
}
}  // namespace

// Ends the process without unwinding, so no destructors run. Callers depend on it not returning:
// Current() dereferences gCurrent right after its check.
[[noreturn]] void Fatal(const char *Format, ...) {
  std::fputs("hostfw: ", stderr);
  va_list Args;
  va_start(Args, Format);
  std::vfprintf(stderr, Format, Args);
  va_end(Args);
  std::fputc('\n', stderr);
  // abort() need not flush stdio, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

// Goes through Current(), so a service called with no Firmware alive ends in Fatal and not in a
// null dereference.
detail::State &detail::Now() { return *Current().I_; }

bool HasCurrent() { return gCurrent != nullptr; }

Firmware &Current() {
  if (gCurrent == nullptr) Fatal("a firmware entry point was called while no hostfw::Firmware exists");
  return *gCurrent;
}

Firmware::Firmware(Profile Family) : I_(std::make_unique<Impl>()) {
  if (gCurrent != nullptr) Fatal("a second hostfw::Firmware was made while one exists");
  gCurrent = this;
  auto &S = *I_;
  S.Family = Family;
  // Has to precede the steps below that read S.Sw: the status code setting, the revisions and the
  // vendor string.
  S.Sw = &SwitchesOf(Family);
  S.PoolLimit = kDefaultPoolLimit;
  InstallConsole(S);
  InstallBootServices(S);
  InstallHandleServices(S);
  InstallDebugChannel(S);
  InstallRuntimeStubs(S.Rt, std::make_index_sequence<14>());
  SetStatusCodeAvailable(S.Sw->StatusCodeProtocol);
  // The boot and runtime tables are sealed only once the install functions above have filled their
  // slots, since the CRC covers those pointers.
  SealHeader(S.Rt, kRuntimeServicesSignature, S.Sw->UefiRevision);
  SealHeader(S.Bs, kBootServicesSignature, S.Sw->UefiRevision);

  auto &St = S.St;
  St.FirmwareVendor = const_cast<CHAR16 *>(S.Sw->Vendor);
  St.FirmwareRevision = S.Sw->FirmwareRevision;
  St.ConsoleInHandle = &S.ConsoleHandle;
  St.ConIn = S.ConIn.data();
  St.ConsoleOutHandle = &S.ConsoleHandle;
  St.ConOut = &S.ConOut;
  // Assumption: StdErr is the same serial console, so its text lands in the capture too.
  St.StandardErrorHandle = &S.ConsoleHandle;
  St.StdErr = &S.ConOut;
  St.RuntimeServices = &S.Rt;
  St.BootServices = &S.Bs;
  St.NumberOfTableEntries = 0;
  St.ConfigurationTable = nullptr;
  // Comes last because the CRC covers the pointers assigned above. It sums the pointers
  // themselves, not the tables they lead to.
  SealHeader(St, kSystemTableSignature, S.Sw->UefiRevision);
}

Firmware::~Firmware() {
  // Frees the blocks the run left allocated. The loop is ranging over Pool, so ReleasePoolBlock
  // must leave that container's entries in place.
  for (auto &[Block, Size] : I_->Pool) ReleasePoolBlock(*I_, Block);
  // Lets a new Firmware be constructed; until then the constructor's check would stop it.
  gCurrent = nullptr;
}

EFI_SYSTEM_TABLE *Firmware::SystemTable() { return &I_->St; }
Profile Firmware::Family() const { return I_->Family; }

// ---- captures

const std::u16string &Firmware::Console() const { return I_->Console; }
std::string Firmware::ConsoleUtf8() const { return ToUtf8(I_->Console); }
const std::vector<DebugMessage> &Firmware::DebugMessages() const { return I_->Debug; }
// Empties the console text and debug messages but leaves the call records, counters and pool
// figures as they are.
void Firmware::ClearCaptures() {
  I_->Console.clear();
  I_->Debug.clear();
}

// ---- accounting

size_t Firmware::OpenFileHandles() const {
  size_t Open = 0;
  // Counts by state and not by list length, so handles in another state that are still listed do
  // not count.
  for (auto &H : I_->FileHandles) Open += H->State == HandleState::Open;
  return Open;
}
size_t Firmware::LivePoolBlocks() const { return I_->Pool.size(); }
size_t Firmware::LivePoolBytes() const { return I_->PoolBytes; }
size_t Firmware::PeakPoolBytes() const { return I_->PeakBytes; }
// The peak falls to what is live now, not to zero: with 300 bytes live and a peak of 900, it
// becomes 300.
void Firmware::ResetPeak() { I_->PeakBytes = I_->PoolBytes; }
void Firmware::SetPoolLimit(uint64_t Bytes) { I_->PoolLimit = Bytes; }
void Firmware::SetPoolGrantsOversized(bool Grants) { I_->GrantOversized = Grants; }
uint64_t Firmware::OversizedGrants() const { return I_->OversizedGrants; }
uint64_t Firmware::CallCount() const { return I_->TotalCalls; }
uint64_t Firmware::BytesRead() const { return I_->BytesRead; }
uint64_t Firmware::BytesWritten() const { return I_->BytesWritten; }
uint64_t Firmware::CallCount(Service S) const { return I_->Counts[size_t(S)]; }
const std::vector<CallRecord> &Firmware::Calls() const { return I_->Calls; }

const char *ServiceName(Service S) {
  static const char *const Names[] = {
      "AllocatePool", "FreePool",         "HandleProtocol", "LocateDevicePath", "LocateHandleBuffer",
      "OpenProtocol", "LocateProtocol",   "CalculateCrc32", "CopyMem",          "SetMem",
      "OutputString", "ReportStatusCode", "GetDebugMask",   "OpenVolume",       "Open",
      "Close",        "Delete",           "Read",           "Write",            "GetPosition",
      "SetPosition",  "GetInfo",          "SetInfo",        "Flush",            "ReadBlocks",
      "ReadDisk",     "Unmodelled",
  };
  // Catches a service added without a name, but not two names in the wrong order; the list has to
  // follow the enum.
  static_assert(sizeof(Names) / sizeof(Names[0]) == size_t(Service::kCount));
  return size_t(S) < size_t(Service::kCount) ? Names[size_t(S)] : "?";
}

// ---- text

std::string ToUtf8(const std::u16string &S) {
  std::string Out;
  for (size_t I = 0; I < S.size(); ++I) {
    uint32_t C = S[I];
    // A pair needs a high surrogate with a low one right after it; the length test keeps S[I + 1]
    // inside the string.
    if (C >= 0xD800 && C < 0xDC00 && I + 1 < S.size() && S[I + 1] >= 0xDC00 && S[I + 1] < 0xE000) {
      C = 0x10000 + ((C - 0xD800) << 10) + (S[++I] - 0xDC00);
    } else if (C >= 0xD800 && C < 0xE000) {
      C = 0xFFFD;  // a lone surrogate
    }
    if (C < 0x80) {
      Out += char(C);
    } else if (C < 0x800) {
      // The lead byte carries the top bits and the next one the low six: U+00E9 becomes C3 A9.
      Out += char(0xC0 | C >> 6);
      Out += char(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      Out += char(0xE0 | C >> 12);
      Out += char(0x80 | (C >> 6 & 0x3F));
      Out += char(0x80 | (C & 0x3F));
    } else {
      // Four bytes for code points built from a pair: U+1F600 becomes F0 9F 98 80.
      Out += char(0xF0 | C >> 18);
      Out += char(0x80 | (C >> 12 & 0x3F));
      Out += char(0x80 | (C >> 6 & 0x3F));
      Out += char(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

std::u16string FromUtf8(const std::string &S) {
  std::u16string Out;
  for (size_t I = 0; I < S.size();) {
    uint8_t B = uint8_t(S[I]);
    // The number of continuation bytes the lead byte promises; -1 marks a stray continuation byte,
    // 0x80 to 0xBF.
    int More = B < 0x80 ? 0 : B >= 0xF0 ? 3 : B >= 0xE0 ? 2 : B >= 0xC0 ? 1 : -1;
    uint32_t C = More == 0 ? B : More == 1 ? B & 0x1F : More == 2 ? B & 0x0F : B & 0x07;
    // A sequence cut off by the end of the string fails here, before the loop could read past it.
    bool Ok = More >= 0 && I + More < S.size();
    for (int K = 1; Ok && K <= More; ++K) {
      uint8_t Next = uint8_t(S[I + K]);
      Ok = (Next & 0xC0) == 0x80;
      C = C << 6 | (Next & 0x3F);
    }
    if (!Ok) {  // not UTF-8: take the byte as Latin-1
      // Consumes one byte and rescans from the next. E9 followed by "t" promises two more bytes,
      // finds one, and yields U+00E9 and then "t".
      Out += char16_t(B);
      ++I;
      continue;
    }
    I += More + 1;
    // The inverse of the pairing in ToUtf8: 0x1F600 less 0x10000 is 0xF600, which splits into D83D
    // and DE00.
    if (C >= 0x10000) {
      Out += char16_t(0xD800 + ((C - 0x10000) >> 10));
      Out += char16_t(0xDC00 + ((C - 0x10000) & 0x3FF));
    } else {
      Out += char16_t(C);
    }
  }
  return Out;
}

}  // namespace hostfw
