// spdlog's file logger as a peer of the DLL in the benchmark, writing the same message with the
// same prefixes in its own layout. spdlog stays in SpdlogPeer.cpp, the only translation unit
// that is built with its headers.
#pragma once

#include <memory>
#include <string>

class CSpdlogPeer
{
public:
    // A basic_file_sink_mt appending to path. flushEveryLine: the file gets each line before
    // the call returns, as the DLL's do; otherwise lines wait in the C runtime's buffer.
    CSpdlogPeer(const std::string& path, bool flushEveryLine);
    ~CSpdlogPeer();
    CSpdlogPeer(const CSpdlogPeer&) = delete;
    CSpdlogPeer& operator=(const CSpdlogPeer&) = delete;

    // lines calls of info("request {} took {} ms", 42, "12.5").
    void Write(int lines);
    void Flush();

private:
    struct CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};
