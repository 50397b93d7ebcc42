/*
 * Runs a child program and captures its output, and works out where the binary, its helper scripts
 * and its PATH name are. RunProcess sets up pipes, spawns the child, then alternates between
 * draining the pipes and checking for the exit until the child is reaped. The path helpers all
 * start from the /proc/self/exe link, and ToolScript builds on ToolDir. Failures to spawn or to
 * find a file surface as CommandError, while a child's own failure comes back in ProcessResult.
 */
#include "tools/zelmark/Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "tools/zelmark/Cli.h"
#include "tools/zelmark/HostFiles.h"

extern char **environ;

namespace fs = std::filesystem;

namespace zelmark {

ProcessResult RunProcess(const std::vector<std::string> &Argv, const ProcessOptions &Options) {
  // One pipe per captured stream: [0] standard output (and error), [1] standard error.
  int Pipes[2][2] = {{-1, -1}, {-1, -1}};
  const int Streams = Options.SeparateErrors ? 2 : 1;
  for (int I = 0; I < Streams; I++) {
    // O_CLOEXEC keeps the original pipe ends out of the child, which holds only the copies that
    // dup2 puts on descriptors 1 and 2.
    if (pipe2(Pipes[I], O_CLOEXEC) != 0) {
      const std::string Reason = std::strerror(errno);
      if (I == 1) {
        close(Pipes[0][0]);
        close(Pipes[0][1]);
      }
      throw CommandError("pipe: " + Reason);
    }
  }
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&Actions, Pipes[0][1], STDOUT_FILENO);
  // Streams - 1 picks the pipe: with one stream, errors share pipe 0 with the output; with two,
  // they go to pipe 1.
  posix_spawn_file_actions_adddup2(&Actions, Pipes[Streams - 1][1], STDERR_FILENO);
  if (!Options.WorkDir.empty()) posix_spawn_file_actions_addchdir_np(&Actions, Options.WorkDir.c_str());
  std::vector<char *> Args;
  // The pointers borrow the strings in Argv, which must stay unchanged until the spawn returns.
  for (const std::string &A : Argv) Args.push_back(const_cast<char *>(A.c_str()));
  Args.push_back(nullptr);
  pid_t Pid = -1;
  // A session of its own: no controlling terminal, so no tool it runs (mtools
  // asking about a name clash) can wait for an answer there.
  posix_spawnattr_t Attributes;
  posix_spawnattr_init(&Attributes);
  posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSID);
  int Error = posix_spawnp(&Pid, Args[0], &Actions, &Attributes, Args.data(), environ);
  posix_spawnattr_destroy(&Attributes);
  posix_spawn_file_actions_destroy(&Actions);
  // The parent must drop its write ends, or its reads would never see the end of a pipe.
  for (int I = 0; I < Streams; I++) close(Pipes[I][1]);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (Error != 0) {
    for (int I = 0; I < Streams; I++) close(Pipes[I][0]);
    throw CommandError(Argv[0] + ": " + std::strerror(Error));
  }

  SetRunningChild(Pid);
  ProcessResult Result;
  std::string *Into[2] = {&Result.Output, &Result.Errors};
  bool Open[2] = {true, Streams == 2};
  std::optional<Progress> Bar;
  if (!Options.Label.empty()) Bar.emplace(Options.Label);
  int Status = 0;
  bool Exited = false;
  char Buffer[4096];
  // Children of the script may keep a pipe open after it ends, so its exit,
  // not the end of the pipes, ends the wait.
  while (true) {
    pollfd Fds[2];
    int Which[2];
    nfds_t Count = 0;
    for (int I = 0; I < 2; I++) {
      if (!Open[I]) continue;
      Fds[Count] = {Pipes[I][0], POLLIN, 0};
      Which[Count++] = I;
    }
    if (Count == 0) {
      // End of every pipe: only the exit is left to wait for.
      if (!Exited) waitpid(Pid, &Status, 0);
      Exited = true;
      break;
    }
    // While the child runs, a quiet spell of 200 ms leads to the exit check and the progress
    // update. After the exit the timeout is 0, so the loop takes what is already buffered and
    // leaves.
    int Ready = poll(Fds, Count, Exited ? 0 : 200);
    if (Ready > 0) {
      for (nfds_t K = 0; K < Count; K++) {
        if (Fds[K].revents == 0) continue;
        ssize_t N = read(Fds[K].fd, Buffer, sizeof(Buffer));
        if (N > 0) Into[Which[K]]->append(Buffer, size_t(N));
        else if (!(N < 0 && errno == EINTR)) Open[Which[K]] = false;
      }
      continue;
    }
    if (Exited) break;
    pid_t Done = waitpid(Pid, &Status, WNOHANG);
    if (Done == Pid) {
      Exited = true;
      // Output written just before the exit may still be in the pipes, so the loop goes round
      // again, now with reads that cannot block.
      for (int I = 0; I < Streams; I++) fcntl(Pipes[I][0], F_SETFL, O_NONBLOCK);
      continue;
    }
    if (Bar) Bar->Elapsed();
  }
  SetRunningChild(0);
  for (int I = 0; I < Streams; I++) close(Pipes[I][0]);
  if (Bar) Bar->Done();
  if (WIFEXITED(Status)) Result.ExitCode = WEXITSTATUS(Status);
  return Result;
}

fs::path ToolDir() {
  std::error_code Ec;
  fs::path Exe = fs::read_symlink("/proc/self/exe", Ec);
  if (Ec) throw CommandError("cannot find the zelmark binary: /proc/self/exe: " + Ec.message());
  return Exe.parent_path();
}

std::string InvocationName() {
  std::error_code Ec;
  const fs::path Self = fs::read_symlink("/proc/self/exe", Ec);
  if (Ec) return "zelmark";
  const char *Path = std::getenv("PATH");
  std::string Dirs = Path != nullptr ? Path : "";
  size_t Start = 0;
  // The <= lets a trailing empty entry count: for "a:" the second pass has Start = 2 = size and
  // tries the current directory. An unset PATH is handled as one empty entry too.
  while (Start <= Dirs.size()) {
    size_t End = Dirs.find(':', Start);
    if (End == std::string::npos) End = Dirs.size();
    // An empty entry is the current directory.
    fs::path Dir = End == Start ? fs::path(".") : fs::path(Dirs.substr(Start, End - Start));
    fs::path Candidate = Dir / "zelmark";
    if (access(Candidate.c_str(), X_OK) == 0 && fs::is_regular_file(Candidate, Ec)) {
      // The first one found is the one the shell runs.
      return fs::equivalent(Candidate, Self, Ec) ? "zelmark" : Self.string();
    }
    Start = End + 1;
  }
  return Self.string();
}

std::string ShellQuoted(const std::string &Text) {
  // Empty text needs quotes, or the word would vanish from the command line.
  bool Plain = !Text.empty();
  for (char C : Text) {
    bool Safe = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
                std::strchr("/._-+:,=@%", C) != nullptr;
    // strchr also matches the terminating NUL of its list, so a NUL character has to be ruled out
    // separately.
    Plain = Plain && Safe && C != 0;
  }
  if (Plain) return Text;
  std::string Out = "'";
  // A single quote cannot appear inside single quotes, so it closes them, adds an escaped quote
  // and reopens: it's becomes 'it'\''s'.
  for (char C : Text) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

fs::path ToolScript(const std::string &Name) {
  // Beside the binary in a build tree; in <prefix>/libexec once installed.
  const fs::path Dir = ToolDir();
  // For a binary in /opt/bin the candidates are /opt/bin/libexec/zelmark/Name, then
  // /opt/libexec/zelmark/Name.
  const fs::path Candidates[] = {Dir / "libexec" / "zelmark" / Name,
                                 (Dir / ".." / "libexec" / "zelmark" / Name).lexically_normal()};
  std::error_code Ec;
  for (const fs::path &Script : Candidates) {
    if (fs::is_regular_file(Script, Ec)) return Script;
  }
  throw CommandError(Name + " is missing: looked for " + Candidates[0].string() + " and " + Candidates[1].string() +
                     ", where the build and `cmake --install` put it");
}

}  // namespace zelmark
