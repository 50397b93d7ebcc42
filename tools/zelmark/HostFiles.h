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

// "-" as a file name: standard input where a file is read, standard output
// where one is written.
bool IsStandardStream(const std::filesystem::path &Path);

// The whole file ("-": all of standard input); CommandError with the reason
// when it cannot be read.
std::vector<uint8_t> ReadHostFile(const std::filesystem::path &Path);
// What is left to read of Fd (Path names it in errors), SizeHint bytes or more.
std::vector<uint8_t> ReadHostFd(int Fd, size_t SizeHint, const std::filesystem::path &Path);

// A whole file mapped read-only, for inputs too large to copy (a pipe, a
// device or "-" is read whole instead); CommandError with the reason when it cannot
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

// A file inside a tree the command maintains (a repository's lists, flags
// and headers): written to a temporary in the same directory and renamed
// over Path, so Path holds either its old content or all of the new. A Path
// that exists as anything but a regular file (a symbolic link, a device) is
// refused: a tree from elsewhere must not redirect the write.
void WriteFileAtomically(const std::filesystem::path &Path, const std::vector<uint8_t> &Data);

// An output the user named: a regular file (or a new one) is replaced whole
// as above, the target of a symbolic link likewise; "-", a character device
// or a FIFO is written in place, since a rename would put a plain file where
// it was; anything else is refused (CommandError).
enum class OutputKind { File, InPlace };
OutputKind OutputKindOf(const std::filesystem::path &Path);
// Returns the kind, so a command can keep its own report off a standard
// output that carries the data.
OutputKind WriteOutputFile(const std::filesystem::path &Path, const std::vector<uint8_t> &Data);  // Flushed
OutputKind WriteOutputFile(const std::filesystem::path &Path, const uint8_t *Data, size_t Size, Durability When);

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

// A temporary file to build the output Path in: beside the file a rename
// replaces, or in the system's temporary directory for an output written in
// place. CommitOutput then puts it where Path is.
TempPath OutputTemp(const std::filesystem::path &Path);
void CommitOutput(TempPath &Temp, const std::filesystem::path &Path);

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
