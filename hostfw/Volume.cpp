// The in-memory FAT volume: the directory tree, slot and cluster accounting,
// the test-side VolumeView, and what a power cut leaves on disk.
#include <algorithm>
#include <cstring>
#include <functional>

#include "hostfw/Internal.h"

namespace hostfw {

namespace {

uint64_t CeilDiv(uint64_t A, uint64_t B) { return A / B + (A % B != 0); }

bool ShortNameChar(char16_t C) {
  if ((C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || (C >= u'0' && C <= u'9')) return true;
  if (C >= 0x80 && C <= 0xFF) return true;  // stored as an OEM byte, as "café.txt" was
  return std::u16string_view(u"!#$%&'()-@^_`{}~").find(C) != std::u16string_view::npos;
}

// One case per part, as the NT case byte can record; mixed case needs a long name.
bool OneCase(std::u16string_view Part) {
  bool Lower = false, Upper = false;
  for (char16_t C : Part) {
    Lower |= FoldCase(C) != C;
    Upper |= (C >= u'A' && C <= u'Z') || (C >= 0xC0 && C <= 0xDE && C != 0xD7);
  }
  return !(Lower && Upper);
}

bool FitsShortName(const std::u16string &Name) {
  size_t Dot = Name.find(u'.');
  if (Dot != std::u16string::npos && Name.find(u'.', Dot + 1) != std::u16string::npos) return false;
  std::u16string_view Base = std::u16string_view(Name).substr(0, Dot);
  std::u16string_view Ext = Dot == std::u16string::npos ? std::u16string_view() : std::u16string_view(Name).substr(Dot + 1);
  if (Base.empty() || Base.size() > 8 || Ext.size() > 3) return false;
  for (char16_t C : Name)
    if (C != u'.' && !ShortNameChar(C)) return false;
  return OneCase(Base) && OneCase(Ext);
}

// The 8.3 alias the driver gives a long name: upper case, blanks and extra
// dots dropped, other non-8.3 characters as '_', and "~N" when that lost
// anything or the name does not fit. Measured: "a b+c,d;e=f[g].txt" gives
// AB_C_D~1.TXT, "lowercase.txt" LOWERC~1.TXT, "NewFile.Txt" NEWFILE.TXT.
std::u16string AliasAvoiding(const std::u16string &Name, const std::function<bool(const std::u16string &)> &Taken) {
  std::u16string Kept;
  bool Lossy = false;
  for (char16_t C : Name) {
    if (C == u' ' || (C == u'.' && Kept.empty())) {
      Lossy = true;
      continue;
    }
    Kept += C;
  }
  size_t Dot = Kept.rfind(u'.');
  std::u16string Base, Ext;
  for (size_t I = 0; I < Kept.size(); ++I) {
    char16_t C = FoldCase(Kept[I]);
    if (I == Dot) continue;
    if (C == u'.') {
      Lossy = true;
      continue;
    }
    if (!ShortNameChar(C)) C = u'_', Lossy = true;
    (Dot != std::u16string::npos && I > Dot ? Ext : Base) += C;
  }
  bool Fits = !Lossy && Base.size() <= 8 && Ext.size() <= 3;
  auto Join = [&Ext](const std::u16string &B) { return Ext.empty() ? B : B + u"." + Ext.substr(0, 3); };
  if (Fits && !Taken(Join(Base))) return Join(Base);
  for (int N = 1;; ++N) {
    std::u16string Tail = u"~" + FromUtf8(std::to_string(N));
    std::u16string Alias = Join(Base.substr(0, 8 - Tail.size()) + Tail);
    if (!Taken(Alias)) return Alias;
  }
}

std::u16string ShortAlias(const Node *Dir, const std::u16string &Name) {
  return AliasAvoiding(Name, [Dir](const std::u16string &Alias) {
    for (const Node *E : Dir->Entries)
      if (E != nullptr && (SameName(E->Name, Alias) || SameName(E->ShortName, Alias))) return true;
    return false;
  });
}

void ForEachLive(Node *N, const std::function<void(Node *)> &F) {
  F(N);
  for (Node *Child : N->Entries)
    if (Child != nullptr) ForEachLive(Child, F);
}

std::vector<std::u16string> ViewParts(const std::string &Path) {
  std::vector<std::u16string> Parts;
  std::string Part;
  for (size_t I = 0; I <= Path.size(); ++I) {
    if (I == Path.size() || Path[I] == '/' || Path[I] == '\\') {
      if (!Part.empty() && Part != ".") Parts.push_back(FromUtf8(Part));
      Part.clear();
    } else {
      Part += Path[I];
    }
  }
  return Parts;
}

}  // namespace

std::u16string ShortAliasOf(const std::u16string &Name, const std::function<bool(const std::u16string &)> &Taken) {
  return FitsShortName(Name) ? u"" : AliasAvoiding(Name, Taken);
}

EFI_TIME FirmwareClock() {
  // The simulated RTC stands still, so listings and captures are repeatable.
  EFI_TIME T{};
  T.Year = 2024;
  T.Month = 1;
  T.Day = 1;
  T.Hour = 12;
  return T;
}

Node *Volume::NewNode(const std::u16string &Name, bool IsDir, Node *Parent) {
  Arena.push_back(std::make_unique<Node>());
  Node *N = Arena.back().get();
  N->Name = Name;
  N->IsDir = IsDir;
  N->Parent = Parent;
  if (Parent == nullptr && IsDir) {
    // Measured: the root's times read 1980-00-00 00:00:00.
    N->Created.Year = N->Accessed.Year = N->DirModified.Year = 1980;
  } else {
    N->Created = N->Accessed = N->DirModified = N->Live.Modified = FirmwareClock();
    N->Durable = N->Live;
  }
  if (IsDir) {
    N->DirAttr = EFI_FILE_DIRECTORY;
    N->SlotsUsed = Parent == nullptr ? 0 : 2;  // "." and ".."
  }
  return N;
}

// An 8.3 name takes one slot; a long name adds one slot per 13 characters.
uint32_t SlotsForName(const std::u16string &Name) {
  return 1 + (FitsShortName(Name) ? 0 : uint32_t(CeilDiv(Name.size(), 13)));
}

uint64_t DirBytes(const Node *Dir) {
  if (Dir->Parent == nullptr) return 0;  // measured: the root reports 0
  return CeilDiv(Dir->SlotsUsed, kSlotsPerCluster) * kClusterBytes;
}

uint64_t ClustersOf(const Node *N) {
  if (N->IsDir) return DirBytes(N) / kClusterBytes;
  return CeilDiv(N->Live.Data.size(), kClusterBytes);
}

uint64_t UsedClusters(const Volume &V) {
  uint64_t Used = 0;
  ForEachLive(V.Root, [&Used](Node *N) { Used += ClustersOf(N); });
  return Used;
}

uint64_t FreeClusters(const Volume &V) {
  uint64_t Used = UsedClusters(V);
  return Used >= V.Clusters ? 0 : V.Clusters - Used;
}

// Assumption: a full FAT16 root or a full volume refuses the entry with
// VOLUME_FULL; only growth into a second sub-directory cluster was seen.
bool HasRoomForEntry(const Volume &V, const Node *Dir, const std::u16string &Name, bool NewDir) {
  uint64_t Slots = Dir->SlotsUsed + SlotsForName(Name);
  if (Dir == V.Root) return Slots <= kRootSlots && (!NewDir || FreeClusters(V) >= 1);
  uint64_t MoreClusters = CeilDiv(Slots, kSlotsPerCluster) - CeilDiv(Dir->SlotsUsed, kSlotsPerCluster);
  return MoreClusters + (NewDir ? 1 : 0) <= FreeClusters(V);
}

bool HasRoomToGrow(const Volume &V, const Node *File, uint64_t NewSize) {
  uint64_t Need = CeilDiv(NewSize, kClusterBytes), Have = ClustersOf(File);
  return Need <= Have || Need - Have <= FreeClusters(V);
}

void MarkDirChanged(Node *Dir) {
  Dir->DirAttr |= EFI_FILE_ARCHIVE;
  Dir->DirModified = FirmwareClock();
}

// Measured: a write does not show ARCHIVE through the writing handle; Flush,
// Close, or opening the file again does. Assumption: that later Open does
// not also put the written data on disk (only Flush and Close were seen to).
void SettleArchive(Node *File) {
  if (!File->ArchivePending) return;
  File->Live.Attr |= EFI_FILE_ARCHIVE;
  File->ArchivePending = false;
}

namespace {

// U-Boot: the first run of freed entries with slots enough for Slots, or
// the end. Spare slots of the run are not tracked further.
size_t FreedRunFor(Node *Dir, uint32_t Slots) {
  for (size_t I = 0; I < Dir->Entries.size(); ++I) {
    uint32_t Run = 0;
    size_t J = I;
    for (; J < Dir->Entries.size() && Dir->Entries[J] == nullptr && Run < Slots; ++J) Run += Dir->FreedSlots[J];
    if (Run < Slots) continue;
    for (size_t K = I + 1; K < J; ++K) Dir->FreedSlots[K] = 0;  // now part of the new entry
    Dir->FreedSlots.erase(I);
    return I;
  }
  return Dir->Entries.size();
}

}  // namespace

void AttachEntry(Node *Dir, Node *Child, bool ByFirmware) {
  Child->ShortName = FitsShortName(Child->Name) ? u"" : ShortAlias(Dir, Child->Name);
  Child->Parent = Dir;
  uint32_t Slots = SlotsForName(Child->Name);
  size_t At = Now().Sw->ReusesFreedSlots ? FreedRunFor(Dir, Slots) : Dir->Entries.size();
  if (At == Dir->Entries.size()) {
    Dir->Entries.push_back(Child);
    Dir->SlotsUsed += Slots;
  } else {
    Dir->Entries[At] = Child;  // the freed slots were counted already
  }
  if (ByFirmware) MarkDirChanged(Dir);
}

void DetachEntry(Node *Child, bool ByFirmware) {
  Node *Dir = Child->Parent;
  for (size_t I = 0; I < Dir->Entries.size(); ++I) {
    if (Dir->Entries[I] != Child) continue;
    Dir->Entries[I] = nullptr;  // the slots stay taken
    Dir->FreedSlots[I] = SlotsForName(Child->Name);
  }
  if (ByFirmware) MarkDirChanged(Dir);
}

Node *FindEntry(const Node *Dir, const std::u16string &Name) {
  for (Node *Entry : Dir->Entries)
    if (Entry != nullptr && (SameName(Entry->Name, Name) || SameName(Entry->ShortName, Name))) return Entry;
  return nullptr;
}

std::u16string PathOf(const Node *N) {
  std::u16string Path;
  for (; N != nullptr && N->Parent != nullptr; N = N->Parent) Path = N->Name + (Path.empty() ? u"" : u"\\") + Path;
  return Path;
}

void SetFileData(Node *File, FileBytes Data, bool Durable) {
  File->Live.Data = std::move(Data);
  File->Live.Slack.clear();
  if (Durable) {
    File->Durable = File->Live;
    File->Dirty = false;
  }
}

// Growth takes the cluster's old bytes first, then zeros; a shrink keeps the
// cut bytes of the last cluster it still holds.
void ResizeFile(FileState &F, uint64_t NewSize, uint64_t Fill) {
  size_t Old = F.Data.size(), New = size_t(NewSize);
  size_t ClusterEnd = std::min<size_t>(Old + F.Slack.size(), size_t(CeilDiv(NewSize, kClusterBytes) * kClusterBytes));
  std::vector<uint8_t> Slack;
  if (ClusterEnd > New) {
    // What lies past the new end within its last cluster: file bytes, then old slack.
    Slack.resize(ClusterEnd - New);
    size_t FromData = New < Old ? std::min(Old, ClusterEnd) - New : 0;
    F.Data.ReadAt(New, FromData, Slack.data());
    if (ClusterEnd > std::max(New, Old)) {
      size_t SlackFrom = std::max(New, Old) - Old;
      std::copy(F.Slack.begin() + ptrdiff_t(SlackFrom), F.Slack.begin() + ptrdiff_t(ClusterEnd - Old),
                Slack.begin() + ptrdiff_t(FromData));
    }
  }
  uint8_t *Bytes = F.Data.Resize(New);
  if (New > Old) {
    size_t FillEnd = size_t(std::min<uint64_t>(Fill, NewSize));
    size_t FromSlack = FillEnd > Old ? std::min(F.Slack.size(), FillEnd - Old) : 0;
    std::copy(F.Slack.begin(), F.Slack.begin() + ptrdiff_t(FromSlack), Bytes + Old);
    if (FillEnd > Old + FromSlack) std::memset(Bytes + Old + FromSlack, 0, FillEnd - Old - FromSlack);
  }
  F.Slack = std::move(Slack);
}

// ---- durability

void detail::State::CountChange() {
  ++Changes;
  if (PowerCutAtChange && Changes == *PowerCutAtChange) {
    PowerCutAtChange.reset();
    CutPower();
    PoweredOff = true;
  }
}

void detail::State::CutPower() {
  for (auto &V : Volumes)
    for (auto &N : V->Arena) {
      N->Live = N->Durable;
      N->Dirty = N->ArchivePending = false;
    }
  for (auto &H : FileHandles)
    if (H->State == HandleState::Open) H->State = HandleState::PoweredOff;
}

void Firmware::PowerCut() { I_->CutPower(); }
uint64_t Firmware::VolumeChangeCount() const { return I_->Changes; }
void Firmware::PowerCutAtChange(uint64_t K) {
  if (K == 0) Fatal("PowerCutAtChange: K counts from 1");
  I_->PowerCutAtChange = I_->Changes + K;
}
void Firmware::PowerOn() { I_->PoweredOff = false; }
bool Firmware::PoweredOff() const { return I_->PoweredOff; }

// ---- the test-side view: changes made here are on disk at once, as if mtools made them

namespace {
Node *Lookup(const Volume *V, const std::string &Path) {
  Node *N = V->Root;
  for (auto &Part : ViewParts(Path)) {
    N = N->IsDir ? FindEntry(N, Part) : nullptr;
    if (N == nullptr) return nullptr;
  }
  return N;
}

Node *MakeDirs(Volume *V, const std::vector<std::u16string> &Parts, size_t Count) {
  Node *Dir = V->Root;
  for (size_t I = 0; I < Count; ++I) {
    Node *Next = FindEntry(Dir, Parts[I]);
    if (Next == nullptr) {
      Next = V->NewNode(Parts[I], true, Dir);
      AttachEntry(Dir, Next, false);
    } else if (!Next->IsDir) {
      Fatal("VolumeView: %s is a file, not a directory", ToUtf8(PathOf(Next)).c_str());
    }
    Dir = Next;
  }
  return Dir;
}

void MarkDeleted(Node *N) {
  N->Deleted = true;
  for (Node *Child : N->Entries)
    if (Child != nullptr) MarkDeleted(Child);
}
}  // namespace

void VolumeView::WriteFile(const std::string &Path, const std::vector<uint8_t> &Data) {
  auto Parts = ViewParts(Path);
  if (Parts.empty()) Fatal("VolumeView::WriteFile: empty path");
  Node *Dir = MakeDirs(V_, Parts, Parts.size() - 1);
  Node *File = FindEntry(Dir, Parts.back());
  if (File == nullptr) {
    File = V_->NewNode(Parts.back(), false, Dir);
    AttachEntry(Dir, File, false);
  } else if (File->IsDir) {
    Fatal("VolumeView::WriteFile: %s is a directory", Path.c_str());
  }
  File->Live.Attr |= EFI_FILE_ARCHIVE;
  SetFileData(File, FileBytes(Data), true);
}

void VolumeView::WriteFile(const std::string &Path, const std::string &Data) {
  WriteFile(Path, std::vector<uint8_t>(Data.begin(), Data.end()));
}

void VolumeView::MakeDir(const std::string &Path) {
  auto Parts = ViewParts(Path);
  MakeDirs(V_, Parts, Parts.size());
}

void VolumeView::Remove(const std::string &Path) {
  Node *N = Lookup(V_, Path);
  if (N == nullptr || N == V_->Root) return;
  DetachEntry(N, false);
  MarkDeleted(N);
}

std::optional<std::vector<uint8_t>> VolumeView::ReadFile(const std::string &Path) const {
  Node *N = Lookup(V_, Path);
  if (N == nullptr || N->IsDir) return std::nullopt;
  return N->Live.Data.ToVector();
}

bool VolumeView::Exists(const std::string &Path) const { return Lookup(V_, Path) != nullptr; }

bool VolumeView::IsDir(const std::string &Path) const {
  Node *N = Lookup(V_, Path);
  return N != nullptr && N->IsDir;
}

std::vector<std::string> VolumeView::List(const std::string &DirPath) const {
  std::vector<std::string> Names;
  Node *Dir = Lookup(V_, DirPath);
  if (Dir == nullptr || !Dir->IsDir) return Names;
  for (Node *Entry : Dir->Entries)
    if (Entry != nullptr) Names.push_back(ToUtf8(Entry->Name));
  return Names;
}

void VolumeView::SetAttributes(const std::string &Path, uint8_t Attributes) {
  Node *N = Lookup(V_, Path);
  if (N == nullptr || N->IsDir) Fatal("VolumeView::SetAttributes: no file %s", Path.c_str());
  N->Live.Attr = N->Durable.Attr = uint8_t(Attributes & 0x27);
}

std::u16string VolumeView::Label() const { return V_->Label; }

uint64_t VolumeView::FreeClusters() const { return hostfw::FreeClusters(*V_); }
uint64_t VolumeView::FreeBytes() const { return hostfw::FreeClusters(*V_) * kClusterBytes; }

const std::u16string &Volume::ReportedLabel() const {
  static const std::u16string None;
  return ReportsNoLabel ? None : Label;
}

void VolumeView::SetReadOnly(bool ReadOnly) {
  V_->ReadOnly = ReadOnly;
  V_->Blocks.Media.ReadOnly = ReadOnly;
  if (V_->OnDrive != nullptr && V_->OnDrive->WholeDisk == V_) V_->OnDrive->Blocks.Media.ReadOnly = ReadOnly;
}

std::map<std::string, std::vector<uint8_t>> VolumeView::Snapshot() const {
  std::map<std::string, std::vector<uint8_t>> Out;
  std::function<void(const Node *, const std::string &)> Walk = [&](const Node *Dir, const std::string &Prefix) {
    for (Node *Entry : Dir->Entries) {
      if (Entry == nullptr) continue;
      std::string Path = Prefix + ToUtf8(Entry->Name);
      if (Entry->IsDir) {
        Out[Path + "/"] = {};
        Walk(Entry, Path + "/");
      } else {
        Out[Path] = Entry->Live.Data.ToVector();
      }
    }
  };
  Walk(V_->Root, "");
  return Out;
}

}  // namespace hostfw
