// Conformance program: the file-protocol and boot-service behaviours the
// product relies on, one "CASE name: ..." line each. It runs on edk2 under
// QEMU and, unchanged, on the host simulator; the two transcripts must agree
// line for line, so nothing printed may depend on addresses or times.
//
// It works on two volumes: the image volume (the one it was loaded from,
// label BOOTESP) and the volume labelled CEKERNEL, both prepared from
// tests/conformance/tree. It only reads the image volume; the CEKERNEL
// volume is scratch space. U-Boot reports no volume labels, so when no
// volume answers CEKERNEL the set-up takes the last file system listed that
// is not the image volume: the test disk has only these two.
#include "firmware/EfiDriverLib.h"

namespace {

// These three modes are the combinations the UEFI specification allows for Open. CaseOpenModes
// passes others on purpose, so it builds its own masks instead of using these.
constexpr UINT64 kR = EFI_FILE_MODE_READ;
constexpr UINT64 kRW = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 kCRW = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// Preset into out-parameters to see whether a failing call wrote them.
EFI_FILE_PROTOCOL *const kSentinelFile = (EFI_FILE_PROTOCOL *)(uintptr_t)0x5A5A5A50u;
// Only ever compared, not dereferenced or freed. A plain null preset could not tell a call that
// stored null from one that stored nothing.
VOID *const kSentinelPtr = (VOID *)(uintptr_t)0x12345678u;

EFI_HANDLE gImage = nullptr;
// Has to be set before the OS volume is looked for: OpenLastOtherVolume skips this handle, and
// CaseProtocols looks for it in the firmware's list.
EFI_HANDLE gImageVolumeHandle = nullptr;
// Set as a side effect by whichever finder opens the OS volume, OpenVolumeByLabel or
// OpenLastOtherVolume, so it belongs to the same volume as gOsRoot.
EFI_HANDLE gOsVolumeHandle = nullptr;
EFI_FILE_PROTOCOL *gImageRoot = nullptr;
EFI_FILE_PROTOCOL *gOsRoot = nullptr;

// Large enough for any EFI_FILE_INFO (a 255-character name) or
// EFI_FILE_SYSTEM_INFO; 8-byte aligned for the UINT64 fields.
UINT64 gInfoStorage[1112 / 8 + 1];
// Scratch path shared by LongName and OpenPathOfLength. Each call overwrites the previous path, so
// a result must be used before the next one is built. The longest path built here is 262
// characters plus the terminator.
CHAR16 gPath[600];

// Open is declared with a non-const name, while the names here are literals; the cast only bridges
// the two types.
CHAR16 *W(const CHAR16 *S) { return const_cast<CHAR16 *>(S); }

// Looks at the pointer value alone, so it can be called after a failed Open, when the handle may
// be the sentinel and must not be used.
const CHAR16 *HandleState(EFI_FILE_PROTOCOL *H) {
  if (H == kSentinelFile) return u"untouched";
  return H == nullptr ? u"null" : u"set";
}

// Attr defaults to zero because it only matters when a file or directory is created.
EFI_STATUS Open(EFI_FILE_PROTOCOL *Dir, EFI_FILE_PROTOCOL **Out, const CHAR16 *Name, UINT64 Mode, UINT64 Attr = 0) {
  return Dir->Open(Dir, Out, W(Name), Mode, Attr);
}

// Both values that can remain after a failed Open are skipped, which lets a case call this
// whatever the status was.
VOID CloseIfOpen(EFI_FILE_PROTOCOL *H) {
  if (H != nullptr && H != kSentinelFile) H->Close(H);
}

// GetInfo(FILE_INFO) into gInfoStorage; NULL on failure.
EFI_FILE_INFO *FileInfo(EFI_FILE_PROTOCOL *H) {
  // GetInfo takes the capacity in Size and writes the used size back, so it is set afresh for each
  // call. The pointer returned refers to shared storage: the next GetInfo or directory Read into
  // gInfoStorage replaces what it points to, so values needed later must be copied out first.
  UINTN Size = sizeof(gInfoStorage);
  if (EFI_ERROR(H->GetInfo(H, &gEfiFileInfoGuid, &Size, gInfoStorage))) return nullptr;
  return (EFI_FILE_INFO *)gInfoStorage;
}

// The name of the object a handle refers to, "<root>" for a root directory.
const CHAR16 *OpenedName(EFI_FILE_PROTOCOL *H) {
  // The result can point into gInfoStorage, so print it before anything else fills that buffer.
  EFI_FILE_INFO *Info = FileInfo(H);
  if (Info == nullptr) return u"<no info>";
  // An empty name alone is not enough: without the directory bit it falls through and is printed
  // as an empty name, so an odd answer stays visible.
  if (Info->FileName[0] == 0 && (Info->Attribute & EFI_FILE_DIRECTORY) != 0) return u"<root>";
  return Info->FileName;
}

// Any error counts as absent, not just EFI_NOT_FOUND. The probe opens for reading only, so it
// cannot create the name it asks about.
bool Exists(EFI_FILE_PROTOCOL *Dir, const CHAR16 *Name) {
  EFI_FILE_PROTOCOL *H = nullptr;
  if (EFI_ERROR(Open(Dir, &H, Name, kR))) return false;
  H->Close(H);
  return true;
}

// Creates (or opens) Name and writes Length bytes of Data, then closes it.
EFI_STATUS PutFile(EFI_FILE_PROTOCOL *Dir, const CHAR16 *Name, const CHAR8 *Data, UINTN Length) {
  EFI_FILE_PROTOCOL *H = nullptr;
  // Opening with CREATE does not shorten an existing file, so writing fewer bytes than it holds
  // leaves the old tail in place. Callers that need an exact content use a name not yet on the
  // volume.
  EFI_STATUS Status = Open(Dir, &H, Name, kCRW);
  if (EFI_ERROR(Status)) return Status;
  UINTN Size = Length;
  // With Length 0 no Write is issued and Data may be null; the file is merely created. The byte
  // count Write returns in Size is not passed on, only its status.
  if (Length != 0) Status = H->Write(H, &Size, const_cast<CHAR8 *>(Data));
  H->Close(H);
  return Status;
}

// Reads at most Capacity - 1 bytes from the start of an open file as text.
UINTN ReadText(EFI_FILE_PROTOCOL *H, CHAR8 *Text, UINTN Capacity) {
  // Reading moves the shared position of the handle, so a caller that writes afterwards has to set
  // the position again. Capacity must be at least 1 for the terminator; a failed read gives an
  // empty string.
  H->SetPosition(H, 0);
  UINTN Size = Capacity - 1;
  if (EFI_ERROR(H->Read(H, &Size, Text))) Size = 0;
  Text[Size] = '\0';
  return Size;
}

// ---------------------------------------------------------------- Open

VOID CaseOpenMissing() {
  EFI_FILE_PROTOCOL *H = kSentinelFile;
  EFI_STATUS S = Open(gOsRoot, &H, u"NOSUCH.TXT", kR);
  ConsolePrint(u"CASE open-missing: status=%r handle=%s\n", S, HandleState(H));
  CloseIfOpen(H);
  // The first Open may have stored something in H, so the sentinel is put back before the second
  // call is judged.
  H = kSentinelFile;
  // The parent directory is absent here. The line also shows whether the failed create left NODIR
  // behind as a half-done step.
  S = Open(gOsRoot, &H, u"NODIR\\X.TXT", kCRW);
  ConsolePrint(u"CASE open-missing-dir-create: status=%r handle=%s created=%a\n", S, HandleState(H),
               Exists(gOsRoot, u"NODIR") ? "yes" : "no");
  CloseIfOpen(H);
}

VOID CaseOpenEmpty() {
  EFI_FILE_PROTOCOL *H = kSentinelFile;
  EFI_STATUS S = Open(gOsRoot, &H, u"", kR);
  ConsolePrint(u"CASE open-empty-path: status=%r handle=%s\n", S, HandleState(H));
  CloseIfOpen(H);
  EFI_FILE_PROTOCOL *Dir = nullptr;
  // The same empty path, now relative to a subdirectory handle: it separates an answer that
  // depends on the path alone from one that depends on the directory. If DIR1 does not open, no
  // line is printed.
  if (!EFI_ERROR(Open(gOsRoot, &Dir, u"DIR1", kR))) {
    H = kSentinelFile;
    S = Open(Dir, &H, u"", kR);
    ConsolePrint(u"CASE open-empty-path-subdir: status=%r handle=%s\n", S, HandleState(H));
    CloseIfOpen(H);
    Dir->Close(Dir);
  }
}

VOID CaseLeadingDoubleBackslash() {
  // Each literal starts with two backslash characters once the escapes are resolved. The absent
  // name tells a path that is really looked up from one where the doubled separator ends the walk
  // early; the printed name shows which object came back.
  const CHAR16 *Paths[] = {u"\\\\PAK.HDR", u"\\\\NOSUCH.TXT", u"\\\\DIR1\\FILE1.TXT"};
  for (const CHAR16 *P : Paths) {
    EFI_FILE_PROTOCOL *H = kSentinelFile;
    EFI_STATUS S = Open(gOsRoot, &H, P, kR);
    ConsolePrint(u"CASE open-leading-double-backslash %s: status=%r opened=%s\n", P, S,
                 EFI_ERROR(S) ? u"-" : OpenedName(H));
    CloseIfOpen(H);
  }
  EFI_FILE_PROTOCOL *H = kSentinelFile;
  EFI_STATUS S = Open(gOsRoot, &H, u"\\\\NEWDBL.TXT", kCRW);
  // OpenedName returns a pointer into gInfoStorage while Exists runs in the same argument list, in
  // no fixed order. This works because Exists only opens and closes and does not touch that
  // buffer.
  ConsolePrint(u"CASE open-leading-double-backslash-create: status=%r opened=%s created=%a\n", S,
               EFI_ERROR(S) ? u"-" : OpenedName(H), Exists(gOsRoot, u"NEWDBL.TXT") ? "yes" : "no");
  CloseIfOpen(H);
  H = kSentinelFile;
  // A doubled separator between two components, as opposed to one at the start, may be handled by
  // a different step of the path parser, so it gets its own line.
  S = Open(gOsRoot, &H, u"DIR1\\\\FILE1.TXT", kR);
  ConsolePrint(u"CASE open-inner-double-backslash: status=%r opened=%s\n", S, EFI_ERROR(S) ? u"-" : OpenedName(H));
  CloseIfOpen(H);
}

VOID CaseTrailingDotAndSpaces() {
  // In order: trailing dot, trailing space, leading space, a dot after a directory name, a name of
  // dots only, a separator after a file, and a ".." step taken through a file. The name is printed
  // in quotes so that the spaces show.
  const CHAR16 *Paths[] = {u"PAK.HDR.", u"PAK.HDR ", u" PAK.HDR", u"DIR1.", u"...", u"PAK.HDR\\", u"PAK.HDR\\..\\DIR1"};
  for (const CHAR16 *P : Paths) {
    EFI_FILE_PROTOCOL *H = kSentinelFile;
    EFI_STATUS S = Open(gOsRoot, &H, P, kR);
    ConsolePrint(u"CASE open-name-trim \"%s\": status=%r opened=%s\n", P, S, EFI_ERROR(S) ? u"-" : OpenedName(H));
    CloseIfOpen(H);
  }
  // Created names lose the trailing dot too.
  EFI_STATUS S = PutFile(gOsRoot, u"TRAILDOT.", nullptr, 0);
  // The lookup uses the name without its dot.
  ConsolePrint(u"CASE create-trailing-dot: status=%r TRAILDOT=%a\n", S, Exists(gOsRoot, u"TRAILDOT") ? "yes" : "no");
}

VOID CaseForwardSlash() {
  EFI_FILE_PROTOCOL *H = kSentinelFile;
  // UEFI paths use the backslash, so this asks whether "/" is taken as a separator or as part of a
  // name.
  EFI_STATUS S = Open(gOsRoot, &H, u"DIR1/FILE1.TXT", kR);
  ConsolePrint(u"CASE open-forward-slash: status=%r handle=%s\n", S, HandleState(H));
  CloseIfOpen(H);
}

VOID CaseDotDot() {
  // Dir is the directory the path starts from, null for the root. The cases go above the root in
  // several ways, step back inside it, and go back out of a directory that does not exist; the
  // last tells a path simplified as text from one walked component by component.
  struct {
    const CHAR16 *Dir;
    const CHAR16 *Path;
  } Cases[] = {
      {nullptr, u".."},
      {nullptr, u"..\\PAK.HDR"},
      {nullptr, u"\\..\\PAK.HDR"},
      {nullptr, u"DIR1\\..\\..\\PAK.HDR"},
      {u"DIR1", u"..\\..\\PAK.HDR"},
      {u"DIR1", u".."},
      {nullptr, u"DIR1\\..\\PAK.HDR"},
      {nullptr, u"NODIR\\..\\PAK.HDR"},
  };
  for (auto &C : Cases) {
    // Dir begins as the shared root and is replaced only for cases that name a directory. A
    // directory that does not open skips its case without a line.
    EFI_FILE_PROTOCOL *Dir = gOsRoot;
    if (C.Dir != nullptr && EFI_ERROR(Open(gOsRoot, &Dir, C.Dir, kR))) continue;
    EFI_FILE_PROTOCOL *H = kSentinelFile;
    EFI_STATUS S = Open(Dir, &H, C.Path, kR);
    ConsolePrint(u"CASE open-dotdot %s:%s: status=%r opened=%s\n", C.Dir == nullptr ? u"root" : C.Dir, C.Path, S,
                 EFI_ERROR(S) ? u"-" : OpenedName(H));
    CloseIfOpen(H);
    // gOsRoot serves all later cases, so only a handle opened in this loop is closed.
    if (Dir != gOsRoot) Dir->Close(Dir);
  }
}

// A name of Length characters: a letter pattern that is valid in a long name.
const CHAR16 *LongName(UINTN Length) {
  // The letters repeat every 26 characters: a name of 255 ends at index 254, and 254 % 26 is 20,
  // so its last letter is U. gPath has room for Length up to 599 and the terminator.
  for (UINTN I = 0; I < Length; I++) gPath[I] = (CHAR16)(u'A' + I % 26);
  gPath[Length] = 0;
  return gPath;
}

VOID CaseNameLength() {
  // A long FAT name holds at most 255 characters, so these are the longest valid length and one
  // more.
  const UINTN Lengths[] = {255, 256};
  for (UINTN Length : Lengths) {
    EFI_FILE_PROTOCOL *H = kSentinelFile;
    // The read comes before the create, so at this point the name does not exist and the status
    // shows how a lookup judges the length alone.
    EFI_STATUS S = Open(gOsRoot, &H, LongName(Length), kR);
    ConsolePrint(u"CASE open-name-%d-read: status=%r\n", Length, S);
    CloseIfOpen(H);
    H = kSentinelFile;
    S = Open(gOsRoot, &H, LongName(Length), kCRW);
    // Both stay zero when the create or its GetInfo fails, which keeps the printed line in the
    // same form.
    UINTN NameLength = 0;
    UINT64 InfoSize = 0;
    if (!EFI_ERROR(S)) {
      EFI_FILE_INFO *Info = FileInfo(H);
      if (Info != nullptr) {
        NameLength = StrLen(Info->FileName);
        // For a 255-character name the standard layout gives 80 bytes before the name plus 256
        // characters of two bytes, 592 in all.
        InfoSize = Info->Size;
      }
    }
    // Counts held in UINTN are printed with %d, and 64-bit values with %ld. The distinction
    // matters on a 32-bit target, where the two take different room in the argument list.
    ConsolePrint(u"CASE open-name-%d-create: status=%r namelen=%d infosize=%ld\n", Length, S, NameLength, InfoSize);
    CloseIfOpen(H);
  }
}

// A path of exactly Length characters made of ".\" steps and an existing
// name of 7 or 8 characters, so that only its length can make it fail.
EFI_STATUS OpenPathOfLength(EFI_FILE_PROTOCOL *Dir, UINTN Length) {
  // The ".\" steps add two characters each, so the name must have the same parity as Length.
  // Length 259 takes the 7-character name and (259 - 7) / 2 = 126 steps, 252 + 7 = 259; Length 260
  // takes the 8-character name with the same 126 steps.
  const CHAR16 *Name = (Length % 2) != 0 ? u"ODD.TXT" : u"EVEN.TXT";
  UINTN NameLength = StrLen(Name);
  UINTN P = 0;
  // Length must not be below the name's own length, or the unsigned subtraction wraps. The caller
  // starts at 200.
  for (UINTN I = 0; I < (Length - NameLength) / 2; I++) {
    gPath[P++] = u'.';
    gPath[P++] = u'\\';
  }
  // The bound is inclusive so that the terminator is copied with the name.
  for (UINTN I = 0; I <= NameLength; I++) gPath[P + I] = Name[I];
  EFI_FILE_PROTOCOL *H = kSentinelFile;
  EFI_STATUS S = Open(Dir, &H, gPath, kR);
  CloseIfOpen(H);
  return S;
}

// Which path lengths the firmware refuses as too long, opened from Dir: the
// lengths 256..262 that fail, and the shortest length from which all fail.
VOID PathLengthsFrom(const CHAR16 *Label, EFI_FILE_PROTOCOL *Dir) {
  CHAR16 Invalid[64];
  CHAR16 Other[96];
  UINTN IL = 0, OL = 0;
  Invalid[0] = Other[0] = 0;
  UINTN FirstInvalid = 0;
  // The scan starts well below 256 so that a limit under that length is still found, although only
  // lengths from 256 up are listed one by one.
  for (UINTN Length = 200; Length <= 262; Length++) {
    EFI_STATUS S = OpenPathOfLength(Dir, Length);
    if (S == EFI_INVALID_PARAMETER) {
      if (FirstInvalid == 0) FirstInvalid = Length;
      // FormatToBuffer is given the room left in bytes and its result is added as a count of
      // characters, hence the factor of two. Seven lengths of four characters each, 28 in all, fit
      // in the buffer.
      if (Length >= 256) IL += FormatToBuffer(Invalid + IL, sizeof(Invalid) - IL * 2, u" %d", Length);
    } else {
      // Any length that does not fail this way restarts the search, so the final value is the
      // start of the last unbroken run. If 257 fails, 258 opens and 259 to 262 fail, the result is
      // 259; if 262 itself does not fail, it is 0.
      FirstInvalid = 0;
      if (S != EFI_SUCCESS) OL += FormatToBuffer(Other + OL, sizeof(Other) - OL * 2, u" %d=%r", Length, S);
    }
  }
  // Each item was written with a space before it, so the text is printed from its second
  // character.
  ConsolePrint(u"CASE path-length %s: invalid=%s first-invalid=%d other=%s\n", Label, IL != 0 ? Invalid + 1 : u"none",
               FirstInvalid, OL != 0 ? Other + 1 : u"none");
}

VOID CasePathLength() {
  PathLengthsFrom(u"root", gOsRoot);
  // Two starting directories of different depth. If the limit counted the directory's own path as
  // well as the name passed to Open, the reported lengths would shift with the depth.
  const CHAR16 *Dirs[] = {u"DIR1", u"DIR1\\SUBDIR22"};
  for (const CHAR16 *D : Dirs) {
    EFI_FILE_PROTOCOL *Dir = nullptr;
    EFI_STATUS S = Open(gOsRoot, &Dir, D, kR);
    if (EFI_ERROR(S)) {
      ConsolePrint(u"CASE path-length %s: open status=%r\n", D, S);
      continue;
    }
    PathLengthsFrom(D, Dir);
    Dir->Close(Dir);
  }
}

// ---------------------------------------------------------------- create, delete

VOID CaseCreateExisting() {
  EFI_FILE_PROTOCOL *H = nullptr;
  EFI_STATUS S = Open(gOsRoot, &H, u"CRE.TXT", kCRW);
  if (EFI_ERROR(S)) {
    ConsolePrint(u"CASE create-existing-no-truncate: status=%r\n", S);
    return;
  }
  // The size is copied out before the write, because ReadText and later calls can change both the
  // file and the shared buffer.
  EFI_FILE_INFO *Info = FileInfo(H);
  UINT64 SizeBefore = Info != nullptr ? Info->FileSize : 0;
  // A value that a fresh handle would not report, so a GetPosition that stores nothing is visible
  // as 99.
  UINT64 Position = 99;
  H->GetPosition(H, &Position);
  UINTN N = 3;
  // The three bytes go to wherever the fresh handle stands. Read back from the start, they tell
  // the cases apart: an old tail after "new" means the file was kept and overwritten from the
  // beginning, "new" alone means it was emptied.
  EFI_STATUS WS = H->Write(H, &N, const_cast<CHAR8 *>("new"));
  CHAR8 Text[32];
  ReadText(H, Text, sizeof(Text));
  H->Close(H);
  ConsolePrint(u"CASE create-existing-no-truncate: status=%r size=%ld position=%ld write=%r content=%a\n", S,
               SizeBefore, Position, WS, Text);
}

UINT64 AttributeOf(EFI_FILE_PROTOCOL *H) {
  EFI_FILE_INFO *Info = FileInfo(H);
  // 0xFF stands for "not available". It cannot be mistaken for a real answer, since the valid UEFI
  // file attributes stay within 0x37.
  return Info != nullptr ? Info->Attribute : 0xFF;
}

// When a file the firmware created gets its ARCHIVE bit, as seen through the
// writing handle, a second handle, and after Flush and Close.
VOID CaseCreateAttributes() {
  EFI_FILE_PROTOCOL *H = nullptr;
  EFI_STATUS S = Open(gOsRoot, &H, u"NEWATTR.TXT", kCRW);
  if (EFI_ERROR(S)) {
    ConsolePrint(u"CASE create-new-attributes: status=%r\n", S);
    return;
  }
  // The order of the following steps is the test itself: each reading is taken after exactly one
  // more action, so moving a line changes what its value means.
  UINT64 New = AttributeOf(H);
  UINTN N = 4;
  H->Write(H, &N, const_cast<CHAR8 *>("abcd"));
  UINT64 Written = AttributeOf(H);
  EFI_FILE_PROTOCOL *Second = nullptr;
  UINT64 SecondAttr = 0xFF;
  // Opened while the write is neither flushed nor closed, so it shows whether a new handle sees
  // the pending state or what is on disk.
  if (!EFI_ERROR(Open(gOsRoot, &Second, u"NEWATTR.TXT", kR))) SecondAttr = AttributeOf(Second);
  // Read again through the first handle to find out whether merely opening the second one changed
  // what the first reports.
  UINT64 WrittenAgain = AttributeOf(H);
  H->Flush(H);
  UINT64 Flushed = AttributeOf(H);
  UINT64 SecondFlushed = Second != nullptr ? AttributeOf(Second) : 0xFF;
  H->Close(H);
  if (Second != nullptr) Second->Close(Second);
  UINT64 Closed = 0xFF;
  // H was closed above and is used here only as a variable for a new handle, which shows the state
  // left after every earlier one is gone.
  if (!EFI_ERROR(Open(gOsRoot, &H, u"NEWATTR.TXT", kR))) {
    Closed = AttributeOf(H);
    H->Close(H);
  }
  ConsolePrint(u"CASE create-new-attributes: new=0x%lx written=0x%lx second=0x%lx written-again=0x%lx flushed=0x%lx second-flushed=0x%lx closed=0x%lx\n",
               New, Written, SecondAttr, WrittenAgain, Flushed, SecondFlushed, Closed);
  // The same write and flush on another file with no second handle in between, to separate the
  // effect of Flush from that of the extra Open.
  UINT64 FlushOnly = 0xFF;
  if (!EFI_ERROR(Open(gOsRoot, &H, u"NEWATTR2.TXT", kCRW))) {
    N = 4;
    H->Write(H, &N, const_cast<CHAR8 *>("efgh"));
    H->Flush(H);
    FlushOnly = AttributeOf(H);
    H->Close(H);
  }
  ConsolePrint(u"CASE create-new-attributes-flush: written-flushed=0x%lx\n", FlushOnly);
}

VOID CaseDelete() {
  // Delete frees the handle whatever it returns: it is never used again.
  EFI_FILE_PROTOCOL *H = nullptr;
  EFI_STATUS S = Open(gOsRoot, &H, u"DEL2.TXT", kR);
  // Delete may answer with a warning, for which EFI_ERROR is false. That is why error= is printed
  // beside the status, and stays= shows whether the file is really still there.
  if (!EFI_ERROR(S)) S = H->Delete(H);
  ConsolePrint(u"CASE delete-read-handle: status=%r error=%a stays=%a\n", S, EFI_ERROR(S) ? "yes" : "no",
               Exists(gOsRoot, u"DEL2.TXT") ? "yes" : "no");
  H = nullptr;
  S = Open(gOsRoot, &H, u"DEL1.TXT", kRW);
  if (!EFI_ERROR(S)) S = H->Delete(H);
  EFI_FILE_PROTOCOL *Again = kSentinelFile;
  // The reopen status is the evidence that the delete took effect; the sentinel keeps CloseIfOpen
  // from acting on a handle that was not given.
  EFI_STATUS S2 = Open(gOsRoot, &Again, u"DEL1.TXT", kR);
  CloseIfOpen(Again);
  ConsolePrint(u"CASE delete-rw-handle: status=%r reopen=%r\n", S, S2);
  H = nullptr;
  S = Open(gOsRoot, &H, u"FULLDIR", kRW);
  if (!EFI_ERROR(S)) S = H->Delete(H);
  // Looks for the file inside the directory, so a firmware that removed the directory but lost its
  // content would show up too.
  ConsolePrint(u"CASE delete-nonempty-dir: status=%r stays=%a\n", S, Exists(gOsRoot, u"FULLDIR\\X.TXT") ? "yes" : "no");
}

// Directories made by Open: again on an existing one, and over a file.
VOID CaseMakeDirectory() {
  EFI_FILE_PROTOCOL *H = nullptr;
  EFI_STATUS S1 = Open(gOsRoot, &H, u"NEWDIR", kCRW, EFI_FILE_DIRECTORY);
  // Attribute and size have to be read before the handle is closed; the fallback values are used
  // when nothing was opened.
  UINT64 A1 = EFI_ERROR(S1) ? 0xFF : AttributeOf(H);
  UINT64 Size1 = EFI_ERROR(S1) || FileInfo(H) == nullptr ? 0 : FileInfo(H)->FileSize;
  if (!EFI_ERROR(S1)) H->Close(H);
  EFI_STATUS S2 = Open(gOsRoot, &H, u"NEWDIR", kCRW, EFI_FILE_DIRECTORY);
  if (!EFI_ERROR(S2)) H->Close(H);
  ConsolePrint(u"CASE mkdir: first=%r attr=0x%lx size=%ld again=%r\n", S1, A1, Size1, S2);
  // TEN.TXT is already a file. If the call succeeds, the attribute tells whether the handle refers
  // to that file or to something marked as a directory.
  S1 = Open(gOsRoot, &H, u"TEN.TXT", kCRW, EFI_FILE_DIRECTORY);
  A1 = EFI_ERROR(S1) ? 0xFF : AttributeOf(H);
  if (!EFI_ERROR(S1)) H->Close(H);
  ConsolePrint(u"CASE mkdir-over-file: status=%r attr=0x%lx\n", S1, A1);
  H = kSentinelFile;
  // The parent is missing, so this shows whether creating a directory also makes the levels above
  // it.
  S1 = Open(gOsRoot, &H, u"NODIR2\\INNER", kCRW, EFI_FILE_DIRECTORY);
  ConsolePrint(u"CASE mkdir-missing-parent: status=%r handle=%s\n", S1, HandleState(H));
  CloseIfOpen(H);
}

VOID CaseOpenModes() {
  // The rows vary one thing at a time. The first three use mode masks outside the permitted
  // combinations; 0x40 is outside the valid attribute bits and is tried once with CREATE and once
  // without, to see whether attributes are checked when nothing is created. The rest concern how
  // names are matched.
  struct {
    const CHAR16 *Label;
    const CHAR16 *Name;
    UINT64 Mode;
    UINT64 Attr;
  } Cases[] = {
      {u"write-only", u"TEN.TXT", EFI_FILE_MODE_WRITE, 0},
      {u"create-read", u"TEN.TXT", EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ, 0},
      {u"zero", u"TEN.TXT", 0, 0},
      {u"create-read-only-attr", u"CREATERO.TXT", kCRW, EFI_FILE_READ_ONLY},
      {u"create-bad-attr", u"BADATTR.TXT", kCRW, 0x40},
      {u"read-bad-attr", u"TEN.TXT", kR, 0x40},
      {u"case-insensitive", u"pak.hdr", kR, 0},
      {u"short-alias", u"ORDER\\LONGFI~1.DAT", kR, 0},
      {u"invalid-char", u"A*B.TXT", kCRW, 0},
  };
  for (auto &C : Cases) {
    EFI_FILE_PROTOCOL *H = kSentinelFile;
    EFI_STATUS S = Open(gOsRoot, &H, C.Name, C.Mode, C.Attr);
    ConsolePrint(u"CASE open-mode %s: status=%r opened=%s\n", C.Label, S, EFI_ERROR(S) ? u"-" : OpenedName(H));
    CloseIfOpen(H);
  }
  // A create can fail after the directory entry was written, so both new names are looked up again
  // once their handles are closed.
  ConsolePrint(u"CASE open-mode-left-behind: CREATERO=%a BADATTR=%a\n", Exists(gOsRoot, u"CREATERO.TXT") ? "yes" : "no",
               Exists(gOsRoot, u"BADATTR.TXT") ? "yes" : "no");
}

// Sizes change through SetInfo and through writing at or past the end.
VOID CaseResize() {
  EFI_FILE_PROTOCOL *H = nullptr;
  if (EFI_ERROR(PutFile(gOsRoot, u"RESIZE.TXT", "0123456789", 10)) || EFI_ERROR(Open(gOsRoot, &H, u"RESIZE.TXT", kRW))) {
    ConsolePrint(u"CASE resize: setup failed\n");
    return;
  }
  EFI_FILE_INFO *Info = FileInfo(H);
  // SetInfo takes the whole structure, so the record just read is sent back with only the size
  // changed; the other fields then ask for no change.
  Info->FileSize = 4;
  EFI_STATUS SShrink = H->SetInfo(H, &gEfiFileInfoGuid, (UINTN)Info->Size, Info);
  CHAR8 Text[64];
  ReadText(H, Text, sizeof(Text));
  // Position 8 lies beyond the new size of 4. A write of no bytes there shows whether position
  // alone can extend the file.
  H->SetPosition(H, 8);
  UINTN Zero = 0;
  EFI_STATUS SZero = H->Write(H, &Zero, nullptr);
  Info = FileInfo(H);
  UINT64 AfterZero = Info != nullptr ? Info->FileSize : 0;
  // With a size of 4 before it, this write leaves bytes 4 to 9 as a gap and ends at 12. The gap's
  // content is what the hex dump is for; it might not be printable as text.
  H->SetPosition(H, 10);
  UINTN Two = 2;
  EFI_STATUS SPast = H->Write(H, &Two, const_cast<CHAR8 *>("XY"));
  UINT8 Bytes[16];
  H->SetPosition(H, 0);
  UINTN Got = sizeof(Bytes);
  H->Read(H, &Got, Bytes);
  H->Close(H);
  // At most 16 bytes are read, two digits each, so 32 characters and the terminator fit.
  CHAR16 Hex[40];
  UINTN L = 0;
  for (UINTN I = 0; I < Got; I++) L += FormatToBuffer(Hex + L, sizeof(Hex) - L * 2, u"%02x", (UINTN)Bytes[I]);
  ConsolePrint(u"CASE resize: shrink=%r content=%a zero-write=%r size=%ld past-eof-write=%r bytes=%s\n", SShrink, Text,
               SZero, AfterZero, SPast, Hex);

  // The second half repeats the shrink through a handle opened for reading, and rereads the size
  // from the firmware instead of trusting the edited record.
  if (EFI_ERROR(Open(gOsRoot, &H, u"RESIZE.TXT", kR))) return;
  Info = FileInfo(H);
  Info->FileSize = 1;
  EFI_STATUS SRo = H->SetInfo(H, &gEfiFileInfoGuid, (UINTN)Info->Size, Info);
  Info = FileInfo(H);
  ConsolePrint(u"CASE resize-read-handle: status=%r size=%ld\n", SRo, Info != nullptr ? Info->FileSize : 0);
  H->Close(H);
}

VOID CaseSharedHandles() {
  EFI_FILE_PROTOCOL *A = nullptr, *B = nullptr;
  if (EFI_ERROR(PutFile(gOsRoot, u"TWICE.TXT", "0123456789", 10))) return;
  if (EFI_ERROR(Open(gOsRoot, &A, u"TWICE.TXT", kRW))) return;
  if (EFI_ERROR(Open(gOsRoot, &B, u"TWICE.TXT", kRW))) {
    A->Close(A);
    return;
  }
  UINTN N = 4;
  // A is not flushed before B reads. If both handles share one view of the file, B gets
  // "aaaa456789"; otherwise it still sees the digits.
  A->Write(A, &N, const_cast<CHAR8 *>("aaaa"));
  CHAR8 Text[32];
  ReadText(B, Text, sizeof(Text));
  B->SetPosition(B, 10);
  N = 2;
  // The opposite direction: B appends two bytes at 10, and a size of 12 seen through A means the
  // growth is shared.
  B->Write(B, &N, const_cast<CHAR8 *>("bb"));
  EFI_FILE_INFO *Info = FileInfo(A);
  UINT64 SizeA = Info != nullptr ? Info->FileSize : 0;
  A->Close(A);
  B->Close(B);
  ConsolePrint(u"CASE shared-handles: b-reads=%a a-size=%ld\n", Text, SizeA);
}

VOID CaseDirectoryHandles() {
  EFI_FILE_PROTOCOL *Dir = nullptr;
  if (EFI_ERROR(Open(gOsRoot, &Dir, u"DIR1", kR))) return;
  // Printed together with the write's status, to show whether a refused write still changes the
  // byte count.
  UINTN N = 4;
  EFI_STATUS SW = Dir->Write(Dir, &N, const_cast<CHAR8 *>("abcd"));
  EFI_STATUS SF = Dir->Flush(Dir);
  // UEFI allows only position 0 on a directory, which restarts the listing; 1 is deliberately
  // another value.
  EFI_STATUS SP = Dir->SetPosition(Dir, 1);
  EFI_FILE_PROTOCOL *H = nullptr;
  // A READ-only directory handle does not restrict what is opened through it.
  EFI_STATUS SC = Open(Dir, &H, u"VIARO.TXT", kCRW);
  if (!EFI_ERROR(SC)) H->Close(H);
  Dir->Close(Dir);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  EFI_FILE_PROTOCOL *Root2 = nullptr;
  // Remains if no suitable volume was opened, so a delete that was not attempted differs from any
  // answer of Delete itself.
  EFI_STATUS SD = EFI_NOT_STARTED;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles))) {
    for (UINTN K = 0; K < Count; K++) {
      if (Handles[K] == gImageVolumeHandle) continue;
      if (!EFI_ERROR(gBS->HandleProtocol(Handles[K], &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Fs)) &&
          !EFI_ERROR(Fs->OpenVolume(Fs, &Root2))) {
        // Root2 is a separate handle on the root, because Delete closes the handle it is given.
        // Using gOsRoot would leave the remaining cases without their volume.
        SD = Root2->Delete(Root2);
        break;
      }
    }
    // The handle array belongs to the caller, so every path that got one has to free it.
    gBS->FreePool(Handles);
  }
  ConsolePrint(u"CASE directory-handle: write=%r/%d flush=%r setposition1=%r create-via-read-dir=%r delete-root=%r\n", SW, N,
               SF, SP, SC, SD);
}

// ---------------------------------------------------------------- directories

// Lists a directory from the start: the names joined by ",".
VOID ListDir(const CHAR16 *Label, EFI_FILE_PROTOCOL *Dir) {
  CHAR16 Names[300];
  UINTN L = 0;
  Names[0] = 0;
  // Restarts the enumeration, so the same handle can be listed again after entries were added or
  // removed.
  Dir->SetPosition(Dir, 0);
  // The count is only a guard: a firmware that does not report the end of the directory would
  // otherwise keep the loop running.
  for (UINTN Count = 0; Count < 40; Count++) {
    UINTN Size = sizeof(gInfoStorage);
    EFI_STATUS S = Dir->Read(Dir, &Size, gInfoStorage);
    if (EFI_ERROR(S)) {
      // An error becomes part of the list, in angle brackets after the names already read, so the
      // place where the listing broke off is kept.
      L += FormatToBuffer(Names + L, sizeof(Names) - L * 2, u"%a<%r>", L != 0 ? "," : "", S);
      break;
    }
    // A successful read of zero bytes is how a directory reports its end.
    if (Size == 0) break;
    L += FormatToBuffer(Names + L, sizeof(Names) - L * 2, u"%a%s", L != 0 ? "," : "",
                         ((EFI_FILE_INFO *)gInfoStorage)->FileName);
  }
  ConsolePrint(u"CASE %s: %s\n", Label, Names);
}

VOID CaseDirOrder() {
  EFI_FILE_PROTOCOL *Dir = nullptr;
  EFI_STATUS S = Open(gOsRoot, &Dir, u"FWORDER", kCRW, EFI_FILE_DIRECTORY);
  if (EFI_ERROR(S)) {
    ConsolePrint(u"CASE dir-order-created: mkdir status=%r\n", S);
    return;
  }
  // The names are in no alphabetical order, so a sorted listing would differ from one in creation
  // order. The long one has 21 characters and takes two long-name slots besides its short entry.
  const CHAR16 *Names[] = {u"CCC.TXT", u"AAA.TXT", u"BBB.TXT", u"a_long_name_entry.txt", u"ZZZ.TXT"};
  for (const CHAR16 *N : Names) PutFile(Dir, N, "x", 1);
  ListDir(u"dir-order-created", Dir);
  // A freed slot is not reused: new entries go to the end.
  EFI_FILE_PROTOCOL *H = nullptr;
  // Delete closes the handle, so no Close follows.
  if (!EFI_ERROR(Open(Dir, &H, u"AAA.TXT", kRW))) H->Delete(H);
  PutFile(Dir, u"DDD.TXT", "y", 1);
  ListDir(u"dir-order-after-delete", Dir);
  Dir->Close(Dir);

  // FWORDER was filled by this program through the firmware; ORDER came with the prepared volume,
  // so its order is the one read from disk.
  if (!EFI_ERROR(Open(gOsRoot, &Dir, u"ORDER", kR))) {
    ListDir(u"dir-order-loaded", Dir);
    Dir->Close(Dir);
  }
}

VOID CaseDirDotEntries() {
  EFI_FILE_PROTOCOL *Dir = nullptr;
  if (EFI_ERROR(Open(gOsRoot, &Dir, u"ORDER", kR))) return;
  CHAR16 Line[160];
  UINTN L = 0;
  // A fresh handle starts at the first entry, and in a FAT subdirectory the first two are "." and
  // "..".
  for (UINTN I = 0; I < 2; I++) {
    UINTN Size = sizeof(gInfoStorage);
    EFI_STATUS S = Dir->Read(Dir, &Size, gInfoStorage);
    EFI_FILE_INFO *Info = (EFI_FILE_INFO *)gInfoStorage;
    if (EFI_ERROR(S) || Size == 0) break;
    L += FormatToBuffer(Line + L, sizeof(Line) - L * 2, u" %s=attr:0x%lx,size:%ld,infosize:%d", Info->FileName,
                         Info->Attribute, Info->FileSize, Size);
  }
  Dir->Close(Dir);
  ConsolePrint(u"CASE dir-dot-entries:%s\n", Line);
}

VOID CaseDirSmallBuffer() {
  EFI_FILE_PROTOCOL *Dir = nullptr;
  if (EFI_ERROR(Open(gOsRoot, &Dir, u"ORDER", kR))) return;
  // The first call only asks for the needed size. The next ones offer 10 bytes, one byte too few,
  // and exactly enough. All aim at the same entry, provided that a refused read does not advance;
  // the printed name confirms it.
  UINTN Size0 = 0;
  EFI_STATUS S0 = Dir->Read(Dir, &Size0, nullptr);
  UINTN Size10 = 10;
  EFI_STATUS S10 = Dir->Read(Dir, &Size10, gInfoStorage);
  UINTN SizeShort = Size0 - 1;
  EFI_STATUS SShort = Dir->Read(Dir, &SizeShort, gInfoStorage);
  UINTN SizeExact = Size0;
  EFI_STATUS SExact = Dir->Read(Dir, &SizeExact, gInfoStorage);
  ConsolePrint(u"CASE dir-read-small-buffer: size0=%r/%d size10=%r/%d short=%r/%d exact=%r/%d name=%s\n", S0, Size0,
               S10, Size10, SShort, SizeShort, SExact, SizeExact,
               EFI_ERROR(SExact) ? u"-" : ((EFI_FILE_INFO *)gInfoStorage)->FileName);
  // Past the last entry: SUCCESS with size 0, again and again.
  UINTN Entries = 1;
  UINTN Size = 0;
  EFI_STATUS S = EFI_SUCCESS;
  // Counting starts at one because the exact-size read above already took an entry. The total
  // therefore includes that one, and the limit of 40 again guards against a listing without an
  // end.
  for (; Entries < 40; Entries++) {
    Size = sizeof(gInfoStorage);
    S = Dir->Read(Dir, &Size, gInfoStorage);
    if (EFI_ERROR(S) || Size == 0) break;
  }
  UINTN Size2 = sizeof(gInfoStorage);
  EFI_STATUS S2 = Dir->Read(Dir, &Size2, gInfoStorage);
  // A preset that shows whether GetPosition, which UEFI does not support on directories, writes
  // its result anyway.
  UINT64 Position = 77;
  EFI_STATUS SP = Dir->GetPosition(Dir, &Position);
  Dir->Close(Dir);
  ConsolePrint(u"CASE dir-read-end: entries=%d end=%r/%d again=%r/%d getposition=%r/%ld\n", Entries, S, Size, S2,
               Size2, SP, Position);
}

// ---------------------------------------------------------------- read, write, info

VOID CaseReadPastEof() {
  EFI_FILE_PROTOCOL *H = nullptr;
  EFI_STATUS S = Open(gOsRoot, &H, u"TEN.TXT", kR);
  if (EFI_ERROR(S)) {
    ConsolePrint(u"CASE read-past-eof: open status=%r\n", S);
    return;
  }
  CHAR8 Buf[16];
  // Starting at 6 and asking for 10 bytes crosses the end of a file of ten bytes: a firmware that
  // shortens the read returns 4 and leaves the position at 10.
  H->SetPosition(H, 6);
  UINTN NTail = 10;
  EFI_STATUS STail = H->Read(H, &NTail, Buf);
  UINT64 PTail = 0;
  H->GetPosition(H, &PTail);
  UINTN NAt = 4;
  EFI_STATUS SAt = H->Read(H, &NAt, Buf);
  // Moving past the end and reading there are reported separately, because a firmware may accept
  // the first and refuse the second.
  EFI_STATUS SSet = H->SetPosition(H, 20);
  UINTN NPast = 4;
  EFI_STATUS SPast = H->Read(H, &NPast, Buf);
  // UEFI defines the all-ones position as the end of the file, so the position read back should be
  // the file's size.
  EFI_STATUS SEnd = H->SetPosition(H, 0xFFFFFFFFFFFFFFFFull);
  UINT64 PEnd = 0;
  H->GetPosition(H, &PEnd);
  H->Close(H);
  ConsolePrint(u"CASE read-past-eof: tail=%r/%d pos=%ld at-eof=%r/%d setpos20=%r past-eof=%r/%d setpos-end=%r/%ld\n",
               STail, NTail, PTail, SAt, NAt, SSet, SPast, NPast, SEnd, PEnd);
}

// Writes beyond the end, and writes of nothing with and without a buffer.
VOID CaseWritePastEof() {
  EFI_FILE_PROTOCOL *H = nullptr;
  if (EFI_ERROR(PutFile(gOsRoot, u"GAP.TXT", "0123456789", 10)) || EFI_ERROR(Open(gOsRoot, &H, u"GAP.TXT", kRW))) {
    ConsolePrint(u"CASE write-past-eof: setup failed\n");
    return;
  }
  // The file has 10 bytes, so four bytes written at 16 leave a gap of six and bring the size to 20
  // if the write is accepted.
  H->SetPosition(H, 16);
  UINTN N = 4;
  EFI_STATUS SPast = H->Write(H, &N, const_cast<CHAR8 *>("GROW"));
  EFI_FILE_INFO *Info = FileInfo(H);
  UINT64 SizePast = Info != nullptr ? Info->FileSize : 0;
  H->SetPosition(H, 4);
  UINTN Zero = 0;
  // Nothing is to be written, in the middle of the file; the size read afterwards shows whether
  // the file was cut or kept.
  EFI_STATUS SZero = H->Write(H, &Zero, const_cast<CHAR8 *>("x"));
  Info = FileInfo(H);
  UINT64 SizeZero = Info != nullptr ? Info->FileSize : 0;
  // The last variant stands exactly at the end and passes no buffer, so a firmware that checks the
  // pointer before the length gives itself away.
  H->SetPosition(H, SizeZero);
  Zero = 0;
  EFI_STATUS SNull = H->Write(H, &Zero, nullptr);
  H->Close(H);
  ConsolePrint(u"CASE write-past-eof: past=%r/%d size=%ld zero-with-buffer=%r size=%ld zero-null-at-eof=%r\n", SPast, N,
               SizePast, SZero, SizeZero, SNull);
}

VOID CaseWriteOnReadHandle() {
  EFI_FILE_PROTOCOL *H = nullptr;
  EFI_STATUS S = Open(gOsRoot, &H, u"TEN.TXT", kR);
  if (EFI_ERROR(S)) return;
  UINTN N = 4;
  EFI_STATUS SW = H->Write(H, &N, const_cast<CHAR8 *>("wxyz"));
  EFI_STATUS SF = H->Flush(H);
  CHAR8 Text[32];
  // Reading the content back confirms that the refused write did not reach the data seen through
  // this handle.
  ReadText(H, Text, sizeof(Text));
  H->Close(H);
  ConsolePrint(u"CASE write-read-handle: write=%r/%d flush=%r content=%a\n", SW, N, SF, Text);
}

VOID FileInfoSizes(const CHAR16 *Label, EFI_FILE_PROTOCOL *H) {
  // Three calls find the rule for buffer sizes: a size of zero to learn the need, one byte less,
  // and the exact need. The size is printed after each, since a too-small answer is expected to
  // write the need back.
  UINTN Need = 0;
  EFI_STATUS S = H->GetInfo(H, &gEfiFileInfoGuid, &Need, nullptr);
  UINTN Short = Need - 1;
  EFI_STATUS SS = H->GetInfo(H, &gEfiFileInfoGuid, &Short, gInfoStorage);
  UINTN Exact = Need;
  EFI_STATUS SE = H->GetInfo(H, &gEfiFileInfoGuid, &Exact, gInfoStorage);
  EFI_FILE_INFO *Info = (EFI_FILE_INFO *)gInfoStorage;
  ConsolePrint(u"CASE getinfo-file %s: size0=%r/%d short=%r/%d exact=%r/%d name=\"%s\" filesize=%ld attr=0x%lx\n", Label,
               S, Need, SS, Short, SE, Exact, EFI_ERROR(SE) ? u"-" : Info->FileName, Info->FileSize, Info->Attribute);
}

VOID FileSystemInfo(const CHAR16 *Label, EFI_FILE_PROTOCOL *H) {
  UINTN Need = 0;
  EFI_STATUS S = H->GetInfo(H, &gEfiFileSystemInfoGuid, &Need, nullptr);
  UINTN Short = Need - 1;
  EFI_STATUS SS = H->GetInfo(H, &gEfiFileSystemInfoGuid, &Short, gInfoStorage);
  // The success case offers the whole buffer instead of the exact size, so the returned size shows
  // whether it is cut down to what was used.
  UINTN Big = sizeof(gInfoStorage);
  EFI_STATUS SB = H->GetInfo(H, &gEfiFileSystemInfoGuid, &Big, gInfoStorage);
  EFI_FILE_SYSTEM_INFO *Info = (EFI_FILE_SYSTEM_INFO *)gInfoStorage;
  // The free space is not printed here; CaseFreeSpace reports it as differences.
  ConsolePrint(u"CASE getinfo-fs %s: size0=%r/%d short=%r/%d big=%r/%d size=%ld readonly=%d blocksize=%d volumesize=%ld label=\"%s\"\n",
               Label, S, Need, SS, Short, SB, Big, Info->Size, (UINTN)Info->ReadOnly, (UINTN)Info->BlockSize,
               Info->VolumeSize, EFI_ERROR(SB) ? u"-" : Info->VolumeLabel);
}

VOID CaseGetInfo() {
  FileInfoSizes(u"os-root", gOsRoot);
  EFI_FILE_PROTOCOL *H = nullptr;
  if (!EFI_ERROR(Open(gOsRoot, &H, u"PAK.HDR", kR))) {
    FileInfoSizes(u"PAK.HDR", H);
    // The volume's information is asked for through a file handle as well as through the root, to
    // show that both give the same.
    FileSystemInfo(u"os-file", H);
    H->Close(H);
  }
  FileSystemInfo(u"os-root", gOsRoot);
  FileSystemInfo(u"image-root", gImageRoot);
  EFI_GUID Unknown = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  // An arbitrary size, so that a firmware which writes the size even for an unknown type is
  // noticed.
  UINTN Size = 17;
  EFI_STATUS S = gOsRoot->GetInfo(gOsRoot, &Unknown, &Size, gInfoStorage);
  ConsolePrint(u"CASE getinfo-unknown-guid: status=%r size=%d\n", S, Size);
}

VOID CaseImageVolumeRead() {
  EFI_FILE_PROTOCOL *H = nullptr;
  EFI_STATUS S = Open(gImageRoot, &H, u"CONF\\DATA.TXT", kR);
  CHAR8 Text[32];
  // Keeps the printed content empty when the open fails.
  Text[0] = '\0';
  if (!EFI_ERROR(S)) {
    ReadText(H, Text, sizeof(Text));
    H->Close(H);
  }
  ConsolePrint(u"CASE image-volume-read: status=%r content=%a\n", S, Text);
}

// ---------------------------------------------------------------- boot services

VOID PoolSizes(const CHAR16 *Label, const UINTN *Sizes, UINTN Count) {
  CHAR16 Line[240];
  UINTN L = 0;
  Line[0] = 0;
  for (UINTN K = 0; K < Count; K++) {
    VOID *P = kSentinelPtr;
    EFI_STATUS S = gBS->AllocatePool(EfiBootServicesData, Sizes[K], &P);
    // The state is worked out before the block is freed, and each block is freed before the next
    // size is tried, so one success does not use up memory for the following request.
    const CHAR8 *State = P == kSentinelPtr ? "untouched" : (P == nullptr ? "null" : "non-null");
    L += FormatToBuffer(Line + L, sizeof(Line) - L * 2, u" %x=%r/%a", Sizes[K], S, State);
    if (!EFI_ERROR(S)) gBS->FreePool(P);
  }
  ConsolePrint(u"CASE %s:%s\n", Label, Line);
}

VOID CasePool() {
  VOID *P = kSentinelPtr;
  EFI_STATUS S = gBS->AllocatePool(EfiBootServicesData, 0, &P);
  const CHAR8 *State = P == kSentinelPtr ? "untouched" : (P == nullptr ? "null" : "non-null");
  // Some firmware hands out a block for a size of zero; it is then a real allocation and is freed.
  // NOT_STARTED means that there was nothing to free.
  EFI_STATUS SF = EFI_ERROR(S) ? EFI_NOT_STARTED : gBS->FreePool(P);
  ConsolePrint(u"CASE allocate-pool-0: status=%r buffer=%a free=%r\n", S, State, SF);

  P = kSentinelPtr;
  S = gBS->AllocatePool(EfiBootServicesData, 0xFFFFFFFFu, &P);
  State = P == kSentinelPtr ? "untouched" : (P == nullptr ? "null" : "non-null");
  ConsolePrint(u"CASE allocate-pool-huge: status=%r buffer=%a\n", S, State);
  if (!EFI_ERROR(S)) gBS->FreePool(P);

  // Null here instead of the sentinel: the alignment is computed from P itself, so after a failure
  // only the status says that no block was given.
  P = nullptr;
  S = gBS->AllocatePool(EfiBootServicesData, 1, &P);
  ConsolePrint(u"CASE allocate-pool-1: status=%r aligned8=%a\n", S, ((uintptr_t)P & 7) == 0 ? "yes" : "no");
  if (!EFI_ERROR(S)) gBS->FreePool(P);

  ConsolePrint(u"CASE free-pool-null: status=%r\n", gBS->FreePool(nullptr));

  // Sizes near the top of the 32-bit range, where a firmware adding its
  // header may wrap, and sizes up to and beyond the machine's 512 MiB: a size
  // from outside data must not rely on a refusal.
  const UINTN Wrap[] = {0xFFFFFFF0u, 0xFFFFFFC0u, 0xFFFFFFBFu, 0xFFFFF000u};
  // 2 GiB, then 512 MiB down to 256 MiB in steps of 64 MiB, which brackets the largest block the
  // machine can still give.
  const UINTN Large[] = {0x80000000u, 0x20000000u, 0x1C000000u, 0x18000000u, 0x14000000u, 0x10000000u};
  PoolSizes(u"allocate-pool-wrap", Wrap, sizeof(Wrap) / sizeof(Wrap[0]));
  PoolSizes(u"allocate-pool-large", Large, sizeof(Large) / sizeof(Large[0]));
}

VOID CaseCrc32() {
  // The usual check string for CRC-32; the standard algorithm gives cbf43926 for these nine
  // characters, without the terminator.
  CHAR8 Text[] = "123456789";
  UINT32 Crc = 0;
  EFI_STATUS S = gBS->CalculateCrc32(Text, 9, &Crc);
  // The preset shows whether a call with size zero leaves the result alone or stores something.
  UINT32 Crc0 = 0xA5A5A5A5u;
  EFI_STATUS S0 = gBS->CalculateCrc32(Text, 0, &Crc0);
  ConsolePrint(u"CASE crc32: status=%r crc=%08x size0=%r out=%08x\n", S, (UINTN)Crc, S0, (UINTN)Crc0);
}

VOID CaseProtocols() {
  VOID *I = kSentinelPtr;
  EFI_STATUS S = gBS->HandleProtocol(gImage, &gEfiDevicePathProtocolGuid, &I);
  ConsolePrint(u"CASE handle-protocol-image-devicepath: status=%r interface=%a\n", S,
               I == kSentinelPtr ? "untouched" : (I == nullptr ? "null" : "set"));
  I = kSentinelPtr;
  S = gBS->LocateProtocol(&gEfiDebugMaskProtocolGuid, nullptr, &I);
  ConsolePrint(u"CASE locate-protocol-debug-mask: status=%r interface=%a\n", S,
               I == kSentinelPtr ? "untouched" : (I == nullptr ? "null" : "set"));
  // Null is the preset here, so "null" covers both a call that wrote null and one that wrote
  // nothing.
  I = nullptr;
  S = gBS->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, &I);
  ConsolePrint(u"CASE locate-protocol-status-code: status=%r interface=%a\n", S, I == nullptr ? "null" : "set");

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  S = gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles);
  // 99 means that the image volume was not in the list. The position is printed because
  // OpenLastOtherVolume depends on the order of this list.
  UINTN ImageIndex = 99;
  // The status is tested in the loop condition, so the array is not read when the call failed.
  for (UINTN K = 0; !EFI_ERROR(S) && K < Count; K++) {
    if (Handles[K] == gImageVolumeHandle) ImageIndex = K;
  }
  if (!EFI_ERROR(S)) gBS->FreePool(Handles);
  ConsolePrint(u"CASE locate-handle-buffer-sfs: status=%r count=%d image-index=%d\n", S, Count, ImageIndex);

  Count = 0;
  Handles = nullptr;
  S = gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Count, &Handles);
  CHAR16 Kinds[64];
  UINTN L = 0;
  Kinds[0] = 0;
  for (UINTN K = 0; !EFI_ERROR(S) && K < Count; K++) {
    EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[K], &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo))) continue;
    // Kinds are listed in the firmware's order, which CaseBlockIo relies on when it takes the
    // first whole drive.
    L += FormatToBuffer(Kinds + L, sizeof(Kinds) - L * 2, u"%a%a", L != 0 ? "," : "",
                         BlockIo->Media->LogicalPartition ? "partition" : "drive");
  }
  if (!EFI_ERROR(S)) gBS->FreePool(Handles);
  ConsolePrint(u"CASE locate-handle-buffer-blockio: status=%r count=%d kinds=%s\n", S, Count, Kinds);

  EFI_GUID Unknown = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  I = kSentinelPtr;
  S = gBS->HandleProtocol(gImageVolumeHandle, &Unknown, &I);
  ConsolePrint(u"CASE handle-protocol-unknown: status=%r interface=%a\n", S,
               I == kSentinelPtr ? "untouched" : (I == nullptr ? "null" : "set"));
  I = kSentinelPtr;
  S = gBS->LocateProtocol(&Unknown, nullptr, &I);
  ConsolePrint(u"CASE locate-protocol-unknown: status=%r interface=%a\n", S,
               I == kSentinelPtr ? "untouched" : (I == nullptr ? "null" : "set"));
  I = kSentinelPtr;
  // BY_HANDLE_PROTOCOL makes OpenProtocol behave like HandleProtocol, so its answer can be
  // compared with the one for HandleProtocol above.
  S = gBS->OpenProtocol(gImageVolumeHandle, &Unknown, &I, nullptr, gImageVolumeHandle, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
  ConsolePrint(u"CASE open-protocol-unknown: status=%r interface=%a\n", S,
               I == kSentinelPtr ? "untouched" : (I == nullptr ? "null" : "set"));
}

VOID CaseDevicePaths() {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  EFI_STATUS S = gBS->HandleProtocol(gImageVolumeHandle, &gEfiDevicePathProtocolGuid, (VOID **)&Path);
  if (EFI_ERROR(S)) {
    ConsolePrint(u"CASE locate-device-path-blockio: image volume path status=%r\n", S);
    return;
  }
  VOID *Opened = nullptr;
  EFI_STATUS SO = gBS->OpenProtocol(gImageVolumeHandle, &gEfiDevicePathProtocolGuid, &Opened, nullptr,
                                    gImageVolumeHandle, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
  ConsolePrint(u"CASE open-protocol-devicepath-by-handle: status=%r same=%a\n", SO, Opened == Path ? "yes" : "no");

  // Count the nodes and find the last one before End.
  UINTN Nodes = 0;
  EFI_DEVICE_PATH_PROTOCOL *Last = nullptr;
  // Last trails the loop by one node, so at the end it is the node just before the End node, or
  // null for an empty path.
  for (EFI_DEVICE_PATH_PROTOCOL *N = Path; !IsDevicePathEnd(N); N = NextDevicePathNode(N)) {
    Last = N;
    Nodes++;
  }
  UINTN Size = DevicePathSize(Path);
  // The path returned by the firmware is its own data and must not be edited, so the truncation is
  // done on a copy.
  EFI_DEVICE_PATH_PROTOCOL *Copy = DuplicateDevicePath(Path);
  if (Copy == nullptr || Last == nullptr) return;
  // The copy has the same layout, so the byte offset of the last node in the original finds it in
  // the copy.
  EFI_DEVICE_PATH_PROTOCOL *CopyLast = (EFI_DEVICE_PATH_PROTOCOL *)((UINT8 *)Copy + ((UINT8 *)Last - (UINT8 *)Path));
  // Saved now because the node is turned into an End node just below, while the line printed later
  // still reports its old type.
  UINT8 LastType = CopyLast->Type, LastSubType = CopyLast->SubType;
  // Truncating at the partition node leaves the drive's path.
  CopyLast->Type = END_DEVICE_PATH_TYPE;
  CopyLast->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  // An End node is four bytes long, stored low byte first.
  CopyLast->Length[0] = 4;
  CopyLast->Length[1] = 0;
  // LocateDevicePath moves this pointer past the part it matched, so a second pointer is passed
  // and Copy is kept for measuring and freeing. When the whole path matches, it ends on the End
  // node.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Copy;
  EFI_HANDLE Device = nullptr;
  S = gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Device);
  UINTN Advanced = (UINTN)((UINT8 *)Remaining - (UINT8 *)Copy);
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  // 9 is printed if the located device could not be asked, which is neither of the two real
  // answers.
  UINTN Logical = 9;
  if (!EFI_ERROR(S) && !EFI_ERROR(gBS->HandleProtocol(Device, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo))) {
    Logical = BlockIo->Media->LogicalPartition;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  UINTN DeviceSize = 0;
  if (!EFI_ERROR(S) && !EFI_ERROR(gBS->HandleProtocol(Device, &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath))) {
    DeviceSize = DevicePathSize(DevicePath);
  }
  ConsolePrint(u"CASE image-volume-device-path: nodes=%d size=%d last=%02x/%02x\n", Nodes, Size, (UINTN)LastType,
               (UINTN)LastSubType);
  ConsolePrint(u"CASE locate-device-path-blockio: status=%r advanced=%d at-end=%a is-image-volume=%a logical=%d devicepath-size=%d\n",
               S, Advanced, IsDevicePathEnd(Remaining) ? "yes" : "no", Device == gImageVolumeHandle ? "yes" : "no",
               Logical, DeviceSize);

  // The same truncated path, but for a protocol the drive lacks.
  Remaining = Copy;
  // Both were changed by the first search, so they are reset; otherwise the second would start at
  // the end of the path and report the old device.
  Device = nullptr;
  S = gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Device);
  ConsolePrint(u"CASE locate-device-path-sfs-on-drive: status=%r advanced=%d device=%a\n", S,
               (UINTN)((UINT8 *)Remaining - (UINT8 *)Copy), Device == nullptr ? "untouched" : "set");
  FreePool(Copy);
}

// The node types of a device path, "01/04,04/01" style.
VOID PathNodes(EFI_DEVICE_PATH_PROTOCOL *Path, CHAR16 *Out, UINTN Capacity) {
  // Capacity is in bytes, as FormatToBuffer takes it, so callers pass sizeof of their array.
  UINTN L = 0;
  Out[0] = 0;
  for (EFI_DEVICE_PATH_PROTOCOL *N = Path; !IsDevicePathEnd(N); N = NextDevicePathNode(N)) {
    // The length is two bytes, low byte first: 0x2A and 0x00 give 42, the size of a hard-drive
    // node, printed as 04/01:42.
    L += FormatToBuffer(Out + L, Capacity - L * 2, u"%a%02x/%02x:%d", L != 0 ? "," : "", (UINTN)N->Type,
                         (UINTN)N->SubType, (UINTN)(N->Length[0] | N->Length[1] << 8));
  }
}

VOID CaseOsVolumeDevicePath() {
  // Built when the case runs, so the handles must already have been set by the entry point.
  const struct {
    const CHAR16 *Label;
    EFI_HANDLE Handle;
  } Volumes[] = {{u"image", gImageVolumeHandle}, {u"os", gOsVolumeHandle}};
  for (auto &V : Volumes) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    EFI_STATUS S = gBS->HandleProtocol(V.Handle, &gEfiDevicePathProtocolGuid, (VOID **)&Path);
    CHAR16 Nodes[120];
    Nodes[0] = 0;
    if (!EFI_ERROR(S)) PathNodes(Path, Nodes, sizeof(Nodes));
    ConsolePrint(u"CASE device-path-nodes %s: status=%r size=%d nodes=%s\n", V.Label, S,
                 EFI_ERROR(S) ? 0 : DevicePathSize(Path), Nodes);
    // The drive's part of the path in bytes: the partition node holds the
    // disk's own GUIDs and stays out.
    CHAR16 Hex[140];
    UINTN L = 0;
    Hex[0] = 0;
    EFI_DEVICE_PATH_PROTOCOL *N = Path;
    // The status is tested first because Path is still null when the lookup failed. Type 4,
    // sub-type 1 is the hard-drive node, where the drive's part of the path stops.
    for (; !EFI_ERROR(S) && !IsDevicePathEnd(N) && !(N->Type == 4 && N->SubType == 1); N = NextDevicePathNode(N)) {
      UINTN Length = (UINTN)(N->Length[0] | N->Length[1] << 8);
      for (UINTN I = 0; I < Length; I++) L += FormatToBuffer(Hex + L, sizeof(Hex) - L * 2, u"%02x", (UINTN)((UINT8 *)N)[I]);
    }
    ConsolePrint(u"CASE device-path-drive %s: %s\n", V.Label, Hex);
  }
}

// The transfer buffer, aligned for any IoAlign up to 4096 (two blocks of 512
// for the reads that span the end); gUnaligned is 8 bytes into it.
alignas(4096) UINT8 gBlocks[8192];
// Reads go up to one block here. Blocks larger than half of gBlocks are refused beforehand, so
// 4096 bytes starting at offset 8 still fit.
UINT8 *const gUnaligned = gBlocks + 8;

// Built from single bytes because fields of the boot sector lie at odd offsets such as 11, where a
// direct 16-bit load could fault. The bytes 0x00 0x02 give 0x0200, 512.
UINT16 Le16(const UINT8 *P) { return (UINT16)(P[0] | P[1] << 8); }
// Each byte is widened before the shift, so the top byte does not pass through a signed int.
UINT32 Le32(const UINT8 *P) { return (UINT32)P[0] | (UINT32)P[1] << 8 | (UINT32)P[2] << 16 | (UINT32)P[3] << 24; }

// Text of Length bytes from a FAT structure, for printing.
const CHAR8 *FatText(const UINT8 *P, UINTN Length, CHAR8 *Out) {
  // Bytes outside printable ASCII become "?", so damaged or binary data cannot disturb the
  // transcript. Out needs room for Length characters and the terminator.
  for (UINTN I = 0; I < Length; I++) Out[I] = (P[I] >= 0x20 && P[I] < 0x7F) ? (CHAR8)P[I] : '?';
  Out[Length] = '\0';
  return Out;
}

// What Block I/O answers on a volume's handle: the media, the boot sector
// and the root directory's label entry read through it, and reads at the
// last block, past it and across it, of a partial block and of none.
VOID BlockIoOf(const CHAR16 *Label, EFI_HANDLE Handle) {
  EFI_BLOCK_IO_PROTOCOL *B = nullptr;
  EFI_STATUS S = gBS->HandleProtocol(Handle, &gEfiBlockIoProtocolGuid, (VOID **)&B);
  if (EFI_ERROR(S)) {
    ConsolePrint(u"CASE block-io %s: status=%r\n", Label, S);
    return;
  }
  EFI_BLOCK_IO_MEDIA *M = B->Media;
  ConsolePrint(u"CASE block-io %s: status=%r revision=0x%lx partition=%d blocksize=%d lastblock=%ld mediaid=%d present=%d readonly=%d removable=%d ioalign=%d\n",
               Label, S, B->Revision, (UINTN)M->LogicalPartition, (UINTN)M->BlockSize, M->LastBlock, (UINTN)M->MediaId,
               (UINTN)M->MediaPresent, (UINTN)M->ReadOnly, (UINTN)M->RemovableMedia, (UINTN)M->IoAlign);
  UINT8 *Buf = gBlocks;
  UINTN Block = M->BlockSize;
  // The read across the end asks for two blocks, so a block may take at most half of the buffer.
  if (Block == 0 || Block > sizeof(gBlocks) / 2) return;

  // Filling the buffer first makes data left by a failed read recognisable as 0xEE bytes, not as
  // remains of the previous volume.
  SetMem(Buf, Block, 0xEE);
  EFI_STATUS S0 = B->ReadBlocks(B, M->MediaId, 0, Block, Buf);
  CHAR8 Oem[9], BsLabel[12], FsType[9], RootLabel[12];
  UINT16 Signature = Le16(Buf + 510);
  UINT16 BytesPerSector = Le16(Buf + 11);
  UINT32 Reserved = Le16(Buf + 14);
  UINT32 Fats = Buf[16];
  UINT32 RootEntries = Le16(Buf + 17);
  // FAT32 sets the 16-bit count at offset 22 to zero and keeps the count in 32 bits at offset 36.
  UINT32 FatSectors = Le16(Buf + 22) != 0 ? Le16(Buf + 22) : Le32(Buf + 36);
  FatText(Buf + 3, 8, Oem);
  FatText(Buf + 43, 11, BsLabel);
  FatText(Buf + 54, 8, FsType);
  ConsolePrint(u"CASE block-io-read %s: lba0=%r signature=%04x oem=\"%a\" bytes-per-sector=%d reserved=%d fats=%d root-entries=%d fat-sectors=%d boot-label=\"%a\" fs-type=\"%a\"\n",
               Label, S0, (UINTN)Signature, Oem, (UINTN)BytesPerSector, (UINTN)Reserved, (UINTN)Fats, (UINTN)RootEntries,
               (UINTN)FatSectors, BsLabel, FsType);

  // The root directory of FAT12/16 follows the FATs; its label entry has
  // attribute 0x08 (0x0F is a long-name slot).
  RootLabel[0] = '\0';
  EFI_STATUS SR = EFI_NOT_STARTED;
  if (!EFI_ERROR(S0) && Signature == 0xAA55 && RootEntries != 0) {
    // The root directory starts after the reserved sectors and all copies of the FAT: one reserved
    // sector and two FATs of 32 sectors put it at block 65. Only its first block is searched, 16
    // entries when blocks have 512 bytes. A root entry count of zero, as in FAT32, skips the step.
    SR = B->ReadBlocks(B, M->MediaId, Reserved + Fats * FatSectors, Block, Buf);
    for (UINTN E = 0; !EFI_ERROR(SR) && E < Block / 32; E++) {
      const UINT8 *Entry = Buf + 32 * E;
      // A first byte of zero marks the end of the used entries, and 0xE5 a deleted one, whose old
      // attribute must not be taken for a label.
      if (Entry[0] == 0) break;
      if (Entry[0] != 0xE5 && Entry[11] == 0x08) {
        FatText(Entry, 11, RootLabel);
        break;
      }
    }
  }
  EFI_LBA Last = M->LastBlock;
  // From here on only the statuses count; the data in the buffer is overwritten from call to call.
  EFI_STATUS SLast = B->ReadBlocks(B, M->MediaId, Last, Block, Buf);
  EFI_STATUS SPast = B->ReadBlocks(B, M->MediaId, Last + 1, Block, Buf);
  EFI_STATUS SSpan = B->ReadBlocks(B, M->MediaId, Last, 2 * Block, Buf);
  EFI_STATUS SFar = B->ReadBlocks(B, M->MediaId, Last + 0x100000, Block, Buf);
  EFI_STATUS SPartial = B->ReadBlocks(B, M->MediaId, 0, Block / 2, Buf);
  EFI_STATUS SNone = B->ReadBlocks(B, M->MediaId, 0, 0, Buf);
  // A media id the device does not have, to see whether a changed medium is reported or the read
  // simply goes ahead.
  EFI_STATUS SMedia = B->ReadBlocks(B, M->MediaId + 1, 0, Block, Buf);
  EFI_STATUS SUnaligned = B->ReadBlocks(B, M->MediaId, 0, Block, gUnaligned);
  ConsolePrint(u"CASE block-io-edges %s: root-dir=%r root-label=\"%a\" last=%r past-end=%r span-end=%r far=%r half-block=%r zero=%r other-media=%r unaligned8=%r\n",
               Label, SR, RootLabel, SLast, SPast, SSpan, SFar, SPartial, SNone, SMedia, SUnaligned);
}

VOID CaseBlockIo() {
  BlockIoOf(u"image", gImageVolumeHandle);
  BlockIoOf(u"os", gOsVolumeHandle);
  // The first whole drive listed: its block 0 and 1 (the GPT header).
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Count, &Handles))) return;
  for (UINTN K = 0; K < Count; K++) {
    EFI_BLOCK_IO_PROTOCOL *B = nullptr;
    // Partitions carry the same protocol, so they are passed over until a handle for a whole drive
    // is found.
    if (EFI_ERROR(gBS->HandleProtocol(Handles[K], &gEfiBlockIoProtocolGuid, (VOID **)&B)) || B->Media->LogicalPartition) {
      continue;
    }
    UINT8 *Buf = gBlocks;
    UINTN Block = B->Media->BlockSize;
    // Leaves the loop instead of the function, so that the handle list is still freed.
    if (Block == 0 || Block > sizeof(gBlocks) / 2) break;
    EFI_STATUS S0 = B->ReadBlocks(B, B->Media->MediaId, 0, Block, Buf);
    // Taken before the next read, which reuses the buffer.
    UINT16 Signature = Le16(Buf + 510);
    EFI_STATUS S1 = B->ReadBlocks(B, B->Media->MediaId, 1, Block, Buf);
    CHAR8 Gpt[9];
    ConsolePrint(u"CASE block-io-drive: blocksize=%d lastblock=%ld lba0=%r signature=%04x lba1=%r header=\"%a\"\n", Block,
                 B->Media->LastBlock, S0, (UINTN)Signature, S1, FatText(Buf, 8, Gpt));
    break;
  }
  gBS->FreePool(Handles);
}

// EFI_DISK_IO_PROTOCOL, declared here: the product does not use it.
struct DiskIoProtocol {
  // The firmware supplies this table, so the order of the members and the EFIAPI calling
  // convention must match its layout exactly. WriteDisk is not called here.
  UINT64 Revision;
  EFI_STATUS(EFIAPI *ReadDisk)(DiskIoProtocol *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *WriteDisk)(DiskIoProtocol *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer);
};
EFI_GUID gDiskIoGuid = {0xCE345171, 0xBA0B, 0x11D2, {0x8E, 0x4F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

VOID CaseDiskIo() {
  const struct {
    const CHAR16 *Label;
    EFI_HANDLE Handle;
  } Volumes[] = {{u"image", gImageVolumeHandle}, {u"os", gOsVolumeHandle}};
  for (auto &V : Volumes) {
    DiskIoProtocol *D = nullptr;
    EFI_BLOCK_IO_PROTOCOL *B = nullptr;
    EFI_STATUS S = gBS->HandleProtocol(V.Handle, &gDiskIoGuid, (VOID **)&D);
    if (EFI_ERROR(S) || EFI_ERROR(gBS->HandleProtocol(V.Handle, &gEfiBlockIoProtocolGuid, (VOID **)&B))) {
      ConsolePrint(u"CASE disk-io %s: status=%r\n", V.Label, S);
      continue;
    }
    UINT8 *Buf = gBlocks;
    UINT32 Media = B->Media->MediaId;
    // One past the last byte of the volume. LastBlock is a 64-bit value, so the product does not
    // wrap at 4 GiB.
    UINT64 End = (B->Media->LastBlock + 1) * B->Media->BlockSize;
    // 11 bytes at offset 43 is neither block-sized nor block-aligned, the thing Disk I/O adds over
    // Block I/O. The text is the same boot-sector label that BlockIoOf prints.
    EFI_STATUS SLabel = D->ReadDisk(D, Media, 43, 11, Buf);
    CHAR8 Label[12];
    FatText(Buf, 11, Label);
    // The three reads end exactly at the end, begin at it, and lie half on each side of it.
    EFI_STATUS SEnd = D->ReadDisk(D, Media, End - 4, 4, Buf);
    EFI_STATUS SPast = D->ReadDisk(D, Media, End, 4, Buf);
    EFI_STATUS SSpan = D->ReadDisk(D, Media, End - 2, 4, Buf);
    ConsolePrint(u"CASE disk-io %s: status=%r boot-label=%r/\"%a\" last-bytes=%r past-end=%r span-end=%r\n", V.Label, S,
                 SLabel, Label, SEnd, SPast, SSpan);
  }
}

VOID CaseSystemTable() {
  // The 32-bit revisions are widened to UINTN, the width this program passes for %x.
  ConsolePrint(u"CASE system-table: vendor=\"%s\" firmware-revision=0x%x revision=0x%x boot-services=0x%x\n",
               gST->FirmwareVendor, (UINTN)gST->FirmwareRevision, (UINTN)gST->Hdr.Revision,
               (UINTN)gBS->Hdr.Revision);
}

// The debug channel: the product's DebugPrint, and beside it the same record
// with the arguments packed at their natural 4-byte size, to learn which
// layout the firmware's status-code handler reads.
VOID CaseDebug() {
  // The text itself goes to the debug channel and has to be looked for there; the transcript only
  // records that the call returned.
  DebugPrint(DEBUG_ERROR, "DBG %a %d %x\n", "abc", (UINTN)5, (UINTN)0x1F);
  ConsolePrint(u"CASE debug-print: sent\n");

  EFI_STATUS_CODE_PROTOCOL *StatusCode = nullptr;
  EFI_STATUS S = gBS->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, (VOID **)&StatusCode);
  if (EFI_ERROR(S) || StatusCode == nullptr) {
    ConsolePrint(u"CASE debug-packed4: status-code protocol %r\n", S);
    return;
  }
  struct {
    EFI_STATUS_CODE_DATA Header;
    EFI_DEBUG_INFO Info;
    // Twice as many 4-byte words as there are argument slots, so the area is as large as one
    // holding that many 8-byte arguments.
    UINT32 Args[2 * DEBUG_ARG_SLOTS];
    CHAR8 Format[32];
  } Record;
  // Clears the unused argument words, so the handler finds zeros there instead of what was on the
  // stack.
  SetMem(&Record, sizeof(Record), 0);
  static const CHAR8 Format[] = "DBG4 %a %d %x\n";
  static const CHAR8 Abc[] = "abc";
  Record.Info.ErrorLevel = (UINT32)DEBUG_ERROR;
  // A pointer is 4 bytes on the device; on the host this layout is not what
  // the simulator decodes, and only the call's status is compared.
  Record.Args[0] = (UINT32)(uintptr_t)Abc;
  Record.Args[1] = 5;
  Record.Args[2] = 0x1F;
  // sizeof includes the terminator, which the handler needs to find the end of the text. Format
  // takes 15 bytes and must stay within the 32 of the record.
  CopyMem(Record.Format, Format, sizeof(Format));
  Record.Header.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
  // Counts what follows the header, not the whole record.
  Record.Header.Size = (UINT16)(sizeof(Record) - sizeof(EFI_STATUS_CODE_DATA));
  Record.Header.Type = gEfiStatusCodeDataTypeDebugGuid;
  // With 8-byte pointers the record is not sent, since the address in Args[0] would be cut short;
  // success is printed so that the line has the same form.
  if (sizeof(VOID *) == 4) {
    S = StatusCode->ReportStatusCode(EFI_DEBUG_CODE, EFI_DEBUG_CODE_VALUE, 0, &gEfiCallerIdGuid, &Record.Header);
  } else {
    S = EFI_SUCCESS;
  }
  ConsolePrint(u"CASE debug-packed4: status=%r\n", S);
}

// The division helpers of the 32-bit runtimes (ARM32, IA32) against the host's own division:
// a few values printed as they are, then a digest over many pairs of every
// magnitude, signs included.
VOID CaseRuntimeDivision() {
  // volatile keeps the compiler from working out the results itself, so the runtime's division
  // code really runs on the target.
  volatile UINT64 A = 0xFFFFFFFFFFFFFFFFull, B = 10, C = 0x123456789ABCDEFull, D = 0xFFFFFFFFull, E = 0x100000001ull;
  volatile INT64 SA = -1234567890123ll, SB = 7;
  volatile UINT32 U = 4000000000u, V = 7;
  volatile INT32 SU = -100, SV = 7;
  // Division rounds toward zero and the remainder takes the sign of the dividend: 4000000000 / 7
  // gives 571428571 and 3, -100 / 7 gives -14 and -2. Signed results are printed in hex as their
  // bit patterns.
  ConsolePrint(u"CASE runtime-division: %ld %ld %lx %lx %lx %lx %lx %lx %d %d %x %x\n", A / B, A % B, C / D, C % D, C / E,
               C % E, (UINT64)(SA / SB), (UINT64)(SA % SB), (UINTN)(U / V), (UINTN)(U % V), (UINTN)(SU / SV),
               (UINTN)(SU % SV));

  // A fixed start makes every run use the same operands, without which the digests could not be
  // compared. It must not be zero, as the three xor-shift steps would then yield nothing but zero.
  UINT64 Seed = 0x2545F4914F6CDD1Dull;
  UINT64 Digest = 0;
  for (UINTN I = 0; I < 4000; I++) {
    // xorshift64, then shifts that spread the operands over all bit widths.
    Seed ^= Seed << 13;
    Seed ^= Seed >> 7;
    Seed ^= Seed << 17;
    // Shifts of 0 to 63 taken from the seed itself, and from other bits of it for M, so large
    // values meet small ones in both roles.
    UINT64 N = Seed >> (Seed & 63);
    UINT64 M = (Seed * 0x9E3779B97F4A7C15ull) >> ((Seed >> 8) & 63);
    // The shift can leave a divisor of zero; it is replaced by a value from 1 to 8.
    if (M == 0) M = 1 + (I & 7);
    volatile UINT64 VN = N, VM = M;
    volatile INT64 SN = (INT64)(N >> 1) * ((I & 1) ? -1 : 1), SM = (INT64)(M >> 1 | 1) * ((I & 2) ? -1 : 1);
    volatile UINT32 N32 = (UINT32)N, M32 = (UINT32)M | 1;
    // The same two limits in 32 bits: the halved dividend stays away from the most negative value,
    // and the divisor is odd. Its sign follows a third bit of I.
    volatile INT32 SN32 = (INT32)(UINT32)N >> 1, SM32 = ((INT32)(M32 >> 1) | 1) * ((I & 4) ? -1 : 1);
    UINT64 Q = VN / VM, R = VN % VM;
    UINT64 SQ = (UINT64)(SN / SM), SR = (UINT64)(SN % SM);
    UINT64 Q32 = N32 / M32, R32 = N32 % M32;
    // Narrowed to 32 bits without a sign first; otherwise a negative remainder would spread ones
    // over the quotient's half of the combined word below.
    UINT64 SQ32 = (UINT32)(SN32 / SM32), SR32 = (UINT32)(SN32 % SM32);
    // Each step is an exclusive or and a multiplication by an odd number, both reversible in 64
    // bits. A single wrong result therefore cannot be lost on the way to the digest, and the order
    // of the results counts.
    Digest = (Digest ^ Q) * 0x100000001B3ull;
    Digest = (Digest ^ R) * 0x100000001B3ull;
    Digest = (Digest ^ SQ) * 0x100000001B3ull;
    Digest = (Digest ^ SR) * 0x100000001B3ull;
    Digest = (Digest ^ (Q32 << 32 | R32)) * 0x100000001B3ull;
    Digest = (Digest ^ (SQ32 << 32 | SR32)) * 0x100000001B3ull;
  }
  ConsolePrint(u"CASE runtime-division-digest: %lx\n", Digest);
}

// Finds the volume labelled Label among all file systems.
EFI_FILE_PROTOCOL *OpenVolumeByLabel(const CHAR16 *Label) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles))) {
    return nullptr;
  }
  EFI_FILE_PROTOCOL *Found = nullptr;
  // Stops at the first match. If none is found, gOsVolumeHandle keeps its old value and the caller
  // turns to OpenLastOtherVolume.
  for (UINTN K = 0; K < Count && Found == nullptr; K++) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
    EFI_FILE_PROTOCOL *Root = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[K], &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Fs))) continue;
    if (EFI_ERROR(Fs->OpenVolume(Fs, &Root))) continue;
    UINTN Size = sizeof(gInfoStorage);
    if (!EFI_ERROR(Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Size, gInfoStorage)) &&
        StrCmp(((EFI_FILE_SYSTEM_INFO *)gInfoStorage)->VolumeLabel, Label) == 0) {
      // The matching root stays open and passes to the caller; the others are closed at once.
      Found = Root;
      gOsVolumeHandle = Handles[K];
    } else {
      Root->Close(Root);
    }
  }
  gBS->FreePool(Handles);
  return Found;
}

// The last file system listed other than the image volume, for firmware
// that reports no labels.
EFI_FILE_PROTOCOL *OpenLastOtherVolume() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles))) {
    return nullptr;
  }
  EFI_FILE_PROTOCOL *Found = nullptr;
  // K runs one ahead of the index, because an unsigned counter that went below zero would wrap and
  // not end the loop.
  for (UINTN K = Count; K > 0 && Found == nullptr; K--) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
    if (Handles[K - 1] == gImageVolumeHandle) continue;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[K - 1], &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Fs))) continue;
    // A volume that does not open is passed over and the search goes on toward the front of the
    // list.
    if (!EFI_ERROR(Fs->OpenVolume(Fs, &Found))) gOsVolumeHandle = Handles[K - 1];
  }
  gBS->FreePool(Handles);
  return Found;
}


// How the free-space figure follows cluster use, up to a full volume: what a
// written byte, a pending write, a delete and a directory's growth cost, and
// what a write into the last cluster and past it answer.
UINT64 FreeSpaceNow() {
  UINTN Size = sizeof(gInfoStorage);
  // A failed query gives 0, the same figure as a full volume. Each call also overwrites
  // gInfoStorage, so no pointer into it may be kept across one.
  if (EFI_ERROR(gOsRoot->GetInfo(gOsRoot, &gEfiFileSystemInfoGuid, &Size, gInfoStorage))) return 0;
  return ((EFI_FILE_SYSTEM_INFO *)gInfoStorage)->FreeSpace;
}

// Creates Dir\F<N> for N in [From, To), each empty; the last status.
EFI_STATUS CreateNumbered(EFI_FILE_PROTOCOL *Dir, UINTN From, UINTN To) {
  EFI_STATUS S = EFI_SUCCESS;
  // Ends at the first failure and returns its status. The range excludes To, so (62, 63) creates
  // just F62; an empty range returns success.
  for (UINTN N = From; N < To && !EFI_ERROR(S); N++) {
    CHAR16 Name[8];
    FormatToBuffer(Name, sizeof(Name), u"F%d", N);
    EFI_FILE_PROTOCOL *H = nullptr;
    S = Open(Dir, &H, Name, kCRW);
    if (!EFI_ERROR(S)) H->Close(H);
  }
  return S;
}

VOID DeleteNamed(EFI_FILE_PROTOCOL *Dir, const CHAR16 *Name) {
  EFI_FILE_PROTOCOL *H = nullptr;
  // A name that cannot be opened is ignored, which allows clean-up after a step that did not
  // create its file. Delete also gives the handle back.
  if (!EFI_ERROR(Open(Dir, &H, Name, kRW))) H->Delete(H);
}

VOID CaseFreeSpace() {
  // The reference for everything that follows: the costs are differences from this figure, and
  // after the deletes the free space must return to it.
  UINT64 F0 = FreeSpaceNow();
  UINTN Size = sizeof(gInfoStorage);
  gOsRoot->GetInfo(gOsRoot, &gEfiFileSystemInfoGuid, &Size, gInfoStorage);
  UINT64 Cluster = ((EFI_FILE_SYSTEM_INFO *)gInfoStorage)->BlockSize;
  // Static, so that more than 6 KiB stay off the stack; it starts as zeros. The lengths used with
  // it suit clusters of 2048 bytes.
  static CHAR8 Bytes[3 * 2048 + 1];
  EFI_FILE_PROTOCOL *H = nullptr;
  EFI_STATUS S = PutFile(gOsRoot, u"FREE1.BIN", Bytes, 1);
  UINT64 OneByte = F0 - FreeSpaceNow();
  S = EFI_ERROR(S) ? S : PutFile(gOsRoot, u"FREE2.BIN", Bytes, 2049);
  // 2049 bytes are one more than a 2048-byte cluster, so two clusters, 4096 bytes, should be gone,
  // against 2048 for the single byte before. The first file's cost is subtracted so that only the
  // second is counted.
  UINT64 TwoClusters = F0 - OneByte - FreeSpaceNow();
  UINT64 Pending = 0, Closed = 0;
  if (!EFI_ERROR(S)) S = Open(gOsRoot, &H, u"FREE3.BIN", kCRW);
  if (!EFI_ERROR(S)) {
    UINT64 Before = FreeSpaceNow();
    UINTN N = 3 * 2048;
    S = H->Write(H, &N, Bytes);
    // Taken before Close, to see whether clusters are charged when the data is written or only
    // when the file is closed.
    Pending = Before - FreeSpaceNow();
    H->Close(H);
    Closed = Before - FreeSpaceNow();
  }
  DeleteNamed(gOsRoot, u"FREE1.BIN");
  DeleteNamed(gOsRoot, u"FREE2.BIN");
  DeleteNamed(gOsRoot, u"FREE3.BIN");
  UINT64 Back = FreeSpaceNow();
  ConsolePrint(u"CASE free-space: status=%r cluster=%ld whole-clusters=%a one-byte=%ld 2049-bytes=%ld pending-write=%ld closed=%ld deleted-back=%a\n",
               S, Cluster, Cluster != 0 && F0 % Cluster == 0 ? "yes" : "no", OneByte, TwoClusters, Pending, Closed,
               Back == F0 ? "yes" : "no");

  // A sub-directory's first cluster holds 64 slots: ".", "..", 62 short names.
  EFI_FILE_PROTOCOL *Dir = nullptr;
  UINT64 Before = FreeSpaceNow();
  S = Open(gOsRoot, &Dir, u"FREEDIR", kCRW, EFI_FILE_DIRECTORY);
  if (EFI_ERROR(S)) {
    ConsolePrint(u"CASE free-space-dir: mkdir=%r\n", S);
    return;
  }
  UINT64 MadeDir = Before - FreeSpaceNow();
  // 62 names fit the first cluster together with the two dot entries, and empty files need no
  // cluster of their own. The figure should therefore equal the one for the new directory alone.
  S = CreateNumbered(Dir, 0, 62);
  UINT64 Filled = Before - FreeSpaceNow();
  ConsolePrint(u"CASE free-space-dir: mkdir=%ld 62-entries=%r/%ld\n", MadeDir, S, Filled);

  // The volume filled to its last byte, then one byte, one entry and one
  // directory cluster more.
  UINT64 Free = FreeSpaceNow();
  VOID *Fill = nullptr;
  // One byte more than the free space, so the request is not for zero bytes on a full volume. It
  // is as large as the volume's free space and may be refused, in which case the fill is skipped
  // and the statuses stay NOT_STARTED.
  S = gBS->AllocatePool(EfiBootServicesData, (UINTN)Free + 1, &Fill);
  EFI_STATUS SW = EFI_NOT_STARTED, SMore = EFI_NOT_STARTED, SFlush = EFI_NOT_STARTED;
  UINTN Wrote = 0, More = 1;
  UINT64 Left = 0;
  if (!EFI_ERROR(S)) {
    SetMem(Fill, (UINTN)Free + 1, 0x5A);
    S = Open(gOsRoot, &H, u"FILL.BIN", kCRW);
    if (!EFI_ERROR(S)) {
      Wrote = (UINTN)Free;
      SW = H->Write(H, &Wrote, Fill);
      Left = FreeSpaceNow();
      // The position is right behind the last byte written, so this one byte needs a cluster the
      // volume no longer has. More shows how many bytes were reported as written.
      SMore = H->Write(H, &More, Fill);
      SFlush = H->Flush(H);
      H->Close(H);
    }
    gBS->FreePool(Fill);
  }
  EFI_STATUS SEmpty = EFI_NOT_STARTED, SByte = EFI_NOT_STARTED;
  // An empty file needs only a directory entry, so its creation and its first byte are reported
  // apart: the first can succeed on a volume where the second cannot.
  SEmpty = Open(gOsRoot, &H, u"ONEMORE.BIN", kCRW);
  if (!EFI_ERROR(SEmpty)) {
    UINTN N = 1;
    SByte = H->Write(H, &N, Bytes);
    H->Close(H);
  }
  // F62 needs the 65th slot of the directory, which means a second cluster while none is free.
  EFI_STATUS SGrow = CreateNumbered(Dir, 62, 63);
  ConsolePrint(u"CASE free-space-full: alloc=%r write=%r/%a left=%ld more=%r/%d flush=%r empty-create=%r one-byte=%r dir-grows=%r\n",
               S, SW, Wrote == (UINTN)Free ? "all" : "short", Left, SMore, More, SFlush, SEmpty, SByte, SGrow);

  DeleteNamed(gOsRoot, u"ONEMORE.BIN");
  DeleteNamed(gOsRoot, u"FILL.BIN");
  // Measured after both files are gone, so the difference printed next holds only the directory's
  // growth.
  Before = FreeSpaceNow();
  // Repeated only if it failed on the full volume; if it succeeded there, the growth was paid for
  // earlier and the line shows none.
  if (EFI_ERROR(SGrow)) SGrow = CreateNumbered(Dir, 62, 63);
  ConsolePrint(u"CASE free-space-dir-growth: create=%r grew=%ld\n", SGrow, Before - FreeSpaceNow());
  // The directory must be empty before it can be deleted, so F0 to F62 go first. The final Delete
  // also ends the use of Dir.
  for (UINTN N = 0; N < 63; N++) {
    CHAR16 Name[8];
    FormatToBuffer(Name, sizeof(Name), u"F%d", N);
    DeleteNamed(Dir, Name);
  }
  Dir->Delete(Dir);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ConformanceEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Comes before anything that uses gBS, gST or ConsolePrint; if it fails, nothing can be printed
  // and only the status is returned.
  EFI_STATUS S = EfiInitializeDriverLib(ImageHandle, SystemTable);
  if (EFI_ERROR(S)) return S;
  gImage = ImageHandle;
  ConsolePrint(u"CONFORMANCE START\n");

  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  S = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (!EFI_ERROR(S)) {
    gImageVolumeHandle = Loaded->DeviceHandle;
    S = gBS->HandleProtocol(gImageVolumeHandle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Fs);
  }
  if (!EFI_ERROR(S)) S = Fs->OpenVolume(Fs, &gImageRoot);
  // Runs even if the image volume failed, so the failure line can report on both volumes. S keeps
  // the image volume's status and is checked below.
  gOsRoot = OpenVolumeByLabel(u"CEKERNEL");
  const CHAR8 *FoundBy = "label";
  if (gOsRoot == nullptr) {
    gOsRoot = OpenLastOtherVolume();
    FoundBy = "last-other-volume";
  }
  if (EFI_ERROR(S) || gOsRoot == nullptr) {
    ConsolePrint(u"CONFORMANCE SETUP FAILED: image volume %r, CEKERNEL %a\n", S, gOsRoot != nullptr ? "found" : "missing");
    // The same last line as after a full run, so whoever reads the console can wait for one marker
    // in both cases.
    ConsolePrint(u"CONFORMANCE DONE\n");
    return EFI_NOT_FOUND;
  }
  ConsolePrint(u"CASE setup: os-volume-by=%a\n", FoundBy);

  // The order is part of the result. The cases share one volume and leave files behind, so moving
  // one can change what a later one finds as well as the order of the lines. CaseFreeSpace is last
  // because it fills the volume to the end.
  CaseOpenMissing();
  CaseOpenEmpty();
  CaseLeadingDoubleBackslash();
  CaseTrailingDotAndSpaces();
  CaseForwardSlash();
  CaseDotDot();
  CaseNameLength();
  CasePathLength();
  CaseCreateExisting();
  CaseCreateAttributes();
  CaseDelete();
  CaseMakeDirectory();
  CaseOpenModes();
  CaseResize();
  CaseSharedHandles();
  CaseDirectoryHandles();
  CaseDirOrder();
  CaseDirDotEntries();
  CaseDirSmallBuffer();
  CaseReadPastEof();
  CaseWriteOnReadHandle();
  CaseWritePastEof();
  CaseGetInfo();
  CaseImageVolumeRead();
  CasePool();
  CaseCrc32();
  CaseProtocols();
  CaseDevicePaths();
  CaseOsVolumeDevicePath();
  CaseBlockIo();
  CaseDiskIo();
  CaseSystemTable();
  CaseDebug();
  CaseRuntimeDivision();
  CaseFreeSpace();

  gOsRoot->Close(gOsRoot);
  gImageRoot->Close(gImageRoot);
  ConsolePrint(u"CONFORMANCE DONE\n");
  // Success means that the run reached its end, not that the answers were right; that is decided
  // by comparing the transcripts.
  return EFI_SUCCESS;
}
