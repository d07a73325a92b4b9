#include "documents/refusals.h"

#include "documents/officeconversion.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSaveFile>
#include <QStringDecoder>

namespace quenlo {

namespace {

// A refusal file: this magic, the SHA-256 of the refused document, the message in UTF-8.
// The hash inside tells our file from a stray one that merely carries a fitting name.
constexpr char kMagic[] = "QUENLO-REFUSED-1\n";
constexpr qsizetype kMagicSize = sizeof(kMagic) - 1;
constexpr qsizetype kHashSize = 32;
// Our messages are one sentence; anything longer is not ours.
constexpr qsizetype kMessageLimitBytes = 1024;
// A terminal meets a few hostile documents, not thousands: bounded both in memory and on disk,
// oldest out first.
constexpr qsizetype kMemoryLimit = 1000;
constexpr qsizetype kDiskLimit = 1000;
// Trimmed below the limit by a tenth, so that a full folder is not listed on every refusal.
constexpr qsizetype kDiskTrimmedTo = kDiskLimit - kDiskLimit / 10;

struct Refusals {
    QMutex mutex;
    QHash<QByteArray, QString> byHash;
    QList<QByteArray> order;
    QString warnedFolder; // the folder a failure was logged for (once per folder)
    QString countedFolder; // the folder whose files are counted in `files`
    qsizetype files = 0;
};

Refusals &refusals()
{
    static Refusals r;
    return r;
}

// Beside the conversions, inside their folder: where a test or a plant puts that folder, the
// refusals follow, and they never land in a folder shared with others.
QString refusalFolder()
{
    return conversionCacheFolder() + QStringLiteral("/refused");
}

bool isHashName(const QString &name)
{
    if (name.size() != 2 * kHashSize)
        return false;
    for (const QChar c : name) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

QString refusalFile(const QString &folder, const QByteArray &hash)
{
    return folder + QLatin1Char('/') + QString::fromLatin1(hash.toHex());
}

void warnOnce(Refusals &r, const QString &folder, const QString &what)
{
    if (r.warnedFolder == folder)
        return;
    r.warnedFolder = folder;
    qWarning("Refused documents folder %s: %s; refusals are kept in memory only",
             qUtf8Printable(QDir::toNativeSeparators(folder)), qUtf8Printable(what));
}

void keepInMemory(Refusals &r, const QByteArray &hash, const QString &message)
{
    if (!r.byHash.contains(hash))
        r.order.append(hash);
    r.byHash.insert(hash, message);
    while (r.order.size() > kMemoryLimit)
        r.byHash.remove(r.order.takeFirst());
}

// The message of a sound file, or nothing.
std::optional<QString> parse(const QByteArray &all, const QByteArray &hash)
{
    if (all.size() <= kMagicSize + kHashSize || all.size() > kMagicSize + kHashSize + kMessageLimitBytes
        || !all.startsWith(QByteArray(kMagic, kMagicSize)) || all.mid(kMagicSize, kHashSize) != hash)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString message = utf8(all.mid(kMagicSize + kHashSize));
    if (utf8.hasError() || !message.endsWith(QStringLiteral(" !")) || message.contains(QChar(0)))
        return std::nullopt;
    return message;
}

std::optional<QString> loadFromDisk(const QByteArray &hash)
{
    QFile in(refusalFile(refusalFolder(), hash));
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray all = in.read(kMagicSize + kHashSize + kMessageLimitBytes + 1);
    const std::optional<QString> message = parse(all, hash);
    if (!message) {
        in.close();
        in.remove(); // the document is tried again, and a sound refusal may take the place
        return std::nullopt;
    }
    // Marks it as just used for the count limit.
    in.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
    return message;
}

// Oldest out first, down to `keep`; what is not ours by name goes at once. Returns how many
// of ours are left.
qsizetype trimFolder(const QString &folder, qsizetype keep)
{
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System,
                                                           QDir::Time | QDir::Reversed);
    qsizetype ours = 0;
    for (const QFileInfo &f : files)
        ours += isHashName(f.fileName()) ? 1 : 0;
    for (const QFileInfo &f : files) {
        if (!isHashName(f.fileName())) {
            QFile::remove(f.absoluteFilePath());
        } else if (ours > keep) {
            if (QFile::remove(f.absoluteFilePath()))
                --ours;
        }
    }
    return ours;
}

// Keeps the folder within its count. Listed in full the first time this run writes there, and
// again only when the count says it is full.
void keepCount(Refusals &r, const QString &folder, bool added)
{
    if (r.countedFolder != folder) {
        r.countedFolder = folder;
        r.files = trimFolder(folder, kDiskLimit);
        return;
    }
    if (added)
        ++r.files;
    if (r.files > kDiskLimit)
        r.files = trimFolder(folder, kDiskTrimmedTo);
}

void storeOnDisk(Refusals &r, const QByteArray &hash, const QString &message)
{
    const QByteArray text = message.toUtf8();
    if (text.size() > kMessageLimitBytes)
        return;
    const QString folder = refusalFolder();
    if (!QDir().mkpath(folder)) {
        warnOnce(r, folder, QStringLiteral("cannot be created"));
        return;
    }
    const auto userOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QFile::setPermissions(conversionCacheFolder(), userOnly);
    QFile::setPermissions(folder, userOnly);
    const QString path = refusalFile(folder, hash);
    const bool added = !QFileInfo::exists(path);
    // Written beside and renamed: a reader never sees half a file.
    QSaveFile out(path);
    const QByteArray content = QByteArray(kMagic, kMagicSize) + hash + text;
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size() || !out.commit()) {
        warnOnce(r, folder, out.errorString());
        return;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    keepCount(r, folder, added);
}

} // namespace

std::optional<QString> knownRefusal(const QByteArray &hash)
{
    if (hash.size() != kHashSize)
        return std::nullopt;
    Refusals &r = refusals();
    QMutexLocker lock(&r.mutex);
    const auto held = r.byHash.constFind(hash);
    if (held != r.byHash.constEnd())
        return *held;
    const std::optional<QString> stored = loadFromDisk(hash);
    if (stored)
        keepInMemory(r, hash, *stored);
    return stored;
}

void rememberRefusal(const QByteArray &hash, const QString &message)
{
    if (hash.size() != kHashSize || message.isEmpty())
        return;
    Refusals &r = refusals();
    QMutexLocker lock(&r.mutex);
    if (r.byHash.value(hash) == message)
        return; // on disk already, unless the folder could not take it
    keepInMemory(r, hash, message);
    storeOnDisk(r, hash, message);
}

void forgetRefusalsInMemory()
{
    Refusals &r = refusals();
    QMutexLocker lock(&r.mutex);
    r.byHash.clear();
    r.order.clear();
}

} // namespace quenlo
