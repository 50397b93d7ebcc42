// Boot services that are not about handles: pool, CRC-32, memory helpers,
// and the slots no product part uses.
#include <sys/mman.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostfw/Internal.h"

namespace hostfw {

EFI_STATUS UnmodelledService(const char *Name) {
  Now().Enter(Service::Unmodelled);
  std::fprintf(stderr, "hostfw: unmodelled service %s\n", Name);
  return kUnmodelledStatus;
}

namespace {

// Measured: 7 (conventional memory) and 16..0x6FFFFFFF are refused; 15 and the
// OEM/OS ranges are taken. Assumption: the other values below 16 are taken too.
// Measured on U-Boot: AllocatePool(0xFFFFFFFF) succeeds. Assumption: so does
// every size that wraps when the pool adds its header and rounds up to pages.
constexpr UINTN kPageBytes = 4096;
constexpr UINTN kOversizedRequest = UINTN(0) - kPageBytes;

bool ValidPoolType(UINT32 Type) { return Type != EfiConventionalMemory && !(Type >= 16 && Type <= 0x6FFFFFFF); }

// Blocks from this size on are reserved from the host lazily: a firmware
// that grants huge requests must not make the host commit them.
constexpr size_t kMappedFrom = 64u << 20;

void *MapLazily(detail::State &S, size_t Size, size_t Accounted) {
  void *Block = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (Block == MAP_FAILED) Fatal("the host cannot reserve %zu bytes", Size);
  // Huge pages: the host then fills a block the product writes whole, such
  // as a decompressed image, at a tenth of the page-fault cost.
  madvise(Block, Size, MADV_HUGEPAGE);
  S.Mapped[Block] = Size;
  S.Pool[Block] = Accounted;
  S.PoolBytes += Accounted;
  if (S.PoolBytes > S.PeakBytes) S.PeakBytes = S.PoolBytes;
  return Block;
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  auto &S = Now();
  const ProfileSwitches &Sw = *S.Sw;
  Gate G = S.Enter(Service::AllocatePool);
  if (G.Fail) {
    if (Buffer != nullptr && Sw.FailedAllocationWritesNull) *Buffer = nullptr;
    return *G.Fail;
  }
  if (Buffer == nullptr || !ValidPoolType(PoolType)) return EFI_INVALID_PARAMETER;
  if (S.GrantOversized && Size >= kOversizedRequest) {
    ++S.OversizedGrants;
    *Buffer = S.PoolAlloc(kPageBytes);
    return EFI_SUCCESS;
  }
  if (Size == 0 && Sw.PoolZeroGivesNull) {
    *Buffer = nullptr;
    return EFI_SUCCESS;
  }
  // U-Boot on ARM32 adds its block header in 32 bits: a size within the
  // header of 4 GiB wraps to a few bytes and is granted. The host maps the
  // whole size, so a product that trusts it cannot crash the host; the
  // accounts show the wrapped size, as the firmware's would. On AArch64 the
  // same sizes were refused as too large; the top of 64 bits is not modelled.
  uint64_t WithHeader = uint64_t(Size) + Sw.PoolHeaderBytes;
  if (sizeof(UINTN) == 4 && Sw.PoolHeaderBytes != 0 && WithHeader > 0xFFFFFFFFull) {
    *Buffer = MapLazily(S, Size, size_t(WithHeader & 0xFFFFFFFFull));
    return EFI_SUCCESS;
  }
  if (uint64_t(S.PoolBytes) + Size > S.PoolLimit) {
    if (Sw.FailedAllocationWritesNull) *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = Size >= kMappedFrom ? MapLazily(S, Size, Size) : S.PoolAlloc(Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  auto &S = Now();
  if (Buffer != nullptr && S.Pool.count(Buffer) == 0)
    Fatal("FreePool(%p): not a live pool block (freed twice, never allocated, or not its start)", Buffer);
  Gate G = S.Enter(Service::FreePool);
  if (G.Fail) return *G.Fail;  // the block stays allocated
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  S.PoolBytes -= S.Pool[Buffer];
  ReleasePoolBlock(S, Buffer);
  S.Pool.erase(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CalculateCrc32(VOID *Data, UINTN DataSize, UINT32 *Crc32) {
  Gate G = Now().Enter(Service::CalculateCrc32);
  if (G.Fail) return *G.Fail;
  if (Data == nullptr || Crc32 == nullptr || DataSize == 0) return EFI_INVALID_PARAMETER;
  *Crc32 = UINT32(crc32(0, static_cast<const Bytef *>(Data), DataSize));
  return EFI_SUCCESS;
}

// CopyMem and SetMem cannot report a failure: a fault aimed at them is spent
// without effect and the copy happens.
VOID EFIAPI CopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  Now().Enter(Service::CopyMem);
  if (Length != 0) std::memmove(Destination, Source, Length);
}

VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  Now().Enter(Service::SetMem);
  if (Size != 0) std::memset(Buffer, Value, Size);
}

// Variadic, so no lambda can stand in for them.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *, ...) {
  return UnmodelledService("InstallMultipleProtocolInterfaces");
}
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE, ...) {
  return UnmodelledService("UninstallMultipleProtocolInterfaces");
}

}  // namespace

void ReleasePoolBlock(detail::State &S, void *Block) {
  auto It = S.Mapped.find(Block);
  if (It == S.Mapped.end()) {
    std::free(Block);
    return;
  }
  munmap(Block, It->second);
  S.Mapped.erase(It);
}

void *detail::State::PoolAlloc(size_t Size) {
  // malloc's alignment (16 on the host) covers the firmware's 8.
  void *Block = std::malloc(Size == 0 ? 1 : Size);
  if (Block == nullptr) Fatal("the host is out of memory (%zu bytes)", Size);
  Pool[Block] = Size;
  PoolBytes += Size;
  if (PoolBytes > PeakBytes) PeakBytes = PoolBytes;
  return Block;
}

void InstallBootServices(detail::State &S) {
  auto &B = S.Bs;
  B.RaiseTPL = [](EFI_TPL) -> EFI_TPL { return UnmodelledService("RaiseTPL"); };
  B.RestoreTPL = [](EFI_TPL) { UnmodelledService("RestoreTPL"); };
  B.AllocatePages = [](EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS *) { return UnmodelledService("AllocatePages"); };
  B.FreePages = [](EFI_PHYSICAL_ADDRESS, UINTN) { return UnmodelledService("FreePages"); };
  B.GetMemoryMap = [](UINTN *, EFI_MEMORY_DESCRIPTOR *, UINTN *, UINTN *, UINT32 *) { return UnmodelledService("GetMemoryMap"); };
  B.AllocatePool = AllocatePool;
  B.FreePool = FreePool;
  B.CreateEvent = [](UINT32, EFI_TPL, EFI_EVENT_NOTIFY, VOID *, EFI_EVENT *) { return UnmodelledService("CreateEvent"); };
  B.SetTimer = [](EFI_EVENT, EFI_TIMER_DELAY, UINT64) { return UnmodelledService("SetTimer"); };
  B.WaitForEvent = [](UINTN, EFI_EVENT *, UINTN *) { return UnmodelledService("WaitForEvent"); };
  B.SignalEvent = [](EFI_EVENT) { return UnmodelledService("SignalEvent"); };
  B.CloseEvent = [](EFI_EVENT) { return UnmodelledService("CloseEvent"); };
  B.CheckEvent = [](EFI_EVENT) { return UnmodelledService("CheckEvent"); };
  B.InstallProtocolInterface = [](EFI_HANDLE *, EFI_GUID *, EFI_INTERFACE_TYPE, VOID *) { return UnmodelledService("InstallProtocolInterface"); };
  B.ReinstallProtocolInterface = [](EFI_HANDLE, EFI_GUID *, VOID *, VOID *) { return UnmodelledService("ReinstallProtocolInterface"); };
  B.UninstallProtocolInterface = [](EFI_HANDLE, EFI_GUID *, VOID *) { return UnmodelledService("UninstallProtocolInterface"); };
  B.Reserved = nullptr;
  B.RegisterProtocolNotify = [](EFI_GUID *, EFI_EVENT, VOID **) { return UnmodelledService("RegisterProtocolNotify"); };
  B.LocateHandle = [](EFI_LOCATE_SEARCH_TYPE, EFI_GUID *, VOID *, UINTN *, EFI_HANDLE *) { return UnmodelledService("LocateHandle"); };
  B.InstallConfigurationTable = [](EFI_GUID *, VOID *) { return UnmodelledService("InstallConfigurationTable"); };
  B.LoadImage = [](BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, VOID *, UINTN, EFI_HANDLE *) { return UnmodelledService("LoadImage"); };
  B.StartImage = [](EFI_HANDLE, UINTN *, CHAR16 **) { return UnmodelledService("StartImage"); };
  B.Exit = [](EFI_HANDLE, EFI_STATUS, UINTN, CHAR16 *) { return UnmodelledService("Exit"); };
  B.UnloadImage = [](EFI_HANDLE) { return UnmodelledService("UnloadImage"); };
  B.ExitBootServices = [](EFI_HANDLE, UINTN) { return UnmodelledService("ExitBootServices"); };
  B.GetNextMonotonicCount = [](UINT64 *) { return UnmodelledService("GetNextMonotonicCount"); };
  B.Stall = [](UINTN) { return UnmodelledService("Stall"); };
  B.SetWatchdogTimer = [](UINTN, UINT64, UINTN, CHAR16 *) { return UnmodelledService("SetWatchdogTimer"); };
  B.ConnectController = [](EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN) { return UnmodelledService("ConnectController"); };
  B.DisconnectController = [](EFI_HANDLE, EFI_HANDLE, EFI_HANDLE) { return UnmodelledService("DisconnectController"); };
  B.CloseProtocol = [](EFI_HANDLE, EFI_GUID *, EFI_HANDLE, EFI_HANDLE) { return UnmodelledService("CloseProtocol"); };
  B.OpenProtocolInformation = [](EFI_HANDLE, EFI_GUID *, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **, UINTN *) { return UnmodelledService("OpenProtocolInformation"); };
  B.ProtocolsPerHandle = [](EFI_HANDLE, EFI_GUID ***, UINTN *) { return UnmodelledService("ProtocolsPerHandle"); };
  B.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  B.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  B.CalculateCrc32 = CalculateCrc32;
  B.CopyMem = CopyMem;
  B.SetMem = SetMem;
  B.CreateEventEx = [](UINT32, EFI_TPL, EFI_EVENT_NOTIFY, const VOID *, const EFI_GUID *, EFI_EVENT *) { return UnmodelledService("CreateEventEx"); };
  // HandleProtocol, LocateDevicePath, OpenProtocol, LocateHandleBuffer and
  // LocateProtocol come from Handles.cpp.
}

}  // namespace hostfw
