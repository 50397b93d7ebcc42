#include <cstdio>
#include <iostream>

#include "tools/zelmark/Cli.h"

namespace zelmark {

std::vector<Command> &Commands() {
  static std::vector<Command> List;
  return List;
}

std::string ArgReader::Value(const std::string &Option) {
  if (Done()) throw UsageError(Option + " needs a value");
  return Next();
}

bool WantsHelp(const std::vector<std::string> &Args) {
  for (const std::string &A : Args) {
    if (A == "--help" || A == "-h") return true;
  }
  return false;
}

unsigned long long ParseNumber(const std::string &Text, const std::string &What) {
  try {
    size_t Used = 0;
    unsigned long long Value = std::stoull(Text, &Used, 0);
    if (Used != Text.size()) throw std::invalid_argument(Text);
    return Value;
  } catch (const std::exception &) {
    throw UsageError(What + ": not a number: '" + Text + "'");
  }
}

}  // namespace zelmark

namespace {

void PrintOverview() {
  std::cout << "usage: zelmark COMMAND [ARGS...]\n\n"
               "Runs, plans and authors Zelmark Installer repositories on a workstation.\n\n"
               "Commands:\n";
  for (const zelmark::Command &C : zelmark::Commands()) {
    std::printf("  %-16s %s\n", C.Name.c_str(), C.Summary.c_str());
  }
  std::cout << "\n'zelmark COMMAND --help' describes one command.\n";
}

}  // namespace

int main(int argc, char **argv) {
  zelmark::RegisterRunCommands();
  std::vector<std::string> Args(argv + 1, argv + argc);
  if (Args.empty() || Args[0] == "--help" || Args[0] == "-h" || Args[0] == "help") {
    PrintOverview();
    return Args.empty() ? 2 : 0;
  }
  // Longest match first, so "pak create" wins over a plain "pak".
  const zelmark::Command *Found = nullptr;
  size_t Words = 0;
  for (const zelmark::Command &C : zelmark::Commands()) {
    std::vector<std::string> Parts;
    size_t Start = 0;
    for (size_t Space; (Space = C.Name.find(' ', Start)) != std::string::npos; Start = Space + 1) Parts.push_back(C.Name.substr(Start, Space - Start));
    Parts.push_back(C.Name.substr(Start));
    if (Parts.size() > Args.size() || Parts.size() <= Words) continue;
    bool Match = true;
    for (size_t I = 0; I < Parts.size() && Match; I++) Match = Args[I] == Parts[I];
    if (Match) {
      Found = &C;
      Words = Parts.size();
    }
  }
  if (Found == nullptr) {
    std::cerr << "zelmark: unknown command '" << Args[0] << "' (see zelmark --help)\n";
    return 2;
  }
  std::vector<std::string> Rest(Args.begin() + static_cast<long>(Words), Args.end());
  if (zelmark::WantsHelp(Rest)) {
    std::cout << Found->Usage;
    return 0;
  }
  try {
    return Found->Run(Rest);
  } catch (const zelmark::UsageError &E) {
    std::cerr << "zelmark " << Found->Name << ": " << E.what() << "\n";
    return 2;
  } catch (const std::exception &E) {
    std::cerr << "zelmark " << Found->Name << ": " << E.what() << "\n";
    return 1;
  }
}
