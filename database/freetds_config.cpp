/*
 * Writes the configuration sections that tell FreeTDS which CA file a server's certificate is
 * checked against. provideSection refuses values that FreeTDS could not read back, adds the
 * section when its name is new, replaces the file as a whole and points FREETDSCONF at it. The
 * folder and the sections already written are kept in one record for the process, guarded by a
 * mutex.
 */
#include "database/freetds_config.h"

#include "database/dberror.h"

#include <QCryptographicHash>
#include <QDir>
#include <QMap>
#include <QMutex>
#include <QSaveFile>
#include <QTemporaryDir>

#include <memory>

namespace quenlo::db::freetds {

namespace {

// FreeTDS reads a line into 256 bytes, ends a value at ; or # and folds runs of blanks.
bool fitsConfLine(const QString &key, const QString &value)
{
    // An empty port or instance gets no line in the section, and an empty CA file is written as
    // "system", so there is nothing to measure.
    if (value.isEmpty())
        return true;
    if (value.contains(u';') || value.contains(u'#') || value.contains(QStringLiteral("  "))
        || value != value.trimmed())
        return false;
    // A line break inside a value would end its line and let the rest be read as another setting.
    for (const QChar c : value) {
        if (c.unicode() < 0x20)
            return false;
    }
    // Measured in UTF-8 bytes, not characters: "ca file" with its tab and " = " takes 11 bytes,
    // which leaves 238 for the path, and an umlaut counts as two.
    return (QStringLiteral("\t") + key + QStringLiteral(" = ") + value).toUtf8().size() < 250;
}

struct ConfFile {
    QMutex mutex;
    std::unique_ptr<QTemporaryDir> dir;
    QMap<QString, QString> sections; // name -> text, in the file
};

ConfFile &confFile()
{
    // Built at the first call; when the process ends normally, its QTemporaryDir removes the
    // folder with the file.
    static ConfFile file;
    return file;
}

} // namespace

QString sectionName(const CheckedServer &server)
{
    // The line breaks keep the fields apart: without them host "db1" with port "433" and host "db"
    // with port "1433" would give the same key.
    const QByteArray key = (server.host + u'\n' + server.port + u'\n' + server.instance + u'\n' + server.caFile).toUtf8();
    return QStringLiteral("quenlo-")
        + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
}

QString sectionText(const CheckedServer &server)
{
    QString s = u'[' + sectionName(server) + QStringLiteral("]\n");
    s += QStringLiteral("\thost = ") + server.host + u'\n';
    if (!server.port.isEmpty())
        s += QStringLiteral("\tport = ") + server.port + u'\n';
    if (!server.instance.isEmpty())
        s += QStringLiteral("\tinstance = ") + server.instance + u'\n';
    s += QStringLiteral("\ttds version = 7.4\n");
    s += QStringLiteral("\tencryption = require\n");
    // "system": GnuTLS's (or OpenSSL's) own CA store; FreeTDS fails the login when it is empty.
    s += QStringLiteral("\tca file = ") + (server.caFile.isEmpty() ? QStringLiteral("system") : server.caFile) + u'\n';
    s += QStringLiteral("\tcheck certificate hostname = yes\n");
    return s;
}

void provideSection(const CheckedServer &server)
{
    const QString prefix = QStringLiteral("FreeTDS-Konfiguration: ");
    if (!fitsConfLine(QStringLiteral("host"), server.host) || !fitsConfLine(QStringLiteral("port"), server.port)
        || !fitsConfLine(QStringLiteral("instance"), server.instance))
        throw DbError(prefix + QStringLiteral("die Serveradresse \"") + server.host
                      + QStringLiteral("\" kann FreeTDS in seiner Konfiguration nicht lesen"));
    if (!fitsConfLine(QStringLiteral("ca file"), server.caFile))
        throw DbError(prefix + QStringLiteral("der Pfad der CA-Datei \"") + QDir::toNativeSeparators(server.caFile)
                      + QStringLiteral("\" enthält ; oder # oder doppelte Leerzeichen oder ist zu lang; "
                                       "FreeTDS kann ihn so nicht lesen"));

    ConfFile &conf = confFile();
    const QMutexLocker lock(&conf.mutex);
    const QString name = sectionName(server);
    // A known name means that the file with this section was written completely, because names are
    // recorded only after the commit.
    if (conf.sections.contains(name))
        return;
    if (!conf.dir) {
        auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quenlo-freetds-XXXXXX"));
        if (!dir->isValid())
            throw DbError(prefix + QStringLiteral("kein privater Ordner im temporären Verzeichnis: ")
                          + dir->errorString());
        // Kept only when valid, so after a failure the next call tries to create a folder again.
        conf.dir = std::move(dir);
    }
    QString text;
    // The new file takes the place of the old one, so the sections of the other servers have to be
    // written again too.
    for (const QString &section : std::as_const(conf.sections))
        text += section;
    text += sectionText(server);
    // Replaced whole, so a FreeTDS of another thread never reads half a file.
    const QString path = conf.dir->filePath(QStringLiteral("freetds.conf"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        throw DbError(prefix + QStringLiteral("die Datei ") + QDir::toNativeSeparators(path)
                      + QStringLiteral(" kann nicht geschrieben werden: ") + file.errorString());
    conf.sections.insert(name, sectionText(server));
    // Set once per process and never changed again: FreeTDS reads the variable at each
    // SERVERNAME= connection, and every section lives in this one file.
    const QByteArray encoded = QFile::encodeName(path);
    if (qgetenv("FREETDSCONF") != encoded)
        qputenv("FREETDSCONF", encoded);
}

} // namespace quenlo::db::freetds
