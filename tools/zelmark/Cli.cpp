// The command table, the parser built from each command's declarations, and
// everything rendered from them: --help, the overview, the man page, the bash
// completion.
#include "tools/zelmark/Cli.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <sstream>

#include "tools/zelmark/SimulatedDevice.h"

#ifndef ZELMARK_VERSION
// Used only when the build defines no version of its own.
#define ZELMARK_VERSION "unknown"
#endif

namespace zelmark {

// A local static is created on the first call, so commands can be added during static
// initialization whatever the order of the source files. The order of the list is the order in
// which the overview, the man page and the completion show the commands. Adding a command may move
// the others, so references to elements should not be held across that.
std::vector<Command> &Commands() {
  static std::vector<Command> List;
  return List;
}

ArgSpec Positional(std::string Name, std::string Help, bool Required, bool Many) {
  ArgSpec A;
  A.What = ArgSpec::Kind::Positional;
  A.Name = std::move(Name);
  A.Help = std::move(Help);
  A.Required = Required;
  A.Many = Many;
  return A;
}

// Value is the placeholder shown in the help, and BashCompletion also searches it for words such
// as DIR or FILE to decide what to offer. Choices is a blank-separated list that takes precedence
// over that.
ArgSpec Option(std::string Name, std::string Value, std::string Help, bool Many, std::string Choices) {
  ArgSpec A;
  A.What = ArgSpec::Kind::Option;
  A.Name = std::move(Name);
  A.Value = std::move(Value);
  A.Help = std::move(Help);
  A.Many = Many;
  A.Choices = std::move(Choices);
  return A;
}

ArgSpec Flag(std::string Name, std::string Help) {
  ArgSpec A;
  A.What = ArgSpec::Kind::Flag;
  A.Name = std::move(Name);
  A.Help = std::move(Help);
  return A;
}

// Changes and returns its own copy, so it can wrap an Option call inside a declaration.
ArgSpec Required(ArgSpec Option) {
  Option.Required = true;
  return Option;
}

bool ParsedArgs::Has(const std::string &Option) const {
  for (const auto &[Name, Value] : Options) {
    if (Name == Option) return true;
  }
  return false;
}

// The scan runs to the end, so the last of repeated options wins: "--arch x64 --arch ia32" gives
// ia32. An absent option and one with an empty value both give an empty string; Has tells them
// apart.
std::string ParsedArgs::Get(const std::string &Option) const {
  std::string Found;
  for (const auto &[Name, Value] : Options) {
    if (Name == Option) Found = Value;
  }
  return Found;
}

std::vector<std::string> ParsedArgs::GetAll(const std::string &Option) const {
  std::vector<std::string> Found;
  for (const auto &[Name, Value] : Options) {
    if (Name == Option) Found.push_back(Value);
  }
  return Found;
}

namespace {

std::string Label(const ArgSpec &A) {
  return A.What == ArgSpec::Kind::Option ? A.Name + " " + A.Value : A.Name;
}

// No argument can hold a NUL.
const std::string kNoValue("\0", 1);

// A lone "-" does not count, since it stands for standard input or output.
bool LooksLikeOption(const std::string &A) { return A.size() > 1 && A[0] == '-'; }

std::string JoinNames(const std::vector<std::string> &Names) {
  std::string Out;
  for (size_t I = 0; I < Names.size(); I++) {
    // Three names become "A, B and C", two become "A and B".
    if (I > 0) Out += I + 1 == Names.size() ? " and " : ", ";
    Out += Names[I];
  }
  return Out;
}

}  // namespace

// Declares the command's arguments to a fresh CLI11 parser, lets it sort Args, then copies its
// results into ParsedArgs. The checks run in a fixed order, and the first failure throws: flags
// given a value, CLI11's own errors, leftovers, the values of each declared argument, missing
// positionals, missing required options.
ParsedArgs ParseCommandLine(const Command &C, const std::vector<std::string> &Args) {
  CLI::App App{"", C.Name};
  // Arguments that match no declaration are collected in remaining() instead of failing inside the
  // parse, so the message can be worded here.
  App.allow_extras();
  // Called without a name, this removes CLI11's built-in help flag. A --help must therefore be
  // handled before this call, or it is reported as unknown.
  App.set_help_flag();
  std::vector<std::pair<const ArgSpec *, CLI::Option *>> Declared;
  std::deque<std::vector<std::string>> Rest;  // storage of a positional that takes the rest
  for (const ArgSpec &A : C.Args) {
    CLI::Option *O = nullptr;
    if (A.What == ArgSpec::Kind::Flag) {
      O = App.add_flag(A.Name);
    } else if (A.What == ArgSpec::Kind::Option) {
      // An option given without its value is ours to word: CLI11 records
      // the default string for it, here a text no argument holds.
      O = App.add_option(A.Name)->expected(0, 1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->default_str(kNoValue);
    } else if (A.Many) {
      // CLI11 keeps a reference to this vector until the parse, and a deque leaves its elements in
      // place as it grows; a vector of vectors could move them.
      O = App.add_option(A.Name, Rest.emplace_back());
    } else {
      O = App.add_option(A.Name);
    }
    Declared.emplace_back(&A, O);
  }
  // CLI11 would take --flag=x as the flag set.
  for (const std::string &Given : Args) {
    // What follows "--" is plain text, so "--flag=x" is allowed there.
    if (Given == "--") break;
    for (const ArgSpec &A : C.Args) {
      // The '=' is part of the match, so a flag does not catch a longer option that begins with
      // its name.
      if (A.What == ArgSpec::Kind::Flag && Given.rfind(A.Name + "=", 0) == 0) throw UsageError(A.Name + " takes no value");
    }
  }
  // CLI11 reads arguments from the back.
  std::vector<std::string> Reversed(Args.rbegin(), Args.rend());
  try {
    App.parse(Reversed);
  } catch (const CLI::ParseError &E) {
    // Callers then have a single exception type to handle for bad arguments.
    throw UsageError(E.what());
  }
  // Tells the checks below whether the user gave "--", which lets a value with a leading dash pass
  // as an ordinary argument.
  bool Separated = false;
  for (const std::string &A : Args) Separated = Separated || A == "--";
  // Anything left over except the separator is an error; the test inside only selects the wording.
  for (const std::string &Extra : App.remaining()) {
    if (Extra == "--") continue;
    if (LooksLikeOption(Extra) && !Separated) throw UsageError("unknown option '" + Extra + "' (see zelmark " + C.Name + " --help)");
    throw UsageError("unexpected argument '" + Extra + "'");
  }
  // Options are stored in the order of the declarations, not of the command line; only the values
  // of one option keep the order in which they were given.
  ParsedArgs Parsed;
  std::vector<std::string> Required;
  for (const auto &[A, O] : Declared) {
    if (A->What == ArgSpec::Kind::Positional) {
      if (A->Required) Required.push_back(A->Name);
      for (const std::string &V : O->results()) {
        // A number such as -1 is taken as a positional by CLI11; it is no file name.
        if (LooksLikeOption(V) && !Separated) throw UsageError("unknown option '" + V + "' (see zelmark " + C.Name + " --help)");
        Parsed.Positional.push_back(V);
      }
    } else if (A->What == ArgSpec::Kind::Flag) {
      // A flag leaves one entry with an empty value for each time it was given.
      for (size_t I = 0; I < O->count(); I++) Parsed.Options.emplace_back(A->Name, "");
    } else {
      for (const std::string &V : O->results()) {
        // A bare --firmware arrives as the marker and gives "--firmware needs a value (--firmware
        // NAME)".
        if (V == kNoValue) throw UsageError(A->Name + " needs a value (" + A->Name + " " + A->Value + ")");
        Parsed.Options.emplace_back(A->Name, V);
      }
    }
  }
  // Positionals fill from the left, so the count alone tells which are missing: with two required
  // and one given, the second is named. This needs required positionals to be declared ahead of
  // optional ones.
  if (Parsed.Positional.size() < Required.size()) {
    std::vector<std::string> Missing(Required.begin() + long(Parsed.Positional.size()), Required.end());
    throw UsageError("missing " + JoinNames(Missing) + " (see zelmark " + C.Name + " --help)");
  }
  std::vector<std::string> MissingOptions;
  for (const ArgSpec &A : C.Args) {
    // Missing options are gathered first, so that one message can name them together.
    if (A.What != ArgSpec::Kind::Positional && A.Required && !Parsed.Has(A.Name)) MissingOptions.push_back(Label(A));
  }
  if (!MissingOptions.empty()) {
    throw UsageError(JoinNames(MissingOptions) + (MissingOptions.size() == 1 ? " is" : " are") + " required");
  }
  return Parsed;
}

namespace {

// Words of Text filled into lines of Width, the first after Indent columns
// already used, the next indented by Indent.
std::string Wrap(const std::string &Text, size_t Indent, size_t Width = 100) {
  std::string Out;
  std::istringstream Lines(Text);
  bool FirstLine = true;
  for (std::string Line; std::getline(Lines, Line);) {
    // Breaks in Text are kept and each of its lines is filled separately. The first gets no
    // indentation, because the caller has already written up to that column.
    if (!FirstLine) Out += "\n" + std::string(Indent, ' ');
    FirstLine = false;
    // Leading blanks of a line are kept: they indent it further.
    size_t Lead = Line.find_first_not_of(' ');
    // A blank line adds just its break, which keeps paragraphs apart.
    if (Lead == std::string::npos) continue;
    Out += Line.substr(0, Lead);
    size_t Column = Indent + Lead;
    std::istringstream Words(Line.substr(Lead));
    bool First = true;
    for (std::string W; Words >> W;) {
      // The 1 is the blank before the word: at column 95 a word of five would end at 101, so it
      // moves down. Testing First lets a word wider than the line stand alone rather than leave an
      // empty line above it.
      if (!First && Column + 1 + W.size() > Width) {
        Out += "\n" + std::string(Indent + Lead, ' ');
        Column = Indent + Lead;
        First = true;
      }
      if (!First) Out += ' ', Column++;
      Out += W;
      Column += W.size();
      First = false;
    }
  }
  return Out;
}

// Brackets mark what may be left out, and the dots of a repeatable argument stand outside them, as
// in "[--opt VALUE]...".
std::string Synopsis(const ArgSpec &A) {
  std::string S;
  if (A.What == ArgSpec::Kind::Positional) {
    S = A.Required ? A.Name : "[" + A.Name + "]";
  } else {
    std::string Inner = A.Name + (A.What == ArgSpec::Kind::Option ? " " + A.Value : "");
    S = A.Required ? Inner : "[" + Inner + "]";
  }
  return S + (A.Many ? "..." : "");
}

// Breaks only between arguments, so an option stays on the same line as its placeholder, and
// continuation lines are indented to the end of the command name.
std::string UsageLine(const Command &C) {
  // ManPage cuts off the first seven characters, so "usage: " must keep that length.
  std::string Head = "usage: zelmark " + C.Name;
  std::string Out = Head;
  size_t Column = Out.size();
  for (const ArgSpec &A : C.Args) {
    std::string S = Synopsis(A);
    if (Column + 1 + S.size() > 100) {
      Out += "\n" + std::string(Head.size(), ' ');
      Column = Head.size();
    }
    Out += " " + S;
    Column += 1 + S.size();
  }
  return Out;
}

}  // namespace

std::string HelpText(const Command &C) {
  std::string Out = UsageLine(C) + "\n\n";
  if (!C.About.empty()) Out += Wrap(C.About, 0) + "\n\n";
  const std::string HelpLabel = "-h, --help";
  // The column where help texts start: the longest label plus two blanks on either side, capped at
  // 26 so that one long label does not squeeze the help texts.
  size_t Width = HelpLabel.size() + 4;
  for (const ArgSpec &A : C.Args) Width = std::max(Width, Label(A).size() + 4);
  Width = std::min<size_t>(Width, 26);
  auto Row = [&](const std::string &L, const std::string &Help) {
    std::string Line = "  " + L;
    // A label that leaves fewer than two blanks before the help column gets a line to itself. At
    // width 26, labels of up to 22 characters share their line with the help.
    if (Line.size() + 2 > Width) Line += "\n" + std::string(Width, ' ');
    else Line += std::string(Width - Line.size(), ' ');
    return Line + Wrap(Help, Width) + "\n";
  };
  bool Any = false;
  for (const ArgSpec &A : C.Args) {
    if (A.What != ArgSpec::Kind::Positional) continue;
    // Written with the first positional, so a command without any shows no such heading. The
    // options heading needs no test, since --help is always listed.
    if (!Any) Out += "Arguments:\n";
    Any = true;
    Out += Row(A.Name, A.Help);
  }
  Out += "Options:\n";
  for (const ArgSpec &A : C.Args) {
    if (A.What != ArgSpec::Kind::Positional) Out += Row(Label(A), A.Help + (A.Many ? " (may be repeated)" : ""));
  }
  Out += Row(HelpLabel, "this help");
  Out += "\nOptions take their value as the next argument or after '=' (--opt=value).\n";
  Out += Wrap("Exit code: " + C.ExitCodes + ".", 0) + "\n";
  return Out;
}

std::string OverviewText() {
  std::ostringstream Out;
  Out << "usage: zelmark COMMAND [ARGS...]\n"
         "       zelmark help [COMMAND]   zelmark --version\n\n"
         "Runs, plans and authors Zelmark Installer repositories on a workstation.\n\n"
         "Commands:\n";
  for (const Command &C : Commands()) {
    std::string Name = C.Name;
    // Names of up to 16 characters are padded to 17 columns and longer ones get one blank. The
    // condition also keeps the unsigned subtraction from wrapping around.
    Out << "  " << Name << std::string(Name.size() < 16 ? 17 - Name.size() : 1, ' ') << C.Summary << "\n";
  }
  Out << "\n'zelmark help COMMAND' or 'zelmark COMMAND --help' describes one command.\n"
         "Exit codes of every command: 0 success, 1 failure (or problems found), 2 bad arguments,\n"
         "3 a run cut by --cut-at.\n"
         "'zelmark --man-page' and 'zelmark --bash-completion' print the manual page and the bash\n"
         "completion script (both installed by cmake --install).\n";
  return Out.str();
}

std::string VersionText() { return std::string("zelmark ") + ZELMARK_VERSION + "\n"; }

namespace {

// In roff a dot or apostrophe at the start of a line begins a request, and the invisible \& in
// front turns it into text. Backslashes would start an escape, and a bare hyphen may be set as a
// typographic one, which spoils options copied from the page.
std::string Roff(const std::string &Text) {
  std::string Out;
  bool LineStart = true;
  for (char Ch : Text) {
    if (LineStart && (Ch == '.' || Ch == '\'')) Out += "\\&";
    if (Ch == '\\') Out += "\\e";
    else if (Ch == '-') Out += "\\-";
    else Out += Ch;
    LineStart = Ch == '\n';
  }
  return Out;
}

// Paragraphs of About as roff: a blank line starts a paragraph, an indented
// line is kept on a line of its own.
std::string RoffParagraphs(const std::string &Text) {
  std::string Out;
  std::istringstream Lines(Text);
  // Starts true so that the first line of text opens a paragraph.
  bool Fresh = true;
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.find_first_not_of(' ') == std::string::npos) {
      Fresh = true;
      continue;
    }
    if (Fresh) Out += ".PP\n";
    else if (Line[0] == ' ') Out += ".br\n";
    Fresh = false;
    // Leading blanks are dropped because roff would itself break the line and indent there.
    Out += Roff(Line.substr(Line.find_first_not_of(' '))) + "\n";
  }
  return Out;
}

}  // namespace

// The literals here are already written as roff, while text from the command table goes through
// Roff or RoffParagraphs first. New text has to follow one of the two ways, or be escaped twice or
// not at all.
std::string ManPage() {
  std::ostringstream Out;
  // VersionText ends in a newline, which would split the title line, so it is cut off.
  Out << ".TH ZELMARK 1 \"\" \"" << Roff(VersionText().substr(0, VersionText().size() - 1)) << "\" \"User Commands\"\n"
      << ".SH NAME\nzelmark \\- run, plan and author Zelmark Installer repositories\n"
      << ".SH SYNOPSIS\n.B zelmark\n.I COMMAND\n[\\fIARGS\\fR...]\n.br\n.B zelmark help\n[\\fICOMMAND\\fR]\n"
      << ".br\n.B zelmark \\-\\-version\n"
      << ".SH DESCRIPTION\nRuns the installer on the simulated firmware, plans and checks what it would do, "
         "and authors repositories, pak headers and .lz containers; boots disk images under QEMU.\n"
      << "Options take their value as the next argument or after '=' (\\-\\-opt=value); "
         "'\\-' as a file name is standard input or output.\n"
      << ".SH COMMANDS\n";
  for (const Command &C : Commands()) {
    std::string Usage = UsageLine(C).substr(7);  // without "usage: "
    std::string Flat;
    // The .B request takes a single line, so the breaks of a wrapped usage become blanks; the loop
    // below then shrinks each run of blanks to one.
    for (char Ch : Usage) Flat += Ch == '\n' ? ' ' : Ch;
    size_t Pos;
    while ((Pos = Flat.find("  ")) != std::string::npos) Flat.erase(Pos, 1);
    Out << ".SS \"" << Roff(C.Name) << "\"\n" << Roff(C.Summary) << ".\n.PP\n.B " << Roff(Flat) << "\n";
    Out << RoffParagraphs(C.About);
    for (const ArgSpec &A : C.Args) {
      // The option in bold, its value in italics.
      if (A.What == ArgSpec::Kind::Option) Out << ".TP\n.BI \"" << Roff(A.Name) << " \" \"" << Roff(A.Value) << "\"";
      else Out << ".TP\n.B " << Roff(A.Name);
      Out << "\n" << Roff(A.Help) << (A.Many ? " (may be repeated)" : "") << "\n";
    }
    Out << ".PP\nExit code: " << Roff(C.ExitCodes) << ".\n";
  }
  Out << ".SH EXIT STATUS\n0 success; 1 failure, or problems found; 2 bad arguments; 3 a run cut by \\-\\-cut\\-at.\n"
      << ".SH SEE ALSO\nREADME.md of the Zelmark Installer sources.\n";
  return Out.str();
}

// Writes a script that works in two stages. The first case completes the second word of grouped
// commands and joins it to cmd; the second matches the whole command name, sets its options and
// completes the value of the option in prev. If neither returns, a word with a leading dash gets
// the options and any other word gets file names.
std::string BashCompletion() {
  std::map<std::string, std::vector<std::string>> Groups;  // "pak" -> create, show
  std::vector<std::string> Top;
  for (const Command &C : Commands()) {
    size_t Space = C.Name.find(' ');
    // Without a blank, Space is npos and the whole name is taken.
    std::string First = C.Name.substr(0, Space);
    if (Space != std::string::npos) {
      // Offers a group once, at the place of its first command. The test must precede the next
      // line, whose operator[] creates the entry.
      if (Groups.find(First) == Groups.end()) Top.push_back(First);
      Groups[First].push_back(C.Name.substr(Space + 1));
    } else {
      Top.push_back(First);
    }
  }
  std::ostringstream Out;
  Out << "# bash completion for zelmark, made by 'zelmark --bash-completion'\n"
         "_zelmark() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} cmd opts=\"\"\n"
         "  COMPREPLY=()\n"
         "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
         "    COMPREPLY=($(compgen -W \"";
  for (const std::string &T : Top) Out << T << " ";
  Out << "help --help --version\" -- \"$cur\")); return\n"
         "  fi\n"
         "  cmd=${COMP_WORDS[1]}\n"
         "  [ \"$cmd\" = help ] && { COMPREPLY=($(compgen -W \"";
  for (const std::string &T : Top) Out << T << " ";
  Out << "\" -- \"$cur\")); return; }\n"
         "  case $cmd in\n";
  for (const auto &[Group, Subs] : Groups) {
    Out << "    " << Group << ")\n      if [ \"$COMP_CWORD\" -eq 2 ]; then COMPREPLY=($(compgen -W \"";
    for (const std::string &S : Subs) Out << S << " ";
    // For "pak create" cmd now holds both words, which is the form the second case compares with.
    Out << "\" -- \"$cur\")); return; fi\n      cmd=\"$cmd ${COMP_WORDS[2]}\" ;;\n";
  }
  Out << "  esac\n  case $cmd in\n";
  for (const Command &C : Commands()) {
    // Quoted because a name of two words would not be a valid bare case pattern.
    Out << "    \"" << C.Name << "\")\n      opts=\"";
    for (const ArgSpec &A : C.Args) {
      if (A.What != ArgSpec::Kind::Positional) Out << A.Name << " ";
    }
    Out << "--help\"\n      case $prev in\n";
    for (const ArgSpec &A : C.Args) {
      if (A.What != ArgSpec::Kind::Option) continue;
      // Listed choices come first, then directories, then nothing at all for plain values.
      // Placeholders with FILE, .img, PATH or APP get no entry here and so reach the file
      // completion at the end of the script.
      if (!A.Choices.empty()) {
        Out << "        " << A.Name << ") COMPREPLY=($(compgen -W \"" << A.Choices << "\" -- \"$cur\")); return ;;\n";
      } else if (A.Value.find("DIR") != std::string::npos) {
        Out << "        " << A.Name << ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
      } else if (A.Value.find("FILE") == std::string::npos && A.Value.find(".img") == std::string::npos &&
                 A.Value.find("PATH") == std::string::npos && A.Value.find("APP") == std::string::npos) {
        // Taken for example by --partition-size with its MIB, where file names would be of no use.
        Out << "        " << A.Name << ") return ;;\n";
      }
    }
    Out << "      esac ;;\n";
  }
  Out << "  esac\n"
         "  if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
         "  else COMPREPLY=($(compgen -f -- \"$cur\")); fi\n"
         "}\n"
         "complete -o filenames -F _zelmark zelmark\n";
  return Out.str();
}

unsigned long long ParseNumber(const std::string &Text, const std::string &What) {
  try {
    size_t Used = 0;
    // stoull accepts a minus sign and wraps the value around, so "-1" would become the largest
    // number.
    if (!Text.empty() && Text[0] == '-') throw std::invalid_argument(Text);
    // Base 0 lets the prefix decide: "0x10" is 16, "010" is 8 and "10" is 10.
    unsigned long long Value = std::stoull(Text, &Used, 0);
    // Used is where reading stopped; "12x" stops after two of three characters and is refused.
    if (Used != Text.size()) throw std::invalid_argument(Text);
    return Value;
  } catch (const std::exception &) {
    // A value too large for the type also ends here, since stoull throws for it.
    throw UsageError(What + ": not a number: '" + Text + "'");
  }
}

unsigned long long ParseNumberIn(const std::string &Text, const std::string &What, unsigned long long Min,
                                 unsigned long long Max) {
  unsigned long long Value = 0;
  try {
    Value = ParseNumber(Text, What);
  } catch (const UsageError &) {
    // A negative number is out of range rather than no number.
    if (Text.empty() || Text[0] != '-') throw;
    // Any value above Max leads to the message with the bounds. Max must be below the type's
    // largest value, or the sum would wrap to 0.
    Value = Max + 1;
  }
  if (Value < Min || Value > Max) {
    throw UsageError(What + " must be between " + std::to_string(Min) + " and " + std::to_string(Max) + ", got " + Text);
  }
  return Value;
}

hostfw::Profile ParseFirmware(const std::string &Name) {
  for (hostfw::Profile Family : {hostfw::Profile::Edk2, hostfw::Profile::Uboot}) {
    // The names come from ProfileName, as in FirmwareOption, and must match exactly, including
    // case.
    if (Name == hostfw::ProfileName(Family)) return Family;
  }
  throw UsageError("--firmware wants edk2 or uboot, got '" + Name + "'");
}

ArgSpec PartitionSizeOption() {
  return Option("--partition-size", "MIB",
                "the size of each partition's FAT16 volume, 1-" + std::to_string(kMaxPartitionMiB) + " MiB (default " +
                    std::to_string(kDefaultPartitionMiB) + ")");
}

void ParsePartitionSize(const ParsedArgs &P, uint64_t &Mib) {
  // Without the option Mib keeps what it held, so the caller sets the default beforehand.
  if (P.Has("--partition-size")) Mib = ParseNumberIn(P.Get("--partition-size"), "--partition-size", 1, kMaxPartitionMiB);
}

ArgSpec FirmwareOption() {
  std::string Names = std::string(hostfw::ProfileName(hostfw::Profile::Edk2)) + " " + hostfw::ProfileName(hostfw::Profile::Uboot);
  return Option("--firmware", "NAME",
                std::string("the simulated firmware family, as measured: ") + hostfw::ProfileName(hostfw::Profile::Edk2) +
                    " (default) or " + hostfw::ProfileName(hostfw::Profile::Uboot),
                false, Names);
}

namespace {

struct MaskLevel {
  const char *Constant;  // the installer's own name, e.g. "DEBUG_ERROR"
  UINTN Bits;
  const char *Meaning;
};
// Named from the product's constants: the word is the name without DEBUG_
// (and MASK_), in lower case.
#define ZELMARK_MASK_LEVEL(Constant, Meaning) MaskLevel{#Constant, Constant, Meaning}
// The parser, the help and the list of names all walk this table, so a new level needs only a line
// here. The macro takes name and value from one spelling, and the # operator uses the name
// unexpanded.
const MaskLevel kMaskLevels[] = {
    ZELMARK_MASK_LEVEL(DEBUG_ERROR, "the installer's failure details"),
    ZELMARK_MASK_LEVEL(DEBUG_INFO, "its progress"),
    ZELMARK_MASK_LEVEL(DEBUG_MASK_DEFAULT, "the firmware's mask when the image has no debug-mask protocol"),
};
#undef ZELMARK_MASK_LEVEL

std::string LowerCase(std::string Text) {
  for (char &C : Text) {
    if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
  }
  return Text;
}

std::string LevelWord(const MaskLevel &L) {
  std::string Word = L.Constant;
  // The order of the prefixes matters: DEBUG_MASK_DEFAULT must lose DEBUG_ before it begins with
  // MASK_, and ends as "default".
  for (const char *Prefix : {"DEBUG_", "MASK_"}) {
    if (Word.rfind(Prefix, 0) == 0) Word.erase(0, std::string(Prefix).size());
  }
  return LowerCase(Word);
}

std::string Hex32(unsigned long long Value) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "0x%08llX", Value);
  return Text;
}

}  // namespace

std::string DebugMaskLevelNames() {
  std::string Out;
  for (const MaskLevel &L : kMaskLevels) Out += (Out.empty() ? "" : " ") + LevelWord(L);
  return Out;
}

std::string DebugMaskHelp() {
  std::string Out = "the debug mask the image's debug-mask protocol reports: a number, or level names joined by '+' "
                    "or ',' (error+info):";
  for (const MaskLevel &L : kMaskLevels) {
    // Comparing addresses finds the first entry, which follows the colon without a comma.
    Out += std::string(&L == kMaskLevels ? " " : ", ") + LevelWord(L) + " (" + L.Constant + ", " + Hex32(L.Bits) + ", " +
           L.Meaning + ")";
  }
  return Out + ". Without it the image has no such protocol and the default applies";
}

UINTN ParseDebugMask(const std::string &Text) {
  // A leading digit selects the number form, so hexadecimal needs its 0x: "FF" is looked up as a
  // level name.
  if (!Text.empty() && Text[0] >= '0' && Text[0] <= '9') {
    unsigned long long Mask = ParseNumber(Text, "--debug-mask");
    // Checked before the cast, which would silently drop the high bits where UINTN has 32.
    if (Mask > 0xFFFFFFFFull) throw UsageError("--debug-mask must fit in 32 bits");
    return static_cast<UINTN>(Mask);
  }
  UINTN Mask = 0;
  size_t Start = 0;
  // With <=, an empty text or a trailing separator still yields an empty word, which matches no
  // level: "error+" reads "error", then an empty word at position 6, and is refused.
  while (Start <= Text.size()) {
    size_t End = Text.find_first_of("+,", Start);
    if (End == std::string::npos) End = Text.size();
    std::string Word = LowerCase(Text.substr(Start, End - Start));
    const MaskLevel *Found = nullptr;
    for (const MaskLevel &L : kMaskLevels) {
      // Accepts the short word and the full constant in any case, such as "info" or "DEBUG_INFO".
      if (Word == LevelWord(L) || Word == LowerCase(L.Constant)) Found = &L;
    }
    if (Found == nullptr) {
      std::string Names = DebugMaskLevelNames();
      // Two steps pass the comma and the blank just inserted; one step would find that same blank
      // again without end.
      for (size_t At = Names.find(' '); At != std::string::npos; At = Names.find(' ', At + 2)) Names.replace(At, 1, ", ");
      throw UsageError("--debug-mask: unknown level '" + Text.substr(Start, End - Start) + "' (give a number, or level names: " +
                       Names + ")");
    }
    Mask |= Found->Bits;
    Start = End + 1;
  }
  return Mask;
}

}  // namespace zelmark
