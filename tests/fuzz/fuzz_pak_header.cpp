// pak.hdr through OpenPak: the input is the whole header file.
#include "repository/Pak.h"
#include "tests/fuzz/FuzzDevice.h"
#include "tests/fuzz/FuzzFixtures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzDevice D;
  fuzzfixtures::PakHeader(D.Fw.View(D.ImagePart), D.Fw.View(D.OsPart), FuzzDevice::Bytes(Data, Size));
  D.Init();
  PAK_ENTRY *Entry = nullptr;
  if (!EFI_ERROR(OpenPak(D.ImagePart, "p", &PAK_TYPE_GUID, &Entry))) FreePak(Entry);
  D.CheckNothingHeld();
  return 0;
}
