// Names and paths as the FAT driver takes them in EFI_FILE_PROTOCOL.Open.
#include <algorithm>

#include "hostfw/Internal.h"

namespace hostfw {

namespace {

constexpr size_t kMaxNameChars = 255;

// The driver refuses a name when "2 + directory path + separator + name + NUL"
// exceeds 260 characters, where the directory path of the root is empty and
// that of DIR1 is "\DIR1". Measured from the root, DIR1 and DIR1\SUBDIR22
// (names of 256, 251 and 242 characters are the longest taken).
constexpr size_t kMaxPathChars = 260;
size_t DirPathChars(const Node *Dir) { return Dir->Parent == nullptr ? 0 : 1 + PathOf(Dir).size(); }
bool PathTooLong(const Node *Dir, size_t NameChars) { return 2 + DirPathChars(Dir) + 1 + NameChars + 1 > kMaxPathChars; }

std::vector<std::u16string> SplitComponents(const std::u16string &Path, size_t From) {
  std::vector<std::u16string> Parts;
  std::u16string Part;
  for (size_t I = From; I <= Path.size(); ++I) {
    if (I == Path.size() || Path[I] == u'\\') {
      if (!Part.empty()) Parts.push_back(Part);  // "A\\\\B" collapses
      Part.clear();
    } else {
      Part += Path[I];
    }
  }
  return Parts;
}

}  // namespace

// Leading blanks and trailing blanks and dots do not belong to a name.
std::u16string TrimName(const std::u16string &Name) {
  size_t Begin = Name.find_first_not_of(u' ');
  if (Begin == std::u16string::npos) return {};
  size_t End = Name.find_last_not_of(u" .");
  if (End == std::u16string::npos || End < Begin) return {};
  return Name.substr(Begin, End - Begin + 1);
}

char16_t FoldCase(char16_t C) {
  if (C >= u'a' && C <= u'z') return char16_t(C - 32);
  if (C >= 0xE0 && C <= 0xFE && C != 0xF7) return char16_t(C - 32);  // Latin-1 letters
  return C;
}

bool SameName(const std::u16string &A, const std::u16string &B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (FoldCase(A[I]) != FoldCase(B[I])) return false;
  return true;
}

std::u16string PathKey(const std::u16string &Path) {
  std::u16string Key;
  for (char16_t C : Path) {
    C = C == u'/' ? u'\\' : FoldCase(C);
    if (C == u'\\' && (Key.empty() || Key.back() == u'\\')) continue;
    Key += C;
  }
  if (!Key.empty() && Key.back() == u'\\') Key.pop_back();
  return Key;
}

// The characters a long file name may not hold; '/' is one of them, so it
// is no separator. Assumption: lookups refuse them as creates do (measured
// for '/' only).
bool ValidCreateName(const std::u16string &Name) {
  if (Name.empty() || Name.size() > kMaxNameChars) return false;
  for (char16_t C : Name)
    if (C < 0x20 || std::u16string_view(u"\"*/:<>?\\|").find(C) != std::u16string_view::npos) return false;
  return true;
}

// U-Boot: the start directory's path and the name joined, "." dropped and
// ".." folded before any lookup; nullopt when ".." climbs above the root.
std::optional<std::vector<std::u16string>> FoldedPath(const Node *Start, const std::u16string &Name, size_t From,
                                                      bool Absolute) {
  std::vector<std::u16string> Stack;
  if (!Absolute) Stack = SplitComponents(PathOf(Start), 0);
  for (const std::u16string &Part : SplitComponents(Name, From)) {
    if (Part == u".") continue;
    if (Part == u"..") {
      if (Stack.empty()) return std::nullopt;
      Stack.pop_back();
      continue;
    }
    Stack.push_back(Part);
  }
  return Stack;
}

// Walks Name from Start component by component, as the driver does: the
// first bad component decides the status, even if a later one is worse.
Resolved ResolvePath(const Volume &V, Node *Start, const std::u16string &Typed) {
  const ProfileSwitches &Sw = *Now().Sw;
  Resolved R;
  auto Fail = [&R](EFI_STATUS Status) {
    R.Status = Status;
    return R;
  };
  std::u16string Name = Typed;
  if (Sw.SlashSeparates) std::replace(Name.begin(), Name.end(), u'/', u'\\');
  if (Name.empty() && Sw.EmptyPathOpensStart) {
    R.Found = Start;
    R.TypedName = Start->Name;
    return R;
  }
  if (Name.empty() || (Sw.LengthLimits && PathTooLong(Start, Name.size()))) return Fail(EFI_INVALID_PARAMETER);
  Node *Cur = Start;
  size_t From = 0;
  if (Name[0] == u'\\') {
    Cur = V.Root;
    From = 1;
    if (Sw.LeadingDoubleBackslashIsRoot && Name.size() > 1 && Name[1] == u'\\') {  // the root, whatever follows
      R.Found = V.Root;
      R.RootOnly = true;
      return R;
    }
  }
  R.TrailingSeparator = Name.back() == u'\\';
  std::vector<std::u16string> Parts = SplitComponents(Name, From);
  if (Sw.FoldDotDotFirst) {
    auto Folded = FoldedPath(Start, Name, From, From != 0);
    if (!Folded) return Fail(Sw.DotDotAboveRoot);
    Parts = *Folded;
    Cur = V.Root;
  }
  for (size_t I = 0; I < Parts.size(); ++I) {
    const std::u16string &Part = Parts[I];
    if (Part == u".") continue;
    if (Part == u"..") {
      if (Cur == V.Root) return Fail(Sw.DotDotAboveRoot);
      Cur = Cur->Parent;  // also from a file: "PAK.HDR\\..\\DIR1" opens DIR1
      continue;
    }
    // Without trimming, a lookup takes the name as written; a create still
    // loses trailing dots (measured: "TRAILDOT." made TRAILDOT).
    std::u16string Lookup = Sw.TrimNames ? TrimName(Part) : Part;
    std::u16string Create = Sw.TrimNames ? Lookup : Part.substr(0, Part.find_last_not_of(u'.') + 1);
    if (!ValidCreateName(Lookup) || (!Sw.TrimNames && !ValidCreateName(Create))) return Fail(Sw.BadName);
    Node *Next = Cur->IsDir ? FindEntry(Cur, Lookup) : nullptr;
    if (Next == nullptr) {
      if (I + 1 == Parts.size() && Cur->IsDir) {
        R.Parent = Cur;
        R.CreateName = Create;
        R.TypedName = Part;
      }
      return Fail(EFI_NOT_FOUND);
    }
    Cur = Next;
    R.TypedName = Part;
  }
  if (R.TrailingSeparator && !Cur->IsDir) return Fail(EFI_NOT_FOUND);
  if (Cur == V.Root) R.TypedName.clear();
  R.Found = Cur;
  return R;
}

std::u16string LexicalPath(const Node *Start, const std::u16string &Name) {
  std::vector<std::u16string> Stack = SplitComponents(PathOf(Start), 0);
  size_t From = 0;
  if (!Name.empty() && Name[0] == u'\\') {
    Stack.clear();
    if (Name.size() > 1 && Name[1] == u'\\') return {};
    From = 1;
  }
  for (const std::u16string &Part : SplitComponents(Name, From)) {
    if (Part == u".") continue;
    if (Part == u"..") {
      if (!Stack.empty()) Stack.pop_back();
      continue;
    }
    std::u16string Trimmed = TrimName(Part);
    Stack.push_back(Trimmed.empty() ? Part : Trimmed);
  }
  std::u16string Path;
  for (auto &Part : Stack) Path += (Path.empty() ? u"" : u"\\") + Part;
  return Path;
}

}  // namespace hostfw
