// The debug options record: defaults, the registry load with its failure messages, and Apply,
// which hands the debug-output settings to a logger and applies the module filter.
//
// Values are read in a fixed order, each in one of three ways: copying (the field changes only
// when a REG_DWORD was read), direct (the query writes straight into the field, so up to four
// bytes of a value of another type stay there) and string.
#include "options/DebugOptions.h"

#include "support/OSInfo.h"
#include "support/Registry.h"
#include "support/StringConvert.h"
#include "trace/DebugOutput.h"

#include "OrvAdLog.h"

namespace qzOrv
{

namespace
{

const WCHAR kDefaultBasePath[] = QZ_T("Software\\Orvane\\Quazel\\Debug");
const WCHAR kStoreLocation[] = QZ_T("qzOrv::CDebugOptions::Load(191)");
const WCHAR kStoreMessage[] = QZ_T("qzOrv::CDebugOptions::Load(191) : QZCATCH : %s, %s\n");

// Module value names are passed to the enumeration with this capacity, the NUL included.
constexpr DWORD kNameCapacity = 260;

// The copying form of reading, for a boolean field: it changes only when a REG_DWORD was read.
void ReadCopying(qzLib::CRegistry& key, const WCHAR* name, BOOL& field)
{
    DWORD value = 0;
    if (key.GetNumber(name, value))
    {
        field = static_cast<BOOL>(value);
    }
}

// The same for a number.
void ReadCopying(qzLib::CRegistry& key, const WCHAR* name, DWORD& field)
{
    DWORD value = 0;
    if (key.GetNumber(name, value))
    {
        field = value;
    }
}

// LONG and DWORD are the signed and unsigned forms of one type, so the direct form may write
// the threshold's bytes through either.
DWORD* AsNumberTarget(LONG& field)
{
    return reinterpret_cast<DWORD*>(&field);
}

void ReadCrashHandler(qzLib::CRegistry& key, CDebugOptions::CCrashHandlerOptions& options)
{
    ReadCopying(key, QZ_T("DumpOnNew"), options.DumpOnNew);
    ReadCopying(key, QZ_T("TerminateOnNew"), options.TerminateOnNew);
    ReadCopying(key, QZ_T("ThrowOnNew"), options.ThrowOnNew);
    ReadCopying(key, QZ_T("DumpOnException"), options.DumpOnException);
    ReadCopying(key, QZ_T("TerminateOnException"), options.TerminateOnException);
    ReadCopying(key, QZ_T("DumpOnPurecall"), options.DumpOnPurecall);
    ReadCopying(key, QZ_T("TerminateOnPurecall"), options.TerminateOnPurecall);
    ReadCopying(key, QZ_T("DumpOnSecurity"), options.DumpOnSecurity);
    ReadCopying(key, QZ_T("TerminateOnSecurity"), options.TerminateOnSecurity);
    ReadCopying(key, QZ_T("DumpOnInvalidParameter"), options.DumpOnInvalidParameter);
    ReadCopying(key, QZ_T("TerminateOnInvalidParameter"), options.TerminateOnInvalidParameter);
    key.GetString(QZ_T("Directory"), options.Directory);
    key.GetNumber(QZ_T("DumpType"), &options.DumpType);
    ReadCopying(key, QZ_T("AppendDateTimeToFile"), options.AppendDateTimeToFile);
    ReadCopying(key, QZ_T("AppendVersionToFile"), options.AppendVersionToFile);
}

void ReadDebugOutput(qzLib::CRegistry& key, CDebugOptions::CDebugOutputOptions& options)
{
    key.GetNumber(QZ_T("DebugType"), AsNumberTarget(options.DebugType));
    key.GetString(QZ_T("Directory"), options.Directory);
    ReadCopying(key, QZ_T("OutputToDebugger"), options.OutputToDebugger);
    ReadCopying(key, QZ_T("OutputToFile"), options.OutputToFile);
    ReadCopying(key, QZ_T("OutputToEventLog"), options.OutputToEventLog);
    ReadCopying(key, QZ_T("AppendProcessIdToFile"), options.AppendProcessIdToFile);
    ReadCopying(key, QZ_T("PrependThreadId"), options.PrependThreadId);
    ReadCopying(key, QZ_T("PrependProcessId"), options.PrependProcessId);
    ReadCopying(key, QZ_T("PrependDateTime"), options.PrependDateTime);
    ReadCopying(key, QZ_T("PrependModuleName"), options.PrependModuleName);
    ReadCopying(key, QZ_T("AppendNewLine"), options.AppendNewLine);
    ReadCopying(key, QZ_T("PrependType"), options.PrependType);
    ReadCopying(key, QZ_T("ExclusiveModules"), options.ExclusiveModules);
    ReadCopying(key, QZ_T("MaxFileSize"), options.MaxFileSize);
    ReadCopying(key, QZ_T("MaxFiles"), options.MaxFiles);
    ReadCopying(key, QZ_T("MaxTotalSize"), options.MaxTotalSize);
}

// Stores one entry, replacing the value of an equal name. False when the store raised one of
// the two caught exceptions; it has then been reported.
bool StoreModule(CModuleMap& modules, const WCHAR* name, DWORD value)
{
    qzLib::CExceptionInfo info;
    qzLib::QzCatch(info, kStoreLocation, kStoreMessage,
                   [&] { modules.insert_or_assign(qzLib::CWideString(name), value); });
    return !info.HasError();
}

// Fills the map from the open "Modules" key. Every value there must be a REG_DWORD.
bool ReadModules(qzLib::CRegistry& key, CModuleMap& modules)
{
    modules.clear();
    for (DWORD index = 0;; ++index)
    {
        WCHAR name[kNameCapacity];
        DWORD nameLength = kNameCapacity;
        const LONG result =
            key.EnumValue(index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS)
        {
            return true;
        }
        if (result != ERROR_SUCCESS)
        {
            TraceE(QZ_T("CDebugOptions::Load() : mapReg.EnumValue() != ERROR_SUCCESS\n"));
            return false;
        }
        DWORD value = 0;
        if (!key.GetNumber(name, value))
        {
            TraceE(QZ_T("CDebugOptions::Load() : mapReg.GetNumber() == FALSE\n"));
            return false;
        }
        if (!StoreModule(modules, name, value))
        {
            return false;
        }
    }
}

} // namespace

CDebugOptions::CDebugOptions()
{
    Reset();
}

void CDebugOptions::Reset()
{
    DebugOutput.DebugType = 0;
    DebugOutput.Directory.Empty();
    DebugOutput.OutputToDebugger = 1;
    DebugOutput.OutputToFile = 0;
    DebugOutput.OutputToEventLog = 0;
    DebugOutput.AppendProcessIdToFile = 1;
    DebugOutput.PrependThreadId = 1;
    DebugOutput.PrependProcessId = 1;
    DebugOutput.PrependDateTime = 1;
    DebugOutput.PrependModuleName = 1;
    DebugOutput.AppendNewLine = 1;
    DebugOutput.PrependType = 1;
    DebugOutput.ExclusiveModules = 0;
    DebugOutput.MaxFileSize = 0;
    DebugOutput.MaxFiles = 0;
    DebugOutput.MaxTotalSize = 0;
    DebugOutput.Modules.clear();

    CrashHandler.DumpOnNew = 0;
    CrashHandler.TerminateOnNew = 0;
    CrashHandler.ThrowOnNew = 1;
    CrashHandler.DumpOnException = 0;
    CrashHandler.TerminateOnException = 0;
    CrashHandler.DumpOnPurecall = 0;
    CrashHandler.TerminateOnPurecall = 0;
    CrashHandler.DumpOnSecurity = 0;
    CrashHandler.TerminateOnSecurity = 0;
    CrashHandler.DumpOnInvalidParameter = 0;
    CrashHandler.TerminateOnInvalidParameter = 0;
    CrashHandler.Directory.Empty();
    CrashHandler.DumpType = 0x22;
    CrashHandler.AppendDateTimeToFile = 1;
    CrashHandler.AppendVersionToFile = 1;
}

bool CDebugOptions::Load()
{
    return Load(kDefaultBasePath, nullptr);
}

bool CDebugOptions::LoadView(REGSAM view)
{
    return Load(kDefaultBasePath, &view);
}

// One configuration for every host: on 64-bit Windows both DLLs read the 32-bit view, where a
// 32-bit installer writes. A 64-bit process is not WOW64, so the WOW64 answer alone would send
// the 64-bit DLL to the other view.
REGSAM CDebugOptions::View()
{
    const bool wow64 = qzLib::COSInfo::IsWin64();
    return wow64 || qzPlatform::Is64BitProcess() ? KEY_READ | KEY_WOW64_32KEY : KEY_READ;
}

bool CDebugOptions::BuildRegPath(const WCHAR* basePath, qzLib::CWideString& crashHandlerPath,
                                 qzLib::CWideString& debugOutputPath)
{
    const WCHAR* const format = QZ_T("%s\\%s");
    if (!qzLib::CStringConvert::Format(crashHandlerPath, format, basePath, QZ_T("CrashHandler")) ||
        !qzLib::CStringConvert::Format(debugOutputPath, format, basePath, QZ_T("DebugOutput")))
    {
        TraceE(QZ_T("CDebugOptions::BuildRegPath() : CStringConvert::Format() == false\n"));
        return false;
    }
    return true;
}

bool CDebugOptions::Load(const WCHAR* basePath)
{
    return Load(basePath, nullptr);
}

bool CDebugOptions::Load(const WCHAR* basePath, const REGSAM* view)
{
    Reset();
    qzLib::CWideString crashHandlerPath;
    qzLib::CWideString debugOutputPath;
    if (!BuildRegPath(basePath, crashHandlerPath, debugOutputPath))
    {
        TraceE(QZ_T("CDebugOptions::Load() : BuildRegPath() == FALSE\n"));
        return false;
    }
    const REGSAM access = view != nullptr ? *view : View();

    qzLib::CRegistry mainKey;
    if (mainKey.Open(HKEY_LOCAL_MACHINE, crashHandlerPath.GetString(), access, false))
    {
        ReadCrashHandler(mainKey, CrashHandler);
    }
    if (!mainKey.Open(HKEY_LOCAL_MACHINE, debugOutputPath.GetString(), access, false))
    {
        return true;
    }
    ReadDebugOutput(mainKey, DebugOutput);

    // Relative to a key already in the right view; a view flag here would be redundant.
    qzLib::CRegistry moduleKey;
    bool result = true;
    if (moduleKey.Open(mainKey.GetKey(), QZ_T("Modules"), KEY_READ, false))
    {
        result = ReadModules(moduleKey, DebugOutput.Modules);
    }
    moduleKey.Close();
    mainKey.Close();
    return result;
}

bool CDebugOptions::Apply(CDebugOutput* logger) const
{
    if (logger == nullptr)
    {
        return false;
    }
    bool result = true;
    logger->SetDebugType(DebugOutput.DebugType);
    logger->SetOutputToDebugger(DebugOutput.OutputToDebugger);
    logger->SetOutputToFile(DebugOutput.OutputToFile);
    logger->SetOutputToEventLog(DebugOutput.OutputToEventLog);
    logger->SetAppendProcessIdToFile(DebugOutput.AppendProcessIdToFile);
    logger->SetPrependThreadId(DebugOutput.PrependThreadId);
    logger->SetPrependProcessId(DebugOutput.PrependProcessId);
    logger->SetPrependDateTime(DebugOutput.PrependDateTime);
    logger->SetPrependModuleName(DebugOutput.PrependModuleName);
    logger->SetPrependType(DebugOutput.PrependType);
    logger->SetAppendNewLine(DebugOutput.AppendNewLine);
    logger->SetMaxFileSize(DebugOutput.MaxFileSize);
    logger->SetMaxFiles(DebugOutput.MaxFiles);
    logger->SetMaxTotalSize(DebugOutput.MaxTotalSize);
    if (!DebugOutput.Directory.IsEmpty() &&
        !logger->SetDirectory(DebugOutput.Directory.GetString()))
    {
        result = false;
    }

    if (DebugOutput.ExclusiveModules != 0 && !DebugOutput.Modules.empty())
    {
        logger->SetDebugType(0);
    }
    // The map is ordered case-sensitively and names match without case: only a walk can find
    // the entry, and the first equal one decides.
    for (const auto& entry : DebugOutput.Modules)
    {
        if (_wcsicmp(entry.first.GetString(), logger->GetModuleName()) == 0)
        {
            logger->SetDebugType(entry.second != 0 ? DebugOutput.DebugType : 0);
            break;
        }
    }
    return result;
}

} // namespace qzOrv
