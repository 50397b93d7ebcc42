#include "tools/zelmark/Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/zelmark/Cli.h"
#include "tools/zelmark/HostFiles.h"

extern char **environ;

namespace fs = std::filesystem;

namespace zelmark {

ProcessResult RunProcess(const std::vector<std::string> &Argv, const std::string &Label) {
  int Pipe[2];
  if (pipe2(Pipe, O_CLOEXEC) != 0) throw CommandError(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDERR_FILENO);
  std::vector<char *> Args;
  for (const std::string &A : Argv) Args.push_back(const_cast<char *>(A.c_str()));
  Args.push_back(nullptr);
  pid_t Pid = -1;
  int Error = posix_spawnp(&Pid, Args[0], &Actions, nullptr, Args.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  close(Pipe[1]);
  if (Error != 0) {
    close(Pipe[0]);
    throw CommandError(Argv[0] + ": " + std::strerror(Error));
  }

  SetRunningChild(Pid);
  ProcessResult Result;
  Progress Bar(Label);
  int Status = 0;
  bool Exited = false;
  char Buffer[4096];
  // Children of the script may keep the pipe open after it ends, so its exit,
  // not the end of the pipe, ends the wait.
  while (true) {
    pollfd Fd = {Pipe[0], POLLIN, 0};
    int Ready = poll(&Fd, 1, Exited ? 0 : 200);
    if (Ready > 0) {
      ssize_t N = read(Pipe[0], Buffer, sizeof(Buffer));
      if (N > 0) {
        Result.Output.append(Buffer, size_t(N));
        continue;
      }
      if (N < 0 && errno == EINTR) continue;
      if (Exited) break;
      // End of the pipe: only the exit is left to wait for.
      waitpid(Pid, &Status, 0);
      Exited = true;
      break;
    }
    if (Exited) break;
    pid_t Done = waitpid(Pid, &Status, WNOHANG);
    if (Done == Pid) {
      Exited = true;
      fcntl(Pipe[0], F_SETFL, O_NONBLOCK);
      continue;
    }
    Bar.Elapsed();
  }
  SetRunningChild(0);
  close(Pipe[0]);
  Bar.Done();
  if (WIFEXITED(Status)) Result.ExitCode = WEXITSTATUS(Status);
  return Result;
}

fs::path ToolDir() {
  std::error_code Ec;
  fs::path Exe = fs::read_symlink("/proc/self/exe", Ec);
  if (Ec) throw CommandError("cannot find the zelmark binary: /proc/self/exe: " + Ec.message());
  return Exe.parent_path();
}

fs::path ToolScript(const std::string &Name) {
  // Beside the binary in a build tree; in <prefix>/libexec once installed.
  const fs::path Dir = ToolDir();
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
