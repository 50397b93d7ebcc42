// The command table and the argument helpers every command uses.
#include "tools/zelmark/Cli.h"

#include <cstdlib>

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

hostfw::Profile ParseFirmware(const std::string &Name) {
  for (hostfw::Profile Family : {hostfw::Profile::Edk2, hostfw::Profile::Uboot}) {
    if (Name == hostfw::ProfileName(Family)) return Family;
  }
  throw UsageError("--firmware wants edk2 or uboot, got '" + Name + "'");
}

void ExpectPositionals(const ParsedArgs &Parsed, size_t Min, size_t Max, const std::string &Names) {
  size_t N = Parsed.Positional.size();
  if (N < Min) throw UsageError("missing " + Names);
  if (N > Max) throw UsageError("unexpected argument '" + Parsed.Positional[Max] + "'");
}

}  // namespace zelmark
