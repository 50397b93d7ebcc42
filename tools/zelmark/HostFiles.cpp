#include "tools/zelmark/HostFiles.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <mutex>
#include <random>

#include "tools/zelmark/Cli.h"

namespace fs = std::filesystem;

namespace zelmark {

bool IsStandardStream(const fs::path &Path) { return Path == "-"; }

namespace {

void WriteAll(int Fd, const uint8_t *Data, size_t Size, const std::string &What) {
  size_t Done = 0;
  while (Done < Size) {
    ssize_t N = write(Fd, Data + Done, Size - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) throw CommandError(What + ": write failed: " + std::strerror(errno));
    Done += size_t(N);
  }
}

struct OutputTarget {
  OutputKind Kind;
  fs::path Path;  // where the bytes go: a symbolic link's target for a rename
};

OutputTarget ClassifyOutput(const fs::path &Path) {
  if (IsStandardStream(Path)) return {OutputKind::InPlace, Path};
  struct stat St;
  if (stat(Path.c_str(), &St) != 0) {
    if (errno == ENOENT) return {OutputKind::File, Path};
    throw CommandError(Path.string() + ": " + std::strerror(errno));
  }
  if (S_ISCHR(St.st_mode) || S_ISFIFO(St.st_mode)) return {OutputKind::InPlace, Path};
  if (S_ISDIR(St.st_mode)) throw CommandError(Path.string() + ": is a directory; name a file to write");
  if (!S_ISREG(St.st_mode)) {
    throw CommandError(Path.string() + ": neither a regular file, a character device nor a FIFO; name a file to write (or '-')");
  }
  struct stat Link;
  if (lstat(Path.c_str(), &Link) == 0 && S_ISLNK(Link.st_mode)) {
    // A rename replaces the link's target, when it has a name that leads to
    // the same file (not so for /dev/stdout on a deleted file, say).
    std::error_code Ec;
    fs::path Target = fs::canonical(Path, Ec);
    struct stat Found;
    if (Ec || stat(Target.c_str(), &Found) != 0 || Found.st_dev != St.st_dev || Found.st_ino != St.st_ino) {
      return {OutputKind::InPlace, Path};
    }
    return {OutputKind::File, Target};
  }
  return {OutputKind::File, Path};
}

}  // namespace

OutputKind OutputKindOf(const fs::path &Path) { return ClassifyOutput(Path).Kind; }

namespace {

// Data into a special file or standard output, from the start.
void WriteInPlace(const fs::path &Path, const uint8_t *Data, size_t Size) {
  if (IsStandardStream(Path)) {
    std::fflush(stdout);
    WriteAll(STDOUT_FILENO, Data, Size, "standard output");
    return;
  }
  // O_TRUNC: a regular file reached only through such a link is rewritten.
  int Fd = open(Path.c_str(), O_WRONLY | O_NOCTTY | O_TRUNC);
  if (Fd < 0) throw CommandError(Path.string() + ": " + std::strerror(errno));
  try {
    WriteAll(Fd, Data, Size, Path.string());
  } catch (...) {
    close(Fd);
    throw;
  }
  if (close(Fd) != 0) throw CommandError(Path.string() + ": write failed: " + std::strerror(errno));
}

}  // namespace

namespace {

// An open descriptor of what is not a directory, closed on every path.
class ReadableFile {
 public:
  explicit ReadableFile(const fs::path &Path) : Path_(Path), Fd_(open(Path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (Fd_ < 0) throw CommandError(Path.string() + ": " + std::strerror(errno));
    struct stat Info;
    if (fstat(Fd_, &Info) != 0) Fail();
    if (S_ISDIR(Info.st_mode)) {
      close(Fd_);
      throw CommandError(Path.string() + ": is a directory");
    }
    Regular_ = S_ISREG(Info.st_mode);
    Size_ = Regular_ ? size_t(Info.st_size) : 0;
  }
  ~ReadableFile() { close(Fd_); }
  ReadableFile(const ReadableFile &) = delete;
  ReadableFile &operator=(const ReadableFile &) = delete;
  int Fd() const { return Fd_; }
  size_t Size() const { return Size_; }  // 0 for what is not a regular file
  bool Regular() const { return Regular_; }
  [[noreturn]] void Fail() const {
    int Err = errno;
    close(Fd_);
    throw CommandError(Path_.string() + ": " + std::strerror(Err));
  }

 private:
  fs::path Path_;
  int Fd_;
  size_t Size_ = 0;
  bool Regular_ = false;
};

}  // namespace

std::vector<uint8_t> ReadHostFd(int Fd, size_t SizeHint, const fs::path &Path) {
  // Sized from fstat, grown for what a pipe or a growing file still holds.
  std::vector<uint8_t> Data(SizeHint + 1);
  size_t Done = 0;
  for (;;) {
    if (Done == Data.size()) Data.resize(Data.size() * 2);
    ssize_t N = read(Fd, Data.data() + Done, Data.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) throw CommandError(Path.string() + ": read failed: " + std::strerror(errno));
    if (N == 0) break;
    Done += size_t(N);
  }
  Data.resize(Done);
  return Data;
}

std::vector<uint8_t> ReadHostFile(const fs::path &Path) {
  if (IsStandardStream(Path)) return ReadHostFd(STDIN_FILENO, 0, "standard input");
  ReadableFile File(Path);
  return ReadHostFd(File.Fd(), File.Size(), Path);
}

MappedHostFile::MappedHostFile(const fs::path &Path) {
  if (IsStandardStream(Path)) {
    Read_ = ReadHostFd(STDIN_FILENO, 0, "standard input");
    Data_ = Read_.empty() ? nullptr : Read_.data();
    Size_ = Read_.size();
    return;
  }
  ReadableFile File(Path);
  if (!File.Regular() || File.Size() == 0) {
    // A pipe or a device cannot be mapped, and some files that say they are
    // empty are not: their bytes as they come.
    Read_ = ReadHostFd(File.Fd(), 0, Path);
    Data_ = Read_.empty() ? nullptr : Read_.data();
    Size_ = Read_.size();
    return;
  }
  void *Map = mmap(nullptr, File.Size(), PROT_READ, MAP_PRIVATE | MAP_POPULATE, File.Fd(), 0);
  if (Map == MAP_FAILED) throw CommandError(Path.string() + ": " + std::strerror(errno));
  Data_ = static_cast<const uint8_t *>(Map);
  Size_ = File.Size();
}

MappedHostFile::~MappedHostFile() {
  if (Data_ != nullptr && Read_.empty()) munmap(const_cast<uint8_t *>(Data_), Size_);
}

namespace {

std::string RandomSuffix() {
  static std::mt19937_64 Gen(std::random_device{}() ^ uint64_t(getpid()) << 32);
  char Out[20];
  std::snprintf(Out, sizeof(Out), "%012llx", static_cast<unsigned long long>(Gen() & 0xFFFFFFFFFFFFull));
  return Out;
}

// Temporaries still in place when Ctrl-C or a kill ends the process: the
// handler can only unlink, so a temporary directory goes only when empty.
constexpr int kMaxLive = 8;
char gLive[kMaxLive][4096];
volatile sig_atomic_t gLiveUsed[kMaxLive];

volatile pid_t gChild = 0;

extern "C" void RemoveTempsAndDie(int Signal) {
  // A script still writing would bring a temporary back after its removal.
  pid_t Child = gChild;
  if (Child > 0) {
    // The child leads a session of its own: its whole process group goes.
    kill(-Child, SIGTERM);
    kill(Child, SIGTERM);
    waitpid(Child, nullptr, 0);
  }
  for (int I = 0; I < kMaxLive; I++) {
    if (gLiveUsed[I]) {
      unlink(gLive[I]);
      rmdir(gLive[I]);
    }
  }
  signal(Signal, SIG_DFL);
  raise(Signal);
}

int Track(const fs::path &Path) {
  static std::once_flag Once;
  std::call_once(Once, [] {
    for (int S : {SIGINT, SIGTERM, SIGHUP}) signal(S, RemoveTempsAndDie);
  });
  std::string Text = Path.string();
  if (Text.size() >= sizeof(gLive[0])) return -1;
  for (int I = 0; I < kMaxLive; I++) {
    if (!gLiveUsed[I]) {
      std::memcpy(gLive[I], Text.c_str(), Text.size() + 1);
      gLiveUsed[I] = 1;
      return I;
    }
  }
  return -1;
}

void Untrack(int Slot) {
  if (Slot >= 0) gLiveUsed[Slot] = 0;
}

}  // namespace

void SetRunningChild(pid_t Child) { gChild = Child; }

TempPath::TempPath(const fs::path &Target, bool Directory) {
  fs::path Dir = Target.parent_path();
  if (Dir.empty()) Dir = ".";
  std::error_code Ec;
  if (!fs::is_directory(Dir, Ec)) throw CommandError(Dir.string() + ": no such directory");
  for (int Try = 0;; Try++) {
    fs::path Candidate = Dir / ("." + Target.filename().string() + ".tmp-" + RandomSuffix());
    if (Directory) {
      if (mkdir(Candidate.c_str(), 0777) == 0) {
        Path_ = Candidate;
        Slot_ = Track(Path_);
        return;
      }
    } else {
      int Fd = open(Candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (Fd >= 0) {
        close(Fd);
        Path_ = Candidate;
        Slot_ = Track(Path_);
        return;
      }
    }
    if (errno != EEXIST || Try > 100) throw CommandError(Candidate.string() + ": " + std::strerror(errno));
  }
}

TempPath::~TempPath() {
  if (!Live_) return;
  std::error_code Ec;
  fs::remove_all(Path_, Ec);
  Untrack(Slot_);
}

void TempPath::CommitTo(const fs::path &Target) {
  std::error_code Ec;
  fs::rename(Path_, Target, Ec);
  if (Ec) throw CommandError(Target.string() + ": " + Ec.message());
  Live_ = false;
  Untrack(Slot_);
}

namespace {

bool AllZero(const uint8_t *Block, size_t Size) {
  return Block[0] == 0 && std::memcmp(Block, Block + 1, Size - 1) == 0;
}

// Writes Data at the file's start, leaving holes where whole blocks are zero
// (as xz does): a mostly empty image costs neither the copy nor the disk.
bool WriteSparse(int Fd, const uint8_t *Data, size_t Size) {
  constexpr size_t kBlock = 4096;
  size_t Done = 0;
  bool Hole = false;
  while (Done < Size) {
    size_t Run = std::min(kBlock, Size - Done);
    if (Run == kBlock && AllZero(Data + Done, Run)) {
      if (lseek(Fd, off_t(Run), SEEK_CUR) < 0) return false;
      Done += Run;
      Hole = true;
      continue;
    }
    // Up to the next zero block, in one write.
    size_t End = Done + Run;
    while (End + kBlock <= Size && !AllZero(Data + End, kBlock)) End += kBlock;
    if (End + kBlock > Size) End = Size;
    while (Done < End) {
      ssize_t N = write(Fd, Data + Done, End - Done);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) return false;
      Done += size_t(N);
    }
    Hole = false;
  }
  // A hole at the end gives no size of its own.
  return !Hole || ftruncate(Fd, off_t(Size)) == 0;
}

// Data into a new temporary beside Path, renamed over it; a replaced file
// keeps its permissions.
void ReplaceFile(const fs::path &Path, const uint8_t *Data, size_t Size, Durability When) {
  TempPath Temp(Path);
  {
    int Fd = open(Temp.Path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (Fd < 0) throw CommandError(Temp.Path().string() + ": " + std::strerror(errno));
    errno = 0;
    int Err = WriteSparse(Fd, Data, Size) ? 0 : errno != 0 ? errno : EIO;
    if (Err == 0 && When == Durability::Flushed && fsync(Fd) != 0) Err = errno;
    if (close(Fd) != 0 && Err == 0) Err = errno;
    if (Err != 0) throw CommandError(Path.string() + ": write failed: " + std::strerror(Err));
  }
  struct stat Old;
  if (stat(Path.c_str(), &Old) == 0) chmod(Temp.Path().c_str(), Old.st_mode & 07777);
  // A plain rename: on ext4 it also has the new content allocated before the
  // rename reaches the journal, so a power cut soon after leaves the old file
  // or the new one rather than an empty one.
  Temp.CommitTo(Path);
}

}  // namespace

void WriteFileAtomically(const fs::path &Path, const std::vector<uint8_t> &Data) {
  struct stat St;
  if (lstat(Path.c_str(), &St) == 0 && !S_ISREG(St.st_mode)) {
    throw CommandError(Path.string() + ": " + (S_ISLNK(St.st_mode) ? "a symbolic link" : "not a regular file") +
                       "; this file must be a regular file (remove it, and run the command again)");
  }
  ReplaceFile(Path, Data.data(), Data.size(), Durability::Flushed);
}

OutputKind WriteOutputFile(const fs::path &Given, const uint8_t *Data, size_t Size, Durability When) {
  const OutputTarget Out = ClassifyOutput(Given);
  if (Out.Kind == OutputKind::InPlace) {
    WriteInPlace(Out.Path, Data, Size);
    return OutputKind::InPlace;
  }
  ReplaceFile(Out.Path, Data, Size, When);
  return OutputKind::File;
}

OutputKind WriteOutputFile(const fs::path &Given, const std::vector<uint8_t> &Data) {
  return WriteOutputFile(Given, Data.data(), Data.size(), Durability::Flushed);
}

TempPath OutputTemp(const fs::path &Given) {
  const OutputTarget Out = ClassifyOutput(Given);
  if (Out.Kind == OutputKind::File) return TempPath(Out.Path);
  return TempPath(fs::temp_directory_path() / "zelmark-output");
}

void CommitOutput(TempPath &Temp, const fs::path &Given) {
  const OutputTarget Out = ClassifyOutput(Given);
  if (Out.Kind == OutputKind::File) {
    const fs::path &Path = Out.Path;
    struct stat Old;
    if (stat(Path.c_str(), &Old) == 0) chmod(Temp.Path().c_str(), Old.st_mode & 07777);
    Temp.CommitTo(Path);
    return;
  }
  MappedHostFile Data(Temp.Path());
  WriteInPlace(Out.Path, Data.Data(), Data.Size());
}

fs::path MakeTempDir(const std::string &Prefix) {
  const char *Base = std::getenv("TMPDIR");
  std::string Pattern = std::string(Base != nullptr && *Base != 0 ? Base : "/tmp") + "/" + Prefix + ".XXXXXX";
  std::vector<char> Buffer(Pattern.begin(), Pattern.end());
  Buffer.push_back('\0');
  if (mkdtemp(Buffer.data()) == nullptr) throw CommandError(Pattern + ": " + std::strerror(errno));
  return fs::path(Buffer.data());
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::string HumanBytes(uint64_t Bytes) {
  char Out[32];
  if (Bytes < 10 * 1024) std::snprintf(Out, sizeof(Out), "%llu bytes", static_cast<unsigned long long>(Bytes));
  else if (Bytes < 10ull << 20) std::snprintf(Out, sizeof(Out), "%.1f KiB", double(Bytes) / 1024);
  else std::snprintf(Out, sizeof(Out), "%.1f MiB", double(Bytes) / (1 << 20));
  return Out;
}

Progress::Progress(std::string What) : What_(std::move(What)), Enabled_(StderrIsTerminal()) {
  Start_ = std::chrono::steady_clock::now();
  Last_ = Start_ - std::chrono::seconds(1);
}

Progress::~Progress() { Done(); }

void Progress::Show(const std::string &Text, bool Force) {
  if (!Enabled_) return;
  auto Now = std::chrono::steady_clock::now();
  if (!Force && Now - Last_ < std::chrono::milliseconds(200)) return;
  Last_ = Now;
  std::string Line = "\r\033[K" + What_ + ": " + Text;
  if (write(STDERR_FILENO, Line.data(), Line.size()) < 0) Enabled_ = false;
  Shown_ = true;
}

void Progress::Fraction(uint64_t Done, uint64_t Total) {
  unsigned Percent = Total == 0 ? 100 : unsigned(Done * 100 / Total);
  Show(std::to_string(Percent) + "% (" + HumanBytes(Done) + " of " + HumanBytes(Total) + ")", false);
}

void Progress::Elapsed() {
  auto Seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - Start_).count();
  Show(std::to_string(Seconds) + " s", false);
}

void Progress::Done() {
  if (!Shown_) return;
  Shown_ = false;
  const char Clear[] = "\r\033[K";
  if (write(STDERR_FILENO, Clear, sizeof(Clear) - 1) < 0) Enabled_ = false;
}

}  // namespace zelmark
