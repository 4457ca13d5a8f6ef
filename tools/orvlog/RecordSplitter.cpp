// UTF-16LE bytes to records.
#include "tools/orvlog/RecordSplitter.h"

#include "tools/orvlog/Text.h"

namespace orvlog
{

namespace
{

constexpr char16_t kMark = 0xFEFF;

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
        if (at == 0 && unit == kMark)
        {
            continue;
        }
        if (unit == u'\n' && !m_partial.empty() && m_partial.back() == u'\r')
        {
            m_partial.pop_back();
            m_records.push_back(Utf8FromUtf16(m_partial));
            m_partial.clear();
            continue;
        }
        m_partial += unit;
    }
}

std::vector<std::string> CRecordSplitter::TakeRecords()
{
    std::vector<std::string> records;
    records.swap(m_records);
    return records;
}

bool CRecordSplitter::TakePartial(std::string& record)
{
    if (m_partial.empty())
    {
        return false;
    }
    record = Utf8FromUtf16(m_partial);
    m_partial.clear();
    return true;
}

void CRecordSplitter::Restart()
{
    *this = CRecordSplitter();
}

} // namespace orvlog
