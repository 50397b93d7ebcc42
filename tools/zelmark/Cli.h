// The zelmark command line: a table of commands, each with its own --help.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostfw/Profile.h"

namespace zelmark {

// Bad arguments: a one-line reason, exit code 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Anything else that stops a command: a one-line reason, exit code 1.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Command {
  std::string Name;     // e.g. "run" or "pak create"
  std::string Summary;  // one line for the command list
  std::string Usage;    // the full --help text
  std::function<int(const std::vector<std::string> &Args)> Run;
};

// Each command file adds its commands here from a registration function.
std::vector<Command> &Commands();

// Small argument walker: options with values, repeatable options, positionals.
class ArgReader {
 public:
  explicit ArgReader(const std::vector<std::string> &Args) : Args_(Args) {}
  bool Done() const { return Pos_ >= Args_.size(); }
  const std::string &Peek() const { return Args_[Pos_]; }
  std::string Next() { return Args_[Pos_++]; }
  // The value after an option such as --image-part.
  std::string Value(const std::string &Option);

 private:
  const std::vector<std::string> &Args_;
  size_t Pos_ = 0;
};

bool WantsHelp(const std::vector<std::string> &Args);
unsigned long long ParseNumber(const std::string &Text, const std::string &What);
// ParseNumber within [Min, Max], else a UsageError naming the range.
unsigned long long ParseNumberIn(const std::string &Text, const std::string &What, unsigned long long Min,
                                 unsigned long long Max);
// The value of --firmware: "edk2" or "uboot", else a UsageError.
hostfw::Profile ParseFirmware(const std::string &Name);
// Positionals and options of one command line: options listed in WithValue
// take the next argument, those in Flags none; anything else starting with
// "--" is a UsageError.
struct ParsedArgs {
  std::vector<std::string> Positional;
  std::vector<std::pair<std::string, std::string>> Options;  // in order; flags have ""
  bool Has(const std::string &Option) const;
  std::string Get(const std::string &Option) const;  // the last value, or ""
};
ParsedArgs ParseArgs(const std::vector<std::string> &Args, const std::vector<std::string> &WithValue,
                     const std::vector<std::string> &Flags = {});
// Exactly Min..Max positionals, else a UsageError that names them.
void ExpectPositionals(const ParsedArgs &Parsed, size_t Min, size_t Max, const std::string &Names);

void RegisterRunCommands();
void RegisterPakCommands();        // pak create/show
void RegisterLzCommands();         // lz compress/info/decompress
void RegisterRepoCommands();       // repo init/list/current, flags get/set
void RegisterCheckCommands();      // repo check
void RegisterPlanCommands();       // plan
void RegisterDiskCommands();       // disk build/extract, qemu
void RegisterDemoCommands();       // demo

}  // namespace zelmark
