// The label a FAT volume holds: the boot sector's geometry, the root
// directory's label entry, and reading both through Block I/O.
#include "storage/FatVolumeLabel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/ImageBlockDevice.h"
#include "tests/support/SimFixture.h"

namespace {

using Bytes_t = std::vector<uint8_t>;

// The fields of a boot sector as a formatter writes them.
struct Bpb {
  // The defaults describe a FAT16 volume: 40960 sectors of 512 bytes are 20 MiB, and the (40960 -
  // 4 - 80 - 32) / 4 = 10211 clusters lie in the FAT16 range of 4085 to 65524. The type follows
  // from this count, so changing a size here can change the type.
  uint16_t BytesPerSector = 512;
  uint8_t SectorsPerCluster = 4;
  uint16_t Reserved = 4;
  uint8_t Fats = 2;
  uint16_t RootEntries = 512;
  uint16_t TotalSectors16 = 40960;
  // Holds the size when TotalSectors16 is 0, which is needed from 65536 sectors on. FatSectors16
  // and FatSectors32 work as the same kind of pair.
  uint32_t TotalSectors32 = 0;
  uint16_t FatSectors16 = 40;
  uint32_t FatSectors32 = 0;
  uint32_t RootCluster = 0;
  // Also decides whether FatSectors32 and RootCluster are written at all; while it is false
  // BootSector ignores both.
  bool Fat32Fields = false;  // the label and boot signature at the FAT32 offsets
  uint8_t BootSignature = 0x29;
  std::string Label = "NO NAME    ";
  uint8_t Jump = 0xEB;
  bool Signature = true;
};

// Stores the value little-endian, low byte first: 512 in two bytes becomes 00 02. The buffer must
// already reach At + Bytes, as nothing here grows it.
void Put(Bytes_t &B, size_t At, uint64_t Value, int Bytes) {
  for (int I = 0; I < Bytes; ++I) B[At + I] = uint8_t(Value >> (8 * I));
}

// The result is 512 bytes whatever BytesPerSector says, and the 55 AA mark stays at offset 510 for
// larger sectors too. Values are written unchecked, so the tests can build geometry that must be
// refused.
Bytes_t BootSector(const Bpb &P) {
  Bytes_t S(512, 0);
  S[0] = P.Jump;
  Put(S, 0x0B, P.BytesPerSector, 2);
  S[0x0D] = P.SectorsPerCluster;
  Put(S, 0x0E, P.Reserved, 2);
  S[0x10] = P.Fats;
  Put(S, 0x11, P.RootEntries, 2);
  Put(S, 0x13, P.TotalSectors16, 2);
  Put(S, 0x16, P.FatSectors16, 2);
  Put(S, 0x20, P.TotalSectors32, 4);
  // The extended fields start at 0x26 on FAT12 and FAT16 and at 0x42 on FAT32, with the label 5
  // bytes further on, at 0x2B or 0x47. The FAT32 sizes overlap the area from 0x26, so only one of
  // the two layouts can be written.
  const size_t Extended = P.Fat32Fields ? 0x42 : 0x26;
  if (P.Fat32Fields) {
    Put(S, 0x24, P.FatSectors32, 4);
    Put(S, 0x2C, P.RootCluster, 4);
  }
  S[Extended] = P.BootSignature;
  // Appending 11 blanks and cutting at 11 pads a short label and truncates a long one, so the copy
  // below has exactly 11 bytes to take.
  std::string Field = (P.Label + "           ").substr(0, 11);
  std::memcpy(&S[Extended + 5], Field.data(), 11);
  if (P.Signature) S[510] = 0x55, S[511] = 0xAA;
  return S;
}

// mkfs.vfat -C of 20 MiB: the measured FAT16.
Bpb Fat16() { return {}; }
// A 1.44 MB floppy.
Bpb Fat12() {
  // The 224 root entries fill 14 sectors, which leaves 2880 - 1 - 18 - 14 = 2847 clusters of one
  // sector. That is below 4085 and makes the volume FAT12.
  Bpb P;
  P.SectorsPerCluster = 1, P.Reserved = 1, P.RootEntries = 224, P.TotalSectors16 = 2880, P.FatSectors16 = 9;
  return P;
}
// 512 MiB with 4 KiB clusters.
Bpb Fat32() {
  // The data area has (1048576 - 32 - 2048) / 8 = 130812 clusters, above the FAT16 limit. The
  // zeros in the root entry count and the 16-bit sizes are part of the format, not omissions.
  Bpb P;
  P.SectorsPerCluster = 8, P.Reserved = 32, P.RootEntries = 0, P.TotalSectors16 = 0, P.TotalSectors32 = 1048576;
  P.FatSectors16 = 0, P.FatSectors32 = 1024, P.RootCluster = 2, P.Fat32Fields = true;
  return P;
}

// Builds one 32-byte directory entry: the name blank-padded to 11 bytes, the attribute at offset
// 11 and zeros elsewhere. Attribute 0x08 marks a volume label.
Bytes_t Entry(const std::string &Name, uint8_t Attribute) {
  Bytes_t E(32, 0);
  std::string Field = (Name + "           ").substr(0, 11);
  std::memcpy(E.data(), Field.data(), 11);
  E[11] = Attribute;
  return E;
}
// Joins the entries without adding an end mark. A search of the result alone therefore runs out of
// entries unless the list contains kEnd.
Bytes_t Entries(std::initializer_list<Bytes_t> List) {
  Bytes_t Out;
  for (const Bytes_t &E : List) Out.insert(Out.end(), E.begin(), E.end());
  return Out;
}
// A long-name entry has attribute 0x0F, which includes the volume bit 0x08. Testing that bit alone
// would take the entry for a label.
const Bytes_t kLfn = [] {
  Bytes_t E(32, 0);
  E[0] = 0x41, E[1] = 'c', E[3] = 'e', E[11] = 0x0F;
  return E;
}();
// A first byte of 0 ends the directory, and entries after it do not count.
const Bytes_t kEnd(32, 0);
const Bytes_t kFile = Entry("PAK     HDR", 0x20);
const Bytes_t kDir = Entry("DIR1       ", 0x10);
// Deletion overwrites the first byte of the name with 0xE5 and leaves the attribute, so a deleted
// label still looks like one by its attribute.
Bytes_t Deleted(const std::string &Name, uint8_t Attribute) {
  Bytes_t E = Entry(Name, Attribute);
  E[0] = 0xE5;
  return E;
}

std::u16string Text(const CHAR16 *S) { return std::u16string(S); }

TEST(FatBootSector, FindsTheRootDirectoryOfEachFatType) {
  struct Case {
    const char *Name;
    Bpb Fields;
    FAT_TYPE Type;
    uint64_t RootOffset;
    uint32_t RootBytes;
  };
  // The sector count of 200000 does not fit in 16 bits, hence the 32-bit field. The 65520 entries
  // take 4095 sectors, and the remaining 48955 clusters keep the volume FAT16.
  Bpb BigRoot = Fat16();
  BigRoot.RootEntries = 0xFFF0, BigRoot.TotalSectors16 = 0, BigRoot.TotalSectors32 = 200000;
  // Clusters of 128 sectors of 1024 bytes are 128 KiB, so the first root cluster alone is larger
  // than the search bound. The sector count is raised to leave 131055 clusters, enough for FAT32.
  Bpb BigCluster = Fat32();
  BigCluster.BytesPerSector = 1024, BigCluster.SectorsPerCluster = 128, BigCluster.TotalSectors32 = 16777216;
  // Still 20 MiB, as 5120 sectors of 4096 bytes. One sector per cluster leaves 5120 - 1 - 10 - 4 =
  // 5105 clusters, above the FAT12 limit.
  Bpb LargeSectors = Fat16();
  LargeSectors.BytesPerSector = 4096, LargeSectors.SectorsPerCluster = 1, LargeSectors.TotalSectors16 = 5120,
  LargeSectors.FatSectors16 = 5, LargeSectors.Reserved = 1;
  Bpb Fat32Later = Fat32();
  Fat32Later.RootCluster = 5;
  // The root starts after the reserved sectors and the FATs. On FAT32 it is a cluster, and cluster
  // numbers start at 2, so a root in cluster 5 lies 3 clusters of 8 sectors into the data area.
  // RootBytes is the entry count times 32, or one cluster on FAT32, cut to FAT_ROOT_SEARCH_BYTES.
  const Case Cases[] = {
      {"FAT12 floppy", Fat12(), FatType12, (1 + 2 * 9) * 512, 224 * 32},
      {"FAT16 of 20 MiB", Fat16(), FatType16, (4 + 2 * 40) * 512, 512 * 32},
      {"FAT32", Fat32(), FatType32, (32 + 2 * 1024) * 512ull, 8 * 512},
      {"FAT32, root in cluster 5", Fat32Later, FatType32, (32 + 2 * 1024 + 3 * 8) * 512ull, 8 * 512},
      {"FAT16 with 4096-byte sectors", LargeSectors, FatType16, (1 + 2 * 5) * 4096, 512 * 32},
      // Searches stay bounded however large the root is.
      {"FAT16 with 65520 root entries", BigRoot, FatType16, (4 + 2 * 40) * 512, FAT_ROOT_SEARCH_BYTES},
      {"FAT32 with 128 KiB clusters", BigCluster, FatType32, (32 + 2 * 1024) * 1024ull, FAT_ROOT_SEARCH_BYTES},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.Name);
    const Bytes_t S = BootSector(K.Fields);
    FAT_LABEL_LOCATION L = {};
    ASSERT_TRUE(ParseFatBootSector(S.data(), S.size(), &L));
    EXPECT_EQ(L.Type, K.Type);
    EXPECT_EQ(L.BytesPerSector, K.Fields.BytesPerSector);
    EXPECT_EQ(L.RootOffset, K.RootOffset);
    EXPECT_EQ(L.RootBytes, K.RootBytes);
    EXPECT_FALSE(L.HasBootLabel);  // "NO NAME"
  }
}

TEST(FatBootSector, LabelFieldNeedsTheExtendedSignatureAndIsNotNoName) {
  struct Case {
    const char *Name;
    Bpb Fields;
    bool Has;
  };
  auto With = [](Bpb P, const char *Label, uint8_t Signature = 0x29) {
    P.Label = Label, P.BootSignature = Signature;
    return P;
  };
  const Case Cases[] = {
      {"FAT16 label", With(Fat16(), "lowmkfs"), true},
      {"FAT12 label", With(Fat12(), "FLOPPY"), true},
      {"FAT32 label at 0x47", With(Fat32(), "CEKERNEL"), true},
      {"NO NAME", With(Fat16(), "NO NAME"), false},
      {"FAT32 NO NAME", With(Fat32(), "NO NAME"), false},
      {"old boot signature 0x28", With(Fat16(), "CEKERNEL", 0x28), false},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.Name);
    const Bytes_t S = BootSector(K.Fields);
    FAT_LABEL_LOCATION L = {};
    ASSERT_TRUE(ParseFatBootSector(S.data(), S.size(), &L));
    EXPECT_EQ(L.HasBootLabel, K.Has ? TRUE : FALSE);
    if (K.Has) {
      // BootLabel keeps the raw field with its padding. Trimming happens later, in
      // FatLabelToString.
      EXPECT_EQ(std::string((const char *)L.BootLabel, 11), (K.Fields.Label + "           ").substr(0, 11));
    }
  }
}

TEST(FatBootSector, RefusesWhatIsNotFatOrHasGarbageGeometry) {
  struct Case {
    const char *Name;
    std::function<void(Bpb &)> Change;
  };
  // Each row spoils a sector that would otherwise parse. With 4 + 80 + 32 + 3 sectors, 3 remain
  // after the root, too few for one 4-sector cluster, so the data area counts as empty.
  const Case Cases[] = {
      {"no 55 AA", [](Bpb &P) { P.Signature = false; }},
      {"no jump", [](Bpb &P) { P.Jump = 0x00; }},
      {"0 bytes per sector", [](Bpb &P) { P.BytesPerSector = 0; }},
      {"256 bytes per sector", [](Bpb &P) { P.BytesPerSector = 256; }},
      {"8192 bytes per sector", [](Bpb &P) { P.BytesPerSector = 8192; }},
      {"513 bytes per sector", [](Bpb &P) { P.BytesPerSector = 513; }},
      {"0 sectors per cluster", [](Bpb &P) { P.SectorsPerCluster = 0; }},
      {"3 sectors per cluster", [](Bpb &P) { P.SectorsPerCluster = 3; }},
      {"0 reserved sectors", [](Bpb &P) { P.Reserved = 0; }},
      {"0 FATs", [](Bpb &P) { P.Fats = 0; }},
      {"FAT of 0 sectors", [](Bpb &P) { P.FatSectors16 = 0; }},
      {"0 sectors", [](Bpb &P) { P.TotalSectors16 = 0; }},
      {"fewer sectors than the FATs take", [](Bpb &P) { P.TotalSectors16 = 80; }},
      {"no data sectors", [](Bpb &P) { P.TotalSectors16 = 4 + 80 + 32 + 3; }},
      {"FAT16 without root entries", [](Bpb &P) { P.RootEntries = 0; }},
      // 255 FATs of 2^32 - 1 sectors: the offsets pass 2^32 many times over.
      {"overflowing FAT area", [](Bpb &P) { P.Fats = 255, P.Fat32Fields = true, P.FatSectors16 = 0, P.FatSectors32 = 0xFFFFFFFF, P.TotalSectors32 = 0xFFFFFFFF, P.TotalSectors16 = 0; }},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.Name);
    Bpb P = Fat16();
    K.Change(P);
    const Bytes_t S = BootSector(P);
    FAT_LABEL_LOCATION L = {};
    EXPECT_FALSE(ParseFatBootSector(S.data(), S.size(), &L));
  }
  // These start from Fat32, since the rules for the root cluster apply only there. Clusters 0 and
  // 1 do not exist, and with 130812 clusters the last valid number is 130813.
  const Case Fat32Cases[] = {
      {"root entries on FAT32", [](Bpb &P) { P.RootEntries = 512; }},
      {"root cluster 0", [](Bpb &P) { P.RootCluster = 0; }},
      {"root cluster 1", [](Bpb &P) { P.RootCluster = 1; }},
      {"root cluster past the last", [](Bpb &P) { P.RootCluster = 0xFFFFFFFF; }},
  };
  for (const Case &K : Fat32Cases) {
    SCOPED_TRACE(K.Name);
    Bpb P = Fat32();
    K.Change(P);
    const Bytes_t S = BootSector(P);
    FAT_LABEL_LOCATION L = {};
    EXPECT_FALSE(ParseFatBootSector(S.data(), S.size(), &L));
  }
  const Bytes_t Good = BootSector(Fat16());
  FAT_LABEL_LOCATION L = {};
  // The sector is valid but one byte short, so the last byte of the 55 AA mark is outside the
  // given size.
  EXPECT_FALSE(ParseFatBootSector(Good.data(), 511, &L));
  const Bytes_t Zeros(512, 0);
  EXPECT_FALSE(ParseFatBootSector(Zeros.data(), Zeros.size(), &L));
}

TEST(FatDirectory, LabelEntryIsTheFirstVolumeIdEntryThatIsNeitherLongNameNorDeleted) {
  struct Case {
    const char *Name;
    Bytes_t Dir;
    FAT_ENTRY_SEARCH Result;
    size_t At;  // the entry found
  };
  // FatEntryEnd and FatEntryNotYet differ for a caller that reads block by block: the first says
  // no label can follow, the second that the next block may still hold one. Attribute 0x18 has the
  // directory bit beside the volume bit and is passed over, while the archive bit in 0x28 does no
  // harm.
  const Case Cases[] = {
      {"label first", Entries({Entry("CEKERNEL", 0x08), kFile}), FatEntryFound, 0},
      {"label with ARCHIVE", Entries({Entry("CEKERNEL", 0x28)}), FatEntryFound, 0},
      {"after long-name, deleted and file entries",
       Entries({kLfn, Deleted("OLDLABEL", 0x08), kFile, kDir, Entry("CEKERNEL", 0x08)}), FatEntryFound, 4},
      {"a directory with the volume bit is no label", Entries({Entry("ODD", 0x18), Entry("LABEL", 0x08)}), FatEntryFound, 1},
      {"end mark before the label", Entries({kFile, kEnd, Entry("CEKERNEL", 0x08)}), FatEntryEnd, 0},
      {"none in these entries", Entries({kFile, kLfn, kDir}), FatEntryNotYet, 0},
      {"empty", {}, FatEntryNotYet, 0},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.Name);
    const UINT8 *Label = nullptr;
    EXPECT_EQ(FindFatLabelEntry(K.Dir.data(), K.Dir.size(), &Label), K.Result);
    if (K.Result == FatEntryFound) {
      EXPECT_EQ(Label, K.Dir.data() + 32 * K.At);
    }
  }
  // A partial entry at the end is not looked at.
  Bytes_t Partial = Entries({kFile, Entry("CEKERNEL", 0x08)});
  const UINT8 *Label = nullptr;
  // Leaves 31 bytes of the label entry, so only the file entry is complete.
  EXPECT_EQ(FindFatLabelEntry(Partial.data(), Partial.size() - 1, &Label), FatEntryNotYet);
}

TEST(FatDirectory, LabelTextLosesTrailingBlanksOnly) {
  const std::pair<const char *, std::u16string> Cases[] = {
      {"CEKERNEL   ", u"CEKERNEL"}, {"lowmkfs    ", u"lowmkfs"}, {" CE KERN   ", u" CE KERN"},
      {"ABCDEFGHIJK", u"ABCDEFGHIJK"}, {"           ", u""}, {"CAF\xC9       ", u"CAF\u00C9"},
  };
  for (const auto &[Field, Expected] : Cases) {
    // Needs room for 11 characters and the terminator, as the full-length row shows. Each byte
    // becomes one character of the same value, 0xC9 turning into U+00C9, without a code page
    // conversion.
    CHAR16 Label[FAT_LABEL_CHARS];
    FatLabelToString((const UINT8 *)Field, Label);
    EXPECT_EQ(Text(Label), Expected) << Field;
  }
}

// ---- reading through Block I/O

class FatLabelRead : public SimTest {
 protected:
  // A volume whose Block I/O serves the boot sector and the root entries.
  EFI_STATUS ReadFrom(const Bpb &P, const Bytes_t &Root, std::u16string *Label, uint32_t BlockSize = 512,
                      uint64_t RootAt = 0) {
    Fw.ClearCaptures();
    // Starts from a fresh device, so the read counts a test checks afterwards belong to this call
    // alone.
    Device = ImageBlockDevice{};
    Device.BlockSize = BlockSize;
    // The device is 20 MiB in size whatever the boot sector claims: the last block is 40959 for
    // 512-byte blocks and 5119 for 4096-byte ones. A root placed beyond that cannot be read.
    Device.LastBlock = 40960ull * 512 / BlockSize - 1;
    const Bytes_t Boot = BootSector(P);
    FAT_LABEL_LOCATION L = {};
    // The root is placed where the parser says it is, so these tests cover the reading and not the
    // offset itself. The FatBootSector tests check the offsets against fixed numbers.
    if (RootAt == 0 && ParseFatBootSector(Boot.data(), Boot.size(), &L)) RootAt = L.RootOffset;
    Device.Runs = {{0, Boot}, {RootAt, Root}};
    Device.Attach(OsPart);
    // The text shows whether the output was written: it must survive a failed read, while a volume
    // without a label replaces it with an empty string.
    CHAR16 Out[FAT_LABEL_CHARS] = u"untouched";
    EFI_STATUS Status = ReadFatVolumeLabel(OsPart, Out);
    *Label = Text(Out);
    EXPECT_EQ(Device.BadRequests, 0u);
    EXPECT_LE(Device.LargestRead, FAT_MAX_BLOCK_BYTES);
    ExpectNothingHeld();
    return Status;
  }
  // Hides the SimTest member of the same name, which is still reachable as SimTest::Device.
  ImageBlockDevice Device;
};

TEST_F(FatLabelRead, RootEntryElseBootSectorAsEdk2Reports) {
  Init();
  struct Case {
    const char *Name;
    Bpb Fields;
    Bytes_t Root;
    std::u16string Label;
  };
  // Changes only the label in the boot sector. The root entry is given separately, so a row can
  // make the two disagree and show that the root entry wins.
  auto Labelled = [](Bpb P, const char *Label) {
    P.Label = Label;
    return P;
  };
  // 511 files and then the label at byte 16352 fill the root exactly, so the label sits in the
  // last of its 32 sectors and a search ending one block early would miss it.
  Bytes_t LastSlot(512 * 32, 0);
  for (size_t I = 0; I < 511; ++I) std::memcpy(&LastSlot[32 * I], kFile.data(), 32);
  const Bytes_t Label = Entry("CEKERNEL", 0x08);
  std::memcpy(&LastSlot[32 * 511], Label.data(), 32);
  // FAT32: the root's first cluster (4 KiB) holds files only; the label follows in the next.
  Bytes_t Beyond(4096 / 32 * 32 + 32, 0);
  // 128 entries fill the 4096-byte cluster. The search covers that one cluster only, so the label
  // behind it is not seen, and with "NO NAME" in the boot sector the result is empty.
  for (size_t I = 0; I < 128; ++I) std::memcpy(&Beyond[32 * I], kFile.data(), 32);
  std::memcpy(&Beyond[4096], Label.data(), 32);
  const Case Cases[] = {
      // The rows of the measured label table (mkfs.vfat and mlabel on FAT16).
      {"mkfs.vfat -n CEKERNEL", Labelled(Fat16(), "CEKERNEL"), Entries({Entry("CEKERNEL", 0x08)}), u"CEKERNEL"},
      {"mkfs.vfat -n lowmkfs", Labelled(Fat16(), "lowmkfs"), Entries({Entry("lowmkfs", 0x08)}), u"lowmkfs"},
      {"mlabel ::lowmlab", Labelled(Fat16(), "lowmlab"), Entries({Entry("LOWMLAB", 0x08)}), u"LOWMLAB"},
      {"no label", Fat16(), {}, u""},
      // Beyond what was measured.
      {"boot sector only", Labelled(Fat16(), "BOOTONLY"), Entries({kFile}), u"BOOTONLY"},
      {"blanks inside", Fat16(), Entries({Entry(" CE KERN", 0x08)}), u" CE KERN"},
      {"after long-name and deleted entries", Fat16(), Entries({kLfn, Deleted("OLD", 0x08), kFile, Entry("CEKERNEL", 0x08)}), u"CEKERNEL"},
      {"end mark first: the boot sector's", Labelled(Fat16(), "BOOTSIDE"), Entries({kEnd, Label}), u"BOOTSIDE"},
      {"in the root's last slot", Fat16(), LastSlot, u"CEKERNEL"},
      {"FAT12", Fat12(), Entries({Entry("FLOPPY", 0x08)}), u"FLOPPY"},
      {"FAT32 root entry", Labelled(Fat32(), "OTHER"), Entries({kFile, Label}), u"CEKERNEL"},
      {"FAT32 boot sector at 0x47", Labelled(Fat32(), "CEKERNEL"), {}, u"CEKERNEL"},
      {"FAT32 entry beyond the first root cluster", Fat32(), Beyond, u""},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.Name);
    std::u16string Got;
    // Having no label is a success with an empty string, not an error.
    EXPECT_EQ(ReadFrom(K.Fields, K.Root, &Got), EFI_SUCCESS);
    EXPECT_EQ(Got, K.Label);
  }
}

TEST_F(FatLabelRead, ReadsBlocksOf512To4096AndRefusesOthers) {
  Init();
  Bpb Offset = Fat32();
  Offset.Reserved = 33;  // the root begins 512 bytes into a 4096-byte block
  // The volume keeps its 512-byte sectors while the device's blocks grow, so the root need not
  // start on a block boundary: the FAT16 root at byte 43008 lies 2048 bytes into a 4096-byte
  // block.
  for (uint32_t BlockSize : {512u, 1024u, 2048u, 4096u}) {
    SCOPED_TRACE(BlockSize);
    std::u16string Got;
    EXPECT_EQ(ReadFrom(Fat16(), Entries({kLfn, Entry("CEKERNEL", 0x08)}), &Got, BlockSize), EFI_SUCCESS);
    EXPECT_EQ(Got, u"CEKERNEL");
    EXPECT_EQ(ReadFrom(Offset, Entries({kFile, Entry("lower", 0x08)}), &Got, BlockSize), EFI_SUCCESS);
    EXPECT_EQ(Got, u"lower");
  }
  // One size is too small, one is not a power of two and one is too large. The refusal comes
  // before the first read, which the count of 0 confirms.
  for (uint32_t BlockSize : {256u, 1000u, 8192u}) {
    SCOPED_TRACE(BlockSize);
    std::u16string Got;
    EXPECT_EQ(ReadFrom(Fat16(), Entries({Entry("CEKERNEL", 0x08)}), &Got, BlockSize), EFI_UNSUPPORTED);
    EXPECT_EQ(Got, u"untouched");
    EXPECT_EQ(Device.Reads, 0u);
  }
}

TEST_F(FatLabelRead, NotFatUnreadableOrOutsideTheVolumeIsAnErrorAndReadsStayBounded) {
  Init();
  std::u16string Got;
  Bpb NotFat = Fat16();
  NotFat.Signature = false;
  EXPECT_EQ(ReadFrom(NotFat, Entries({Entry("CEKERNEL", 0x08)}), &Got), EFI_UNSUPPORTED);
  EXPECT_EQ(Got, u"untouched");
  EXPECT_EQ(Device.Reads, 1u);

  // A root directory that lies past the volume's last block.
  Bpb Far = Fat32();
  // The raised sector count makes this cluster number valid to the parser, but the root then lies
  // about 1 TiB into a 20 MiB device. The error therefore comes after the boot sector has been
  // read and without a second read.
  Far.TotalSectors32 = 0xFFFFFFFF, Far.RootCluster = 0x0FFFFFF0;
  EXPECT_EQ(ReadFrom(Far, {}, &Got), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Got, u"untouched");
  EXPECT_EQ(Device.Reads, 1u);

  // A root full of files: the search ends at its bound, not at the volume's end.
  Bpb Huge = Fat16();
  Huge.RootEntries = 0xFFF0, Huge.TotalSectors16 = 0, Huge.TotalSectors32 = 200000;
  Bytes_t Files(0xFFF0 * 32, 0);
  for (size_t I = 0; I < 0xFFF0; ++I) std::memcpy(&Files[32 * I], kFile.data(), 32);
  // Puts the label in the first entry behind the search bound, so reading even one entry too far
  // would return it.
  std::memcpy(&Files[FAT_ROOT_SEARCH_BYTES], Entry("CEKERNEL", 0x08).data(), 32);
  EXPECT_EQ(ReadFrom(Huge, Files, &Got), EFI_SUCCESS);
  EXPECT_EQ(Got, u"");
  // One read for the boot sector, then one per 512-byte block up to the bound.
  EXPECT_EQ(Device.Reads, 1 + FAT_ROOT_SEARCH_BYTES / 512);

  // Read 1 is the boot sector and reads 2 to 4 are the root's three sectors. The label is in slot
  // 47, the last of the third sector, so all four reads are needed and a failure in any of them is
  // returned rather than answered with the boot sector's label.
  for (uint64_t Failing : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(Failing);
    Bytes_t Root(3 * 512, 0);
    for (size_t I = 0; I < 3 * 16 - 1; ++I) std::memcpy(&Root[32 * I], kFile.data(), 32);
    std::memcpy(&Root[32 * 47], Entry("CEKERNEL", 0x08).data(), 32);
    Fw.ClearCaptures();
    // The device is set up here and not through ReadFrom, which would reset it and lose FailRead.
    // The root offset 43008 is (4 + 2 * 40) * 512.
    Device = ImageBlockDevice{};
    Device.FailRead = Failing;
    Device.Runs = {{0, BootSector(Fat16())}, {43008, Root}};
    Device.Attach(OsPart);
    CHAR16 Out[FAT_LABEL_CHARS] = u"untouched";
    EXPECT_EQ(ReadFatVolumeLabel(OsPart, Out), EFI_DEVICE_ERROR);
    EXPECT_EQ(Text(Out), u"untouched");
    ExpectNothingHeld();
  }
}

TEST_F(FatLabelRead, NoBlockIoOrNoPoolIsAnError) {
  hostfw::VolumeOptions NoPath;
  NoPath.WithDevicePath = false;  // such a volume carries no Block I/O either
  EFI_HANDLE Loose = Fw.AddVolume(SimTest::Device.Drive(), u"CEKERNEL", NoPath);
  Init();
  CHAR16 Out[FAT_LABEL_CHARS] = u"untouched";
  EXPECT_EQ(ReadFatVolumeLabel(Loose, Out), EFI_UNSUPPORTED);
  // The failure applies to one allocation only, so the same call succeeds below without clearing
  // the fault first.
  Fw.FailNth(hostfw::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(ReadFatVolumeLabel(OsPart, Out), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Text(Out), u"untouched");
  EXPECT_EQ(ReadFatVolumeLabel(OsPart, Out), EFI_SUCCESS);  // the simulator's own FAT16
  EXPECT_EQ(Text(Out), u"CEKERNEL");
  ExpectNothingHeld();
}

}  // namespace
