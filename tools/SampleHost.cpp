// SampleHost: a small host program that links OrvAdLog.dll through its import library, as a host
// module would, and traces a start-up, a warning, an error and a few lines from worker threads.
// The demo runs it under the debugger-output monitor.
#include "OrvAdLog.h"

#include <windows.h>

namespace
{

DWORD WINAPI Worker(void* parameter)
{
    const int worker = *static_cast<const int*>(parameter);
    for (int step = 1; step <= 2; ++step)
    {
        TraceI(L"Worker %d finished step %d of 2\n", worker, step);
    }
    return 0;
}

} // namespace

int main()
{
    TraceI(L"Sample host started as process 0x%04lX\n", GetCurrentProcessId());
    TraceW(L"Settings file %s not found, using defaults\n", L"C:\\ProgramData\\Sample\\host.ini");

    int ids[2] = {1, 2};
    HANDLE workers[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        workers[i] = CreateThread(nullptr, 0, Worker, &ids[i], 0, nullptr);
    }
    WaitForMultipleObjects(2, workers, TRUE, INFINITE);
    for (HANDLE worker : workers)
    {
        CloseHandle(worker);
    }

    TraceE(L"Opening %hs failed (error %d)\n", "COM7", ERROR_FILE_NOT_FOUND);
    TraceI(L"Sample host done\n");
    return 0;
}
