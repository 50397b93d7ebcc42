// The package list through LoadRepositoryPaks: the first 8 bytes are
// "current" when the input starts with 'C', else the input is list 1.
#include "repository/Pak.h"
#include "tests/fuzz/FuzzDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzDevice D;
  hostfw::VolumeView V = D.Fw.View(D.ImagePart);
  if (Size > 0 && Data[0] == 'C') {
    V.WriteFile("Repository/current", FuzzDevice::Bytes(Data + 1, Size - 1));
    V.WriteFile("Repository/1/packages", std::string("a\nb\n"));
  } else {
    V.WriteFile("Repository/current", std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0});
    V.WriteFile("Repository/1/packages", FuzzDevice::Bytes(Data, Size));
  }
  V.MakeDir("Repository/a");
  D.Init();
  UINTN Count = 0;
  PAK_ENTRY **Paks = nullptr;
  if (!EFI_ERROR(LoadRepositoryPaks(D.ImagePart, &PAK_TYPE_GUID, &Count, &Paks))) FreePakList(Count, Paks);
  D.CheckNothingHeld();
  return 0;
}
