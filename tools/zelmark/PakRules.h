// What the installer refuses, skips or mishandles, worded for people: the
// rules that pak show, lz info and repo check report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/zelmark/Authoring.h"
#include "tools/zelmark/Lzma.h"

namespace zelmark {

// Why a header name cannot serve as the flags directory's and the version
// file's name, or "" when it can.
std::string NameProblem(const std::string &Name);
// Every reason for which the installer refuses the header, in the order it
// tests them; empty when it accepts it (the flags directory aside).
std::vector<std::string> HeaderProblems(const PakHeaderView &Header);

// The kind of image file a directory entry is to the installer.
enum class ImageKind { None, Plain, Compressed };
ImageKind ClassifyImage(const std::string &FileName);
// An extension that matches an image extension only when case is ignored.
bool HasMiscasedImageExtension(const std::string &FileName);
// The name a compressed image gets on the OS partition (".lz" cut off).
std::string InstalledName(const std::string &FileName);
// Problems of the name of an image file (for compressed ones, once ".lz" is cut).
std::vector<std::string> ImageNameProblems(const std::string &FileName);

// Every reason in the container's header for which the installer would fail
// to decompress it; the stream itself is judged by decoding it.
std::vector<std::string> LzHeaderProblems(const std::vector<uint8_t> &Container);

}  // namespace zelmark
