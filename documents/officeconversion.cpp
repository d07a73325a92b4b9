#include "documents/officeconversion.h"

#include "app/settings.h"
#include "documents/officeprocess.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QLockFile>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <atomic>
#include <openssl/evp.h>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace quenlo {

namespace {

const QString kConversionFailed =
    QStringLiteral("Das Word/RTF-Dokument konnte nicht umgewandelt werden (beschädigt oder passwortgeschützt) !");
const QString kConversionTimedOut =
    QStringLiteral("Das Umwandeln des Word/RTF-Dokuments dauert zu lange !");

// Converted PDFs of this run. Bounded, oldest out first, so that a terminal that runs for
// weeks does not collect every drawing it ever showed.
constexpr qsizetype kCacheLimitBytes = 256 * 1024 * 1024;

struct ConversionCache {
    QMutex mutex;
    QHash<QByteArray, QByteArray> pdfByHash;
    QList<QByteArray> order;
    qsizetype bytes = 0;
};

ConversionCache &cache()
{
    static ConversionCache c;
    return c;
}

void storeOnDisk(const QByteArray &hash, const QByteArray &pdf);
QByteArray loadFromDisk(const QByteArray &hash);

void storeInMemory(const QByteArray &hash, const QByteArray &pdf)
{
    ConversionCache &c = cache();
    QMutexLocker lock(&c.mutex);
    if (c.pdfByHash.contains(hash) || pdf.size() > kCacheLimitBytes)
        return;
    while (!c.order.isEmpty() && c.bytes + pdf.size() > kCacheLimitBytes) {
        const QByteArray oldest = c.order.takeFirst();
        c.bytes -= c.pdfByHash.take(oldest).size();
    }
    c.pdfByHash.insert(hash, pdf);
    c.order.append(hash);
    c.bytes += pdf.size();
}

void storeConversion(const QByteArray &hash, const QByteArray &pdf)
{
    storeInMemory(hash, pdf);
    storeOnDisk(hash, pdf);
}

std::atomic<int> g_conversionsStarted{0};

// LibreOffice opens documents from anywhere: it sees no password and no proxy of the
// terminal, only what it needs to run. Its home and its temporary files are in the run's own
// folder, so that what a killed run leaves goes with that folder.
QProcessEnvironment confinedEnvironment(const QString &home)
{
    static const char *const kept[] = {"PATH", "LANG", "LANGUAGE", "TZ", "LD_LIBRARY_PATH"};
    const QProcessEnvironment inherited = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment env;
    for (const QString &name : inherited.keys()) {
        bool keep = name.startsWith(QLatin1String("LC_"));
        for (const char *k : kept)
            keep = keep || name == QLatin1String(k);
        if (keep)
            env.insert(name, inherited.value(name));
    }
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    return env;
}

// The private profile keeps LibreOffice from fetching what a document links to, also where no
// network namespace can be had. Measured with LibreOffice 7.4: a DOCX picture linked by address
// is held back by the untrusted-referer block, but a Word 97 INCLUDEPICTURE picture is fetched in
// spite of it and of the link update mode; only the proxy stops that one. The proxy is this
// machine's discard port, for every host: a fetch ends here instead of reaching the address.
// Link updates on loading are never (Writer's 2 and Calc's 1 both mean never).
const char kConfinedProfile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\">"
    "<prop oor:name=\"BlockUntrustedRefererLinks\" oor:op=\"fuse\"><value>true</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\">"
    "<prop oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>3</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Writer/Content/Update\">"
    "<prop oor:name=\"Link\" oor:op=\"fuse\"><value>2</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Calc/Content/Update\">"
    "<prop oor:name=\"Link\" oor:op=\"fuse\"><value>1</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Inet/Settings\">"
    "<prop oor:name=\"ooInetProxyType\" oor:op=\"fuse\"><value>2</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Inet/Settings\">"
    "<prop oor:name=\"ooInetNoProxy\" oor:op=\"fuse\"><value></value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Inet/Settings\">"
    "<prop oor:name=\"ooInetHTTPProxyName\" oor:op=\"fuse\"><value>127.0.0.1</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Inet/Settings\">"
    "<prop oor:name=\"ooInetHTTPProxyPort\" oor:op=\"fuse\"><value>9</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Inet/Settings\">"
    "<prop oor:name=\"ooInetHTTPSProxyName\" oor:op=\"fuse\"><value>127.0.0.1</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Inet/Settings\">"
    "<prop oor:name=\"ooInetHTTPSProxyPort\" oor:op=\"fuse\"><value>9</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Inet/Settings\">"
    "<prop oor:name=\"ooInetFTPProxyName\" oor:op=\"fuse\"><value>127.0.0.1</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Inet/Settings\">"
    "<prop oor:name=\"ooInetFTPProxyPort\" oor:op=\"fuse\"><value>9</value></prop></item>\n"
    "</oor:items>\n";

bool writeConfinedProfile(const QDir &dir)
{
    dir.mkpath(QStringLiteral("profile/user"));
    QFile registry(dir.filePath(QStringLiteral("profile/user/registrymodifications.xcu")));
    const qint64 size = qint64(sizeof(kConfinedProfile) - 1);
    return registry.open(QIODevice::WriteOnly) && registry.write(kConfinedProfile, size) == size;
}

std::atomic<bool> g_networkNamespace{true};

// A conversion may take this much memory; a zip bomb stops here instead of at the machine's.
constexpr qint64 kConversionMemoryBytes = 2048LL * 1024 * 1024;

// Every run's private folder: one recognisable name in the temporary folder, and a lock held
// while the run lives, so that a start after a crash can tell what is left over.
const QString kRunFolderPrefix = QStringLiteral("quenlo-conversion-");
const QString kRunLock = QStringLiteral("run.lock");

QString inputFileName(DocumentKind kind)
{
    switch (kind) {
    case DocumentKind::Word97:
        return QStringLiteral("in.doc");
    case DocumentKind::Docx:
        return QStringLiteral("in.docx");
    default:
        return QStringLiteral("in.rtf");
    }
}

} // namespace

QByteArray cachedConversion(const QByteArray &hash)
{
    {
        ConversionCache &c = cache();
        QMutexLocker lock(&c.mutex);
        const QByteArray held = c.pdfByHash.value(hash);
        if (!held.isEmpty())
            return held;
    }
    const QByteArray stored = loadFromDisk(hash);
    if (!stored.isEmpty())
        storeInMemory(hash, stored);
    return stored;
}

void clearConversionCache()
{
    ConversionCache &c = cache();
    QMutexLocker lock(&c.mutex);
    c.pdfByHash.clear();
    c.order.clear();
    c.bytes = 0;
}

int officeConversionsStarted()
{
    return g_conversionsStarted.load();
}

void setOfficeNetworkNamespace(bool enabled)
{
    g_networkNamespace.store(enabled);
}

QString officeConverterPath()
{
    const QString configured = settings().converter;
    if (!configured.isEmpty()) {
        // A bare program name is looked up on PATH like the default.
        if (!configured.contains(QLatin1Char('/')) && !configured.contains(QLatin1Char('\\'))) {
            const QString found = QStandardPaths::findExecutable(configured);
            if (!found.isEmpty())
                return found;
        }
        return configured;
    }
    for (const QString &name : {QStringLiteral("soffice"), QStringLiteral("libreoffice")}) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty())
            return found;
    }
    // Installed where its installer puts it, without an entry on PATH (as on Windows).
    const QStringList folders = officeInstallFolders();
    return folders.isEmpty() ? QString() : QStandardPaths::findExecutable(QStringLiteral("soffice"), folders);
}

OfficeConversion::OfficeConversion(const QByteArray &bytes, DocumentKind kind, QObject *parent)
    : QObject(parent), m_bytes(bytes), m_hash(documentHash(bytes)), m_kind(kind)
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        killProcessTree();
        fail(kConversionTimedOut);
    });
    connect(&m_process, &QProcess::finished, this, [this] { finish(); });
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Crashes and kills also end in finished(); only a start failure ends here alone.
        if (error == QProcess::FailedToStart)
            fail(kConversionFailed);
    });
}

OfficeConversion::~OfficeConversion()
{
    abort();
}

bool OfficeConversion::start(const QString &converter, int timeoutSeconds)
{
    const QFileInfo program(converter);
    if (converter.isEmpty() || !program.isFile() || !program.isExecutable())
        return false;

    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + u'/' + kRunFolderPrefix + QStringLiteral("XXXXXX"));
    if (!m_dir->isValid())
        return false;
    m_lock = std::make_unique<QLockFile>(QDir(m_dir->path()).filePath(kRunLock));
    if (!m_lock->tryLock(0)) {
        dropFolder();
        return false;
    }
    const QDir dir(m_dir->path());
    QFile input(dir.filePath(inputFileName(m_kind)));
    if (!input.open(QIODevice::WriteOnly) || input.write(m_bytes) != m_bytes.size())
        return false;
    input.close();
    m_bytes.clear(); // the file holds them now
    dir.mkpath(QStringLiteral("out"));
    dir.mkpath(QStringLiteral("tmp"));

    // A fresh profile per run: two runs sharing one fail, and a fresh one has macros off.
    const QStringList arguments{
        QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(dir.filePath(QStringLiteral("profile"))).toString(),
        QStringLiteral("--headless"),
        QStringLiteral("--norestore"),
        QStringLiteral("--nologo"),
        QStringLiteral("--nodefault"),
        QStringLiteral("--nolockcheck"),
        QStringLiteral("--convert-to"),
        QStringLiteral("pdf"),
        QStringLiteral("--outdir"),
        dir.filePath(QStringLiteral("out")),
        input.fileName(),
    };
    // Without its profile LibreOffice would fetch what the document links to: no run then.
    if (!writeConfinedProfile(dir))
        return false;
    m_process.setProcessEnvironment(confinedEnvironment(dir.path()));
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setWorkingDirectory(dir.path());
    ++g_conversionsStarted;
    m_timeout.start(std::max(1, timeoutSeconds) * 1000);
    const OfficeLaunch launch = officeLaunch(converter, arguments, g_networkNamespace.load(), kConversionMemoryBytes);
#ifdef Q_OS_UNIX
    // soffice is a script that starts the real office process as its child: a group of its own
    // lets a time-out kill them all, and whatever starts below inherits the lower priority.
    m_process.setChildProcessModifier(
        [parent = QCoreApplication::applicationPid(), memory = launch.memoryBytes, nice = m_nice] {
            confineOfficeChild(parent, memory);
            if (nice > 0)
                ::setpriority(PRIO_PROCESS, 0, nice);
        });
#endif
    confineOfficeProcess(m_process, launch.memoryBytes, m_nice);
    m_process.start(launch.program, launch.arguments);
    return true;
}

void OfficeConversion::dropFolder()
{
    // Unlocked first: the lock file goes with the folder.
    m_lock.reset();
    m_dir.reset();
}

void OfficeConversion::abort()
{
    m_done = true;
    m_timeout.stop();
    killProcessTree();
    dropFolder();
}

void OfficeConversion::killProcessTree()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_killing = true; // the finished() of a killed run is no result
#ifdef Q_OS_UNIX
    const qint64 pid = m_process.processId();
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
    m_process.kill();
    m_process.waitForFinished(5000);
    m_killing = false;
}

void OfficeConversion::finish()
{
    if (m_done || m_killing)
        return;
    m_timeout.stop();
    // LibreOffice exits with 0 also when it could not read the input: only a PDF counts.
    QByteArray pdf;
    {
        // Closed before the folder goes: Windows removes no file that is open.
        QFile out(QDir(m_dir->path()).filePath(QStringLiteral("out/in.pdf")));
        if (out.open(QIODevice::ReadOnly))
            pdf = out.readAll();
    }
    if (pdf.isEmpty() || detectDocumentKind(pdf) != DocumentKind::Pdf) {
        fail(kConversionFailed);
        return;
    }
    m_done = true;
    dropFolder();
    storeConversion(m_hash, pdf);
    emit converted(pdf);
}

void OfficeConversion::fail(const QString &message)
{
    if (m_done)
        return;
    m_done = true;
    m_timeout.stop();
    dropFolder();
    emit failed(message);
}

void removeStaleConversionFolders()
{
    const QDateTime settling = QDateTime::currentDateTime().addSecs(-60);
    const QFileInfoList folders = QDir(QDir::tempPath())
                                      .entryInfoList({kRunFolderPrefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &folder : folders) {
        if (folder.isSymLink())
            continue; // never followed: it is not a folder of ours
        const QString lockPath = QDir(folder.filePath()).filePath(kRunLock);
        // A folder a run has just made and not yet locked is left for the next start.
        if (!QFileInfo::exists(lockPath) && folder.lastModified() > settling)
            continue;
        QLockFile lock(lockPath);
        lock.setStaleLockTime(0); // a long run is no reason: only a holder that is gone
        if (!lock.tryLock(0))
            continue; // its run lives, or it belongs to another user
        lock.unlock();
        QDir(folder.filePath()).removeRecursively();
    }
}

} // namespace quenlo

// ---------------------------------------------------------------- the conversion cache on disk

namespace quenlo {

namespace {

// A cache file: this magic, the SHA-256 of the source document, the SHA-256 of the PDF, the PDF.
// The second hash tells a damaged or cut-off file from a good one before anything is shown.
constexpr char kDiskMagic[] = "QUENLO-PDF-1\n";
constexpr qsizetype kDiskMagicSize = sizeof(kDiskMagic) - 1;
constexpr qsizetype kHashSize = 32;
constexpr qint64 kDefaultDiskLimitBytes = 512LL * 1024 * 1024;

struct DiskCache {
    QMutex mutex;
    QString folder; // empty: the user's cache folder
    qint64 limit = kDefaultDiskLimitBytes;
    bool warned = false;
};

DiskCache &disk()
{
    static DiskCache d;
    return d;
}

QString diskFolder(const DiskCache &d)
{
    if (!d.folder.isEmpty())
        return d.folder;
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/conversions");
}

QString diskFile(const QString &folder, const QByteArray &hash)
{
    return folder + QLatin1Char('/') + QString::fromLatin1(hash.toHex()) + QStringLiteral(".pdf");
}

// Once per program: the cache is a help, never a reason for a document not to show.
void warnOnce(DiskCache &d, const QString &what)
{
    if (d.warned)
        return;
    d.warned = true;
    qWarning("Conversion cache %s: %s; Word/RTF documents are converted without it",
             qUtf8Printable(QDir::toNativeSeparators(diskFolder(d))), qUtf8Printable(what));
}

// Least recently used out first, until the folder fits its limit.
void trimFolder(const QString &folder, qint64 limit)
{
    QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Time | QDir::Reversed);
    qint64 total = 0;
    for (const QFileInfo &f : files)
        total += f.size();
    for (const QFileInfo &f : files) {
        if (total <= limit)
            break;
        if (QFile::remove(f.absoluteFilePath()))
            total -= f.size();
    }
}

void storeOnDisk(const QByteArray &hash, const QByteArray &pdf)
{
    DiskCache &d = disk();
    QMutexLocker lock(&d.mutex);
    const QString folder = diskFolder(d);
    const qint64 size = kDiskMagicSize + 2 * kHashSize + pdf.size();
    if (size > d.limit)
        return;
    if (!QDir().mkpath(folder)) {
        warnOnce(d, QStringLiteral("cannot be created"));
        return;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString path = diskFile(folder, hash);
    // Written beside and renamed: a reader never sees half a file.
    QSaveFile out(path);
    const QByteArray header = QByteArray(kDiskMagic, kDiskMagicSize) + hash + documentHash(pdf);
    if (!out.open(QIODevice::WriteOnly) || out.write(header) != header.size() || out.write(pdf) != pdf.size()
        || !out.commit()) {
        warnOnce(d, out.errorString());
        return;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    trimFolder(folder, d.limit);
}

QByteArray loadFromDisk(const QByteArray &hash)
{
    DiskCache &d = disk();
    QMutexLocker lock(&d.mutex);
    QFile in(diskFile(diskFolder(d), hash));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = in.readAll();
    const qsizetype headerSize = kDiskMagicSize + 2 * kHashSize;
    const QByteArray pdf = all.mid(headerSize);
    const bool sound = all.size() > headerSize && all.startsWith(QByteArray(kDiskMagic, kDiskMagicSize))
                       && all.mid(kDiskMagicSize, kHashSize) == hash
                       && all.mid(kDiskMagicSize + kHashSize, kHashSize) == documentHash(pdf)
                       && detectDocumentKind(pdf) == DocumentKind::Pdf;
    if (!sound) {
        in.close();
        in.remove(); // converted again on this tap
        return {};
    }
    // Marks the file as just used for the size limit.
    in.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
    return pdf;
}

} // namespace

QString conversionCacheFolder()
{
    DiskCache &d = disk();
    QMutexLocker lock(&d.mutex);
    return diskFolder(d);
}

void setConversionCacheFolder(const QString &folder)
{
    DiskCache &d = disk();
    QMutexLocker lock(&d.mutex);
    d.folder = folder;
    d.warned = false;
}

void setConversionCacheLimit(qint64 bytes)
{
    DiskCache &d = disk();
    QMutexLocker lock(&d.mutex);
    d.limit = bytes;
}

qint64 conversionCacheLimit()
{
    DiskCache &d = disk();
    QMutexLocker lock(&d.mutex);
    return d.limit;
}

} // namespace quenlo
