// The operating-system snapshot's static members, included once by each composition root (the
// DLL's and orvlog's) where its order of construction puts them: the snapshot may report a
// failure, so it follows the logger it reports to, and the kernel wrapper follows the snapshot.
OSVERSIONINFOEXW qzLib::COSInfo::m_VersionInfo;
SYSTEM_INFO qzLib::COSInfo::m_SystemInfo;
bool qzLib::COSInfo::m_bOSInfoInitialized = qzLib::COSInfo::InitializeOSInfo();
qzLib::CKernel qzLib::COSInfo::m_Kernel;
