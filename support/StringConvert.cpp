// String operations, the caught-exception record and the catch pattern's two handlers.
//
// Divided into: narrow-to-wide conversion and its code page, the record, FormatBounded, the
// handlers that every QZCATCH site shares, and CStringConvert.
#include "support/StringConvert.h"

#include "OrvAdLog.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace qzLib
{

namespace
{

constexpr DWORD kCodeBadAlloc = 19;
constexpr DWORD kCodeErrorException = 21;

const WCHAR kBadAllocName[] = QZ_T("std::bad_alloc");
const WCHAR kErrorExceptionName[] = QZ_T("CAtlException");

// 0 means "not chosen yet": every code page the choice can give is nonzero.
std::atomic<UINT> g_conversionCodePage{0};

UINT LocaleCodePage()
{
    char digits[7] = {};
    if (GetLocaleInfoA(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE, digits,
                       static_cast<int>(sizeof(digits))) > 0)
    {
        const unsigned long codePage = std::strtoul(digits, nullptr, 10);
        if (codePage != 0)
        {
            return static_cast<UINT>(codePage);
        }
    }
    return GetACP();
}

// Windows 2000 and later convert in the thread's own code page; older systems have no such
// code page, so their thread's locale decides.
UINT ChooseCodePage()
{
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    if (GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
        version.dwMajorVersion >= 5)
    {
        return CP_THREAD_ACP;
    }
    return LocaleCodePage();
}

} // namespace

UINT ConversionCodePage()
{
    const UINT chosen = g_conversionCodePage.load();
    if (chosen != 0)
    {
        return chosen;
    }
    // Two threads may both get here; they compute and store the same value.
    const UINT codePage = ChooseCodePage();
    g_conversionCodePage.exchange(codePage);
    return codePage;
}

void CExceptionInfo::SetDescription(const char* text)
{
    if (text == nullptr || *text == 0)
    {
        m_strDescription.Empty();
        return;
    }
    try
    {
        const UINT codePage = ConversionCodePage();
        CWideString converted;
        const int needed = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
        if (needed > 1)
        {
            WCHAR* buffer = converted.GetBuffer(needed - 1);
            const int written = MultiByteToWideChar(codePage, 0, text, -1, buffer, needed);
            converted.ReleaseBuffer(written > 0 ? written - 1 : 0);
        }
        m_strDescription.SetString(converted.GetString());
    }
    catch (const CErrorException&)
    {
    }
}

void CExceptionInfo::SetDescription(const WCHAR* text)
{
    try
    {
        m_strDescription.SetString(text);
    }
    catch (const CErrorException&)
    {
    }
}

int FormatBounded(WCHAR (&destination)[16], const WCHAR* format, ...)
{
    if (format == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = _vscwprintf(format, measure);
    va_end(measure);
    if (length < 0 || length >= 16)
    {
        va_end(args);
        errno = EINVAL;
        return -1;
    }
    _vsnwprintf(destination, 16, format, args);
    va_end(args);
    return length;
}

// The record's copy of the description needs the heap, which may be what ran out; the trace
// composes its line without the heap, so the report takes the description from the stack.
void RecordCaught(CExceptionInfo& info, const WCHAR* location, const WCHAR* message,
                  const std::bad_alloc& caught)
{
    info.SetCode(kCodeBadAlloc);
    info.SetTypeName(kBadAllocName);
    info.SetDescription(caught.what());
    info.SetLocation(location);
    WCHAR description[32];
    const bool converted =
        MultiByteToWideChar(ConversionCodePage(), 0, caught.what(), -1, description, 32) > 0;
    TraceE(message, info.GetTypeName(), converted ? description : info.GetDescription());
}

void RecordCaught(CExceptionInfo& info, const WCHAR* location, const WCHAR* message,
                  const CErrorException& caught)
{
    info.SetCode(kCodeErrorException);
    info.SetTypeName(kErrorExceptionName);
    WCHAR result[16];
    const bool formatted =
        FormatBounded(result, QZ_T("0x%08X"), static_cast<DWORD>(caught.GetResult())) >= 0;
    if (formatted)
    {
        info.SetDescription(result);
    }
    info.SetLocation(location);
    TraceE(message, info.GetTypeName(), formatted ? result : info.GetDescription());
}

bool CStringConvert::FormatV(CWideString& out, const WCHAR* format, va_list args)
{
    CExceptionInfo info;
    QzCatch(info, QZ_T("qzLib::CStringConvert::FormatV(202)"),
            QZ_T("qzLib::CStringConvert::FormatV(202) : QZCATCH : %s, %s\n"),
            [&] { out.FormatV(format, args); });
    return !info.HasError();
}

bool CStringConvert::Format(CWideString& out, const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool result = FormatV(out, format, args);
    va_end(args);
    return result;
}

bool CStringConvert::AppendPath(CWideString& base, const WCHAR* part)
{
    CExceptionInfo info;
    QzCatch(info, QZ_T("qzLib::CStringConvert::AppendPath(282)"),
            QZ_T("qzLib::CStringConvert::AppendPath(282) : QZCATCH : %s, %s\n"),
            [&]
            {
                CWideString element(part);
                element.TrimLeft(QZ_T("\\"));
                base.TrimRight(QZ_T("\\"));
                base.Append(QZ_T("\\"));
                base.Append(element.GetString(), element.GetLength());
            });
    return !info.HasError();
}

} // namespace qzLib
