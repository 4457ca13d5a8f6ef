// The log file is written only where it is a regular file with one name directly in its
// directory: a host that runs with more rights than those who may write the log directory must
// not write where a link placed there points. orvlog names what holds a refused name with the
// same checks.
#pragma once

#include "platform/Platform.h"
#include "support/WideString.h"

namespace qzPlainFile
{

enum class Holder
{
    Plain,      // a regular file with one name, directly in the directory
    Link,       // a symbolic link, junction or other reparse point, or a Unix link under Wine
    SecondName, // a file with more than one hard link
    Directory,
    Unknown, // its information could not be read
};

// What the open handle reaches, for the path it was opened by. Allocation failures are thrown.
Holder Classify(HANDLE file, const qzLib::CWideString& path);

// Opens the file at path for appending, or creates it where nothing holds the name; any other
// holder of the name is refused with INVALID_HANDLE_VALUE. created tells which.
HANDLE Open(const qzLib::CWideString& path, bool& created);

} // namespace qzPlainFile
