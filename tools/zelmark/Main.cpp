/*
 * Turns the command line into one command's run and its exit code. The commands are registered
 * first, then the first argument is tried as a global option or as help, and only then are the
 * leading words matched against the registered names. What follows the name is parsed and handed
 * to the command's Run function. Errors go to standard error, with bad usage and failed work given
 * different exit codes.
 */
#include <iostream>

#include "tools/zelmark/Cli.h"
#include "tools/zelmark/RepoBuild.h"

namespace {

// "pak create" gives "pak" and "create"; a name without a space gives itself.
std::vector<std::string> Words(const std::string &Name) {
  std::vector<std::string> Out;
  size_t Start = 0;
  for (size_t Space; (Space = Name.find(' ', Start)) != std::string::npos; Start = Space + 1) Out.push_back(Name.substr(Start, Space - Start));
  Out.push_back(Name.substr(Start));
  return Out;
}

// The command the first words of Args name, longest match first (so "pak
// create" wins over a plain "pak"), and how many words it took.
const zelmark::Command *FindCommand(const std::vector<std::string> &Args, size_t &Taken) {
  const zelmark::Command *Found = nullptr;
  Taken = 0;
  for (const zelmark::Command &C : zelmark::Commands()) {
    std::vector<std::string> Parts = Words(C.Name);
    // Skips names longer than the input and those no longer than the best match so far, so of two
    // equal names the first registered wins. Empty Args match nothing.
    if (Parts.size() > Args.size() || Parts.size() <= Taken) continue;
    bool Match = true;
    for (size_t I = 0; I < Parts.size() && Match; I++) Match = Args[I] == Parts[I];
    if (Match) {
      Found = &C;
      Taken = Parts.size();
    }
  }
  return Found;
}

// The one line for words that name no command.
std::string NoCommand(const std::vector<std::string> &Args) {
  // A group word alone ("zelmark pak"): name what may follow it.
  std::string Following;
  for (const zelmark::Command &C : zelmark::Commands()) {
    // The added space makes this match whole words: "pa" does not count as the group "pak". Args
    // must not be empty here, which both callers ensure.
    if (C.Name.rfind(Args[0] + " ", 0) == 0) Following += (Following.empty() ? "" : ", ") + C.Name.substr(Args[0].size() + 1);
  }
  if (!Following.empty()) return "zelmark " + Args[0] + ": needs one of: " + Following + " (see zelmark help)";
  return "zelmark: unknown command '" + Args[0] + "' (see zelmark help)";
}

// Words after "--" are plain arguments, so a file named "-h" can still be given there.
bool AsksForHelp(const std::vector<std::string> &Args) {
  for (const std::string &A : Args) {
    if (A == "--") return false;
    if (A == "--help" || A == "-h") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  zelmark::RegisterRunCommands();
  zelmark::RegisterPlanCommands();
  zelmark::RegisterPakCommands();
  zelmark::RegisterLzCommands();
  zelmark::RegisterRepoCommands();
  zelmark::RegisterRepoBuildCommands();
  zelmark::RegisterCheckCommands();
  zelmark::RegisterDiskCommands();
  zelmark::RegisterDemoCommands();
  std::vector<std::string> Args(argv + 1, argv + argc);
  // With no arguments the overview is shown as for --help, but the exit code reports wrong usage.
  if (Args.empty()) {
    std::cout << zelmark::OverviewText();
    return zelmark::kExitUsage;
  }
  const std::string &First = Args[0];
  if (First == "--help" || First == "-h" || (First == "help" && Args.size() == 1)) {
    std::cout << zelmark::OverviewText();
    return zelmark::kExitOk;
  }
  if (First == "--version") {
    std::cout << zelmark::VersionText();
    return zelmark::kExitOk;
  }
  if (First == "--man-page") {
    std::cout << zelmark::ManPage();
    return zelmark::kExitOk;
  }
  if (First == "--bash-completion") {
    std::cout << zelmark::BashCompletion();
    return zelmark::kExitOk;
  }
  size_t Taken = 0;
  if (First == "help") {
    std::vector<std::string> Named(Args.begin() + 1, Args.end());
    const zelmark::Command *Found = FindCommand(Named, Taken);
    // Extra words are refused too: "help lz info x" finds "lz info" but takes only two of three
    // words.
    if (Found == nullptr || Taken != Named.size()) {
      std::string Given;
      for (const std::string &W : Named) Given += (Given.empty() ? "" : " ") + W;
      std::cerr << (Found == nullptr ? NoCommand(Named) : "zelmark help: unknown command '" + Given + "' (see zelmark help)") << "\n";
      return zelmark::kExitUsage;
    }
    std::cout << zelmark::HelpText(*Found);
    return zelmark::kExitOk;
  }
  // A lone "-" is not treated as an option and goes on to the command lookup.
  if (First.size() > 1 && First[0] == '-') {
    std::cerr << "zelmark: unknown option '" << First << "' (see zelmark help)\n";
    return zelmark::kExitUsage;
  }
  const zelmark::Command *Found = FindCommand(Args, Taken);
  if (Found == nullptr) {
    std::cerr << NoCommand(Args) << "\n";
    return zelmark::kExitUsage;
  }
  std::vector<std::string> Rest(Args.begin() + static_cast<long>(Taken), Args.end());
  // Checked before parsing, so help is shown even when required arguments are missing.
  if (AsksForHelp(Rest)) {
    std::cout << zelmark::HelpText(*Found);
    return zelmark::kExitOk;
  }
  // Parsing is inside the block because it can refuse arguments as well. Handlers are tried in
  // order, so the one for usage errors stands before the general one to keep its own exit code.
  try {
    return Found->Run(zelmark::ParseCommandLine(*Found, Rest));
  } catch (const zelmark::UsageError &E) {
    std::cerr << "zelmark " << Found->Name << ": " << E.what() << "\n";
    return zelmark::kExitUsage;
  } catch (const std::exception &E) {
    std::cerr << "zelmark " << Found->Name << ": " << E.what() << "\n";
    return zelmark::kExitFailure;
  }
}
