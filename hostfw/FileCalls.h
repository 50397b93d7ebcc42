// Small wrappers over the file protocol for host tests that drive the
// simulated firmware directly. Every call goes through the firmware's entry
// points, so it is counted and can be made to fail like a product call.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "hostfw/HostFirmware.h"

namespace hostfw::calls {

constexpr UINT64 R = EFI_FILE_MODE_READ;
constexpr UINT64 RW = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 CRW = EFI_FILE_MODE_CREATE | RW;

inline EFI_FILE_PROTOCOL *OpenRoot(EFI_HANDLE Volume) {
  void *Sfs = nullptr;
  if (Current().SystemTable()->BootServices->HandleProtocol(Volume, &gEfiSimpleFileSystemProtocolGuid, &Sfs) != EFI_SUCCESS)
    return nullptr;
  auto *Fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Sfs);
  EFI_FILE_PROTOCOL *Root = nullptr;
  return Fs->OpenVolume(Fs, &Root) == EFI_SUCCESS ? Root : nullptr;
}

inline EFI_STATUS Open(EFI_FILE_PROTOCOL *Dir, const std::u16string &Name, UINT64 Mode, EFI_FILE_PROTOCOL **Out,
                       UINT64 Attributes = 0) {
  std::u16string Copy = Name;
  return Dir->Open(Dir, Out, Copy.data(), Mode, Attributes);
}

struct FileInfo {
  EFI_STATUS Status = EFI_SUCCESS;
  UINT64 Size = 0, FileSize = 0, PhysicalSize = 0, Attribute = 0;
  EFI_TIME Modified{};
  std::u16string Name;
};

inline FileInfo InfoFromRecord(const EFI_FILE_INFO *I) {
  FileInfo Out;
  Out.Size = I->Size;
  Out.FileSize = I->FileSize;
  Out.PhysicalSize = I->PhysicalSize;
  Out.Attribute = I->Attribute;
  Out.Modified = I->ModificationTime;
  Out.Name = I->FileName;
  return Out;
}

// The volume's free space as the firmware reports it (0 when it cannot).
inline UINT64 FreeSpace(EFI_HANDLE Volume) {
  EFI_FILE_PROTOCOL *Root = OpenRoot(Volume);
  if (Root == nullptr) return 0;
  std::vector<uint64_t> Info(64);
  UINTN Size = UINTN(Info.size() * 8);
  EFI_STATUS Status = Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Size, Info.data());
  Root->Close(Root);
  return Status == EFI_SUCCESS ? reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Info.data())->FreeSpace : 0;
}

inline FileInfo GetFileInfo(EFI_FILE_PROTOCOL *F) {
  std::vector<uint64_t> Buffer(1024);  // 8 KiB, aligned for the record
  UINTN Size = UINTN(Buffer.size() * 8);
  EFI_STATUS Status = F->GetInfo(F, &gEfiFileInfoGuid, &Size, Buffer.data());
  FileInfo Out;
  if (Status == EFI_SUCCESS) Out = InfoFromRecord(reinterpret_cast<EFI_FILE_INFO *>(Buffer.data()));
  Out.Status = Status;
  return Out;
}

// The names a directory handle lists from its start, "." and ".." included.
inline std::vector<std::u16string> ListDir(EFI_FILE_PROTOCOL *Dir) {
  std::vector<std::u16string> Names;
  if (Dir->SetPosition(Dir, 0) != EFI_SUCCESS) return Names;
  std::vector<uint64_t> Buffer(1024);
  for (;;) {
    UINTN Size = UINTN(Buffer.size() * 8);
    if (Dir->Read(Dir, &Size, Buffer.data()) != EFI_SUCCESS || Size == 0) return Names;
    Names.push_back(reinterpret_cast<EFI_FILE_INFO *>(Buffer.data())->FileName);
  }
}

inline std::string ReadAll(EFI_FILE_PROTOCOL *F) {
  std::string Out;
  char Chunk[4096];
  for (;;) {
    UINTN Size = sizeof Chunk;
    if (F->Read(F, &Size, Chunk) != EFI_SUCCESS || Size == 0) return Out;
    Out.append(Chunk, Size);
  }
}

inline EFI_STATUS Write(EFI_FILE_PROTOCOL *F, const std::string &Data) {
  std::string Copy = Data;
  UINTN Size = UINTN(Copy.size());
  return F->Write(F, &Size, Copy.empty() ? nullptr : Copy.data());
}

// For test messages and VolumeView paths: names here are ASCII.
inline std::string ToUtf8Name(const std::u16string &S) { return std::string(S.begin(), S.end()); }

inline std::vector<uint8_t> Bytes(const std::string &S) { return std::vector<uint8_t>(S.begin(), S.end()); }

}  // namespace hostfw::calls
