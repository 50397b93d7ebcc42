// EFI_FILE_PROTOCOL.GetInfo and SetInfo: file info, file-system info and the
// volume label (firmware-facts.md section 5).
#include <cstring>

#include "hostfw/Internal.h"

namespace hostfw {

UINTN FileInfoSize(const std::u16string &Name) { return UINTN(SIZE_OF_EFI_FILE_INFO + 2 * (Name.size() + 1)); }

void FillFileInfo(const Node *N, const std::u16string &Name, EFI_FILE_INFO *Info) {
  const ProfileSwitches &Sw = *Now().Sw;
  Info->Size = FileInfoSize(Name);
  if (N->IsDir) {
    Info->FileSize = Info->PhysicalSize = Sw.DirectorySizes ? DirBytes(N) : 0;
    Info->ModificationTime = N->DirModified;
  } else {
    Info->FileSize = N->Live.Data.size();
    Info->PhysicalSize = ClustersOf(N) * kClusterBytes;
    Info->ModificationTime = N->Live.Modified;
  }
  Info->CreateTime = N->Created;
  Info->LastAccessTime = N->Accessed;
  Info->Attribute = !Sw.FileAttributesHidden ? N->Attr() : N->IsDir ? EFI_FILE_DIRECTORY : 0;
  std::memcpy(Info->FileName, Name.c_str(), 2 * (Name.size() + 1));
}

namespace {

// Answers BUFFER_TOO_SMALL with the size needed, or lets the caller fill.
bool Fits(UINTN *BufferSize, VOID *Buffer, UINTN Need) {
  bool Ok = *BufferSize >= Need;
  *BufferSize = Need;
  if (Ok && Buffer == nullptr) Fatal("GetInfo into a NULL buffer of %llu bytes", (unsigned long long)Need);
  return Ok;
}

// The label the firmware reports: U-Boot reports none, nor does a volume
// made to report none.
std::u16string ReportedLabel(const Volume &V) { return Now().Sw->ReportsLabels ? V.ReportedLabel() : u""; }

EFI_STATUS GetFileSystemInfo(const Volume &V, UINTN *BufferSize, VOID *Buffer) {
  const ProfileSwitches &Sw = *Now().Sw;
  std::u16string Label = ReportedLabel(V);
  UINTN Need = Sw.FsInfoFixedSize != 0 ? Sw.FsInfoFixedSize : UINTN(SIZE_OF_EFI_FILE_SYSTEM_INFO + 2 * (Label.size() + 1));
  UINTN Given = *BufferSize;
  if (!Fits(BufferSize, Buffer, Need)) return EFI_BUFFER_TOO_SMALL;
  if (Sw.FsInfoFixedSize != 0) *BufferSize = Given;  // measured: U-Boot leaves it as given
  auto *Info = static_cast<EFI_FILE_SYSTEM_INFO *>(Buffer);
  Info->Size = Need;
  Info->ReadOnly = V.ReadOnly;
  if (Sw.FsInfoBlockIsCluster) {
    Info->VolumeSize = V.Clusters * kClusterBytes;
    Info->BlockSize = kClusterBytes;  // measured: the cluster, not the sector
  } else {
    // U-Boot: the partition's bytes, the clusters plus the measured FAT16
    // volume's 116 sectors before them (assumed for other sizes too).
    Info->VolumeSize = V.Clusters * kClusterBytes + 116 * 512;
    Info->BlockSize = 512;
  }
  // Measured: edk2's figure follows each cluster a write takes or a delete
  // frees; U-Boot's stays its volume size, however full the volume is.
  Info->FreeSpace = Sw.FreeSpaceIsVolumeSize ? Info->VolumeSize : FreeClusters(V) * kClusterBytes;
  std::memcpy(Info->VolumeLabel, Label.c_str(), 2 * (Label.size() + 1));
  return EFI_SUCCESS;
}

// The text of a CHAR16 field that must end within Bytes, or nullopt.
std::optional<std::u16string> BoundedString(const void *From, size_t Bytes) {
  const auto *P = static_cast<const CHAR16 *>(From);
  for (size_t I = 0; I < Bytes / 2; ++I)
    if (P[I] == 0) return std::u16string(P, I);
  return std::nullopt;
}

bool IsZeroTime(const EFI_TIME &T) {
  static const EFI_TIME Zero{};
  return std::memcmp(&T, &Zero, sizeof T) == 0;
}

// Measured: resize (zero-filling growth), rename (the entry moves to the end
// of its directory), times stored as given, READ handles refused.
// Assumptions: the root cannot be changed; a rename onto another entry's name
// is ACCESS_DENIED; a name holding '\\' is INVALID_PARAMETER (no moves);
// zero times mean "keep"; a directory's FileSize is ignored; a rename is on
// disk at once while size and attributes reach it with the data.
EFI_STATUS SetFileInfo(detail::State &S, FileHandle *H, UINTN BufferSize, const EFI_FILE_INFO *Info) {
  if (BufferSize < SIZE_OF_EFI_FILE_INFO + 2 || Info->Size > BufferSize) return EFI_BAD_BUFFER_SIZE;
  auto Name = BoundedString(Info->FileName, BufferSize - SIZE_OF_EFI_FILE_INFO);
  if (!Name) return EFI_BAD_BUFFER_SIZE;
  Node *N = H->Target;
  Volume &V = *H->Vol;
  if ((Info->Attribute & ~EFI_FILE_VALID_ATTR) != 0) return EFI_INVALID_PARAMETER;
  if (V.ReadOnly) return EFI_WRITE_PROTECTED;
  if (!H->Writable() || N == V.Root) return EFI_ACCESS_DENIED;
  if (((Info->Attribute & EFI_FILE_DIRECTORY) != 0) != N->IsDir) return EFI_ACCESS_DENIED;
  std::u16string NewName = TrimName(*Name);
  if (!ValidCreateName(NewName)) return EFI_INVALID_PARAMETER;
  bool Rename = NewName != N->Name;
  if (Rename) {
    Node *Other = FindEntry(N->Parent, NewName);
    if (Other != nullptr && Other != N) return EFI_ACCESS_DENIED;
    if (!HasRoomForEntry(V, N->Parent, NewName, false)) return EFI_VOLUME_FULL;
  }
  bool Resize = !N->IsDir && Info->FileSize != N->Live.Data.size();
  if (Resize && Info->FileSize < N->Live.Data.size() && !S.Sw->SetInfoCanShrink) return EFI_ACCESS_DENIED;
  if (Resize && !HasRoomToGrow(V, N, Info->FileSize)) return EFI_VOLUME_FULL;

  bool Changed = Rename;
  if (Rename) {
    DetachEntry(N, true);
    N->Name = NewName;
    AttachEntry(N->Parent, N, true);
  }
  if (!IsZeroTime(Info->CreateTime)) N->Created = Info->CreateTime;
  if (!IsZeroTime(Info->LastAccessTime)) N->Accessed = Info->LastAccessTime;
  if (N->IsDir) {
    Changed |= N->DirAttr != uint8_t(Info->Attribute);
    N->DirAttr = uint8_t(Info->Attribute);
    if (!IsZeroTime(Info->ModificationTime)) N->DirModified = Info->ModificationTime;
  } else {
    // Attributes and time only: a copy of the data would make the resize copy it.
    uint8_t AttrBefore = N->Live.Attr;
    EFI_TIME ModifiedBefore = N->Live.Modified;
    if (Resize) ResizeFile(N->Live, Info->FileSize);
    N->ArchivePending |= Resize;
    N->Live.Attr = uint8_t(Info->Attribute);
    if (!IsZeroTime(Info->ModificationTime)) N->Live.Modified = Info->ModificationTime;
    bool DataChanged = Resize || AttrBefore != N->Live.Attr ||
                       std::memcmp(&ModifiedBefore, &N->Live.Modified, sizeof(EFI_TIME)) != 0;
    N->Dirty |= DataChanged;
    Changed |= DataChanged;
  }
  if (Changed) S.CountChange();  // a SetInfo that changed nothing leaves the disk alone
  return EFI_SUCCESS;
}

// Assumption: a new label is on disk at once and needs no particular open mode.
EFI_STATUS SetLabel(detail::State &S, Volume &V, const std::u16string &Label) {
  if (V.ReadOnly) return EFI_WRITE_PROTECTED;
  if (Label.size() > 11) return EFI_INVALID_PARAMETER;
  if (V.Label.empty() && !Label.empty()) V.Root->SlotsUsed += 1;
  V.Label = Label;
  S.CountChange();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer) {
  auto &S = Now();
  FileHandle *H = UseHandle(S, This, Service::GetInfo);
  if (InformationType == nullptr || BufferSize == nullptr) Fatal("GetInfo called with a NULL argument");
  if (auto Early = BeginFileCall(S, H, Service::GetInfo)) return *Early;
  Node *N = H->Target;
  if (N->Deleted) return EFI_DEVICE_ERROR;
  if (SameGuid(*InformationType, gEfiFileInfoGuid)) {
    std::u16string Name = N == H->Vol->Root ? u"" : S.Sw->NamesAsTyped ? H->TypedName : N->Name;
    if (!Fits(BufferSize, Buffer, FileInfoSize(Name))) return EFI_BUFFER_TOO_SMALL;
    FillFileInfo(N, Name, static_cast<EFI_FILE_INFO *>(Buffer));
    return EFI_SUCCESS;
  }
  if (SameGuid(*InformationType, gEfiFileSystemInfoGuid)) return GetFileSystemInfo(*H->Vol, BufferSize, Buffer);
  if (SameGuid(*InformationType, gEfiFileSystemVolumeLabelInfoIdGuid)) {
    std::u16string Label = ReportedLabel(*H->Vol);  // assumption for U-Boot: as the file-system info
    if (!Fits(BufferSize, Buffer, UINTN(2 * (Label.size() + 1)))) return EFI_BUFFER_TOO_SMALL;
    std::memcpy(Buffer, Label.c_str(), 2 * (Label.size() + 1));
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize, VOID *Buffer) {
  auto &S = Now();
  FileHandle *H = UseHandle(S, This, Service::SetInfo);
  if (InformationType == nullptr || (Buffer == nullptr && BufferSize != 0)) Fatal("SetInfo called with a NULL argument");
  if (auto Early = BeginFileCall(S, H, Service::SetInfo)) return *Early;
  if (H->Target->Deleted) return EFI_DEVICE_ERROR;
  if (SameGuid(*InformationType, gEfiFileInfoGuid))
    return SetFileInfo(S, H, BufferSize, static_cast<const EFI_FILE_INFO *>(Buffer));
  if (SameGuid(*InformationType, gEfiFileSystemInfoGuid)) {
    if (BufferSize < SIZE_OF_EFI_FILE_SYSTEM_INFO + 2) return EFI_BAD_BUFFER_SIZE;
    auto Label = BoundedString(static_cast<uint8_t *>(Buffer) + SIZE_OF_EFI_FILE_SYSTEM_INFO, BufferSize - SIZE_OF_EFI_FILE_SYSTEM_INFO);
    return Label ? SetLabel(S, *H->Vol, *Label) : EFI_BAD_BUFFER_SIZE;
  }
  if (SameGuid(*InformationType, gEfiFileSystemVolumeLabelInfoIdGuid)) {
    auto Label = BoundedString(Buffer, BufferSize);
    return Label ? SetLabel(S, *H->Vol, *Label) : EFI_BAD_BUFFER_SIZE;
  }
  return EFI_UNSUPPORTED;
}

}  // namespace hostfw
