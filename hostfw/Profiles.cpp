// The two firmware families side by side, as measured with the conformance
// program under QEMU: edk2 2022.11 (AAVMF32) and U-Boot 2023.01 (qemu_arm).
#include "hostfw/Profile.h"

namespace hostfw {

namespace {

// Designated initializers have to follow the declaration order of ProfileSwitches, and a switch
// left out is initialized to zero, false or null, so a new switch needs a line in both tables. A
// value takes its effect in the code that reads it: with ReusesFreedSlots false, AttachEntry
// appends, so deleting an 8.3 name and creating it again raises SlotsUsed by 1, where the U-Boot
// table lets the entry take a freed slot and leaves the count alone.
constexpr ProfileSwitches kEdk2 = {
    .Vendor = u"EDK II",
    .FirmwareRevision = 0x10000,
    .UefiRevision = 0x20046,
    .TrimNames = true,
    .EmptyPathOpensStart = false,
    .LeadingDoubleBackslashIsRoot = true,
    .SlashSeparates = false,
    .FoldDotDotFirst = false,
    .DotDotAboveRoot = EFI_INVALID_PARAMETER,
    .LengthLimits = true,
    .BadName = EFI_INVALID_PARAMETER,
    .FailedOpenWritesNull = false,
    .NamesAsTyped = false,
    .FileAttributesHidden = false,
    .DirectorySizes = true,
    .WriteTruncatesAtEnd = false,
    .WritePastEofZeroFills = true,
    .ZeroWriteNeedsBuffer = false,
    .SetInfoCanShrink = true,
    .DeleteNeedsWriteMode = true,
    .DataDurableOnWrite = false,
    .ReusesFreedSlots = false,
    .FullWriteStatus = EFI_VOLUME_FULL,
    .FullWritePrints = false,
    .ReportsLabels = true,
    .FsInfoBlockIsCluster = true,
    .FsInfoFixedSize = 0,
    .FreeSpaceIsVolumeSize = false,
    .PoolZeroGivesNull = false,
    .PoolHeaderBytes = 0,
    .FailedAllocationWritesNull = true,
    .FailedLookupWritesNull = true,
    .StatusCodeProtocol = true,
    .VirtioHwPath = true,
    .BlockIoRevision = 0x2001F,
    .BlockIoMediaId = 0,
    .BlockIoAlign = 0,
    .BlockIoChecksMediaId = false,
    .DiskIo = true,
};

// Where U-Boot differs; see expected-uboot.txt for each line.
constexpr ProfileSwitches kUboot = {
    .Vendor = u"Das U-Boot",
    .FirmwareRevision = 0x20230100,
    .UefiRevision = 0x20064,
    .TrimNames = false,
    .EmptyPathOpensStart = true,
    .LeadingDoubleBackslashIsRoot = false,
    .SlashSeparates = true,
    .FoldDotDotFirst = true,
    .DotDotAboveRoot = EFI_NOT_FOUND,
    .LengthLimits = false,
    .BadName = EFI_NOT_FOUND,
    .FailedOpenWritesNull = true,
    .NamesAsTyped = true,
    .FileAttributesHidden = true,
    .DirectorySizes = false,
    .WriteTruncatesAtEnd = true,
    .WritePastEofZeroFills = false,
    .ZeroWriteNeedsBuffer = true,
    .SetInfoCanShrink = false,
    .DeleteNeedsWriteMode = false,
    .DataDurableOnWrite = true,
    .ReusesFreedSlots = true,
    .FullWriteStatus = EFI_DEVICE_ERROR,
    .FullWritePrints = true,
    .ReportsLabels = false,
    .FsInfoBlockIsCluster = false,
    .FsInfoFixedSize = 42,
    .FreeSpaceIsVolumeSize = true,
    .PoolZeroGivesNull = true,
    .PoolHeaderBytes = 64,
    .FailedAllocationWritesNull = false,
    .FailedLookupWritesNull = false,
    .StatusCodeProtocol = false,
    .VirtioHwPath = false,
    .BlockIoRevision = 0,
    .BlockIoMediaId = 1,
    .BlockIoAlign = 512,
    .BlockIoChecksMediaId = true,
    .DiskIo = false,
};

}  // namespace

// The reference is to a constant with static storage, so callers may keep it for the whole run.
// Uboot is the one value tested, so an enumerator added to Profile would get the edk2 switches
// until it has a case here.
const ProfileSwitches &SwitchesOf(Profile P) { return P == Profile::Uboot ? kUboot : kEdk2; }

// Falls back to edk2 in the same way, so both functions have to learn a new family together. The
// result is a string literal and is not to be freed.
const char *ProfileName(Profile P) { return P == Profile::Uboot ? "uboot" : "edk2"; }

}  // namespace hostfw
