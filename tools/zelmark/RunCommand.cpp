// zelmark run: the installer on the simulated firmware, on host directories.
#include <iostream>

#include "tools/zelmark/Cli.h"
#include "tools/zelmark/SimulatedDevice.h"

namespace zelmark {
namespace {

const char kRunUsage[] =
    "usage: zelmark run --image-part DIR --os-part DIR [--image-label L] [--os-label L]\n"
    "                   [--volume DIR:LABEL]... [--other-drive DIR:LABEL]... [--debug-mask MASK]\n\n"
    "Runs the installer once on the simulated firmware. Both partitions are volumes of one\n"
    "drive (the image partition first, labelled IMAGES and CEKERNEL unless told otherwise);\n"
    "--volume adds further volumes to that drive, --other-drive volumes to a second drive.\n"
    "Without --debug-mask the image has no debug-mask protocol (the firmware's default mask\n"
    "0x80000004 applies).\n\n"
    "Standard output: the console text exactly as the installer wrote it (UTF-8, CR LF kept).\n"
    "Standard error: each debug message as 'debug 0xLEVEL: TEXT', then the exit status.\n"
    "What the run changed is written back to the directories.\n"
    "Exit code: 0 when the installer returned EFI_SUCCESS, 1 otherwise, 2 for bad arguments.\n";

std::pair<std::filesystem::path, std::string> SplitVolume(const std::string &Spec, const std::string &Option) {
  size_t Colon = Spec.rfind(':');
  if (Colon == std::string::npos || Colon == 0) throw UsageError(Option + " wants DIR:LABEL, got '" + Spec + "'");
  return {Spec.substr(0, Colon), Spec.substr(Colon + 1)};
}

int RunInstaller(const std::vector<std::string> &Args) {
  DeviceLayout Layout;
  ArgReader Reader(Args);
  while (!Reader.Done()) {
    std::string Option = Reader.Next();
    if (Option == "--image-part") Layout.ImagePart = Reader.Value(Option);
    else if (Option == "--os-part") Layout.OsPart = Reader.Value(Option);
    else if (Option == "--image-label") Layout.ImageLabel = Reader.Value(Option);
    else if (Option == "--os-label") Layout.OsLabel = Reader.Value(Option);
    else if (Option == "--volume") Layout.Volumes.push_back(SplitVolume(Reader.Value(Option), Option));
    else if (Option == "--other-drive") Layout.OtherDrive.push_back(SplitVolume(Reader.Value(Option), Option));
    else if (Option == "--debug-mask") {
      unsigned long long Mask = ParseNumber(Reader.Value(Option), Option);
      if (Mask > 0xFFFFFFFFull) throw UsageError("--debug-mask must fit in 32 bits");
      Layout.DebugMask = static_cast<UINTN>(Mask);
    } else {
      throw UsageError("unknown option '" + Option + "'");
    }
  }
  if (Layout.ImagePart.empty() || Layout.OsPart.empty()) throw UsageError("--image-part and --os-part are required");

  SimulatedDevice Device(Layout);
  EFI_STATUS Status = Device.Run();
  Device.WriteBack();

  std::cout << Device.Firmware().ConsoleUtf8() << std::flush;
  for (const hostfw::DebugMessage &Message : Device.Firmware().DebugMessages()) {
    std::string Text = Message.Text;
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r')) Text.pop_back();
    char Level[16];
    std::snprintf(Level, sizeof(Level), "0x%08X", static_cast<unsigned>(Message.Level));
    std::cerr << "debug " << Level << ": " << Text << "\n";
  }
  std::cerr << "zelmark: exit status " << DescribeStatus(Status) << "\n";
  return Status == EFI_SUCCESS ? 0 : 1;
}

}  // namespace

void RegisterRunCommands() {
  Commands().push_back({"run", "run the installer on host directories (simulated firmware)", kRunUsage, RunInstaller});
}

}  // namespace zelmark
