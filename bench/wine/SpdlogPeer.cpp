// Built with Debian's spdlog and fmt headers alone: spdlog is header-only unless its compiled
// library is asked for, and fmt when FMT_HEADER_ONLY is defined (Debian's spdlog uses the
// external fmt). The check below keeps it that way.
#include "bench/wine/SpdlogPeer.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#if !defined(SPDLOG_HEADER_ONLY) || !defined(FMT_HEADER_ONLY)
#error "spdlog and fmt must be built header-only here"
#endif

struct CSpdlogPeer::CImpl
{
    CImpl(const std::string& path, bool flushEveryLine)
        : logger("OrvAddIn", std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false))
    {
        // The DLL's prefixes in spdlog's terms: date and time, name, process, thread, level.
        logger.set_pattern("%Y-%m-%d-%H-%M-%S-%e : %n : %P : %t : %l : %v");
        logger.flush_on(flushEveryLine ? spdlog::level::trace : spdlog::level::off);
    }

    spdlog::logger logger;
};

CSpdlogPeer::CSpdlogPeer(const std::string& path, bool flushEveryLine)
    : m_pImpl(std::make_unique<CImpl>(path, flushEveryLine))
{
}

CSpdlogPeer::~CSpdlogPeer() = default;

void CSpdlogPeer::Write(int lines)
{
    for (int i = 0; i < lines; ++i)
    {
        m_pImpl->logger.info("request {} took {} ms", 42, "12.5");
    }
}

void CSpdlogPeer::Flush()
{
    m_pImpl->logger.flush();
}
