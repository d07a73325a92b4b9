#include "app/machinefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <stdexcept>

namespace quenlo {

namespace {

// The file holds one short line; anything longer is not a machine file we wrote.
constexpr qint64 maxReadBytes = 64 * 1024;

const QString lineBreak = QStringLiteral("\r\n");

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

QString decode(const QByteArray &bytes)
{
    QStringConverter::Encoding encoding = QStringConverter::System;
    qsizetype bomSize = 0;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        encoding = QStringConverter::Utf8;
        bomSize = 3;
    } else if (bytes.startsWith("\xFF\xFE")) {
        encoding = QStringConverter::Utf16LE;
        bomSize = 2;
    } else if (bytes.startsWith("\xFE\xFF")) {
        encoding = QStringConverter::Utf16BE;
        bomSize = 2;
    }
    // Invalid sequences become replacement characters; the decoder never fails on junk.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    return decoder.decode(QByteArrayView(bytes).sliced(bomSize));
}

// Lines split on CR LF, LF or CR, each followed by CR LF: the text as the machine selection
// window's edit field held it.
QString joinLines(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            out += lineBreak;
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else {
            out += c;
        }
        ++i;
    }
    if (!out.endsWith(lineBreak) && !out.isEmpty())
        out += lineBreak;
    return out;
}

} // namespace

QString trimControl(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.sliced(begin, end - begin);
}

std::optional<QString> readMachineFile(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Die Maschinendatei %1 kann nicht gelesen werden: %2")
                 .arg(QDir::toNativeSeparators(path), file.errorString()));
    const QByteArray bytes = file.read(maxReadBytes);
    return trimControl(joinLines(decode(bytes)));
}

void writeMachineFile(const QString &path, const QStringList &lines)
{
    QStringEncoder encoder(QStringConverter::System, QStringConverter::Flag::Stateless);
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += encoder.encode(line + lineBreak);

    QSaveFile file(path);
    // A folder where only the file itself may be changed still gets the new content.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        fail(QStringLiteral("Die Maschinendatei %1 kann nicht geschrieben werden: %2")
                 .arg(QDir::toNativeSeparators(path), file.errorString()));
}

} // namespace quenlo
