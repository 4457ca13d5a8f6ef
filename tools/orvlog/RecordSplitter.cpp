// Bytes to lines, in the encoding the file's first bytes tell, and lines to records.
#include "tools/orvlog/RecordSplitter.h"

#include "tools/orvlog/Text.h"

#include <algorithm>

namespace orvlog
{

namespace
{

// Turns the bytes of a log file into lines and the lines into records. CRecordSplitter holds back
// the first bytes until Decide settles the encoding, then feeds them through the decoder for it;
// unfinished text waits in a partial buffer, and Complete queues each finished line. CRecordJoiner
// takes such lines and gathers those without prefixes into the record before them. Both hand out
// results through TakeRecords, which empties the queue; text still unfinished comes out only after
// Flush or End.
constexpr char16_t kMark = 0xFEFF;

bool IsHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsContinuationByte(uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

// Whether the bytes are UTF-8, allowing a sequence cut by their end.
bool IsUtf8(const std::vector<uint8_t>& bytes)
{
    for (size_t i = 0; i < bytes.size();)
    {
        const uint8_t lead = bytes[i];
        size_t length = 1;
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            length = 2;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
        }
        else if (lead >= 0x80)
        {
            return false;
        }
        // A sequence cut by the end of the bytes passes on the part that is there, since the rest
        // may still come.
        for (size_t k = 1; k < length && i + k < bytes.size(); ++k)
        {
            if (!IsContinuationByte(bytes[i + k]))
            {
                return false;
            }
        }
        i += length;
    }
    return true;
}

} // namespace

void CRecordSplitter::Feed(const uint8_t* data, size_t size)
{
    switch (m_encoding)
    {
    case TextEncoding::Utf16:
        FeedUtf16(data, size);
        break;
    case TextEncoding::Utf8:
        FeedUtf8(data, size);
        break;
    case TextEncoding::Undecided:
        m_head.insert(m_head.end(), data, data + size);
        Decide(false);
        break;
    case TextEncoding::Refused:
        break;
    }
}

void CRecordSplitter::Settle()
{
    if (m_encoding == TextEncoding::Undecided && !m_head.empty())
    {
        Decide(true);
    }
}

void CRecordSplitter::Decide(bool final)
{
    const std::vector<uint8_t>& head = m_head;
    size_t skip = 0;
    if (head.size() >= 2 && head[0] == 0xFF && head[1] == 0xFE)
    {
        // The mark is not skipped here: FeedUtf16 drops it at offset 0, so that m_offset counts
        // from the file's start.
        m_encoding = TextEncoding::Utf16;
    }
    else if (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF)
    {
        m_encoding = TextEncoding::Utf8;
        skip = 3;
    }
    else if (std::find(head.begin(), head.end(), 0) != head.end())
    {
        // ASCII characters in UTF-16LE have a zero high byte, which plain UTF-8 text does not
        // contain.
        m_encoding = TextEncoding::Utf16;
    }
    else if (final || head.size() >= kSniffBytes)
    {
        m_encoding = IsUtf8(head) ? TextEncoding::Utf8 : TextEncoding::Refused;
    }
    if (m_encoding == TextEncoding::Undecided)
    {
        return;
    }
    std::vector<uint8_t> bytes;
    // m_head is emptied before Feed is called again; with the encoding now decided, that call goes
    // to a decoder, or drops the bytes when they are refused.
    bytes.swap(m_head);
    if (bytes.size() > skip)
    {
        Feed(bytes.data() + skip, bytes.size() - skip);
    }
}

void CRecordSplitter::FeedUtf16(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
    {
        if (!m_hasOddByte)
        {
            // The first half of a unit waits here, across calls if need be, until its high byte
            // comes: 41 and then 00 make "A".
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
        // Only CR LF ends a line here; an LF on its own stays in the text, unlike in FeedUtf8.
        if (unit == u'\n' && !m_partial.empty() && m_partial.back() == u'\r')
        {
            m_partial.pop_back();
            Complete(Utf8FromUtf16(m_partial));
            m_partial.clear();
            continue;
        }
        // A cut between the CR and the LF of a line end, or between the two halves of a pair,
        // would split what belongs together.
        if (m_partial.size() >= kMaxRecordUnits && m_partial.back() != u'\r' &&
            !IsHighSurrogate(m_partial.back()))
        {
            Complete(Utf8FromUtf16(m_partial));
            m_partial.clear();
        }
        m_partial += unit;
    }
}

void CRecordSplitter::FeedUtf8(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
    {
        const char byte = static_cast<char>(data[i]);
        if (byte == 0)
        {
            continue;
        }
        if (byte == '\n')
        {
            if (!m_partial8.empty() && m_partial8.back() == '\r')
            {
                m_partial8.pop_back();
            }
            Complete(Utf8FromUtf16(Utf16FromUtf8(m_partial8)));
            m_partial8.clear();
            continue;
        }
        // The cut falls only before a byte that starts a character, so a multi-byte sequence stays
        // whole, even if the piece grows a little past the limit.
        if (m_partial8.size() >= kMaxRecordUnits && m_partial8.back() != '\r' &&
            !IsContinuationByte(data[i]))
        {
            Complete(Utf8FromUtf16(Utf16FromUtf8(m_partial8)));
            m_partial8.clear();
        }
        m_partial8 += byte;
    }
}

void CRecordSplitter::Complete(std::string text)
{
    const size_t start = FindTimePrefix(text, 0);
    // A line that already begins with prefixes is left whole, even when its message quotes a time
    // stamp. Otherwise "noise" before a stamp becomes one record and the text from the stamp on
    // another.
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
    // Must come first: a short file may still be undecided, with its text in m_head and both
    // partial buffers empty.
    Settle();
    if (!m_partial.empty())
    {
        Complete(Utf8FromUtf16(m_partial));
        m_partial.clear();
    }
    if (!m_partial8.empty())
    {
        Complete(Utf8FromUtf16(Utf16FromUtf8(m_partial8)));
        m_partial8.clear();
    }
}

// Records not yet taken are dropped as well.
void CRecordSplitter::Restart()
{
    *this = CRecordSplitter();
}

void CRecordJoiner::Add(std::string line)
{
    LogRecord record = ParseRecord(std::move(line));
    if (record.parsed)
    {
        // A new header completes the record before it, so that one is queued before m_record is
        // overwritten.
        End();
        m_headers = true;
        m_record = std::move(record);
        m_gathering = true;
        return;
    }
    if (!m_headers)
    {
        m_records.push_back(std::move(record));
        return;
    }
    if (m_gathering)
    {
        // Both copies grow alike, so that text remains the whole record and message its part after
        // the prefixes.
        m_record.text += "\r\n" + record.text;
        m_record.message += "\r\n" + record.text;
        return;
    }
    // End leaves the last record in m_record, and its prefixes are copied from there. m_record
    // itself stays unchanged, so several late lines each carry only their own text.
    LogRecord continued = m_record;
    continued.text = record.text;
    continued.message = record.text;
    continued.continued = true;
    m_records.push_back(std::move(continued));
}

void CRecordJoiner::End()
{
    if (m_gathering)
    {
        // Copied, not moved, because Add may still need the prefixes for a late line.
        m_records.push_back(m_record);
        m_gathering = false;
    }
}

std::vector<LogRecord> CRecordJoiner::TakeRecords()
{
    std::vector<LogRecord> records;
    records.swap(m_records);
    return records;
}

} // namespace orvlog
