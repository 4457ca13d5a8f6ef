// The message table of the shipped OrvAdLog.dll under Wine, read as Event Viewer reads a
// registered source's message file: the DLL loaded as a data file, each event ID the library
// reports formatted with its insertion strings.
#include "tests/support/WineHost.h"
#include "trace/EventLogMessages.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using qzTest::WideText;

TEST(MessageTable, EveryEventIdIsInTheDllsMessageTable)
{
    const WideText path = qzTest::ProgramDirectory() + L"\\OrvAdLog.dll";
    const HMODULE dll = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, dll) << "error " << GetLastError();
    // RT_MESSAGETABLE, which mingw's headers give as a narrow name here.
    EXPECT_NE(nullptr, FindResourceW(dll, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(11)));
    const struct
    {
        uint32_t id;
        const wchar_t* third;
        const wchar_t* expected; // what the text begins with
    } rows[] = {
        /* 0 */ {qzEventLog::kErrorLine, L"disk full",
                 L"disk full\r\n\r\nModule Host, process 592."},
        /* 1 */ {qzEventLog::kWarningLine, L"low", L"low\r\n\r\nModule Host, process 592."},
        /* 2 */
        {qzEventLog::kLinesLeftOut, L"16",
         L"16 error or warning lines of module Host, process 592, were not reported"},
    };
    ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), std::size(qzEventLog::kAllIds));
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        EXPECT_EQ(qzEventLog::kAllIds[i], rows[i].id) << "row " << i;
        const DWORD_PTR strings[] = {reinterpret_cast<DWORD_PTR>(L"Host"),
                                     reinterpret_cast<DWORD_PTR>(L"592"),
                                     reinterpret_cast<DWORD_PTR>(rows[i].third)};
        wchar_t text[1024] = {};
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, dll,
                           rows[i].id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 1024,
                           reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(strings)));
        ASSERT_NE(0u, length) << "row " << i << ": error " << GetLastError();
        EXPECT_EQ(0u, WideText(text).find(rows[i].expected))
            << "row " << i << ": " << qzTest::Narrow(text);
    }
    // The table is what answers: an ID beyond it is not found.
    wchar_t text[64] = {};
    SetLastError(0xdeadbeef);
    EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, dll,
                                 0xC0000004, 0, text, 64, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND), GetLastError());
    FreeLibrary(dll);
}

} // namespace
