// The lines a run starts and ends with, as the tests expect them on the console.
#pragma once

namespace testsupport {

// Written out here, not taken from the product's constants, so that a change
// of the printed text shows up as a failing test.
inline constexpr char kBanner[] = "Zelmark Installer, with updates to copy to OS partition\r\n";
inline constexpr char kSearching[] = "Searching for OS partition: CEKERNEL\r\n";
inline constexpr char kComplete[] = "Zelmark install complete (or not needed)\r\n";

}  // namespace testsupport
