// Running the project's shell scripts (disk images, QEMU) from the commands:
// an argument vector through posix_spawn, never a shell command line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelmark {

struct ProcessResult {
  int ExitCode = -1;   // -1 when it died of a signal
  std::string Output;  // standard output, and standard error unless kept apart
  std::string Errors;  // standard error when kept apart
};

struct ProcessOptions {
  std::string Label;              // shows "Label: N s" on a terminal meanwhile; "" for nothing
  std::filesystem::path WorkDir;  // where the child starts; empty: here
  bool SeparateErrors = false;    // standard error into Errors
};

// Runs Argv[0] (looked up on PATH unless it names a path) in a session of its
// own (no controlling terminal), with standard input from /dev/null and both
// output streams captured.
ProcessResult RunProcess(const std::vector<std::string> &Argv, const ProcessOptions &Options);
inline ProcessResult RunProcess(const std::vector<std::string> &Argv, const std::string &Label) {
  return RunProcess(Argv, ProcessOptions{Label, {}, false});
}

// The directory the running zelmark binary is in.
std::filesystem::path ToolDir();
// How a user can run this zelmark: "zelmark" when a PATH lookup finds this
// very binary, else its full path.
std::string InvocationName();
// Text as one word for a POSIX shell: as it is when only safe characters,
// else in single quotes.
std::string ShellQuoted(const std::string &Text);

// One of the disk and QEMU scripts installed with the binary; CommandError
// when it is missing.
std::filesystem::path ToolScript(const std::string &Name);

}  // namespace zelmark
