// Files for tests of both builds (see base/FileAccess.h), and the helpers that fail the current
// test when a file cannot be made.
#pragma once

#include "tests/support/TestHost.h"
#include "tests/support/base/FileAccess.h"

#include <cstdint>
#include <vector>

namespace qzTest
{

void WriteFileBytes(const WideText& path, const std::vector<uint8_t>& bytes);

} // namespace qzTest
