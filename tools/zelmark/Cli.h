// The zelmark command line: a table of commands, each with its own --help.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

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

void RegisterRunCommands();

}  // namespace zelmark
