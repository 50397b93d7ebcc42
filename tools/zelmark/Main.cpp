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

unsigned long long ParseNumberIn(const std::string &Text, const std::string &What, unsigned long long Min,
                                 unsigned long long Max) {
  unsigned long long Value = ParseNumber(Text, What);
  if (Value < Min || Value > Max) {
    throw UsageError(What + " must be between " + std::to_string(Min) + " and " + std::to_string(Max) + ", got " + Text);
  }
  return Value;
}

hostfw::Profile ParseFirmware(const std::string &Name) {
  for (hostfw::Profile Family : {hostfw::Profile::Edk2, hostfw::Profile::Uboot}) {
    if (Name == hostfw::ProfileName(Family)) return Family;
  }
  throw UsageError("--firmware wants edk2 or uboot, got '" + Name + "'");
}

bool ParsedArgs::Has(const std::string &Option) const {
  for (const auto &[Name, Value] : Options) {
    if (Name == Option) return true;
  }
  return false;
}

std::string ParsedArgs::Get(const std::string &Option) const {
  std::string Found;
  for (const auto &[Name, Value] : Options) {
    if (Name == Option) Found = Value;
  }
  return Found;
}

ParsedArgs ParseArgs(const std::vector<std::string> &Args, const std::vector<std::string> &WithValue,
                     const std::vector<std::string> &Flags) {
  auto Listed = [](const std::vector<std::string> &List, const std::string &A) {
    for (const std::string &L : List) {
      if (L == A) return true;
    }
    return false;
  };
  ParsedArgs Parsed;
  ArgReader Reader(Args);
  while (!Reader.Done()) {
    std::string A = Reader.Next();
    if (Listed(WithValue, A)) {
      Parsed.Options.emplace_back(A, Reader.Value(A));
    } else if (Listed(Flags, A)) {
      Parsed.Options.emplace_back(A, "");
    } else if (A.size() > 1 && A[0] == '-' && A != "-") {
      throw UsageError("unknown option '" + A + "'");
    } else {
      Parsed.Positional.push_back(A);
    }
  }
  return Parsed;
}

void ExpectPositionals(const ParsedArgs &Parsed, size_t Min, size_t Max, const std::string &Names) {
  size_t N = Parsed.Positional.size();
  if (N < Min) throw UsageError("missing " + Names);
  if (N > Max) throw UsageError("unexpected argument '" + Parsed.Positional[Max] + "'");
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
  zelmark::RegisterPlanCommands();
  zelmark::RegisterPakCommands();
  zelmark::RegisterLzCommands();
  zelmark::RegisterRepoCommands();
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
