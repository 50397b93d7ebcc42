// Host file handling for the commands: whole-file reads, writes that never
// leave a half-written file behind, temporary directories, and progress on a
// terminal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zelmark {

// The whole file; CommandError with the reason when it cannot be read.
std::vector<uint8_t> ReadHostFile(const std::filesystem::path &Path);
// What is left to read of Fd (Path names it in errors), SizeHint bytes or more.
std::vector<uint8_t> ReadHostFd(int Fd, size_t SizeHint, const std::filesystem::path &Path);

// A whole file mapped read-only, for inputs too large to copy (a pipe or a
// device is read whole instead); CommandError with the reason when it cannot
// be read.
class MappedHostFile {
 public:
  explicit MappedHostFile(const std::filesystem::path &Path);
  ~MappedHostFile();
  MappedHostFile(const MappedHostFile &) = delete;
  MappedHostFile &operator=(const MappedHostFile &) = delete;
  const uint8_t *Data() const { return Data_; }  // NULL for an empty file
  size_t Size() const { return Size_; }

 private:
  const uint8_t *Data_ = nullptr;
  size_t Size_ = 0;
  std::vector<uint8_t> Read_;  // what was read rather than mapped
};

// Whether a written file is forced to disk before it replaces the old one:
// Flushed survives a power cut right after the command; Cached leaves that to
// the system, as cp and xz do, for files made again from their input.
enum class Durability { Flushed, Cached };

// Writes to a temporary file in the same directory and renames it over Path,
// so Path holds either its old content or all of the new. A Path that is a
// device or a pipe is written to directly; a link to a file keeps the link
// and replaces the file.
void WriteFileAtomically(const std::filesystem::path &Path, const std::vector<uint8_t> &Data);
void WriteFileAtomically(const std::filesystem::path &Path, const uint8_t *Data, size_t Size, Durability When);

// A temporary path next to Target (same directory, so a rename can replace
// Target); removed on destruction unless committed, and when an interrupt
// ends the process.
class TempPath {
 public:
  explicit TempPath(const std::filesystem::path &Target, bool Directory = false);
  ~TempPath();
  TempPath(const TempPath &) = delete;
  TempPath &operator=(const TempPath &) = delete;
  const std::filesystem::path &Path() const { return Path_; }
  // Renames the temporary over Target and forgets it.
  void CommitTo(const std::filesystem::path &Target);

 private:
  std::filesystem::path Path_;
  bool Live_ = true;
  int Slot_ = -1;
};

// The child process that an interrupt ends before temporaries are removed
// (0 for none).
void SetRunningChild(pid_t Child);

// A fresh directory under the system's temporary directory.
std::filesystem::path MakeTempDir(const std::string &Prefix);

bool StderrIsTerminal();

// One self-overwriting status line on stderr, shown only when stderr is a
// terminal, at most a few times a second; cleared by Done() or destruction.
class Progress {
 public:
  explicit Progress(std::string What);
  ~Progress();
  void Fraction(uint64_t Done, uint64_t Total);  // "What: 42% (Done of Total)"
  void Elapsed();                                // "What: 12 s"
  void Done();

 private:
  void Show(const std::string &Text, bool Force);
  std::string What_;
  bool Enabled_;
  bool Shown_ = false;
  std::chrono::steady_clock::time_point Start_, Last_;
};

std::string HumanBytes(uint64_t Bytes);

}  // namespace zelmark
