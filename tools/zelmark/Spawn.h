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

// The source tree the tool was built from.
std::filesystem::path SourceDir();
// A script of tests/e2e in the source tree; CommandError when it is missing.
std::filesystem::path E2eScript(const std::string &Name);

}  // namespace zelmark
