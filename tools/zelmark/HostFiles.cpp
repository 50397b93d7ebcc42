#include "tools/zelmark/HostFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <csignal>
#include <mutex>
#include <random>

#include "tools/zelmark/Cli.h"

namespace fs = std::filesystem;

namespace zelmark {

bool IsStandardStream(const fs::path &Path) { return Path == "-"; }

namespace {

std::vector<uint8_t> ReadAll(int Fd, const std::string &What) {
  std::vector<uint8_t> Data;
  uint8_t Buffer[1 << 16];
  while (true) {
    ssize_t N = read(Fd, Buffer, sizeof(Buffer));
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) throw CommandError(What + ": read failed: " + std::strerror(errno));
    if (N == 0) return Data;
    Data.insert(Data.end(), Buffer, Buffer + N);
  }
}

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

std::vector<uint8_t> ReadHostFile(const fs::path &Path) {
  if (IsStandardStream(Path)) return ReadAll(STDIN_FILENO, "standard input");
  std::error_code Ec;
  if (fs::is_directory(Path, Ec)) throw CommandError(Path.string() + ": is a directory");
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw CommandError(Path.string() + ": " + std::strerror(errno));
  std::vector<uint8_t> Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (In.bad()) throw CommandError(Path.string() + ": read failed");
  return Data;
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

// Data into a new temporary beside Path, renamed over it; a replaced file
// keeps its permissions.
void ReplaceFile(const fs::path &Path, const std::vector<uint8_t> &Data) {
  TempPath Temp(Path);
  {
    int Fd = open(Temp.Path().c_str(), O_WRONLY | O_TRUNC);
    if (Fd < 0) throw CommandError(Temp.Path().string() + ": " + std::strerror(errno));
    try {
      WriteAll(Fd, Data.data(), Data.size(), Path.string());
    } catch (...) {
      close(Fd);
      throw;
    }
    if (fsync(Fd) != 0 || close(Fd) != 0) throw CommandError(Path.string() + ": write failed: " + std::strerror(errno));
  }
  struct stat Old;
  if (stat(Path.c_str(), &Old) == 0) chmod(Temp.Path().c_str(), Old.st_mode & 07777);
  Temp.CommitTo(Path);
}

}  // namespace

void WriteFileAtomically(const fs::path &Path, const std::vector<uint8_t> &Data) {
  struct stat St;
  if (lstat(Path.c_str(), &St) == 0 && !S_ISREG(St.st_mode)) {
    throw CommandError(Path.string() + ": " + (S_ISLNK(St.st_mode) ? "a symbolic link" : "not a regular file") +
                       "; this file must be a regular file (remove it, and run the command again)");
  }
  ReplaceFile(Path, Data);
}

OutputKind WriteOutputFile(const fs::path &Given, const std::vector<uint8_t> &Data) {
  const OutputTarget Out = ClassifyOutput(Given);
  if (Out.Kind == OutputKind::InPlace) {
    WriteInPlace(Out.Path, Data.data(), Data.size());
    return OutputKind::InPlace;
  }
  ReplaceFile(Out.Path, Data);
  return OutputKind::File;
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
  int Fd = open(Temp.Path().c_str(), O_RDONLY);
  if (Fd < 0) throw CommandError(Temp.Path().string() + ": " + std::strerror(errno));
  std::vector<uint8_t> Data;
  try {
    Data = ReadAll(Fd, Temp.Path().string());
  } catch (...) {
    close(Fd);
    throw;
  }
  close(Fd);
  WriteInPlace(Out.Path, Data.data(), Data.size());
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
