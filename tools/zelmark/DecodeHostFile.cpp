// `lz decompress` without copies of its own: the installer's
// ReadAndDecompressFileToBuffer reads the host file through a file handle
// whose Read is the host's read(), so the container lands straight in the
// product's pool buffer, and the output is used where the product leaves it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "firmware/EfiDriverLib.h"
#include "firmware/Owners.h"
#include "hostfw/HostFirmware.h"
#include "storage/CompressedFile.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/HostFiles.h"
#include "tools/zelmark/ProductCalls.h"
#include "tools/zelmark/SimulatedDevice.h"

namespace fs = std::filesystem;

namespace zelmark {
namespace {

// What the product's whole-file read calls: GetInfo for the size, then one Read.
struct HOST_FILE {
  EFI_FILE_PROTOCOL Protocol;  // first, so the product's handle is the whole record
  int Fd;
  const UINT8 *Bytes;  // instead of Fd: a pipe's bytes, read before
  UINT64 Size, Position;
};
static_assert(offsetof(HOST_FILE, Protocol) == 0);

constexpr UINTN kInfoBytes = SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16);  // an empty name

EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
  if (std::memcmp(Type, &gEfiFileInfoGuid, sizeof(EFI_GUID)) != 0) return EFI_UNSUPPORTED;
  if (*BufferSize < kInfoBytes) {
    *BufferSize = kInfoBytes;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memset(Buffer, 0, kInfoBytes);
  EFI_FILE_INFO *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  Info->Size = kInfoBytes;
  Info->FileSize = Info->PhysicalSize = reinterpret_cast<HOST_FILE *>(This)->Size;
  *BufferSize = kInfoBytes;
  return EFI_SUCCESS;
}

// As a firmware's Read: as many bytes as there are, up to the request.
EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  HOST_FILE *File = reinterpret_cast<HOST_FILE *>(This);
  if (File->Bytes != nullptr) {
    UINT64 Left = File->Size - File->Position;
    if (*BufferSize > Left) *BufferSize = UINTN(Left);
    std::memcpy(Buffer, File->Bytes + File->Position, *BufferSize);
    File->Position += *BufferSize;
    return EFI_SUCCESS;
  }
  const int Fd = File->Fd;
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  UINTN Done = 0;
  while (Done < *BufferSize) {
    ssize_t N = read(Fd, Bytes + Done, *BufferSize - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return EFI_DEVICE_ERROR;
    if (N == 0) break;
    Done += UINTN(N);
  }
  *BufferSize = Done;
  return EFI_SUCCESS;
}

class Fd {
 public:
  explicit Fd(int Value) : Value_(Value) {}
  ~Fd() {
    if (Value_ >= 0) close(Value_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int Get() const { return Value_; }

 private:
  int Value_;
};

}  // namespace

HostDecode DecodeHostFile(const fs::path &Path, const std::function<void(const uint8_t *, size_t)> &Use) {
  // "-": standard input, read whole as a pipe is.
  Fd File(IsStandardStream(Path) ? dup(STDIN_FILENO) : open(Path.c_str(), O_RDONLY | O_CLOEXEC));
  if (File.Get() < 0) throw CommandError(Path.string() + ": " + std::strerror(errno));
  struct stat Info;
  if (fstat(File.Get(), &Info) != 0) throw CommandError(Path.string() + ": " + std::strerror(errno));
  if (S_ISDIR(Info.st_mode)) throw CommandError(Path.string() + ": is a directory");
  // A pipe has no size to give the product: its bytes are read first.
  std::vector<uint8_t> Piped;
  if (!S_ISREG(Info.st_mode)) Piped = ReadHostFd(File.Get(), 0, Path);
  const uint64_t Size = S_ISREG(Info.st_mode) ? uint64_t(Info.st_size) : Piped.size();
  // The installer's container size is 32-bit.
  if (Size >= 0xFFFFFFFFull) throw CommandError(Path.string() + ": too large for the installer (4 GiB or more)");
  posix_fadvise(File.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  HOST_FILE Handle = {};
  Handle.Protocol.Revision = 0x00010000;
  // The rest is never called on a file the product only reads whole.
  Handle.Protocol.Open = [](EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, CHAR16 *, UINT64, UINT64) -> EFI_STATUS { return EFI_UNSUPPORTED; };
  Handle.Protocol.Close = [](EFI_FILE_PROTOCOL *) -> EFI_STATUS { return EFI_SUCCESS; };
  Handle.Protocol.Delete = [](EFI_FILE_PROTOCOL *) -> EFI_STATUS { return EFI_UNSUPPORTED; };
  Handle.Protocol.Read = Read;
  Handle.Protocol.Write = [](EFI_FILE_PROTOCOL *, UINTN *, VOID *) -> EFI_STATUS { return EFI_UNSUPPORTED; };
  Handle.Protocol.GetPosition = [](EFI_FILE_PROTOCOL *, UINT64 *) -> EFI_STATUS { return EFI_UNSUPPORTED; };
  Handle.Protocol.SetPosition = [](EFI_FILE_PROTOCOL *, UINT64) -> EFI_STATUS { return EFI_UNSUPPORTED; };
  Handle.Protocol.GetInfo = GetInfo;
  Handle.Protocol.SetInfo = [](EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN, VOID *) -> EFI_STATUS { return EFI_UNSUPPORTED; };
  Handle.Protocol.Flush = [](EFI_FILE_PROTOCOL *) -> EFI_STATUS { return EFI_UNSUPPORTED; };
  Handle.Fd = File.Get();
  Handle.Bytes = Piped.empty() ? nullptr : Piped.data();
  Handle.Size = Size;

  // The device's pool and its limits; the volume only carries the image.
  hostfw::Firmware Fw;
  EFI_HANDLE Volume = Fw.AddVolume(Fw.AddDrive(), u"HOST");
  EFI_STATUS Status = EfiInitializeDriverLib(Fw.CreateImage(Volume), Fw.SystemTable());
  if (EFI_ERROR(Status)) throw CommandError("the simulated firmware did not start: " + DescribeStatus(Status));
  Fw.ClearCaptures();
  PoolOwner<UINT8> Output;
  UINT64 OutputSize = 0;
  HostDecode Result;
  Result.Status = ReadAndDecompressFileToBuffer(&Handle.Protocol, Output, &OutputSize);
  Result.ContainerBytes = Handle.Size;
  Result.Messages = ProductMessages(Fw);
  // A container that declares 0 bytes succeeds with nothing handed back.
  if (!EFI_ERROR(Result.Status)) Use(Output.Get(), Output ? size_t(OutputSize) : 0);
  else Result.Piped = std::move(Piped);
  return Result;
}

}  // namespace zelmark
