// The catch pattern, written once. The handlers live out of line so every site shares them.
#pragma once

#include <new>

namespace qzLib
{

void RecordCaught(CExceptionInfo& info, const WCHAR* location, const WCHAR* message,
                  const std::bad_alloc& caught);
void RecordCaught(CExceptionInfo& info, const WCHAR* location, const WCHAR* message,
                  const CErrorException& caught);

template <typename Body>
void QzCatch(CExceptionInfo& info, const WCHAR* location, const WCHAR* message, Body&& body)
{
    try
    {
        body();
    }
    catch (const std::bad_alloc& caught)
    {
        RecordCaught(info, location, message, caught);
    }
    catch (const CErrorException& caught)
    {
        RecordCaught(info, location, message, caught);
    }
}

} // namespace qzLib
