// UTF-16LE bytes to records.
#include "tools/orvlog/RecordSplitter.h"

#include "tools/orvlog/LogRecord.h"
#include "tools/orvlog/Text.h"

namespace orvlog
{

namespace
{

constexpr char16_t kMark = 0xFEFF;

bool IsHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

} // namespace

void CRecordSplitter::Feed(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
    {
        if (!m_hasOddByte)
        {
            m_oddByte = data[i];
            m_hasOddByte = true;
            continue;
        }
        m_hasOddByte = false;
        const auto unit = static_cast<char16_t>(m_oddByte | (data[i] << 8));
        const uint64_t at = m_offset;
        m_offset += 2;
        if ((at == 0 && unit == kMark) || unit == 0)
        {
            continue;
        }
        if (unit == u'\n' && !m_partial.empty() && m_partial.back() == u'\r')
        {
            m_partial.pop_back();
            Complete(m_partial);
            m_partial.clear();
            continue;
        }
        // A cut between the CR and the LF of a line end, or between the two halves of a pair,
        // would split what belongs together.
        if (m_partial.size() >= kMaxRecordUnits && m_partial.back() != u'\r' &&
            !IsHighSurrogate(m_partial.back()))
        {
            Complete(m_partial);
            m_partial.clear();
        }
        m_partial += unit;
    }
}

void CRecordSplitter::Complete(const std::u16string& units)
{
    std::string text = Utf8FromUtf16(units);
    const size_t start = FindTimePrefix(text, 0);
    if (start != 0 && start != std::string::npos && !ParseRecord(text).parsed)
    {
        // The foreign text's own line end, if it has one, ends the line it becomes.
        const size_t end = text.find_last_not_of("\r\n", start - 1);
        m_records.push_back(text.substr(0, end == std::string::npos ? 0 : end + 1));
        text.erase(0, start);
    }
    m_records.push_back(std::move(text));
}

std::vector<std::string> CRecordSplitter::TakeRecords()
{
    std::vector<std::string> records;
    records.swap(m_records);
    return records;
}

void CRecordSplitter::Flush()
{
    if (!m_partial.empty())
    {
        Complete(m_partial);
        m_partial.clear();
    }
}

void CRecordSplitter::Restart()
{
    *this = CRecordSplitter();
}

} // namespace orvlog
