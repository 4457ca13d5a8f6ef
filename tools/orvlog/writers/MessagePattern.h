// The pattern of a message, by which the report groups errors and warnings that repeat with other
// values: what varies from one record to the next is masked. Portable.
#pragma once

#include <cstddef>
#include <string>

namespace orvlog
{

// A pattern is cut at this many bytes (at a character's start) and ends with "…" then, so that
// long records neither make long keys nor differ only past what the page shows.
constexpr size_t kPatternBytes = 240;

// The first line of the message with its variable parts masked: a GUID (braces kept) becomes
// <guid>; 0x and its hex digits, or a run of eight or more hex digits with a digit among them,
// <hex>; a number that does not continue a word (7, 3.14, 10.0.0.1; not the 32 of Win32) <n>;
// a quoted text (in "..." or in '...' between non-letters) "<path>" when it holds a \, a / or
// a drive, else "<text>"; an unquoted drive or UNC path, up to a blank, <path>.
std::string MessagePattern(const std::string& message);

} // namespace orvlog
