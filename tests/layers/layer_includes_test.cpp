// The layer order the build links by, checked on every #include: a product
// layer may include only itself and the layers below it, and of the host's
// headers only the few the freestanding device build has; hostfw serves the
// firmware layer and includes nothing of the layers above it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lowest first, as cmake/Layers.cmake lists them.
std::vector<std::string> Layers() {
  std::vector<std::string> Out;
  std::istringstream In(ZELMARK_LAYERS);
  for (std::string Layer; std::getline(In, Layer, ',');) Out.push_back(Layer);
  return Out;
}

// What the compiler itself provides with -ffreestanding -nostdlibinc.
const std::vector<std::string> kFreestandingHeaders = {"stdarg.h", "stddef.h", "stdint.h"};

// Includes named by a macro, each the one path of a third-party header it
// stands for, and the layer that owns that code.
struct MacroInclude {
  std::string Macro, Layer;
};
const std::vector<MacroInclude> kMacroIncludes = {{"ZELMARK_LZMA_DEC_H", "storage"}};

// The device runtime brings its own string.h (firmware/runtime/include).
const std::string kRuntimeDir = "firmware/runtime/";
const std::string kRuntimeHeader = "string.h";

// Why the include Target (the text after #include) breaks the rules for a
// file at Path (relative to the source root, in the product folder Layer);
// empty when it keeps them. Allowed are the layers at or below Layer.
std::string ProductViolation(const std::string &Path, const std::string &Layer, const std::string &Target) {
  const std::vector<std::string> Order = Layers();
  const size_t Own = size_t(std::find(Order.begin(), Order.end(), Layer) - Order.begin());
  if (Target.size() >= 2 && Target.front() == '<' && Target.back() == '>') {
    std::string Header = Target.substr(1, Target.size() - 2);
    if (std::find(kFreestandingHeaders.begin(), kFreestandingHeaders.end(), Header) != kFreestandingHeaders.end()) {
      return "";
    }
    if (Header == kRuntimeHeader && Path.rfind(kRuntimeDir, 0) == 0) return "";
    return "host header " + Target + ": the device build has no such header";
  }
  if (Target.size() >= 2 && Target.front() == '"' && Target.back() == '"') {
    std::string Included = Target.substr(1, Target.size() - 2);
    size_t Slash = Included.find('/');
    std::string Folder = Slash == std::string::npos ? "" : Included.substr(0, Slash);
    auto At = std::find(Order.begin(), Order.end(), Folder);
    if (Included.find("..") != std::string::npos || Folder.empty()) {
      return Target + " is not a path from the source root such as \"" + Layer + "/Name.h\"";
    }
    if (At == Order.end()) return Target + ": " + Folder + "/ is no product layer";
    if (size_t(At - Order.begin()) > Own) return Target + ": " + Folder + " is above " + Layer;
    return "";
  }
  for (const MacroInclude &M : kMacroIncludes) {
    if (Target == M.Macro) return M.Layer == Layer ? "" : Target + " belongs to " + M.Layer + ", not " + Layer;
  }
  return "unknown include " + Target;
}

// The same for hostfw: the host's headers are its own business, but of the
// project's folders it may include only hostfw and firmware.
std::string HostfwViolation(const std::string &Target) {
  if (Target.size() < 2 || Target.front() != '"') return "";
  std::string Included = Target.substr(1, Target.size() - 2);
  if (Included.rfind("hostfw/", 0) == 0 || Included.rfind("firmware/", 0) == 0) return "";
  return Target + ": hostfw may include only hostfw/ and firmware/";
}

struct Include {
  std::string Where;   // path:line
  std::string Path;    // relative to the source root
  std::string Target;  // "x/y.h", <y.h> or a macro name
};

// Every #include of every source and header below Folder.
std::vector<Include> IncludesOf(const std::string &Folder) {
  const fs::path Root = ZELMARK_SOURCE_DIR;
  const std::regex Directive(R"(^\s*#\s*include\s*(\S+))");
  std::vector<Include> Out;
  for (const fs::directory_entry &E : fs::recursive_directory_iterator(Root / Folder)) {
    const std::string Ext = E.path().extension().string();
    if (!E.is_regular_file() || (Ext != ".h" && Ext != ".cpp" && Ext != ".c")) continue;
    const std::string Path = fs::relative(E.path(), Root).generic_string();
    std::ifstream In(E.path());
    int LineNumber = 0;
    for (std::string Line; std::getline(In, Line);) {
      LineNumber++;
      std::smatch M;
      if (std::regex_search(Line, M, Directive)) {
        Out.push_back({Path + ":" + std::to_string(LineNumber), Path, M[1].str()});
      }
    }
  }
  return Out;
}

TEST(LayerIncludes, EveryProductIncludeKeepsTheLayerOrder) {
  size_t Checked = 0;
  for (const std::string &Layer : Layers()) {
    for (const Include &I : IncludesOf(Layer)) {
      Checked++;
      std::string Why = ProductViolation(I.Path, Layer, I.Target);
      if (!Why.empty()) ADD_FAILURE() << I.Where << ": " << Why;
    }
  }
  // The walk found the product at all.
  EXPECT_GT(Checked, 0u);
}

TEST(LayerIncludes, HostfwIncludesNoLayerAboveFirmware) {
  size_t Checked = 0;
  for (const Include &I : IncludesOf("hostfw")) {
    Checked++;
    std::string Why = HostfwViolation(I.Target);
    if (!Why.empty()) ADD_FAILURE() << I.Where << ": " << Why;
  }
  EXPECT_GT(Checked, 0u);
}

// The rules themselves, on includes the tree does not have (yet).
TEST(LayerIncludes, TheRulesRejectWhatBreaksTheOrder) {
  struct Case {
    std::string Path, Layer, Target;
    bool Allowed;
  };
  const Case Cases[] = {
      {"storage/FileAccess.cpp", "storage", "\"storage/FileAccess.h\"", true},
      {"install/ImageCopy.cpp", "install", "\"firmware/Efi.h\"", true},
      {"storage/FileAccess.cpp", "storage", "\"repository/Pak.h\"", false},
      {"firmware/EfiDriverLib.cpp", "firmware", "\"storage/FileAccess.h\"", false},
      {"install/ImageCopy.cpp", "install", "\"installer/ZelmarkInstaller.h\"", false},
      {"storage/FileAccess.cpp", "storage", "\"hostfw/HostFirmware.h\"", false},
      {"installer/ZelmarkInstaller.cpp", "installer", "\"tools/zelmark/Cli.h\"", false},
      {"storage/FileAccess.cpp", "storage", "\"FileAccess.h\"", false},
      {"install/ImageCopy.cpp", "install", "\"install/../tools/zelmark/Cli.h\"", false},
      {"firmware/Efi.h", "firmware", "<stdint.h>", true},
      {"storage/FileAccess.cpp", "storage", "<string.h>", false},
      {"repository/Pak.cpp", "repository", "<cstring>", false},
      {"firmware/EfiDriverLib.cpp", "firmware", "<stdio.h>", false},
      {"firmware/runtime/Memory.c", "firmware", "<string.h>", true},
      {"storage/LzmaDecompressLib.cpp", "storage", "ZELMARK_LZMA_DEC_H", true},
      {"install/ImageCopy.cpp", "install", "ZELMARK_LZMA_DEC_H", false},
      {"storage/FileAccess.cpp", "storage", "SOME_OTHER_H", false},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(ProductViolation(C.Path, C.Layer, C.Target).empty(), C.Allowed) << C.Path << ": #include " << C.Target;
  }
  EXPECT_TRUE(HostfwViolation("\"firmware/Efi.h\"").empty());
  EXPECT_TRUE(HostfwViolation("<zlib.h>").empty());
  EXPECT_FALSE(HostfwViolation("\"storage/FileAccess.h\"").empty());
  EXPECT_FALSE(HostfwViolation("\"installer/ZelmarkInstaller.h\"").empty());
}

}  // namespace
