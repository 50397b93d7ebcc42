#include "install/PakRoom.h"

#include "install/Destination.h"
#include "install/ImageCopy.h"
#include "storage/CompressedFile.h"
#include "storage/FileAccess.h"
#include "storage/ProductConstants.h"

namespace {

constexpr UINTN ENTRY_NAME_SLOTS = (DIRECTORY_ENTRY_BUFFER_BYTES - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16);

UINT64 InClusters(UINT64 Bytes, UINT64 Cluster) { return (Bytes + Cluster - 1) / Cluster * Cluster; }

UINT64 EntryBytes(const CHAR16 *Name) {
  return DIRECTORY_SLOT_BYTES * (1 + (StrLen(Name) + LONG_NAME_SLOT_CHARACTERS - 1) / LONG_NAME_SLOT_CHARACTERS);
}

// One directory entry read into a buffer of its own.
struct ENTRY {
  PoolOwner<UINT8> Buffer = Allocate<UINT8>(DIRECTORY_ENTRY_BUFFER_BYTES);
  EFI_FILE_INFO *Info() const { return (EFI_FILE_INFO *)Buffer.Get(); }
  CHAR16 *Name() const { return (CHAR16 *)(Buffer.Get() + SIZE_OF_EFI_FILE_INFO); }
  // EFI_SUCCESS with *End set past the last entry.
  EFI_STATUS Next(EFI_FILE_HANDLE Dir, bool *End) {
    UINTN Count = DIRECTORY_ENTRY_BUFFER_BYTES;
    EFI_STATUS Status = Dir->Read(Dir, &Count, Info());
    if (EFI_ERROR(Status)) return Status;
    *End = Count == 0;
    Name()[ENTRY_NAME_SLOTS - 1] = 0;
    return EFI_SUCCESS;
  }
};

// The bytes an image's copy writes; 0 for one whose copy fails before it
// writes (the copy then reports it).
UINT64 WrittenBytes(EFI_FILE_HANDLE SourceDir, const ENTRY &Entry, IMAGE_KIND Kind) {
  if (Kind == IMAGE_PLAIN) return Entry.Info()->FileSize < MAX_DATA_BUFFER_BYTES ? Entry.Info()->FileSize : 0;
  FileOwner Container;
  if (EFI_ERROR(OpenFile(SourceDir, Container, Entry.Name(), OPEN_MODE_READ, 0))) return 0;
  UINT32 Declared = 0;
  if (EFI_ERROR(ReadDeclaredSize(Container.Get(), &Declared)) || Declared > MAX_DATA_BUFFER_BYTES) return 0;
  return Declared;
}

// Whether one of the first Before entries of the pak's listing is an image
// installed under Dest: then that image's removal took what lies there now.
EFI_STATUS ReplacedEarlier(EFI_FILE_HANDLE Earlier, UINTN Before, const CHAR16 *Dest, ENTRY &Entry, CHAR16 *Other, bool *Replaced) {
  *Replaced = false;
  EFI_STATUS Status = Earlier->SetPosition(Earlier, 0);
  if (EFI_ERROR(Status)) return Status;
  for (UINTN I = 0; I < Before; I++) {
    bool End = false;
    Status = Entry.Next(Earlier, &End);
    if (EFI_ERROR(Status)) return Status;
    if (End) return EFI_SUCCESS;
    if ((Entry.Info()->Attribute & EFI_FILE_DIRECTORY) != 0) continue;
    if (GetImageDestination(Entry.Name(), Other, nullptr) == EFI_SUCCESS && SameFatName(Other, Dest)) {
      *Replaced = true;
      return EFI_SUCCESS;
    }
  }
  return EFI_SUCCESS;
}

// The running count of the installation's steps.
struct TALLY {
  UINT64 Cluster;
  UINT64 Written = 0;
  UINT64 Freed = 0;
  UINT64 EntryBytes = 0;
  UINT64 Peak = 0;
  VOID Free(UINT64 Bytes) { Freed += InClusters(Bytes, Cluster); }
  VOID Write(UINT64 Bytes, const CHAR16 *Name) {
    Written += InClusters(Bytes, Cluster);
    EntryBytes += ::EntryBytes(Name);
    UINT64 Using = Written + InClusters(EntryBytes, Cluster);
    if (Using > Freed && Using - Freed > Peak) Peak = Using - Freed;
  }
};

}  // namespace

EFI_STATUS GetFreeSpace(EFI_FILE_HANDLE File, UINT64 *FreeSpace, UINT64 *ClusterBytes) {
  UINTN Size = 0;
  EFI_STATUS Status = File->GetInfo(File, &gEfiFileSystemInfoGuid, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || Size < SIZE_OF_EFI_FILE_SYSTEM_INFO) return EFI_UNSUPPORTED;
  PoolOwner<EFI_FILE_SYSTEM_INFO> Info = Allocate<EFI_FILE_SYSTEM_INFO>(Size);
  if (!Info) return EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(File->GetInfo(File, &gEfiFileSystemInfoGuid, &Size, Info.Get()))) return EFI_UNSUPPORTED;
  // A volume that holds the product directory has less than its whole size
  // free; U-Boot reports its volume size as free however full it is.
  if (Info->VolumeSize == 0 || Info->BlockSize == 0 || Info->FreeSpace >= Info->VolumeSize) return EFI_UNSUPPORTED;
  *FreeSpace = Info->FreeSpace;
  *ClusterBytes = Info->BlockSize;
  return EFI_SUCCESS;
}

EFI_STATUS GetPakRoom(EFI_FILE_HANDLE ProductDir, EFI_FILE_HANDLE SourceDir, const CHAR16 *VersionName, UINT64 ClusterBytes,
                      PAK_ROOM *Room) {
  if (ClusterBytes == 0 || VersionName == nullptr || Room == nullptr) return EFI_INVALID_PARAMETER;
  // Handles of their own: the copy reads SourceDir from where it stands.
  FileOwner Listing, Earlier;
  EFI_STATUS Status = OpenFile(SourceDir, Listing, u".", OPEN_MODE_READ, 0);
  if (EFI_ERROR(Status)) return Status;
  Status = OpenFile(SourceDir, Earlier, u".", OPEN_MODE_READ, 0);
  if (EFI_ERROR(Status)) return Status;
  ENTRY Entry, Other;
  PoolOwner<CHAR16> Dest = Allocate<CHAR16>(DESTINATION_NAME_BUFFER_BYTES);
  PoolOwner<CHAR16> OtherDest = Allocate<CHAR16>(DESTINATION_NAME_BUFFER_BYTES);
  if (!Entry.Buffer || !Other.Buffer || !Dest || !OtherDest) return EFI_OUT_OF_RESOURCES;

  TALLY Tally{ClusterBytes};
  BOOLEAN Found = FALSE;
  UINT64 Size = 0;
  Status = FindNamedEntry(ProductDir, VersionName, &Found, &Size);
  if (EFI_ERROR(Status)) return Status;
  Tally.Free(Size);

  // First every old destination is removed, then the images are written.
  for (int Pass = 0; Pass < 2; Pass++) {
    Status = Listing->SetPosition(Listing.Get(), 0);
    if (EFI_ERROR(Status)) return Status;
    for (UINTN Index = 0;; Index++) {
      bool End = false;
      Status = Entry.Next(Listing.Get(), &End);
      if (EFI_ERROR(Status)) return Status;
      if (End) break;
      IMAGE_KIND Kind = IMAGE_PLAIN;
      if ((Entry.Info()->Attribute & EFI_FILE_DIRECTORY) != 0) continue;
      if (EFI_ERROR(GetImageDestination(Entry.Name(), Dest.Get(), &Kind))) continue;
      if (Pass == 1) {
        Tally.Write(WrittenBytes(SourceDir, Entry, Kind), Dest.Get());
        continue;
      }
      Status = FindNamedEntry(ProductDir, Dest.Get(), &Found, &Size);
      if (EFI_ERROR(Status)) return Status;
      if (Found && Size != 0) {
        bool Replaced = false;
        Status = ReplacedEarlier(Earlier.Get(), Index, Dest.Get(), Other, OtherDest.Get(), &Replaced);
        if (EFI_ERROR(Status)) return Status;
        if (!Replaced) Tally.Free(Size);  // removed once, for its first image
      }
    }
  }
  Tally.Write(VERSION_RECORD_BYTES, VersionName);

  Room->Needed = Tally.Written + InClusters(Tally.EntryBytes, ClusterBytes);
  Room->Freed = Tally.Freed;
  Room->Peak = Tally.Peak;
  return EFI_SUCCESS;
}
