// pak.hdr through OpenPak: the input is the whole header file.
#include "repository/Pak.h"
#include "tests/fuzz/FuzzDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzDevice D;
  // The flags directory the seeds name, so valid headers get past its open.
  D.Fw.View(D.ImagePart).MakeDir("Repository/group/pak");
  D.Fw.View(D.ImagePart).WriteFile("Repository/p/pak.hdr", FuzzDevice::Bytes(Data, Size));
  D.Init();
  PAK_ENTRY *Entry = nullptr;
  if (!EFI_ERROR(OpenPak(D.ImagePart, "p", &PAK_TYPE_GUID, &Entry))) FreePak(Entry);
  D.CheckNothingHeld();
  return 0;
}
