// What a trace costs: rejected, composed, written to the file, and written from several threads,
// each beside the baseline it is judged against.
#include "dll/ProcessObjects.h"
#include "platform/sim/SimControl.h"
#include "trace/DebugOutput.h"

#include "OrvAdLog.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

// Sums the results of the raw writes; main reads it for the exit code, so the compiler cannot
// treat those results as unused.
int g_nSink;

// The cheapest call with the exports' shape: a variadic function that starts and ends its list.
__attribute__((noinline)) void EmptyVariadic(const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    // Makes the compiler regard the pointer as used; together with noinline this keeps the call
    // and its argument passing in the timed loop.
    benchmark::DoNotOptimize(format);
    va_end(args);
}

// Packs the arguments into the va_list that TraceE takes, so a benchmark can trace through a
// CDebugOutput of its own instead of g_DebugOutput.
void Trace(CDebugOutput& log, const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    log.TraceE(format, args);
    va_end(args);
}

void ReportAllocations(benchmark::State& state, uint64_t before)
{
    // The counter is cumulative, so the caller's earlier reading is subtracted: 3000 new
    // allocations over 1000 iterations report 3. A run without iterations divides by 1 instead of
    // 0.
    state.counters["allocs/call"] =
        benchmark::Counter(static_cast<double>(qzSim::GetCounters().allocations - before) /
                           static_cast<double>(state.iterations() == 0 ? 1 : state.iterations()));
}

void BM_EmptyVariadicCall(benchmark::State& state)
{
    for (auto _ : state)
    {
        EmptyVariadic(QZ_T("rejected %d %s"), 42, QZ_T("text"));
    }
}
BENCHMARK(BM_EmptyVariadicCall);

void BM_RejectedTrace(benchmark::State& state)
{
    g_DebugOutput.SetDebugType(0); // passes nothing
    const uint64_t before = qzSim::GetCounters().allocations;
    for (auto _ : state)
    {
        TraceI(QZ_T("rejected %d %s"), 42, QZ_T("text"));
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_RejectedTrace);

// Turns every prefix on, so an accepted line costs its full composition. The debugger sink stays
// off; with toFile 0 no sink is left and composition alone is timed.
void Configure(CDebugOutput& log, BOOL toFile)
{
    log.SetDebugType(1);
    log.SetOutputToDebugger(0);
    log.SetOutputToFile(toFile);
    log.SetPrependDateTime(1);
    log.SetPrependModuleName(1);
    log.SetPrependProcessId(1);
    log.SetPrependThreadId(1);
    log.SetPrependType(1);
    log.SetAppendNewLine(1);
    log.SetAppendProcessIdToFile(0);
}

void BM_AcceptedTraceComposedSinksOff(benchmark::State& state)
{
    CDebugOutput log(QZ_T("OrvAddIn"));
    Configure(log, 0);
    // Read after construction and Configure, so that their allocations are not charged to the
    // calls.
    const uint64_t before = qzSim::GetCounters().allocations;
    for (auto _ : state)
    {
        Trace(log, QZ_T("Open failed (%d) for %s\n"), 5, QZ_T("C:\\Data\\input.dat"));
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_AcceptedTraceComposedSinksOff);

// The record the file benchmark writes, so the baseline writes the same bytes.
const WCHAR kRecord[] = QZ_T("2026-12-23-10-00-00-000 : OrvAddIn : 0x1234 : 0x5678 : Error : "
                             "Open failed (5) for C:\\Data\\input.dat\r\n");

void BM_RawWriteOfTheSameBytes(benchmark::State& state)
{
    const std::string path = qzSim::HostPath(QZ_T("C:\\Bench\\raw.log"));
    CreateDirectoryW(QZ_T("C:\\Bench"), nullptr);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    for (auto _ : state)
    {
        // Leaves out the terminating null: an array of n + 1 characters writes n. The file is
        // opened before the loop, so only the write is timed.
        g_nSink += static_cast<int>(write(fd, kRecord, sizeof(kRecord) - sizeof(WCHAR)));
    }
    close(fd);
    unlink(path.c_str());
}
BENCHMARK(BM_RawWriteOfTheSameBytes);

void BM_AcceptedTraceToFile(benchmark::State& state)
{
    CreateDirectoryW(QZ_T("C:\\Bench"), nullptr);
    CDebugOutput log(QZ_T("OrvAddIn"));
    Configure(log, 1);
    log.SetDirectory(QZ_T("C:\\Bench"));
    for (auto _ : state)
    {
        Trace(log, QZ_T("Open failed (%d) for %s\n"), 5, QZ_T("C:\\Data\\input.dat"));
    }
}
BENCHMARK(BM_AcceptedTraceToFile);

// Thread 0 owns this object. The benchmark loop starts and ends with a barrier across the threads,
// so the others use it only between its creation and its deletion.
CDebugOutput* g_pShared = nullptr;

void BM_ThreadsWritingOneFile(benchmark::State& state)
{
    if (state.thread_index() == 0)
    {
        CreateDirectoryW(QZ_T("C:\\Bench"), nullptr);
        g_pShared = new CDebugOutput(QZ_T("Threads"));
        Configure(*g_pShared, 1);
        g_pShared->SetDirectory(QZ_T("C:\\Bench"));
    }
    for (auto _ : state)
    {
        Trace(*g_pShared, QZ_T("Open failed (%d) for %s\n"), 5, QZ_T("C:\\Data\\input.dat"));
    }
    // Summed over the threads: lines per second into the file, all threads together.
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
    {
        delete g_pShared;
        g_pShared = nullptr;
    }
}
// Wall-clock time is the basis of the rate: 4 threads of 1000 lines each in 10 ms give 400,000
// lines per second.
BENCHMARK(BM_ThreadsWritingOneFile)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows from argv, so whatever remains is an
    // error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qzSim::ClearFiles();
    return g_nSink == -1 ? 1 : 0;
}
