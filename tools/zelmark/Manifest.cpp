/*
 * Turns the TOML text of a repository manifest into a Manifest, or stops at the first problem with
 * a CommandError that names the file and line. ReadManifest loads the bytes and hands them to a
 * Reader, which fills the caller's Manifest in place: top-level keys first, then each [[pak]]
 * table with its [[pak.file]] tables, and last the clashes between paks. The manifest's path must
 * be set before reading starts, because error messages and relative image paths both derive from
 * it.
 */
#include "tools/zelmark/Manifest.h"

#include <toml++/toml.h>

#include <map>

#include "install/InstallMode.h"
#include "storage/FileAccess.h"
#include "storage/ProductConstants.h"
#include "tools/zelmark/Authoring.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/DeviceFiles.h"
#include "tools/zelmark/HostFiles.h"
#include "tools/zelmark/PakRules.h"
#include "tools/zelmark/Plan.h"

namespace fs = std::filesystem;

namespace zelmark {

std::string ManifestPlace(const Manifest &M, size_t Line, const std::string &Key) {
  return M.Path.string() + ":" + std::to_string(Line) + ": " + Key + ": ";
}

namespace {

// Writes through a reference as it goes, so after a throw the manifest is only partly filled;
// ReadManifest does not return it then. Keys such as pak[2].file[1] are built on the way down and
// count from 1.
class Reader {
 public:
  explicit Reader(Manifest &M) : M_(M) {}

  void Read(const std::string &Text) {
    toml::table Root;
    try {
      // The path only labels source positions here; the text is already in memory.
      Root = toml::parse(Text, M_.Path.string());
    } catch (const toml::parse_error &E) {
      // Syntax errors come with a column and have no key to name, so they do not go through Fail.
      throw CommandError(M_.Path.string() + ":" + std::to_string(E.source().begin.line) + ":" +
                         std::to_string(E.source().begin.column) + ": not valid TOML: " + std::string(E.description()));
    }
    // Unknown keys are refused before values are read, so a misspelt optional key is reported
    // instead of silently leaving its default in force.
    OnlyKeys(Root, "", {"list", "crlf", "pak"});
    const toml::node *List = Root.get("list");
    if (List == nullptr) Fail(1, "list", "missing; give the number of the package list to write, e.g. list = 1");
    // The lower bound of 0 makes the cast to uint64_t on the next line lossless.
    int64_t N = Integer(*List, "list", 0, INT64_MAX, "the package list's number");
    M_.ListNumber = uint64_t(N);
    if (const toml::node *Crlf = Root.get("crlf")) M_.Crlf = Boolean(*Crlf, "crlf");
    const toml::node *Paks = Root.get("pak");
    if (Paks == nullptr) Fail(1, "pak", "missing; describe each pak in a [[pak]] table");
    const toml::array *Array = Paks->as_array();
    // A single [pak] table is no array, so as_array gives null and it is refused here too.
    if (Array == nullptr || !Array->is_array_of_tables()) Fail(Line(*Paks), "pak", "must be [[pak]] tables, one per pak");
    for (size_t I = 0; I < Array->size(); I++) ReadPak(*(*Array)[I].as_table(), "pak[" + std::to_string(I + 1) + "]");
    // Needs the complete list, since each pak is compared with those before it.
    CheckClashes();
  }

 private:
  static size_t Line(const toml::node &N) { return N.source().begin.line; }

  // Never returns, and callers depend on that: they test a pointer, call Fail when it is null, and
  // dereference it on the next line without an else.
  [[noreturn]] void Fail(size_t Line, const std::string &Key, const std::string &What) const {
    throw CommandError(ManifestPlace(M_, Line, Key) + What);
  }

  // The table iterates in key order, not file order, so of several unknown keys the one reported
  // is the first by name. The allowed keys are joined into the message while they are compared.
  void OnlyKeys(const toml::table &T, const std::string &Prefix, std::initializer_list<const char *> Keys) const {
    for (auto &&[K, V] : T) {
      bool Known = false;
      std::string List;
      for (const char *Allowed : Keys) {
        Known = Known || K.str() == Allowed;
        List += (List.empty() ? "" : ", ") + std::string(Allowed);
      }
      if (!Known) Fail(Line(V), Prefix + std::string(K.str()), "unknown key; the keys here are " + List);
    }
  }

  // Both bounds are inclusive. Only a TOML integer passes; 1.0 and "1" are refused, not converted.
  // What serves the messages alone.
  int64_t Integer(const toml::node &N, const std::string &Key, int64_t Min, int64_t Max, const std::string &What) const {
    const toml::value<int64_t> *V = N.as_integer();
    if (V == nullptr) Fail(Line(N), Key, "must be a whole number (" + What + ")");
    if (V->get() < Min || V->get() > Max) {
      Fail(Line(N), Key, "must be between " + std::to_string(Min) + " and " + std::to_string(Max) + " (" + What + "), got " +
                             std::to_string(V->get()));
    }
    return V->get();
  }

  bool Boolean(const toml::node &N, const std::string &Key) const {
    const toml::value<bool> *V = N.as_boolean();
    if (V == nullptr) Fail(Line(N), Key, "must be true or false");
    return V->get();
  }

  // Example is spelled as TOML, quotes included, because it is pasted after "key = ". A missing
  // key is reported at the line of its table, a wrong type at its own line. An empty string
  // passes, so callers that mind must test for it.
  std::string String(const toml::table &T, const std::string &Prefix, const char *Key, const std::string &Example) const {
    const toml::node *N = T.get(Key);
    if (N == nullptr) Fail(Line(T), Prefix + Key, "missing; add it, e.g. " + std::string(Key) + " = " + Example);
    const toml::value<std::string> *V = N->as_string();
    if (V == nullptr) Fail(Line(*N), Prefix + Key, "must be a string, e.g. " + std::string(Key) + " = " + Example);
    return V->get();
  }

  void ReadPak(const toml::table &T, const std::string &Key) {
    const std::string P = Key + ".";
    OnlyKeys(T, P, {"dir", "group", "name", "revision", "datecode", "mode", "file"});
    ManifestPak Pak;
    Pak.Key = Key;
    Pak.Line = Line(T);
    Pak.Dir = PakDir(T, P);
    // PakDir has thrown if dir is absent, so the result of get can be dereferenced; the same holds
    // for name after Text below.
    Pak.DirLine = Line(*T.get("dir"));
    Pak.Group = Text(T, P, "group", "\"platform\"", true);
    Pak.Name = Text(T, P, "name", "\"kernel\"", true);
    Pak.NameLine = Line(*T.get("name"));
    Pak.Revision = Text(T, P, "revision", "\"1.0.0\"", false);
    std::string Datecode = String(T, P, "datecode", "\"now\" or \"0020240301090000\"");
    // The word now is tested before parsing and leaves the optional empty, so no clock is read
    // here.
    if (Datecode != "now") {
      auto Value = ParseDatecode(Datecode);
      if (!Value) Fail(Line(*T.get("datecode")), P + "datecode", "must be \"now\" or 16 hexadecimal digits, got \"" + Escaped(Datecode) + "\"");
      Pak.Datecode = *Value;
    }
    // Without the key, Mode keeps the 0 that ManifestPak starts with.
    if (T.get("mode") != nullptr) {
      std::string Mode = String(T, P, "mode", "\"auto\"");
      auto Value = ParseInstallMode(Mode);
      if (!Value) Fail(Line(*T.get("mode")), P + "mode", "must be \"auto\", \"disable\" or \"force\", got \"" + Escaped(Mode) + "\"");
      Pak.Mode = *Value;
    }
    const toml::node *Files = T.get("file");
    if (Files == nullptr) {
      Fail(Line(T), P + "file", "missing; list the pak's images in [[pak.file]] tables with source = \"PATH\"");
    }
    const toml::array *Array = Files->as_array();
    if (Array == nullptr || !Array->is_array_of_tables()) Fail(Line(*Files), P + "file", "must be [[pak.file]] tables, one per image");
    // Two maps are needed because different stored names can install as one: kernel.bin and
    // kernel.bin.lz differ in the pak directory, but the installer drops the .lz and both become
    // kernel.bin.
    std::map<std::string, std::string> Stored, Destinations;  // folded -> key
    for (size_t I = 0; I < Array->size(); I++) {
      ManifestFile F = ReadFile(*(*Array)[I].as_table(), P + "file[" + std::to_string(I + 1) + "]");
      // ReadFile has already thrown for names that are no image or are refused, so D.Name is
      // filled here.
      ImageDestination D = DestinationOf(Ucs2(F.Stored));
      // emplace leaves an existing entry alone, so on a clash Other still points to the earlier
      // file, which the message names.
      if (auto [Other, New] = Stored.emplace(FoldPath(F.Stored), F.Key); !New) {
        Fail(F.Line, F.Key, "stored as \"" + F.Stored + "\", as " + Other->second + " is; give one another name with as = \"...\"");
      }
      if (auto [Other, New] = Destinations.emplace(FoldPath(Utf8(D.Name)), F.Key); !New) {
        Fail(F.Line, F.Key, "installs as " + std::string(PRODUCT_DIR_A.Text) + "/" + Utf8(D.Name) + ", as " + Other->second +
                                " does: one would overwrite the other; give one another name with as = \"...\"");
      }
      Pak.Files.push_back(F);
    }
    M_.Paks.push_back(Pak);
  }

  // Only names are refused when empty; an empty revision goes on to HeaderTextProblem like any
  // other text.
  std::string Text(const toml::table &T, const std::string &P, const char *Key, const std::string &Example, bool IsName) const {
    std::string Value = String(T, P, Key, Example);
    if (IsName && Value.empty()) Fail(Line(*T.get(Key)), P + Key, "is empty; it names a directory, e.g. " + std::string(Key) + " = " + Example);
    std::string Why = HeaderTextProblem(Value, IsName);
    if (!Why.empty()) Fail(Line(*T.get(Key)), P + Key, Why);
    return Value;
  }

  std::string PakDir(const toml::table &T, const std::string &P) const {
    std::string Dir = String(T, P, "dir", "'paks\\kernel'");
    size_t At = Line(*T.get("dir"));
    // Either separator in the manifest; the list gets the device's '\'.
    for (char &C : Dir) {
      if (C == '/') C = '\\';
    }
    if (Dir.empty()) Fail(At, P + "dir", "is empty; name the pak's directory under Repository, e.g. dir = 'paks\\kernel'");
    size_t Start = 0;
    // For paks\kernel the first pass finds End = 4 and checks "paks", then Start = 5 and the last
    // pass checks "kernel". A leading, doubled or trailing separator gives an empty Part and is
    // refused; after a trailing one Start equals the length, where substr returns an empty string
    // and does not throw.
    while (true) {
      size_t End = Dir.find('\\', Start);
      std::string Part = Dir.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
      if (Part.empty()) Fail(At, P + "dir", "\"" + Escaped(Dir) + "\" has an empty directory name; write one '\\' or '/' between names");
      std::string Why = HeaderTextProblem(Part, true);
      if (!Why.empty()) Fail(At, P + "dir", "the directory name " + Why);
      if (End == std::string::npos) break;
      Start = End + 1;
    }
    // Measures the path of the pak's header file; the two added ones are the separators before and
    // after Dir.
    if (std::string(REPOSITORY_DIR_A.Text).size() + 1 + Dir.size() + 1 + std::string(PAK_HEADER_FILE_A.Text).size() > PATH_MAX_CHARACTERS) {
      Fail(At, P + "dir", "is too long: the installer's paths hold at most " + std::to_string(PATH_MAX_CHARACTERS) + " characters");
    }
    return Dir;
  }

  ManifestFile ReadFile(const toml::table &T, const std::string &Key) const {
    const std::string P = Key + ".";
    OnlyKeys(T, P, {"source", "as", "lz"});
    ManifestFile F;
    F.Key = Key;
    F.Line = Line(T);
    std::string Source = String(T, P, "source", "\"images/nk.bin\"");
    if (Source.empty()) Fail(F.Line, P + "source", "is empty; give the image's path, relative to the manifest's directory");
    // A relative source is joined to the manifest's directory; an absolute one replaces it, by the
    // rule of the path operator.
    F.Source = M_.Path.parent_path() / Source;
    // Read before the stored name, because the default name below depends on whether the image is
    // compressed.
    if (const toml::node *Lz = T.get("lz")) F.Lz = LzOptionsOf(*Lz, P + "lz");
    if (const toml::node *As = T.get("as")) {
      F.Stored = String(T, P, "as", "\"nk.bin\"");
      // From here on, complaints about the name point at the as key and not at the start of the
      // table.
      F.Line = Line(*As);
    } else {
      // By default images/nk.bin is stored as nk.bin, or as nk.bin.lz when lz is given.
      F.Stored = fs::path(Source).filename().string() + (F.Lz ? COMPRESSED_EXTENSION_A.Text : "");
    }
    const std::string Where = T.get("as") != nullptr ? P + "as" : Key;
    if (F.Stored.empty() || F.Stored.find_first_of("/\\") != std::string::npos || F.Stored == "." || F.Stored == "..") {
      Fail(F.Line, Where, "\"" + Escaped(F.Stored) + "\" is not a file name; give the name the image has in the pak directory");
    }
    bool Ascii = true;
    // HeaderNameProblem widens each byte to one UTF-16 unit, so a UTF-8 name with multi-byte
    // characters would be tested as a different name. Such names skip that test and are judged by
    // DestinationOf alone.
    for (unsigned char C : F.Stored) Ascii = Ascii && C >= 0x20 && C < 0x7F;
    if (Ascii) {
      // The product's name rule and a create on the device's file system, as for directory names.
      if (std::string Why = HeaderNameProblem(F.Stored); !Why.empty()) {
        // HeaderNameProblem speaks of directories; the 20 characters erased are exactly the phrase
        // searched for, which leaves "is refused by the device's file system (...)".
        if (size_t At = Why.find(" as a directory name"); At != std::string::npos) Why.erase(At, 20);
        Fail(F.Line, Where, "\"" + F.Stored + "\" " + Why + "; give it another name with as = \"...\"");
      }
    }
    ImageDestination D = DestinationOf(Ucs2(F.Stored));
    // Tested before Refused, because DestinationOf gives no Why for a name that is no image.
    if (!D.IsImage) {
      Fail(F.Line, Where, "\"" + Escaped(F.Stored) + "\" is no image name: the installer copies only files ending in .bin, .dll or .lz "
                          "(in lower case); name it so with as = \"...\", or leave the file out");
    }
    if (D.Refused) Fail(F.Line, Where, "\"" + Escaped(F.Stored) + "\": " + D.Why);
    // The reverse passes: a .lz name without lz is accepted, so an image compressed beforehand can
    // be listed as it is.
    if (F.Lz && !D.Compressed) {
      Fail(F.Line, Where, "\"" + Escaped(F.Stored) + "\" is compressed (lz), so its name must end in .lz; the installer writes it without");
    }
    return F;
  }

  // Accepts true or a table; options that are not given keep the defaults of LzmaOptions.
  LzmaOptions LzOptionsOf(const toml::node &N, const std::string &Key) const {
    LzmaOptions O;
    if (const toml::value<bool> *On = N.as_boolean()) {
      if (!On->get()) Fail(Line(N), Key, "leave lz out for a plain copy; lz = true compresses with the default options");
      return O;
    }
    const toml::table *T = N.as_table();
    if (T == nullptr) Fail(Line(N), Key, "must be true or a table of options, e.g. lz = { lc = 3, lp = 0, pb = 2, dict = \"1M\" }");
    const std::string P = Key + ".";
    OnlyKeys(*T, P, {"lc", "lp", "pb", "dict", "level", "eos"});
    // The bounds given to Integer keep these narrowing casts lossless. They limit each option by
    // itself; combinations are judged by LzOptionsProblem at the end.
    if (const toml::node *V = T->get("lc")) O.Lc = unsigned(Integer(*V, P + "lc", 0, 8, "literal context bits"));
    if (const toml::node *V = T->get("lp")) O.Lp = unsigned(Integer(*V, P + "lp", 0, 4, "literal position bits"));
    if (const toml::node *V = T->get("pb")) O.Pb = unsigned(Integer(*V, P + "pb", 0, 4, "position bits"));
    if (const toml::node *V = T->get("level")) O.Level = int(Integer(*V, P + "level", 0, 9, "encoder effort"));
    if (const toml::node *V = T->get("eos")) O.EndMarker = Boolean(*V, P + "eos");
    if (const toml::node *V = T->get("dict")) {
      // Both spellings meet as text, so dict = 65536 and dict = "65536" go through the same
      // parser.
      std::string Text = V->is_integer() ? std::to_string(V->as_integer()->get()) : V->is_string() ? V->as_string()->get() : "";
      auto Size = ParseDictionarySize(Text);
      if (!Size) Fail(Line(*V), P + "dict", "must be a size from 4096 bytes to 1 GiB: a number of bytes, or a string such as \"64K\" or \"4M\"");
      O.DictSize = *Size;
    }
    // The installer's own decoder decides which properties it takes.
    if (std::string Why = LzOptionsProblem(O); !Why.empty()) Fail(Line(N), Key, Why);
    return O;
  }

  // Paks that would share a directory, a flags directory or a version file.
  void CheckClashes() const {
    // The values point into M_.Paks, which must not grow while these maps are in use.
    std::map<std::string, const ManifestPak *> Dirs, Flags, Names;
    for (const ManifestPak &P : M_.Paks) {
      if (auto [Other, New] = Dirs.emplace(FoldPath(P.Dir), &P); !New) {
        Fail(P.DirLine, P.Key + ".dir", "the same directory as " + Other->second->Key + " (line " + std::to_string(Other->second->Line) +
                                         "; names differing only in case are one on the device); give each pak its own");
      }
      // Paks that share group and name also share the name alone, so this test comes before the
      // one on Names to give the more specific message. Neither part can hold a separator, so the
      // joined key is unambiguous.
      if (auto [Other, New] = Flags.emplace(FoldPath(P.Group + "/" + P.Name), &P); !New) {
        Fail(P.Line, P.Key, "the same group and name as " + Other->second->Key + ": both would use the flags directory " +
                                REPOSITORY_DIR_A.Text + "/" + P.Group + "/" + P.Name + "; rename one");
      }
      if (auto [Other, New] = Names.emplace(FoldPath(P.Name), &P); !New) {
        Fail(P.NameLine, P.Key + ".name", "the same name as " + Other->second->Key + ": both would record their installation in " +
                                          PRODUCT_DIR_A.Text + "/" + P.Name + VERSION_FILE_EXTENSION_A.Text + "; rename one");
      }
    }
  }

  Manifest &M_;
};

}  // namespace

Manifest ReadManifest(const fs::path &Path) {
  std::vector<uint8_t> Bytes = ReadHostFile(Path);
  Manifest M;
  M.Path = Path;
  Reader(M).Read(std::string(Bytes.begin(), Bytes.end()));
  return M;
}

}  // namespace zelmark
