// Filling a volume from a host directory and writing it back. Loading lists
// the tree (names, sizes, modes, times); a file's bytes are read from the host
// when the run first wants them. Writing back touches only what the run
// changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <stdexcept>

#include "hostfw/Internal.h"

namespace fs = std::filesystem;

namespace hostfw {

namespace {

// One host entry as listed.
struct Listed {
  std::string Name;
  fs::path Path;
  bool IsDir = false;
  uint64_t Size = 0;
  bool ReadOnly = false;  // no owner write bit
  EFI_TIME Time{};
  std::vector<Listed> Entries;  // directories, in byte-wise name order
};

// The host file's time, as mtools stores it: local time, 2-second steps.
EFI_TIME HostTime(const struct stat &St) {
  std::tm Local{};
  std::time_t T = St.st_mtim.tv_sec;
  localtime_r(&T, &Local);
  EFI_TIME E{};
  E.Year = UINT16(Local.tm_year + 1900);
  E.Month = UINT8(Local.tm_mon + 1);
  E.Day = UINT8(Local.tm_mday);
  E.Hour = UINT8(Local.tm_hour);
  E.Minute = UINT8(Local.tm_min);
  E.Second = UINT8(Local.tm_sec & ~1);
  return E;
}

std::vector<Listed> ListDir(const fs::path &Dir) {
  std::vector<Listed> Entries;
  for (auto &E : fs::directory_iterator(Dir)) {
    Listed L;
    L.Name = E.path().filename().string();
    L.Path = E.path();
    struct stat St {};
    if (::stat(L.Path.c_str(), &St) != 0) Fatal("cannot stat %s", L.Path.c_str());
    L.IsDir = S_ISDIR(St.st_mode);
    L.Size = L.IsDir ? 0 : uint64_t(St.st_size);
    L.ReadOnly = (St.st_mode & S_IWUSR) == 0;
    L.Time = HostTime(St);
    Entries.push_back(std::move(L));
  }
  std::sort(Entries.begin(), Entries.end(), [](const Listed &A, const Listed &B) { return A.Name < B.Name; });
  for (Listed &L : Entries)
    if (L.IsDir) L.Entries = ListDir(L.Path);
  return Entries;
}

std::string Rel(const std::string &Prefix, const std::string &Name) { return Prefix.empty() ? Name : Prefix + "/" + Name; }

// What keeps FAT from holding one directory's entries as they are, or "".
// The aliases are the ones the volume gives when it loads them in this order.
std::string Unfit(const std::vector<Listed> &Entries, const std::string &Prefix) {
  std::vector<std::u16string> Names, Aliases;
  for (const Listed &L : Entries) {
    std::u16string Name = FromUtf8(L.Name);
    if (!ValidCreateName(Name) || TrimName(Name) != Name) return Rel(Prefix, L.Name) + ": a name FAT cannot hold";
    for (size_t I = 0; I < Names.size(); ++I)
      if (SameName(Names[I], Name)) return Rel(Prefix, Entries[I].Name) + " and " + L.Name + ": names equal but for case";
    auto Taken = [&](const std::u16string &Alias) {
      for (size_t I = 0; I < Names.size(); ++I)
        if (SameName(Names[I], Alias) || SameName(Aliases[I], Alias)) return true;
      return false;
    };
    Aliases.push_back(ShortAliasOf(Name, Taken));
    Names.push_back(Name);
  }
  for (size_t I = 0; I < Names.size(); ++I)
    for (size_t J = 0; J < Names.size(); ++J)
      if (I != J && !Aliases[J].empty() && SameName(Names[I], Aliases[J]))
        return Rel(Prefix, Entries[I].Name) + ": the 8.3 alias FAT gives " + Entries[J].Name;
  for (const Listed &L : Entries)
    if (L.IsDir)
      if (std::string Why = Unfit(L.Entries, Rel(Prefix, L.Name)); !Why.empty()) return Why;
  return "";
}

void CheckListing(const fs::path &Dir, const std::vector<Listed> &Entries) {
  if (std::string Why = Unfit(Entries, ""); !Why.empty()) throw std::runtime_error(Dir.string() + ": FAT cannot hold this tree: " + Why);
}

void Load(Volume &V, Node *Dir, const std::vector<Listed> &Entries, const std::set<fs::path> &ReadOnly) {
  for (const Listed &L : Entries) {
    std::u16string Name = FromUtf8(L.Name);
    Node *N = FindEntry(Dir, Name);
    if (N != nullptr && N->IsDir != L.IsDir) Fatal("LoadFromHostDir: %s is a file on one side and a directory on the other", L.Path.c_str());
    if (N == nullptr) {
      N = V.NewNode(Name, L.IsDir, Dir);
      AttachEntry(Dir, N, false);
    }
    N->Created = N->Accessed = L.Time;
    N->Host = {};
    N->Host.Present = true;
    N->Host.Name = Name;
    if (L.IsDir) {
      N->DirModified = N->Created;
      Load(V, N, L.Entries, ReadOnly);
    } else {
      N->Host.ReadOnly = L.ReadOnly || ReadOnly.count(L.Path) != 0;
      N->Live.Attr = uint8_t(EFI_FILE_ARCHIVE | (N->Host.ReadOnly ? EFI_FILE_READ_ONLY : 0));
      N->Live.Modified = N->Created;
      SetFileData(N, FileBytes::FromHost(L.Path, size_t(L.Size)), true);
      N->Host.Data = N->Live.Data;
    }
  }
}

// ---- writing back

bool IsReadOnly(const Node *File) { return (File->Live.Attr & EFI_FILE_READ_ONLY) != 0; }

// The host's write bits follow the READ_ONLY attribute; a writable file gets
// its owner's write bit back.
void SetHostReadOnly(const fs::path &Path, bool ReadOnly) {
  fs::perms Now = fs::status(Path).permissions();
  fs::perms Want = ReadOnly ? Now & ~(fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)
                            : Now | fs::perms::owner_write;
  if (Want != Now) fs::permissions(Path, Want);
}

void WriteHostFile(const fs::path &Path, FileBytes &Data, bool ReadOnly) {
  auto St = fs::symlink_status(Path);
  if (fs::is_directory(St)) fs::remove_all(Path);
  else if (fs::exists(St)) SetHostReadOnly(Path, false);
  Data.LoadFromHost();
  int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (Fd < 0) Fatal("cannot write %s", Path.c_str());
  const uint8_t *From = Data.InMemory();
  for (size_t Left = Data.size(); Left != 0;) {
    ssize_t Put = ::write(Fd, From, Left);
    if (Put <= 0) Fatal("cannot write %s", Path.c_str());
    From += Put, Left -= size_t(Put);
  }
  if (::close(Fd) != 0) Fatal("cannot write %s", Path.c_str());
  if (ReadOnly) SetHostReadOnly(Path, true);
}

void MakeHostDir(const fs::path &Path) {
  auto St = fs::symlink_status(Path);
  if (fs::exists(St) && !fs::is_directory(St)) fs::remove(Path);
  fs::create_directory(Path);
}

// A directory the host does not hold as loaded: make Dir hold exactly the
// volume's tree, comparing what is there.
void SyncTree(const Node *Dir, const fs::path &To) {
  std::set<std::string> Keep;
  for (Node *Entry : Dir->Entries) {
    if (Entry == nullptr) continue;
    std::string Name = ToUtf8(Entry->Name);
    Keep.insert(Name);
    fs::path Path = To / Name;
    if (Entry->IsDir) {
      MakeHostDir(Path);
      SyncTree(Entry, Path);
      continue;
    }
    auto St = fs::symlink_status(Path);
    bool Same = fs::is_regular_file(St) && fs::file_size(Path) == Entry->Live.Data.size() &&
                FileBytes::FromHost(Path, Entry->Live.Data.size()).ToVector() == Entry->Live.Data.ToVector();
    if (!Same) WriteHostFile(Path, Entry->Live.Data, IsReadOnly(Entry));
    else SetHostReadOnly(Path, IsReadOnly(Entry));
  }
  std::vector<fs::path> Stale;
  for (auto &E : fs::directory_iterator(To))
    if (Keep.count(E.path().filename().string()) == 0) Stale.push_back(E.path());
  for (auto &Path : Stale) fs::remove_all(Path);
}

// Where a loaded entry was on the host.
fs::path HostPathOf(const Volume &V, const Node *N) {
  if (N->Parent == nullptr) return V.LoadedFrom;
  return HostPathOf(V, N->Parent) / ToUtf8(N->Host.Name);
}

struct Step {
  enum { MakeDir, WriteFile, SetMode } What;
  fs::path Path;
  Node *N;
};

// The steps that bring the host directory in line with Dir; under a Fresh
// directory (new, or renamed) every entry is written.
void PlanTree(Node *Dir, const fs::path &To, bool Fresh, std::vector<Step> &Steps) {
  for (Node *E : Dir->Entries) {
    if (E == nullptr) continue;
    fs::path Path = To / ToUtf8(E->Name);
    bool Same = !Fresh && E->Host.Present && E->Host.Name == E->Name;
    if (E->IsDir) {
      if (!Same) Steps.push_back({Step::MakeDir, Path, E});
      PlanTree(E, Path, !Same, Steps);
    } else if (!Same || !E->Live.Data.SameBlock(E->Host.Data)) {
      Steps.push_back({Step::WriteFile, Path, E});
    } else if (IsReadOnly(E) != E->Host.ReadOnly) {
      Steps.push_back({Step::SetMode, Path, E});
    }
  }
}

void WriteBackLoaded(Volume &V) {
  std::vector<Step> Steps;
  PlanTree(V.Root, V.LoadedFrom, false, Steps);
  // A file written elsewhere may still be read from a host file that goes now.
  for (Step &S : Steps)
    if (S.What == Step::WriteFile) S.N->Live.Data.LoadFromHost();
  std::vector<fs::path> Gone;
  for (auto &N : V.Arena)
    if (N->Host.Present && N.get() != V.Root && (N->Deleted || N->Name != N->Host.Name)) Gone.push_back(HostPathOf(V, N.get()));
  for (auto &N : V.Arena)
    if (N->Host.Present && N->Deleted) N->Host = {};
  for (const fs::path &Path : Gone) fs::remove_all(Path);
  for (Step &S : Steps) {
    Node *N = S.N;
    if (S.What == Step::MakeDir) MakeHostDir(S.Path);
    else if (S.What == Step::WriteFile) WriteHostFile(S.Path, N->Live.Data, IsReadOnly(N));
    else SetHostReadOnly(S.Path, IsReadOnly(N));
    N->Host.Present = true;
    N->Host.Name = N->Name;
    N->Host.Data = N->Live.Data;
    N->Host.ReadOnly = !N->IsDir && IsReadOnly(N);
  }
}

}  // namespace

void CheckHostDir(const fs::path &Dir) {
  if (!fs::is_directory(Dir)) throw std::runtime_error("not a directory: " + Dir.string());
  CheckListing(Dir, ListDir(Dir));
}

void Firmware::LoadFromHostDir(EFI_HANDLE VolumeHandle, const fs::path &Dir, const HostDirOptions &Options) {
  Volume *V = I_->VolumeOf(VolumeHandle);
  if (V == nullptr) Fatal("LoadFromHostDir: %p is not a volume handle", VolumeHandle);
  if (!fs::is_directory(Dir)) Fatal("LoadFromHostDir: %s is not a directory", Dir.c_str());
  std::vector<Listed> Entries = ListDir(Dir);
  if (!Options.AcceptUnfit) CheckListing(Dir, Entries);
  std::set<fs::path> Forced;
  for (const fs::path &File : Options.ReadOnly) {
    fs::path Path = Dir / File.lexically_normal();
    if (!fs::is_regular_file(Path)) throw std::runtime_error(Path.string() + ": no such file to make read-only");
    Forced.insert(Path);
  }
  Load(*V, V->Root, Entries, Forced);
  V->LoadedFrom = Dir;
  // A tree the partition could not hold would make every later answer about
  // free space wrong; the caller learns it instead of a crash.
  if (uint64_t Used = UsedClusters(*V); Used > V->Clusters) {
    throw std::runtime_error(Dir.string() + " needs " + std::to_string(Used * kClusterBytes) + " bytes, more than the volume's " +
                             std::to_string(V->Clusters * kClusterBytes));
  }
}

void Firmware::WriteBackToHostDir(EFI_HANDLE VolumeHandle, const fs::path &Dir) {
  Volume *V = I_->VolumeOf(VolumeHandle);
  if (V == nullptr) Fatal("WriteBackToHostDir: %p is not a volume handle", VolumeHandle);
  fs::create_directories(Dir);
  std::error_code Error;
  if (!V->LoadedFrom.empty() && fs::equivalent(Dir, V->LoadedFrom, Error)) return WriteBackLoaded(*V);
  SyncTree(V->Root, Dir);
}

}  // namespace hostfw
