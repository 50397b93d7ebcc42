// State shared by the simulator's translation units. Nothing here is part of
// the interface tests use; see HostFirmware.h for that.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "hostfw/FileBytes.h"
#include "hostfw/HostFirmware.h"

namespace hostfw {

// Prints "hostfw: <message>" and aborts: the real firmware would crash,
// hang or corrupt memory here, so a test must not carry on.
[[noreturn]] void Fatal(const char *Format, ...) __attribute__((format(printf, 1, 2)));

// Counts the call, prints "hostfw: unmodelled service NAME" and returns kUnmodelledStatus.
EFI_STATUS UnmodelledService(const char *Name);

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);
std::string ToUtf8(const std::u16string &S);
std::u16string FromUtf8(const std::string &S);

// ---------------------------------------------------------------- volumes

// Geometry of the measured volumes: FAT16, 2048-byte clusters, 10211 clusters.
constexpr uint32_t kClusterBytes = 2048;
constexpr uint32_t kDirSlotBytes = 32;
constexpr uint32_t kSlotsPerCluster = kClusterBytes / kDirSlotBytes;
// The FAT16 root directory is a fixed area of 512 slots, outside the clusters.
constexpr uint32_t kRootSlots = 512;

// What a file's content and attributes are; kept twice, live and on disk.
struct FileState {
  FileBytes Data;
  // Old bytes past EOF in the last allocated cluster: growing the file again
  // shows them, as the measured shrink-then-grow did.
  std::vector<uint8_t> Slack;
  uint8_t Attr = 0;
  EFI_TIME Modified{};
};

struct Node {
  std::u16string Name;  // as created; "" for the root
  std::u16string ShortName;  // the 8.3 alias of a long name ("LONGFI~1.DAT"), else empty
  bool IsDir = false;
  Node *Parent = nullptr;  // nullptr for the root
  bool Deleted = false;
  EFI_TIME Created{};
  EFI_TIME Accessed{};

  // Files: what handles see, and what a power cut leaves.
  FileState Live;
  FileState Durable;
  bool Dirty = false;  // Live differs from Durable
  // Written, but ARCHIVE not yet in the directory entry (see SettleArchive).
  bool ArchivePending = false;

  // Directories: entries in slot order; nullptr marks a freed entry, whose
  // slots stay taken because edk2 appends and never reuses them (U-Boot
  // reuses them: FreedSlots holds how many a freed entry had).
  std::vector<Node *> Entries;
  std::map<size_t, uint32_t> FreedSlots;
  uint32_t SlotsUsed = 0;  // including "." and ".." and freed slots
  uint8_t DirAttr = 0;     // DIRECTORY, plus ARCHIVE once the firmware changed it
  EFI_TIME DirModified{};

  uint64_t Attr() const { return IsDir ? DirAttr : Live.Attr; }

  // What the host directory the volume was loaded from holds for this entry;
  // write-back leaves the host entry alone while the node still matches it.
  struct HostEntry {
    bool Present = false;
    std::u16string Name;
    FileBytes Data;  // the very block loaded: a write makes the file another
    bool ReadOnly = false;
  } Host;
};

struct Drive;

// A drive's or a partition's block access: Block I/O, and Disk I/O where the
// firmware has it (BlockIo.cpp).
struct BlockDevice {
  EFI_BLOCK_IO_PROTOCOL BlockIo{};
  EFI_BLOCK_IO_MEDIA Media{};
  EFI_DISK_IO_PROTOCOL DiskIo{};
};

// The measured 64 MiB GPT disk with 20 MiB partitions, as tools/disk/make-disk.sh makes it.
constexpr uint64_t kDiskBlocks = 131072;
constexpr uint64_t kPartitionBlocks = 40960;
constexpr uint64_t kFirstPartitionLba = 2048;
constexpr uint64_t PartitionStartLba(int Number) { return kFirstPartitionLba + uint64_t(Number - 1) * kPartitionBlocks; }

struct Volume {
  Drive *OnDrive = nullptr;
  int PartitionNumber = 0;  // 0 for a whole-disk volume
  EFI_HANDLE Handle = nullptr;
  std::u16string Label;
  bool ReadOnly = false;
  uint64_t Clusters = 10211;
  bool HasDevicePath = true;
  bool ReportsNoLabel = false;
  // What the file-system info reports as the label.
  const std::u16string &ReportedLabel() const;

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Sfs{};
  BlockDevice Blocks;
  std::vector<uint8_t> DevicePath;

  // Every node ever made stays here, so a stale handle never points at freed memory.
  std::vector<std::unique_ptr<Node>> Arena;
  Node *Root = nullptr;
  // The host directory the volume was loaded from, if any.
  std::filesystem::path LoadedFrom;

  Node *NewNode(const std::u16string &Name, bool IsDir, Node *Parent);
};

// Directory and cluster bookkeeping (Volume.cpp).
uint32_t SlotsForName(const std::u16string &Name);
uint64_t DirBytes(const Node *Dir);
uint64_t ClustersOf(const Node *N);
uint64_t UsedClusters(const Volume &V);
uint64_t FreeClusters(const Volume &V);
bool HasRoomForEntry(const Volume &V, const Node *Dir, const std::u16string &Name, bool NewDir);
bool HasRoomToGrow(const Volume &V, const Node *File, uint64_t NewSize);
// Appends an entry; the parent counts as changed (ARCHIVE) when Firmware is true.
void AttachEntry(Node *Dir, Node *Child, bool ByFirmware);
void DetachEntry(Node *Child, bool ByFirmware);
Node *FindEntry(const Node *Dir, const std::u16string &Name);  // case-insensitive
std::u16string PathOf(const Node *N);                         // "DIR1\\FILE1.TXT", "" for the root
void MarkDirChanged(Node *Dir);
void SettleArchive(Node *File);
void SetFileData(Node *File, FileBytes Data, bool Durable);  // from outside the firmware
// Bytes from Fill on are left for the caller to write.
void ResizeFile(FileState &F, uint64_t NewSize, uint64_t Fill = UINT64_MAX);
// The 8.3 alias of Name, avoiding the names Taken says are in use; "" when
// Name is an 8.3 name itself.
std::u16string ShortAliasOf(const std::u16string &Name, const std::function<bool(const std::u16string &)> &Taken);
EFI_TIME FirmwareClock();

// ---------------------------------------------------------------- names and paths (Paths.cpp)

char16_t FoldCase(char16_t C);
bool SameName(const std::u16string &A, const std::u16string &B);
// The comparison key FailOnPath and the call log use.
std::u16string PathKey(const std::u16string &Path);

struct Resolved {
  EFI_STATUS Status = EFI_SUCCESS;
  Node *Found = nullptr;       // the object opened, when it exists
  Node *Parent = nullptr;      // where to create it, when it does not
  std::u16string CreateName;   // its name, trimmed
  std::u16string TypedName;    // the last name as the caller wrote it ("" for a root)
  bool TrailingSeparator = false;
  bool RootOnly = false;       // a leading double backslash: the root, nothing created
};
Resolved ResolvePath(const Volume &V, Node *Start, const std::u16string &Name);
// Where a path leads lexically, for the call log and path faults.
std::u16string LexicalPath(const Node *Start, const std::u16string &Name);
bool ValidCreateName(const std::u16string &Name);
std::u16string TrimName(const std::u16string &Name);

// ---------------------------------------------------------------- handles

struct HandleRec {
  uint32_t Magic = 0x48444C48;  // 'HLDH'
  std::vector<std::pair<EFI_GUID, void *>> Protocols;
  void *Find(const EFI_GUID &G) const;
  void Remove(const EFI_GUID &G);
};

struct Drive {
  int Index = 0;
  HandleRec Handle;
  uint64_t Mmio = 0;
  std::vector<Volume *> Volumes;  // in partition order
  Volume *WholeDisk = nullptr;
  BlockDevice Blocks;
  std::vector<uint8_t> DevicePath;
};
// The unique GUID of a drive's partition, in its device path and its GPT entry.
EFI_GUID PartitionGuid(const Drive &D, int Number);

struct Image {
  HandleRec Handle;
  EFI_LOADED_IMAGE_PROTOCOL Loaded{};
  std::vector<uint8_t> FilePath;
  struct MaskProtocol {
    EFI_DEBUG_MASK_PROTOCOL Proto{};
    UINTN Mask = 0;
  };
  std::unique_ptr<MaskProtocol> Mask;
};

// ---------------------------------------------------------------- file handles

enum class HandleState { Open, Closed, Deleted, PoweredOff };

struct FileHandle {
  EFI_FILE_PROTOCOL Proto{};  // first, so This converts back
  Volume *Vol = nullptr;
  Node *Target = nullptr;
  uint64_t Mode = 0;
  uint64_t Position = 0;  // files: byte offset; directories: entry index
  std::u16string TypedName;  // what GetInfo names it when the firmware reports names as typed
  HandleState State = HandleState::Open;
  bool Writable() const { return (Mode & EFI_FILE_MODE_WRITE) != 0; }
};

// ---------------------------------------------------------------- faults

struct PendingFault {
  enum Kind { Nth, Call, OnPath, Short } What;
  Service Which = Service::kCount;
  uint64_t AtCount = 0;  // the service's (or overall) call count that triggers it
  std::u16string PathKey;
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Count = 0;
  bool Spent = false;
};

// What the call gate decided for one call.
struct Gate {
  std::optional<EFI_STATUS> Fail;
  std::optional<UINTN> ShortCount;
};

// ---------------------------------------------------------------- the whole state

namespace detail {
struct State {
  const ProfileSwitches *Sw = &SwitchesOf(Profile::Edk2);
  Profile Family = Profile::Edk2;

  // Tables.
  EFI_SYSTEM_TABLE St{};
  EFI_BOOT_SERVICES Bs{};
  EFI_RUNTIME_SERVICES Rt{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL ConOut{};
  EFI_SIMPLE_TEXT_OUTPUT_MODE ConOutMode{};
  std::array<void *, 2> ConIn{};
  HandleRec ConsoleHandle;

  // Handle database.
  std::vector<std::unique_ptr<Drive>> Drives;
  std::vector<std::unique_ptr<Volume>> Volumes;
  std::vector<std::unique_ptr<HandleRec>> LooseHandles;  // volumes without a device path
  std::vector<std::unique_ptr<Image>> Images;
  HandleRec StatusCodeHandle;
  EFI_STATUS_CODE_PROTOCOL StatusCode{};
  bool StatusCodeAvailable = true;

  // File handles, never freed before the firmware goes.
  std::vector<std::unique_ptr<FileHandle>> FileHandles;
  std::unordered_map<const void *, FileHandle *> FileHandleAt;

  // Pool.
  std::unordered_map<void *, size_t> Pool;
  std::unordered_map<void *, size_t> Mapped;  // blocks reserved lazily from the host (bytes mapped)
  size_t PoolBytes = 0;
  size_t PeakBytes = 0;
  uint64_t PoolLimit = 0;
  bool GrantOversized = false;
  uint64_t OversizedGrants = 0;

  // Captures and accounting.
  std::u16string Console;
  std::vector<DebugMessage> Debug;
  std::array<uint64_t, size_t(Service::kCount)> Counts{};
  uint64_t TotalCalls = 0;
  uint64_t BytesRead = 0;     // file data delivered by Read, directories excluded
  uint64_t BytesWritten = 0;  // file data taken by Write
  std::vector<CallRecord> Calls;
  uint64_t Changes = 0;
  std::optional<uint64_t> PowerCutAtChange;
  bool PoweredOff = false;

  std::vector<PendingFault> Faults;

  Gate Enter(Service S, std::u16string Path = {});
  void CountChange();
  void *PoolAlloc(size_t Size);  // no call counted, no limit: for the firmware's own buffers
  std::vector<HandleRec *> HandlesInOrder();
  bool IsHandle(EFI_HANDLE H);
  Volume *VolumeOf(EFI_HANDLE H);
  FileHandle *NewFileHandle(Volume *V, Node *Target, uint64_t Mode);
  void CutPower();
};
State &Now();  // the current firmware's state
}  // namespace detail

using detail::Now;

struct Firmware::Impl : detail::State {};

// Gives a pool block's memory back to the host (malloc'ed or mapped).
void ReleasePoolBlock(detail::State &S, void *Block);

// Installers for each group of entry points.
void InstallBootServices(detail::State &S);
void InstallHandleServices(detail::State &S);
void InstallDebugChannel(detail::State &S);
void InstallFileProtocol(FileHandle &H);
void InstallSimpleFileSystem(Volume &V);
// Puts Block I/O (and Disk I/O where the profile has it) on a drive's or a
// partition's handle: a volume reads as a FAT16 image synthesized from its
// label and size, a drive as the GPT disk holding its volumes (BlockIo.cpp).
void InstallBlockDevice(HandleRec &Handle, BlockDevice &Blocks, bool Partition, bool ReadOnly);

// Shared by the file services (FileProtocol.cpp, FileInfo.cpp).
// The handle behind This, or abort: a closed, deleted or never-made handle.
FileHandle *UseHandle(detail::State &S, EFI_FILE_PROTOCOL *This, Service Which);
// Passes the call gate; a status means the call ends with it.
std::optional<EFI_STATUS> BeginFileCall(detail::State &S, FileHandle *H, Service Which, Gate *Out = nullptr);
UINTN FileInfoSize(const std::u16string &Name);
void FillFileInfo(const Node *N, const std::u16string &Name, EFI_FILE_INFO *Info);

// The debug record a ReportStatusCode call carries, decoded.
struct DebugRecord {
  UINT32 Level = 0;
  std::array<UINT64, DEBUG_ARG_SLOTS> Args{};
  std::string Format;
};
std::optional<DebugRecord> DecodeDebugRecord(const EFI_STATUS_CODE_DATA *Data);
std::string FormatDebugText(const DebugRecord &R);
const char *StatusText(EFI_STATUS Status);

}  // namespace hostfw
