// The report's data blocks and the page around them. The template holds two marks: @CSP@, the
// policy, and <!--@DATA@-->, where the data blocks go; the page's script reads them once the
// document is parsed.
#include "tools/orvlog/writers/Report.h"

#include "tools/orvlog/writers/Export.h"
#include "tools/orvlog/writers/MessagePattern.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace orvlog
{

namespace
{

// Both marks are arrays rather than pointers, so that sizeof less one gives their length without
// the terminator.
const char kCspMark[] = "@CSP@";
// A batch goes out early once its messages take this much, so that long records do not gather.
constexpr size_t kBatchBytes = 4 * 1024 * 1024;
const char kDataMark[] = "<!--@DATA@-->";

// Rotates right. bits must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined.
uint32_t Rotate(uint32_t value, int bits)
{
    return value >> bits | value << (32 - bits);
}

// SHA-256 as FIPS 180-4 defines it; the policy's hashes need nothing else.
std::string Sha256(const std::string& text)
{
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string data = text;
    // The length is taken from text, before padding makes data longer.
    const uint64_t bits = static_cast<uint64_t>(text.size()) * 8;
    data += static_cast<char>(0x80);
    // Pads to 56 bytes past a multiple of 64, which leaves room for the 8 length bytes. A text of
    // 3 bytes gets 0x80 and 52 zeros, one block in all; one of 56 bytes no longer fits and grows
    // to two blocks, 128 bytes.
    while (data.size() % 64 != 56)
    {
        data += '\0';
    }
    for (int shift = 56; shift >= 0; shift -= 8)
    {
        data += static_cast<char>(bits >> shift & 0xff);
    }
    for (size_t block = 0; block < data.size(); block += 64)
    {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
        {
            w[i] = 0;
            for (int b = 0; b < 4; ++b)
            {
                // The first byte is the most significant, whatever the byte order of the machine.
                // The cast keeps a byte of 0x80 or more from spreading its sign over the word.
                w[i] = w[i] << 8 | static_cast<unsigned char>(data[block + i * 4 + b]);
            }
        }
        for (int i = 16; i < 64; ++i)
        {
            const uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ w[i - 15] >> 3;
            const uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ w[i - 2] >> 10;
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t v[8];
        std::copy(h, h + 8, v);
        for (int i = 0; i < 64; ++i)
        {
            const uint32_t s1 = Rotate(v[4], 6) ^ Rotate(v[4], 11) ^ Rotate(v[4], 25);
            const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const uint32_t t1 = v[7] + s1 + choice + k[i] + w[i];
            const uint32_t s0 = Rotate(v[0], 2) ^ Rotate(v[0], 13) ^ Rotate(v[0], 22);
            const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            // Moves the first seven values up by one, backward because the ranges overlap. All
            // sums that need the old positions are taken before this. Afterwards v[4] holds the
            // former v[3], to which t1 is added, and v[0] is replaced.
            std::copy_backward(v, v + 7, v + 8);
            v[4] += t1;
            v[0] = t1 + s0 + majority;
        }
        for (int i = 0; i < 8; ++i)
        {
            h[i] += v[i];
        }
    }
    std::string digest;
    for (const uint32_t word : h)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
        {
            digest += static_cast<char>(word >> shift & 0xff);
        }
    }
    return digest;
}

// Turns three bytes into four characters and fills a short last group with '='. One byte, M, gives
// TQ==; the 32 bytes of a SHA-256 digest give 44 characters, the last of them '='.
std::string Base64(const std::string& bytes)
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
        {
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        if (i + 2 < bytes.size())
        {
            group |= static_cast<unsigned char>(bytes[i + 2]);
        }
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        text += i + 1 < bytes.size() ? alphabet[group >> 6 & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
    }
    return text;
}

// The text between the template's first <tag> and the </tag> after it.
std::string Element(const std::string& page, const std::string& tag)
{
    // The tag is matched without attributes, so the template must write it that way. The text
    // returned has to be exactly what the browser sees between the tags, blanks and line breaks
    // included, or its hash will not match.
    const std::string open = "<" + tag + ">";
    const size_t start = page.find(open);
    const size_t end = page.find("</" + tag + ">", start);
    return page.substr(start + open.size(), end - start - open.size());
}

void AppendNumber(std::string& list, int64_t value)
{
    if (!list.empty())
    {
        list += ',';
    }
    list += std::to_string(value);
}

// The code point of the bidirectional control whose UTF-8 begins at text[at], or 0.
unsigned BidiControlAt(const std::string& text, size_t at)
{
    // Reads 0 past the end, so a sequence cut off at the end of the text matches no control and
    // its bytes are copied as they are.
    const auto byte = [&](size_t i)
    { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
    if (byte(0) == 0xD8 && byte(1) == 0x9C)
    {
        return 0x061C;
    }
    if (byte(0) != 0xE2 || (byte(2) & 0xC0) != 0x80)
    {
        return 0;
    }
    // Joins the low six bits of the last two bytes: E2 80 AE gives 0x202E and E2 81 A6 gives
    // 0x2066. The mask drops the top bits of the second byte, which is why the test below compares
    // that byte as a whole too.
    const unsigned code = 0x2000 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    const bool control = (byte(1) == 0x80 && (code == 0x200E || code == 0x200F ||
                                              (code >= 0x202A && code <= 0x202E))) ||
                         (byte(1) == 0x81 && code >= 0x2066 && code <= 0x2069);
    return control ? code : 0;
}

// Each bidirectional control written out as text such as <U+202E>, so that the page shows it
// rather than being reordered by it.
std::string WithVisibleBidiControls(const std::string& text)
{
    std::string visible;
    visible.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at)
    {
        const unsigned code = BidiControlAt(text, at);
        if (code == 0)
        {
            visible += text[at];
            continue;
        }
        char escape[16];
        std::snprintf(escape, sizeof escape, "<U+%04X>", code);
        visible += escape;
        // The loop's own step skips one byte more, so U+061C takes two bytes in all and the others
        // three.
        at += code == 0x061C ? 1 : 2;
    }
    return visible;
}

} // namespace

std::string HtmlSafeJsonString(const std::string& text)
{
    const std::string json = JsonString(WithVisibleBidiControls(text));
    std::string safe;
    safe.reserve(json.size());
    for (const char c : json)
    {
        switch (c)
        {
        case '<':
            safe += "\\u003c";
            break;
        case '>':
            safe += "\\u003e";
            break;
        case '&':
            safe += "\\u0026";
            break;
        default:
            safe += c;
        }
    }
    return safe;
}

// The single quotes are part of the policy's syntax for a hash.
std::string CspHash(const std::string& text)
{
    return "'sha256-" + Base64(Sha256(text)) + "'";
}

// The per-file vectors take their size from m_files, as files has been moved from by then; m_files
// must therefore be declared before them. A batch size of 0 becomes 1, because Add compares the
// count only after raising it. A lane of -1 marks a file without a parsed record so far.
CReportWriter::CReportWriter(Sink sink, std::vector<std::string> files, std::string generated,
                             size_t batchSize)
    : m_sink(std::move(sink)), m_files(std::move(files)), m_generated(std::move(generated)),
      m_batchSize(std::max<size_t>(1, batchSize)), m_fileTime(m_files.size(), 0),
      m_fileHasTime(m_files.size(), false), m_fileLane(m_files.size(), -1),
      m_fileRecords(m_files.size(), 0)
{
}

// Sends the template up to the data mark, with the policy filled in. Add and Finish call it when
// nothing has been written yet. The policy's mark must stand before the data mark, since only that
// part is searched.
void CReportWriter::Start()
{
    m_started = true;
    const std::string page = kReportTemplate;
    // The hashes admit the template's own script and style and no other inline ones. The data
    // blocks need no hash: their type is application/json, which a browser does not execute.
    const std::string policy = "default-src 'none'; script-src " +
                               CspHash(Element(page, "script")) + "; style-src " +
                               CspHash(Element(page, "style")) +
                               "; img-src 'none'; connect-src 'none'; base-uri 'none'; "
                               "form-action 'none'";
    std::string head = page.substr(0, page.find(kDataMark));
    head.replace(head.find(kCspMark), sizeof kCspMark - 1, policy);
    m_sink(head);
}

// Gives each distinct pair of pid and tid a number in order of first appearance, with -1 for an id
// that is lacking. The number is the pair's position in m_lanes, which Finish writes out, so
// entries must not be reordered or removed.
uint32_t CReportWriter::LaneOf(const LogRecord& record)
{
    const std::pair<int64_t, int64_t> key(
        record.parsed && record.hasPid ? int64_t{record.pid} : int64_t{-1},
        record.parsed && record.hasTid ? int64_t{record.tid} : int64_t{-1});
    const auto found = m_laneIndex.find(key);
    if (found != m_laneIndex.end())
    {
        return found->second;
    }
    const auto index = static_cast<uint32_t>(m_lanes.size());
    m_laneIndex.emplace(key, index);
    m_lanes.push_back(key);
    return index;
}

// Numbers modules as LaneOf numbers lanes. The empty name, used for unparsed records too, takes a
// number like any other.
uint32_t CReportWriter::ModuleOf(const std::string& module)
{
    const auto found = m_moduleIndex.find(module);
    if (found != m_moduleIndex.end())
    {
        return found->second;
    }
    const auto index = static_cast<uint32_t>(m_modules.size());
    m_moduleIndex.emplace(module, index);
    m_modules.push_back(module);
    return index;
}

int64_t CReportWriter::GroupOf(int level, const std::string& message)
{
    // The level is part of the key, so the same pattern as a warning and as an error makes two
    // groups.
    std::pair<int, std::string> key(level, MessagePattern(message));
    const auto found = m_groupIndex.find(key);
    if (found != m_groupIndex.end())
    {
        ++m_groups[found->second].count;
        return found->second;
    }
    // Once the table is full, a new pattern is only counted in m_ungrouped, while known patterns,
    // found above, go on counting.
    if (m_groups.size() == kReportGroups)
    {
        ++m_ungrouped;
        return -1;
    }
    const auto index = static_cast<uint32_t>(m_groups.size());
    // Copies the pattern out of key before the next line moves key away.
    m_groups.push_back({level, key.second, 1});
    m_groupIndex.emplace(std::move(key), index);
    return index;
}

// file is an index into the names given to the constructor and must be within them. Records of one
// file must come in their order, since one without a time or a layout takes these from the record
// before it.
void CReportWriter::Add(const LogRecord& record, size_t file)
{
    if (!m_started)
    {
        Start();
    }
    int64_t time = 0; // unknown: the page puts it at the start
    if (record.parsed && record.hasTime)
    {
        time = WallClockMs(record.time);
        m_fileTime[file] = time;
        m_fileHasTime[file] = true;
        // The first time seen sets both bounds; until then m_first and m_last mean nothing, which
        // the summary tells by hasTime.
        m_first = m_hasTime ? std::min(m_first, time) : time;
        m_last = m_hasTime ? std::max(m_last, time) : time;
        m_hasTime = true;
    }
    else if (m_fileHasTime[file])
    {
        // A record without a time takes the last one known in its own file, not the last one
        // written, which may belong to another file.
        time = m_fileTime[file];
    }
    const int level = record.parsed ? static_cast<int>(record.level) : kReportUnparsed;
    ++m_records;
    ++m_levels[level];
    ++m_fileRecords[file];
    // Times are written as differences from the record before. After 1000, the times 1005 and 1003
    // become 5 and -2. Flush does not reset m_lastWritten, so the differences run on from one
    // block to the next and the blocks must be read in order.
    AppendNumber(m_batch.times, time - m_lastWritten);
    m_lastWritten = time;
    int64_t lane = m_fileLane[file];
    // An unparsed record stays in the lane of the last parsed one of its file. With none before
    // it, it goes to the lane with neither pid nor tid, and m_fileLane is left at -1.
    if (record.parsed || lane < 0)
    {
        lane = LaneOf(record);
    }
    if (record.parsed)
    {
        m_fileLane[file] = lane;
    }
    AppendNumber(m_batch.lanes, lane);
    AppendNumber(m_batch.levels, level);
    AppendNumber(m_batch.files, static_cast<int64_t>(file));
    AppendNumber(m_batch.modules, ModuleOf(record.parsed ? record.module : ""));
    if (!m_batch.messages.empty())
    {
        m_batch.messages += ',';
    }
    // Even an empty message adds its two quotes, so the test for a comma above can rely on the
    // list being empty only at the start of a batch.
    m_batch.messages += HtmlSafeJsonString(record.parsed ? record.message : record.text);
    // This list has an entry per warning or error, not per record, so a reader has to step through
    // it by level. Ungrouped ones add -1, which keeps the later entries in step.
    if (record.parsed && (record.level == Level::Warning || record.level == Level::Error))
    {
        AppendNumber(m_batch.groups, GroupOf(level, record.message));
    }
    if (++m_batch.count == m_batchSize || m_batch.messages.size() >= kBatchBytes)
    {
        Flush();
    }
}

void CReportWriter::Flush()
{
    // Finish calls this even when the last record has just filled a batch, and an empty block
    // would serve nothing.
    if (m_batch.count == 0)
    {
        return;
    }
    // The lists t, k, v, f, o and m run in parallel, with one entry per record; g is the shorter
    // list of groups.
    m_sink("<script type=\"application/json\" class=\"orvlog-chunk\">{\"t\":[" + m_batch.times +
           "],\"k\":[" + m_batch.lanes + "],\"v\":[" + m_batch.levels + "],\"f\":[" +
           m_batch.files + "],\"o\":[" + m_batch.modules + "],\"m\":[" + m_batch.messages +
           "],\"g\":[" + m_batch.groups + "]}</script>\n");
    m_batch = Batch();
}

// Call it once, after the last Add: it sends the end of the page, and a later record would land
// behind that and be absent from the totals. Without any records it still writes a whole page.
void CReportWriter::Finish()
{
    if (!m_started)
    {
        Start();
    }
    Flush();
    std::set<int64_t> processes;
    size_t threads = 0;
    std::string lanes;
    for (const auto& lane : m_lanes)
    {
        // Counts different pids, while each lane with a tid counts as one thread. The lanes (10,
        // 1), (10, 2) and (-1, -1) make one process and two threads.
        if (lane.first >= 0)
        {
            processes.insert(lane.first);
        }
        threads += lane.second >= 0 ? 1 : 0;
        lanes += (lanes.empty() ? "[" : ",[") + std::to_string(lane.first) + "," +
                 std::to_string(lane.second) + "]";
    }
    std::string files;
    // Files are written in the constructor's order, since the blocks refer to them by index. A
    // file without records is listed with 0.
    for (size_t i = 0; i < m_files.size(); ++i)
    {
        files += (i == 0 ? "" : ",") + std::string("{\"name\":") + HtmlSafeJsonString(m_files[i]) +
                 ",\"records\":" + std::to_string(m_fileRecords[i]) + "}";
    }
    std::string modules;
    for (const std::string& module : m_modules)
    {
        modules += (modules.empty() ? "" : ",") + HtmlSafeJsonString(module);
    }
    std::string groups;
    for (const Group& group : m_groups)
    {
        groups += (groups.empty() ? "{\"v\":" : ",{\"v\":") + std::to_string(group.level) +
                  ",\"n\":" + std::to_string(group.count) +
                  ",\"p\":" + HtmlSafeJsonString(group.pattern) + "}";
    }
    std::string levels;
    for (const uint64_t count : m_levels)
    {
        AppendNumber(levels, static_cast<int64_t>(count));
    }
    m_sink("<script type=\"application/json\" id=\"orvlog-summary\">{\"records\":" +
           std::to_string(m_records) + ",\"generated\":" + HtmlSafeJsonString(m_generated) +
           ",\"files\":[" + files + "],\"lanes\":[" + lanes + "],\"modules\":[" + modules +
           "],\"processes\":" + std::to_string(processes.size()) +
           ",\"threads\":" + std::to_string(threads) + ",\"levels\":[" + levels + "],\"hasTime\":" +
           (m_hasTime ? "true" : "false") + ",\"first\":" + std::to_string(m_first) +
           ",\"last\":" + std::to_string(m_last) + ",\"groups\":[" + groups +
           "],\"ungrouped\":" + std::to_string(m_ungrouped) + "}</script>\n");
    const std::string page = kReportTemplate;
    // Goes on right behind the data mark, so the mark itself does not reach the page.
    m_sink(page.substr(page.find(kDataMark) + sizeof kDataMark - 1));
}

} // namespace orvlog
