// The simulated firmware that host tests and the CLI run the product code on.
// It models edk2's behaviour as measured on the device (see the conformance
// program in tests/conformance), keeps accounts of handles and pool memory,
// and lets a test make any call fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/Efi.h"
#include "hostfw/Profile.h"

namespace hostfw {

// Every firmware entry point the simulator counts and can make fail.
enum class Service {
  AllocatePool,
  FreePool,
  HandleProtocol,
  LocateDevicePath,
  LocateHandleBuffer,
  OpenProtocol,
  LocateProtocol,
  CalculateCrc32,
  CopyMem,
  SetMem,
  OutputString,
  ReportStatusCode,
  GetDebugMask,
  OpenVolume,
  Open,
  Close,
  Delete,
  Read,
  Write,
  GetPosition,
  SetPosition,
  GetInfo,
  SetInfo,
  Flush,
  ReadBlocks,
  ReadDisk,
  Unmodelled,  // any other boot service: returns kUnmodelledStatus
  kCount
};
const char *ServiceName(Service S);

// What a service that no part of the product uses returns, so a stray call
// cannot pass for a real firmware answer.
constexpr EFI_STATUS kUnmodelledStatus = EncodeError(0x5A5A);

struct DebugMessage {
  UINTN Level;
  std::string Text;  // formatted by the simulator's own debug channel
};

struct CallRecord {
  Service Which;
  std::u16string Path;  // the volume-relative path for file calls, else empty
};

struct Volume;  // defined in the implementation
namespace detail {
struct State;
State &Now();
}  // namespace detail

// The volume-label information type of GetInfo/SetInfo (not in firmware/Efi.h:
// the product does not use it).
inline EFI_GUID gEfiFileSystemVolumeLabelInfoIdGuid = {0xDB47D7D3, 0xFE81, 0x11D3, {0x9A, 0x35, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// EFI_DISK_IO_PROTOCOL (not in firmware/Efi.h: the product does not use it).
struct EFI_DISK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *ReadDisk)(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *WriteDisk)(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer);
};
inline EFI_GUID gEfiDiskIoProtocolGuid = {0xCE345171, 0xBA0B, 0x11D2, {0x8E, 0x4F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Pool capacity: the device has 512 MiB, part of it the firmware's own.
// Measured on edk2 and U-Boot alike: 320 MiB is taken, 384 MiB refused.
constexpr uint64_t kDefaultPoolLimit = 352ull << 20;

// One in-memory FAT-like volume. Paths given here use '/' or '\\' as separator,
// relative to the volume root, in UTF-8.
class VolumeView {
 public:
  explicit VolumeView(Volume *V) : V_(V) {}
  void WriteFile(const std::string &Path, const std::vector<uint8_t> &Data);  // makes parent dirs
  void WriteFile(const std::string &Path, const std::string &Data);
  void MakeDir(const std::string &Path);
  void Remove(const std::string &Path);  // a file or a whole tree
  std::optional<std::vector<uint8_t>> ReadFile(const std::string &Path) const;
  bool Exists(const std::string &Path) const;
  bool IsDir(const std::string &Path) const;
  // Names in directory order (no "." / ".."), as the firmware would list them.
  std::vector<std::string> List(const std::string &DirPath) const;
  std::u16string Label() const;
  // The clusters no file or directory holds (what edk2 reports as FreeSpace;
  // U-Boot reports none).
  uint64_t FreeClusters() const;
  uint64_t FreeBytes() const;  // those clusters in bytes
  void SetReadOnly(bool ReadOnly);
  // A file's FAT attribute byte, as mattrib sets it (READ_ONLY, HIDDEN, SYSTEM, ARCHIVE).
  void SetAttributes(const std::string &Path, uint8_t Attributes);
  // Flattened content: path -> bytes for files, path + "/" for directories.
  std::map<std::string, std::vector<uint8_t>> Snapshot() const;

 private:
  Volume *V_;
};

struct VolumeOptions {
  bool WithDevicePath = true;
  bool ReadOnly = false;
  bool WholeDisk = false;  // FAT on the drive itself: SFS on the drive handle, path VenHw/End
  uint64_t Clusters = 10211;  // of 2048 bytes: the measured 20 MiB volume
  // The file-system info (and the volume-label info) report "" although the
  // volume holds its label, as U-Boot does; Block I/O still shows it.
  bool FirmwareReportsNoLabel = false;
};

struct HostDirOptions {
  // Files (relative to the directory) that are read-only whatever their mode.
  std::vector<std::filesystem::path> ReadOnly;
  // Loads a tree FAT could not hold as it is, for a checker that reports it
  // itself: a name that finds an entry loaded before it (equal but for case,
  // or its alias) gives that entry its bytes.
  bool AcceptUnfit = false;
};

class Firmware {
 public:
  // Becomes the current instance; one at a time. The profile picks the
  // firmware family it answers as (hostfw/Profile.h).
  explicit Firmware(Profile Family = Profile::Edk2);
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  // ---- topology
  // Drives enumerate in the order they are added; volumes of a drive in
  // partition order, and LocateHandleBuffer lists them so.
  int AddDrive();
  EFI_HANDLE AddVolume(int Drive, const std::u16string &Label, const VolumeOptions &Options = {});
  VolumeView View(EFI_HANDLE VolumeHandle);
  // An image handle carrying LoadedImage with DeviceHandle = the volume.
  EFI_HANDLE CreateImage(EFI_HANDLE DeviceHandle);
  void InstallDebugMask(EFI_HANDLE ImageHandle, UINTN Mask);
  // Removes the status-code protocol (debug messages then have nowhere to go)
  // or puts it back.
  void SetStatusCodeAvailable(bool Available);
  EFI_SYSTEM_TABLE *SystemTable();
  Profile Family() const;

  // ---- host directories
  // Entries are created in byte-wise name order, depth first, from a listing:
  // a file's bytes are read from the host when first wanted, so the files
  // must stay until the volume is written back. A file without its owner's
  // write bit, or named in Options.ReadOnly, carries the READ_ONLY attribute.
  // Throws std::runtime_error, with nothing loaded, when FAT could not hold
  // the tree (see CheckHostDir) or a ReadOnly name is no file; and when the
  // tree is larger than the volume.
  void LoadFromHostDir(EFI_HANDLE VolumeHandle, const std::filesystem::path &Dir, const HostDirOptions &Options = {});
  // Makes Dir hold exactly what the volume holds now. Into the directory the
  // volume was loaded from, only what changed since is written, removed or
  // given its mode (the host's write bits follow READ_ONLY); the rest is not
  // touched or read. Any other directory is compared file by file.
  void WriteBackToHostDir(EFI_HANDLE VolumeHandle, const std::filesystem::path &Dir);

  // ---- captures
  const std::u16string &Console() const;
  std::string ConsoleUtf8() const;
  const std::vector<DebugMessage> &DebugMessages() const;
  void ClearCaptures();

  // ---- accounting
  size_t OpenFileHandles() const;
  size_t LivePoolBlocks() const;
  size_t LivePoolBytes() const;
  size_t PeakPoolBytes() const;
  void ResetPeak();
  // Live pool bytes plus a request above this fail with OUT_OF_RESOURCES.
  void SetPoolLimit(uint64_t Bytes);
  // AllocatePool then answers a request of 4 GiB - 4 KiB or more with
  // Success and a block of one page, as U-Boot answered AllocatePool(0xFFFFFFFF);
  // OversizedGrants() counts them.
  void SetPoolGrantsOversized(bool Grants);
  uint64_t OversizedGrants() const;
  uint64_t CallCount() const;            // all services
  uint64_t CallCount(Service S) const;
  // File data moved by Read and Write (directory entries are not counted).
  uint64_t BytesRead() const;
  uint64_t BytesWritten() const;
  const std::vector<CallRecord> &Calls() const;

  // ---- faults (counts are 1-based and start at the time of the call)
  // The N-th call of S from now returns Status (and does nothing else).
  void FailNth(Service S, uint64_t N, EFI_STATUS Status);
  // The K-th firmware call of any service from now returns Status.
  void FailCall(uint64_t K, EFI_STATUS Status);
  // Every call of S on this volume-relative path (case-insensitive, '\\' or
  // '/') returns Status: Open with that path, or calls on a handle opened so.
  void FailOnPath(Service S, const std::u16string &Path, EFI_STATUS Status);
  // The N-th Read or Write from now transfers at most Count bytes and reports it.
  void ShortCount(Service S, uint64_t N, UINTN Count);
  void ClearFaults();

  // ---- power cut: every volume drops what only a Flush or Close would have
  // put on disk; open handles are forgotten.
  void PowerCut();
  uint64_t VolumeChangeCount() const;  // create, write, delete, flush, close after a write
  // The K-th volume change from now is followed at once by PowerCut(). Until
  // PowerOn(), OpenVolume and every file call then return DEVICE_ERROR and
  // change nothing (handles the product still holds do not abort); other
  // services go on working, so the product can run to its end.
  void PowerCutAtChange(uint64_t K);
  void PowerOn();
  bool PoweredOff() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> I_;
  friend struct Impl;
  friend detail::State &detail::Now();
};

// Throws std::runtime_error with one line when Dir is no directory or FAT
// could not hold its tree as it is: a name FAT refuses or would change
// (trailing dots or blanks), names equal but for case in one directory, a
// name equal to the 8.3 alias another entry gets when the tree is loaded.
void CheckHostDir(const std::filesystem::path &Dir);

// The current instance, for the firmware entry points.
Firmware &Current();
// Whether one exists, for tools that judge a name outside any device.
bool HasCurrent();

}  // namespace hostfw
