// Filling a volume from a host directory and writing it back.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "hostfw/Internal.h"

namespace fs = std::filesystem;

namespace hostfw {

namespace {

std::vector<uint8_t> ReadHostFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) Fatal("cannot read %s", Path.c_str());
  std::vector<uint8_t> Data(fs::file_size(Path));
  In.read(reinterpret_cast<char *>(Data.data()), std::streamsize(Data.size()));
  if (!In) Fatal("cannot read %s", Path.c_str());
  return Data;
}

void WriteHostFile(const fs::path &Path, const std::vector<uint8_t> &Data) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Data.data()), std::streamsize(Data.size()));
  if (!Out) Fatal("cannot write %s", Path.c_str());
}

// The host file's time, as mtools stores it: local time, 2-second steps.
EFI_TIME HostTime(const fs::path &Path) {
  auto Sys = std::chrono::file_clock::to_sys(fs::last_write_time(Path));
  std::time_t T = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(Sys));
  std::tm Local{};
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

std::vector<fs::path> SortedEntries(const fs::path &Dir) {
  std::vector<fs::path> Entries;
  for (auto &E : fs::directory_iterator(Dir)) Entries.push_back(E.path());
  std::sort(Entries.begin(), Entries.end(),
            [](const fs::path &A, const fs::path &B) { return A.filename().string() < B.filename().string(); });
  return Entries;
}

void Load(Volume &V, Node *Dir, const fs::path &From) {
  for (const fs::path &Entry : SortedEntries(From)) {
    std::u16string Name = FromUtf8(Entry.filename().string());
    bool IsDir = fs::is_directory(Entry);
    Node *N = FindEntry(Dir, Name);
    if (N != nullptr && N->IsDir != IsDir) Fatal("LoadFromHostDir: %s is a file on one side and a directory on the other", Entry.c_str());
    if (N == nullptr) {
      N = V.NewNode(Name, IsDir, Dir);
      AttachEntry(Dir, N, false);
    }
    N->Created = N->Accessed = HostTime(Entry);
    if (IsDir) {
      N->DirModified = N->Created;
      Load(V, N, Entry);
    } else {
      N->Live.Attr = EFI_FILE_ARCHIVE;
      N->Live.Modified = N->Created;
      SetFileData(N, ReadHostFile(Entry), true);
    }
  }
}

void WriteBack(const Node *Dir, const fs::path &To) {
  std::set<std::string> Keep;
  for (const Node *Entry : Dir->Entries) {
    if (Entry == nullptr) continue;
    std::string Name = ToUtf8(Entry->Name);
    Keep.insert(Name);
    fs::path Path = To / Name;
    bool Exists = fs::exists(fs::symlink_status(Path));
    if (Entry->IsDir) {
      if (Exists && !fs::is_directory(fs::symlink_status(Path))) fs::remove(Path);
      fs::create_directory(Path);
      WriteBack(Entry, Path);
    } else {
      if (Exists && fs::is_directory(fs::symlink_status(Path))) fs::remove_all(Path), Exists = false;
      if (!Exists || ReadHostFile(Path) != Entry->Live.Data) WriteHostFile(Path, Entry->Live.Data);
    }
  }
  std::vector<fs::path> Stale;
  for (auto &E : fs::directory_iterator(To))
    if (Keep.count(E.path().filename().string()) == 0) Stale.push_back(E.path());
  for (auto &Path : Stale) fs::remove_all(Path);
}

}  // namespace

void Firmware::LoadFromHostDir(EFI_HANDLE VolumeHandle, const fs::path &Dir) {
  Volume *V = I_->VolumeOf(VolumeHandle);
  if (V == nullptr) Fatal("LoadFromHostDir: %p is not a volume handle", VolumeHandle);
  if (!fs::is_directory(Dir)) Fatal("LoadFromHostDir: %s is not a directory", Dir.c_str());
  Load(*V, V->Root, Dir);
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
  WriteBack(V->Root, Dir);
}

}  // namespace hostfw
