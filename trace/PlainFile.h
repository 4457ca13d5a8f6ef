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

// Creates the file at path for writing where nothing holds the name; INVALID_HANDLE_VALUE, with
// the last error of the refusal (ERROR_FILE_EXISTS where the name is taken), otherwise.
HANDLE Create(const qzLib::CWideString& path);

enum class Removal
{
    Deleted,
    Refused, // not a Plain holder: left as it is
    Gone,    // nothing holds the name (any longer)
    Failed,  // could not be opened or deleted, for one because a live process holds it
};

// Deletes the file at path when Classify finds it Plain, through the handle that was classified,
// so that a name swapped meanwhile cannot redirect the deletion. Allocation failures are thrown.
Removal Delete(const qzLib::CWideString& path);

} // namespace qzPlainFile
