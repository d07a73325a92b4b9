#pragma once
// The machine file: the machine number as plain text, each line followed by CR LF.
#include <QString>
#include <QStringList>
#include <optional>

namespace quenlo {

// Removes leading and trailing characters with a code up to 32.
QString trimControl(const QString &text);

// Reads the machine number: encoding from a UTF-8/UTF-16 byte-order mark, else the system's
// ANSI code page (the locale's encoding off Windows); lines joined with CR LF after each;
// trimmed with trimControl. std::nullopt when the file does not exist. At most 64 KiB are read.
// A folder of that name counts as no file. Throws std::runtime_error with a German message
// naming the file when it exists but cannot be opened.
std::optional<QString> readMachineFile(const QString &path);

// Writes the lines, each followed by CR LF, in the system's ANSI code page without a
// byte-order mark (no lines: an empty file). Throws std::runtime_error with a German message
// naming the file when it cannot be written.
void writeMachineFile(const QString &path, const QStringList &lines);

} // namespace quenlo
