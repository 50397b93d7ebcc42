// Running the project's shell scripts (disk images, QEMU) from the commands:
// an argument vector through posix_spawn, never a shell command line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelmark {

struct ProcessResult {
  int ExitCode = -1;   // -1 when it died of a signal
  std::string Output;  // standard output and error together
};

// Runs Argv[0] (looked up on PATH) with standard input from /dev/null and
// both output streams captured; shows "Label: N s" on a terminal meanwhile.
ProcessResult RunProcess(const std::vector<std::string> &Argv, const std::string &Label);

// The directory the running zelmark binary is in.
std::filesystem::path ToolDir();
// One of the disk and QEMU scripts installed with the binary; CommandError
// when it is missing.
std::filesystem::path ToolScript(const std::string &Name);

}  // namespace zelmark
