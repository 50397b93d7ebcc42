#include <cstdio>
#include <iostream>

#include "tools/zelmark/Cli.h"
#include "tools/zelmark/RepoBuild.h"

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
  zelmark::RegisterPlanCommands();
  zelmark::RegisterPakCommands();
  zelmark::RegisterLzCommands();
  zelmark::RegisterRepoCommands();
  zelmark::RegisterRepoBuildCommands();
  zelmark::RegisterCheckCommands();
  zelmark::RegisterDiskCommands();
  zelmark::RegisterDemoCommands();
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
    // A group word alone ("zelmark pak"): name what may follow it.
    std::string Following;
    for (const zelmark::Command &C : zelmark::Commands()) {
      if (C.Name.rfind(Args[0] + " ", 0) == 0) Following += (Following.empty() ? "" : ", ") + C.Name.substr(Args[0].size() + 1);
    }
    if (!Following.empty()) {
      std::cerr << "zelmark " << Args[0] << ": needs one of: " << Following << " (see zelmark --help)\n";
    } else {
      std::cerr << "zelmark: unknown command '" << Args[0] << "' (see zelmark --help)\n";
    }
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
