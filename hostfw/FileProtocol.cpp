// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL.OpenVolume and EFI_FILE_PROTOCOL as the
// edk2 FAT driver answers them (firmware-facts.md sections 0-4). GetInfo and
// SetInfo are in FileInfo.cpp.
#include <cstring>

#include "hostfw/Internal.h"

namespace hostfw {

namespace {

// U-Boot's FAT writer refusing a write the volume has no room for, as it
// prints it: the file's size after the write, and its path as opened, from
// the root with '/'. Measured where no free cluster lies far enough from the
// volume's end; where one does, it prints "error: overflow occurs" instead
// and keeps the clusters it took (not modelled).
void PrintFullWrite(detail::State &S, const FileHandle *H, uint64_t End) {
  std::u16string Path = PathOf(H->Target->Parent);
  for (char16_t &C : Path) {
    if (C == u'\\') C = u'/';
  }
  Path = u"/" + Path + (Path.empty() ? u"" : u"/") + (H->TypedName.empty() ? H->Target->Name : H->TypedName);
  std::u16string Text = u"Error: no space left: ";
  for (char C : std::to_string(End)) Text += char16_t(C);
  Text += u"\r\nError: writing contents\r\n** Unable to write file " + Path + u" **\r\n";
  S.Console += Text;
}

constexpr UINT64 kModeR = EFI_FILE_MODE_READ;
constexpr UINT64 kModeRW = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 kModeCRW = EFI_FILE_MODE_CREATE | kModeRW;

void Commit(Node *N) {
  SettleArchive(N);
  N->Durable = N->Live;
  N->Dirty = false;
}

Node *CreateEntry(Volume &V, Node *Parent, const std::u16string &Name, UINT64 Attributes) {
  bool Dir = (Attributes & EFI_FILE_DIRECTORY) != 0;
  Node *N = V.NewNode(Name, Dir, Parent);
  if (Dir) {
    N->DirAttr = uint8_t(Attributes | EFI_FILE_ARCHIVE);  // measured 0x30: "." and ".." were written
  } else {
    N->Live.Attr = uint8_t(Attributes);  // measured 0x00 for attribute 0, until written
    N->Durable = N->Live;
  }
  AttachEntry(Parent, N, true);
  return N;
}

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  auto &S = Now();
  Volume *V = nullptr;
  for (auto &Each : S.Volumes)
    if (&Each->Sfs == This) V = Each.get();
  if (V == nullptr) Fatal("OpenVolume called on %p, which is no simple-file-system protocol", static_cast<void *>(This));
  if (Root == nullptr) Fatal("OpenVolume called with a NULL Root");
  Gate G = S.Enter(Service::OpenVolume, u"");
  if (G.Fail) return *G.Fail;
  if (S.PoweredOff) return EFI_DEVICE_ERROR;
  *Root = &S.NewFileHandle(V, V->Root, V->ReadOnly ? kModeR : kModeRW)->Proto;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
                       UINT64 Attributes) {
  auto &S = Now();
  FileHandle *H = UseHandle(S, This, Service::Open);
  if (NewHandle == nullptr || FileName == nullptr) Fatal("Open called with a NULL %s", NewHandle ? "FileName" : "NewHandle");
  std::u16string Name(FileName);
  Gate G = S.Enter(Service::Open, LexicalPath(H->Target, Name));
  if (G.Fail) return *G.Fail;
  if (S.PoweredOff || H->Target->Deleted) return EFI_DEVICE_ERROR;  // assumption for a deleted directory
  if (OpenMode != kModeR && OpenMode != kModeRW && OpenMode != kModeCRW) return EFI_INVALID_PARAMETER;
  bool Create = (OpenMode & EFI_FILE_MODE_CREATE) != 0;
  if (Create && ((Attributes & ~EFI_FILE_VALID_ATTR) != 0 || (Attributes & EFI_FILE_READ_ONLY) != 0))
    return EFI_INVALID_PARAMETER;
  Volume &V = *H->Vol;
  if ((OpenMode & EFI_FILE_MODE_WRITE) && V.ReadOnly) return EFI_WRITE_PROTECTED;

  // From here U-Boot writes NULL on a failure; edk2 leaves the handle alone.
  if (S.Sw->FailedOpenWritesNull) *NewHandle = nullptr;
  Resolved R = ResolvePath(V, H->Target, Name);
  Node *Target = R.Found;
  bool Created = false;
  if (Target == nullptr && Create && R.Parent != nullptr) Target = FindEntry(R.Parent, R.CreateName);
  if (Target == nullptr) {
    if (R.Status != EFI_NOT_FOUND || R.Parent == nullptr || !Create) return R.Status;
    bool Dir = (Attributes & EFI_FILE_DIRECTORY) != 0;
    if (R.TrailingSeparator && !Dir) return EFI_INVALID_PARAMETER;
    if (!HasRoomForEntry(V, R.Parent, R.CreateName, Dir)) return EFI_VOLUME_FULL;
    Target = CreateEntry(V, R.Parent, R.CreateName, Attributes);
    Created = true;
  }
  // An existing name wins over the DIRECTORY attribute, and is not truncated.
  if (!Created) SettleArchive(Target);
  if (!Target->IsDir && (Target->Live.Attr & EFI_FILE_READ_ONLY) && (OpenMode & EFI_FILE_MODE_WRITE))
    return EFI_ACCESS_DENIED;
  FileHandle *Opened = S.NewFileHandle(&V, Target, OpenMode);
  Opened->TypedName = Target == V.Root ? u"" : R.TypedName.empty() ? Target->Name : R.TypedName;
  *NewHandle = &Opened->Proto;
  if (Created) S.CountChange();
  return EFI_SUCCESS;
}

// The firmware frees the handle on every path, even a failed one.
EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This) {
  auto &S = Now();
  FileHandle *H = UseHandle(S, This, Service::Close);
  H->State = HandleState::Closed;
  if (auto Early = BeginFileCall(S, H, Service::Close)) return *Early;
  Node *N = H->Target;
  if (!N->Deleted && N->Dirty) {
    Commit(N);
    S.CountChange();
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL *This) {
  auto &S = Now();
  FileHandle *H = UseHandle(S, This, Service::Delete);
  H->State = HandleState::Deleted;
  if (auto Early = BeginFileCall(S, H, Service::Delete, nullptr)) return *Early;
  Node *N = H->Target;
  if (N->Deleted) return EFI_SUCCESS;  // measured: deleted meanwhile through another handle
  bool NonEmpty = false;
  for (Node *Entry : N->Entries) NonEmpty |= Entry != nullptr;
  bool ReadHandle = !H->Writable() && S.Sw->DeleteNeedsWriteMode;
  if (ReadHandle || H->Vol->ReadOnly || N == H->Vol->Root || NonEmpty) return EFI_WARN_DELETE_FAILURE;
  DetachEntry(N, true);
  N->Deleted = true;
  S.CountChange();
  return EFI_SUCCESS;
}

// One EFI_FILE_INFO per call: "." and ".." first in a sub-directory, then the
// entries in slot order; at the end a size of 0.
EFI_STATUS ReadDirectory(FileHandle *H, UINTN *BufferSize, VOID *Buffer) {
  Node *Dir = H->Target;
  size_t Dots = Dir->Parent == nullptr ? 0 : 2;
  uint64_t Index = H->Position;
  while (Index >= Dots && Index - Dots < Dir->Entries.size() && Dir->Entries[Index - Dots] == nullptr) ++Index;
  if (Index >= Dots + Dir->Entries.size()) {
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  std::u16string Name = Index >= Dots ? Dir->Entries[Index - Dots]->Name : Index == 0 ? u"." : u"..";
  UINTN Need = FileInfoSize(Name);
  if (*BufferSize < Need) {
    *BufferSize = Need;
    return EFI_BUFFER_TOO_SMALL;  // the position stays
  }
  if (Buffer == nullptr) Fatal("Read into a NULL buffer of %llu bytes", (unsigned long long)*BufferSize);
  auto *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  if (Index < Dots) {
    // The dot entries carry their own attribute byte, 0x10. ".." reports 0
    // for the root; assumption: a sub-directory parent reports its size.
    const Node *Of = Index == 0 ? Dir : Dir->Parent;
    FillFileInfo(Of, Name, Info);
    Info->Attribute = EFI_FILE_DIRECTORY;
  } else {
    FillFileInfo(Dir->Entries[Index - Dots], Name, Info);
  }
  H->Position = Index + 1;
  *BufferSize = Need;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  auto &S = Now();
  FileHandle *H = UseHandle(S, This, Service::Read);
  if (BufferSize == nullptr) Fatal("Read called with a NULL BufferSize");
  Gate G;
  if (auto Early = BeginFileCall(S, H, Service::Read, &G)) return *Early;
  Node *N = H->Target;
  if (N->Deleted) return EFI_DEVICE_ERROR;
  if (N->IsDir) return ReadDirectory(H, BufferSize, Buffer);
  const auto &Data = N->Live.Data;
  if (H->Position > Data.size()) return EFI_DEVICE_ERROR;  // measured: past EOF, not at it
  UINTN Count = UINTN(std::min<uint64_t>(*BufferSize, Data.size() - H->Position));
  if (G.ShortCount) Count = std::min(Count, *G.ShortCount);
  if (Count != 0 && Buffer == nullptr) Fatal("Read into a NULL buffer of %llu bytes", (unsigned long long)Count);
  Data.ReadAt(size_t(H->Position), Count, static_cast<uint8_t *>(Buffer));
  H->Position += Count;
  *BufferSize = Count;
  S.BytesRead += Count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  auto &S = Now();
  const ProfileSwitches &Sw = *S.Sw;
  FileHandle *H = UseHandle(S, This, Service::Write);
  if (BufferSize == nullptr) Fatal("Write called with a NULL BufferSize");
  Gate G;
  if (auto Early = BeginFileCall(S, H, Service::Write, &G)) return *Early;
  if (Buffer == nullptr && Sw.ZeroWriteNeedsBuffer) return EFI_INVALID_PARAMETER;
  Node *N = H->Target;
  if (N->IsDir) return EFI_UNSUPPORTED;
  if (H->Vol->ReadOnly) return EFI_WRITE_PROTECTED;
  if (!H->Writable()) return EFI_ACCESS_DENIED;
  if (N->Deleted) return EFI_DEVICE_ERROR;
  // edk2 fills a gap past EOF with zeros, even for 0 bytes; U-Boot refuses
  // to write there.
  if (H->Position > N->Live.Data.size() && !Sw.WritePastEofZeroFills) return EFI_DEVICE_ERROR;
  UINTN Count = *BufferSize;
  if (G.ShortCount) Count = std::min(Count, *G.ShortCount);
  if (Count != 0 && Buffer == nullptr) Fatal("Write from a NULL buffer of %llu bytes", (unsigned long long)Count);
  uint64_t End = H->Position + Count;
  if (End < H->Position || (End > N->Live.Data.size() && !HasRoomToGrow(*H->Vol, N, End))) {
    // Measured at the volume's last cluster: edk2 reports no byte written.
    if (Sw.FullWriteStatus == EFI_VOLUME_FULL) *BufferSize = 0;
    if (Sw.FullWritePrints) PrintFullWrite(S, H, End);
    return Sw.FullWriteStatus;
  }
  // U-Boot's file ends where a write of some bytes ends.
  bool Cut = Sw.WriteTruncatesAtEnd && Count != 0 && End < N->Live.Data.size();
  bool Changes = Count != 0 || End > N->Live.Data.size();
  // Only a gap before Position needs filling; the rest is written now.
  if (End > N->Live.Data.size() || Cut) ResizeFile(N->Live, End, H->Position);
  if (Count != 0) std::memcpy(N->Live.Data.Writable() + H->Position, Buffer, Count);
  H->Position = End;
  *BufferSize = Count;
  S.BytesWritten += Count;
  if (!Changes) return EFI_SUCCESS;  // nothing written, nothing to put on disk
  N->ArchivePending |= (N->Live.Attr & EFI_FILE_ARCHIVE) == 0;
  N->Live.Modified = FirmwareClock();
  N->Dirty = true;
  // Assumption (not measured: no power cut on U-Boot): its FAT writer puts
  // the data on disk within the call.
  if (Sw.DataDurableOnWrite) Commit(N);
  S.CountChange();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  auto &S = Now();
  FileHandle *H = UseHandle(S, This, Service::GetPosition);
  if (Position == nullptr) Fatal("GetPosition called with a NULL Position");
  if (auto Early = BeginFileCall(S, H, Service::GetPosition)) return *Early;
  if (H->Target->IsDir) return EFI_UNSUPPORTED;
  if (H->Target->Deleted) return EFI_DEVICE_ERROR;  // assumption: as SetPosition
  *Position = H->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  auto &S = Now();
  FileHandle *H = UseHandle(S, This, Service::SetPosition);
  if (auto Early = BeginFileCall(S, H, Service::SetPosition)) return *Early;
  Node *N = H->Target;
  if (N->Deleted) return EFI_DEVICE_ERROR;
  if (N->IsDir) {
    if (Position != 0) return EFI_UNSUPPORTED;  // a directory can only restart
    H->Position = 0;
    return EFI_SUCCESS;
  }
  H->Position = Position == ~0ull ? N->Live.Data.size() : Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL *This) {
  auto &S = Now();
  FileHandle *H = UseHandle(S, This, Service::Flush);
  if (auto Early = BeginFileCall(S, H, Service::Flush)) return *Early;
  if (!H->Writable()) return EFI_ACCESS_DENIED;
  Node *N = H->Target;
  if (N->Deleted) return EFI_NOT_FOUND;
  if (!N->IsDir) {
    Commit(N);
    S.CountChange();
  }
  return EFI_SUCCESS;
}

}  // namespace

FileHandle *UseHandle(detail::State &S, EFI_FILE_PROTOCOL *This, Service Which) {
  auto It = S.FileHandleAt.find(This);
  if (It == S.FileHandleAt.end())
    Fatal("%s called on %p, which was never a file handle", ServiceName(Which), static_cast<void *>(This));
  FileHandle *H = It->second;
  const char *After = nullptr;
  switch (H->State) {
    case HandleState::Open:
      return H;
    case HandleState::Closed:
      After = "Close";
      break;
    case HandleState::Deleted:
      After = "Delete (which frees the handle whatever it returns)";
      break;
    case HandleState::PoweredOff:
      if (S.PoweredOff) return H;  // the firmware is down: calls fail, they do not crash
      After = "a power cut";
      break;
  }
  Fatal("%s called on the handle of \"%s\" after %s; the firmware would crash", ServiceName(Which),
        ToUtf8(PathOf(H->Target)).c_str(), After);
}

std::optional<EFI_STATUS> BeginFileCall(detail::State &S, FileHandle *H, Service Which, Gate *Out) {
  Gate G = S.Enter(Which, PathOf(H->Target));
  if (Out != nullptr) *Out = G;
  if (G.Fail) return G.Fail;
  if (S.PoweredOff) return EFI_DEVICE_ERROR;
  return std::nullopt;
}

FileHandle *detail::State::NewFileHandle(Volume *V, Node *Target, uint64_t Mode) {
  FileHandles.push_back(std::make_unique<FileHandle>());
  FileHandle *H = FileHandles.back().get();
  H->Vol = V;
  H->Target = Target;
  H->Mode = Mode & kModeRW;
  InstallFileProtocol(*H);
  FileHandleAt[&H->Proto] = H;
  if (PoweredOff) H->State = HandleState::PoweredOff;
  return H;
}

EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize, VOID *Buffer);

void InstallFileProtocol(FileHandle &H) {
  auto &P = H.Proto;
  P.Revision = 0x00010000;  // not measured; the revision-2 entries stay empty
  P.Open = Open;
  P.Close = Close;
  P.Delete = Delete;
  P.Read = Read;
  P.Write = Write;
  P.GetPosition = GetPosition;
  P.SetPosition = SetPosition;
  P.GetInfo = GetInfo;
  P.SetInfo = SetInfo;
  P.Flush = Flush;
}

void InstallSimpleFileSystem(Volume &V) {
  V.Sfs.Revision = 0x10000;  // measured
  V.Sfs.OpenVolume = OpenVolume;
}

}  // namespace hostfw
