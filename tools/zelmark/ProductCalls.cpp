/*
 * Runs the product's own decompression on simulated firmware and collects its status, output and
 * messages. DecodeContainer builds a private firmware with one volume, stores the container there
 * and hands over to DecodeOnDevice, which works on whichever firmware is current. The driver
 * library has to be initialised before that call. Captured console and debug text passes through
 * ProductMessages and JoinLines to become one line.
 */
#include "tools/zelmark/ProductCalls.h"

#include "firmware/EfiDriverLib.h"
#include "firmware/Owners.h"
#include "hostfw/HostFirmware.h"
#include "storage/CompressedFile.h"
#include "storage/FileAccess.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/SimulatedDevice.h"

namespace zelmark {

std::string JoinLines(const std::string &Text) {
  std::string Out, Line;
  // Runs one step past the end, where a made-up newline flushes a last line that has none:
  // "a\r\n\nb" gives "a; b".
  for (size_t I = 0; I <= Text.size(); I++) {
    char C = I < Text.size() ? Text[I] : '\n';
    if (C == '\r') continue;
    if (C != '\n') {
      Line += C;
      continue;
    }
    if (!Line.empty()) Out += (Out.empty() ? "" : "; ") + Line;
    Line.clear();
  }
  return Out;
}

DecodeOutcome DecodeOnDevice(EFI_HANDLE Volume, const std::string &Path) {
  hostfw::Firmware &Fw = hostfw::Current();
  Fw.ClearCaptures();
  std::u16string DevicePath;
  // The cast through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (char C : Path) DevicePath += C == '/' ? u'\\' : char16_t(static_cast<unsigned char>(C));

  DecodeOutcome Out;
  FileOwner File;
  Out.Status = OpenFsPath(Volume, OPEN_MODE_READ, 0, File, u"%s", DevicePath.c_str());
  if (EFI_ERROR(Out.Status)) {
    Out.Messages = "the file does not open on the device: " + DescribeStatus(Out.Status);
    return Out;
  }
  VOID *Buffer = nullptr;
  UINT64 Size = 0;
  Out.Status = ReadAndDecompressFileToBuffer(File.Get(), &Buffer, &Size);
  // Tested apart from the status, so a buffer is copied and freed even when decoding reports an
  // error.
  if (Buffer != nullptr) {
    Out.HandedBack = true;
    const uint8_t *Bytes = static_cast<const uint8_t *>(Buffer);
    Out.Output.assign(Bytes, Bytes + Size);
    FreePool(Buffer);
  }
  Out.Messages = ProductMessages(Fw);
  return Out;
}

std::string ProductMessages(const hostfw::Firmware &Fw) {
  std::string Messages = Fw.ConsoleUtf8();
  for (const hostfw::DebugMessage &M : Fw.DebugMessages()) {
    if ((M.Level & DEBUG_ERROR) != 0) Messages += M.Text + "\n";
  }
  return JoinLines(Messages);
}

DecodeOutcome DecodeContainer(const std::vector<uint8_t> &Container) {
  hostfw::Firmware Fw;
  hostfw::VolumeOptions Options;
  // Room for the file whatever its size; the pool keeps the device's limit.
  Options.Clusters = Container.size() / 2048 + 64;
  EFI_HANDLE Volume = Fw.AddVolume(Fw.AddDrive(), u"HOST", Options);
  Fw.View(Volume).WriteFile("input.lz", Container);
  EFI_HANDLE Image = Fw.CreateImage(Volume);
  EFI_STATUS Status = EfiInitializeDriverLib(Image, Fw.SystemTable());
  if (EFI_ERROR(Status)) throw CommandError("the simulated firmware did not start: " + DescribeStatus(Status));
  return DecodeOnDevice(Volume, "input.lz");
}

}  // namespace zelmark
