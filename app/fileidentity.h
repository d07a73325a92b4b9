#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace quenlo {

// What tells one file from another on a machine, whatever path reaches it: device and inode on
// Unix, the volume's serial number and the file index on Windows. A file put in the place of
// another under the same name has another identity.
struct FileIdentity
{
    quint64 volume = 0;
    quint64 index = 0;
    bool operator==(const FileIdentity &) const = default;
};

// Empty when there is no file at the path or it cannot be looked at.
std::optional<FileIdentity> fileIdentity(const QString &path);

} // namespace quenlo
