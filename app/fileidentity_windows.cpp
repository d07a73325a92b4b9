#include "app/fileidentity.h"

#ifdef Q_OS_WIN
#include <QDir>

#include <windows.h>

namespace quenlo {

std::optional<FileIdentity> fileIdentity(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    // No access asked for and every sharing allowed: an open database file is looked at too.
    // Folders open only with backup semantics.
    const HANDLE file = ::CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = ::GetFileInformationByHandle(file, &info);
    ::CloseHandle(file);
    if (!read)
        return std::nullopt;
    return FileIdentity{quint64(info.dwVolumeSerialNumber),
                        (quint64(info.nFileIndexHigh) << 32) | quint64(info.nFileIndexLow)};
}

} // namespace quenlo
#endif
