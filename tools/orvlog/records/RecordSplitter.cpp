// Bytes to lines, in the encoding the file's first bytes tell, and lines to records.
#include "tools/orvlog/records/RecordSplitter.h"

#include "tools/orvlog/text/Text.h"

#include <algorithm>

namespace orvlog
{

namespace
{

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
        m_encoding = TextEncoding::Utf16;
    }
    else if (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF)
    {
        m_encoding = TextEncoding::Utf8;
        skip = 3;
    }
    else if (std::find(head.begin(), head.end(), 0) != head.end())
    {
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
            Complete(Utf8FromUtf16(m_partial), false);
            m_partial.clear();
            continue;
        }
        // A cut between the CR and the LF of a line end, or between the two halves of a pair,
        // would split what belongs together.
        if (m_partial.size() >= kPieceUnits && m_partial.back() != u'\r' &&
            !IsHighSurrogate(m_partial.back()))
        {
            Complete(Utf8FromUtf16(m_partial), true);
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
            Complete(Utf8FromUtf16(Utf16FromUtf8(m_partial8)), false);
            m_partial8.clear();
            continue;
        }
        if (m_partial8.size() >= kPieceUnits && m_partial8.back() != '\r' &&
            !IsContinuationByte(data[i]))
        {
            Complete(Utf8FromUtf16(Utf16FromUtf8(m_partial8)), true);
            m_partial8.clear();
        }
        m_partial8 += byte;
    }
}

void CRecordSplitter::Complete(std::string text, bool goesOn)
{
    // Only a line's first piece can begin a record.
    const size_t start = m_midLine ? std::string::npos : FindTimePrefix(text, 0);
    if (start != 0 && start != std::string::npos && !ParseRecord(text).parsed)
    {
        // The foreign text's own line end, if it has one, ends the line it becomes.
        const size_t end = text.find_last_not_of("\r\n", start - 1);
        m_lines.emplace_back(text.substr(0, end == std::string::npos ? 0 : end + 1));
        text.erase(0, start);
    }
    m_lines.emplace_back(std::move(text), goesOn);
    m_midLine = goesOn;
}

std::vector<TextLine> CRecordSplitter::TakeLines()
{
    std::vector<TextLine> lines;
    lines.swap(m_lines);
    return lines;
}

void CRecordSplitter::Flush()
{
    Settle();
    if (!m_partial.empty())
    {
        Complete(Utf8FromUtf16(m_partial), false);
        m_partial.clear();
    }
    if (!m_partial8.empty())
    {
        Complete(Utf8FromUtf16(Utf16FromUtf8(m_partial8)), false);
        m_partial8.clear();
    }
}

void CRecordSplitter::Restart()
{
    *this = CRecordSplitter();
}

namespace
{

// A record that goes on from record: all it knows of its prefixes, no text. The text is set
// aside for the copy, which every record handed out makes.
LogRecord PrefixesOf(LogRecord& record)
{
    std::string text = std::move(record.text);
    std::string message = std::move(record.message);
    LogRecord prefixes = record;
    record.text = std::move(text);
    record.message = std::move(message);
    prefixes.text.clear();
    prefixes.message.clear();
    prefixes.continued = false;
    prefixes.cut = false;
    prefixes.continuation = false;
    return prefixes;
}

} // namespace

void CRecordJoiner::Add(TextLine line)
{
    if (m_lineOpen)
    {
        m_lineOpen = line.goesOn;
        Append("", line.text);
        return;
    }
    m_lineOpen = line.goesOn;
    LogRecord record = ParseRecord(std::move(line.text));
    if (record.parsed || !m_headers)
    {
        HandOut();
        m_headers = m_headers || record.parsed;
        Begin(std::move(record));
        return;
    }
    if (m_gathering)
    {
        Append("\r\n", record.text);
        return;
    }
    LogRecord late = m_last;
    late.continued = true;
    late.message = record.text;
    late.text = std::move(record.text);
    Begin(std::move(late));
}

void CRecordJoiner::Begin(LogRecord record)
{
    m_record = std::move(record);
    m_gathering = true;
}

void CRecordJoiner::Append(const char* separator, const std::string& text)
{
    std::string more = separator + text;
    size_t at = 0;
    while (m_record.text.size() + (more.size() - at) > kMaxRecordBytes)
    {
        const size_t room =
            m_record.text.size() < kMaxRecordBytes ? kMaxRecordBytes - m_record.text.size() : 0;
        size_t cut = at + room;
        while (cut > at && IsContinuationByte(static_cast<uint8_t>(more[cut])))
        {
            --cut;
        }
        if (cut > at && more[cut - 1] == '\r' && more[cut] == '\n')
        {
            --cut;
        }
        m_record.text.append(more, at, cut - at);
        m_record.message.append(more, at, cut - at);
        at = cut;
        m_record.cut = true;
        LogRecord next = PrefixesOf(m_record);
        next.continuation = true;
        m_records.push_back(std::move(m_record));
        m_record = std::move(next);
    }
    m_record.text.append(more, at, std::string::npos);
    m_record.message.append(more, at, std::string::npos);
}

void CRecordJoiner::HandOut()
{
    if (m_gathering)
    {
        m_last = PrefixesOf(m_record);
        m_records.push_back(std::move(m_record));
        m_record = LogRecord();
        m_gathering = false;
    }
}

void CRecordJoiner::End()
{
    if (!m_lineOpen)
    {
        HandOut();
    }
}

std::vector<LogRecord> CRecordJoiner::TakeRecords()
{
    std::vector<LogRecord> records;
    records.swap(m_records);
    return records;
}

} // namespace orvlog
