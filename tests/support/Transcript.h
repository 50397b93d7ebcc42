// The lines a run starts and ends with, as the tests expect them on the console.
#pragma once

namespace testsupport {

// The banner is the product's text: once the product names it as a constant,
// this is the one place to take it from there.
inline constexpr char kBanner[] = "Zelmark Installer, with updates to copy to OS partition\r\n";
inline constexpr char kSearching[] = "Searching for OS partition: CEKERNEL\r\n";
inline constexpr char kComplete[] = "Zelmark install complete (or not needed)\r\n";

}  // namespace testsupport
