// Made-up image content for the demo's sample repository and the tests'
// fixtures: the same seed gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelmark {

enum class SampleKind {
  Random,              // incompressible bytes
  Text,                // words of an image's vocabulary: long repeats
  TextWithStrayBytes,  // words with a random byte in every fourth pick: matches and literals
};

std::vector<uint8_t> SampleBytes(size_t Size, uint32_t Seed, SampleKind Kind);

// examples/release.toml as it was when zelmark was built: the demo's manifest.
extern const char kExampleManifest[];

}  // namespace zelmark
