// The zelmark command line: a table of commands, each declaring its
// arguments once; parsing (CLI11), --help, the man page and the bash
// completion are all made from those declarations.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/Efi.h"
#include "hostfw/Profile.h"

namespace zelmark {

// One meaning per exit code, for every command.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the command ran and failed, or found problems
constexpr int kExitUsage = 2;    // the command line itself is wrong
constexpr int kExitCut = 3;      // run --cut-at cut the power

// Bad arguments: a one-line reason, exit code 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Anything else that stops a command: a one-line reason, exit code 1.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One declared argument of a command.
struct ArgSpec {
  enum class Kind { Positional, Option, Flag };
  Kind What = Kind::Positional;
  std::string Name;   // "IN", "--lc", "-o"
  std::string Value;  // the value's name in the help ("N"); options only
  std::string Help;
  bool Required = false;  // must be given
  bool Many = false;      // a repeatable option, or the last positional taking the rest
  std::string Choices;    // blank-separated words the completion offers ("" : files)
};
ArgSpec Positional(std::string Name, std::string Help, bool Required = true, bool Many = false);
ArgSpec Option(std::string Name, std::string Value, std::string Help, bool Many = false, std::string Choices = "");
ArgSpec Flag(std::string Name, std::string Help);
// The same option, which the command line must give.
ArgSpec Required(ArgSpec Option);

// What one command line gave, checked against the declarations.
struct ParsedArgs {
  std::vector<std::string> Positional;
  std::vector<std::pair<std::string, std::string>> Options;  // declaration order; flags have ""
  bool Has(const std::string &Option) const;
  std::string Get(const std::string &Option) const;  // the last value, or ""
  std::vector<std::string> GetAll(const std::string &Option) const;
};

struct Command {
  std::string Name;     // e.g. "run" or "pak create"
  std::string Summary;  // one line for the command list
  std::vector<ArgSpec> Args;
  std::string About;      // paragraphs between the usage line and the arguments
  std::string ExitCodes;  // "0 written, 1 failure, 2 bad arguments"
  std::function<int(const ParsedArgs &Args)> Run;
};

// Each command file adds its commands here from a registration function.
std::vector<Command> &Commands();

// The command line after the command's words, against its declarations:
// UsageError for unknown options, missing values, missing required options,
// missing or extra positionals.
ParsedArgs ParseCommandLine(const Command &C, const std::vector<std::string> &Args);
std::string HelpText(const Command &C);
std::string OverviewText();
std::string ManPage();
std::string BashCompletion();
std::string VersionText();

unsigned long long ParseNumber(const std::string &Text, const std::string &What);
// ParseNumber within [Min, Max], else a UsageError naming the range.
unsigned long long ParseNumberIn(const std::string &Text, const std::string &What, unsigned long long Min,
                                 unsigned long long Max);
// The value of --firmware: "edk2" or "uboot", else a UsageError.
hostfw::Profile ParseFirmware(const std::string &Name);
// The declaration of --firmware, alike in every command that has it.
ArgSpec FirmwareOption();
// The declaration of --partition-size, alike in every command that has it.
ArgSpec PartitionSizeOption();
// Its value in MiB into Mib when given; UsageError outside its range.
void ParsePartitionSize(const ParsedArgs &P, uint64_t &Mib);
// The value of --debug-mask: a number, or the installer's level names joined
// by '+' or ','; UsageError otherwise.
UINTN ParseDebugMask(const std::string &Text);
// The help of --debug-mask, naming each level with its bits.
std::string DebugMaskHelp();
// The level names, blank-separated, for the completion.
std::string DebugMaskLevelNames();

void RegisterRunCommands();
void RegisterPakCommands();        // pak create/show
void RegisterLzCommands();         // lz compress/info/decompress
void RegisterRepoCommands();       // repo init/list/current, flags get/set
void RegisterCheckCommands();      // repo check
void RegisterPlanCommands();       // plan
void RegisterDiskCommands();       // disk build/extract, qemu
void RegisterDemoCommands();       // demo

}  // namespace zelmark
