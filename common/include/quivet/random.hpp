// Random identifiers from the system's cryptographic source.
#pragma once

#include <string>

namespace quivet {

// A version-4 UUID in hyphenated lower-case text.
std::string uuid_v4();
// `count` random bytes as lower-case hexadecimal.
std::string random_hex(size_t count);

}  // namespace quivet
