// Refused documents stay refused across a restart, by content hash: a sound file on disk answers,
// a broken or stray one is ignored and removed, the folder is the user's alone and bounded, and
// an unwritable folder leaves the refusals in memory with one log line.
#include "documents/kind.h"
#include "documents/officeconversion.h"
#include "documents/refusals.h"
#include "support/test_main.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlo;

namespace {

QStringList g_warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        g_warnings << message;
}

const QString kDamaged = QStringLiteral("Das Word/RTF-Dokument konnte nicht umgewandelt werden (beschädigt oder passwortgeschützt) !");

// The owner's, group's and others' bits, as ls shows them.
QFileDevice::Permissions modeOf(const QString &path)
{
    return QFileInfo(path).permissions() & QFileDevice::Permissions(0x7077);
}

QByteArray hashOf(int n)
{
    return documentHash("document " + QByteArray::number(n));
}

} // namespace

class TestRefusals : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_folders = 0;

    QString refusedFolder() const { return conversionCacheFolder() + QStringLiteral("/refused"); }
    QString refusalFile(const QByteArray &hash) const
    {
        return refusedFolder() + u'/' + QString::fromLatin1(hash.toHex());
    }
    QStringList refusedFiles() const { return QDir(refusedFolder()).entryList(QDir::Files | QDir::Hidden); }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Each test starts as a fresh program on a fresh folder.
    void init()
    {
        setConversionCacheFolder(m_dir.filePath(QStringLiteral("cache-%1/conversions").arg(m_folders++)));
        forgetRefusalsInMemory();
        g_warnings.clear();
    }

    void refusal_isKnownAfterRestart_userOnly()
    {
        const QByteArray refused = hashOf(1);
        QVERIFY(!knownRefusal(refused));
        rememberRefusal(refused, kDamaged);
        forgetRefusalsInMemory(); // as after a restart

        QCOMPARE(knownRefusal(refused).value_or(QString()), kDamaged);
        QVERIFY(!knownRefusal(hashOf(2))); // another document, another verdict

        QVERIFY(QFileInfo(refusalFile(refused)).isFile());
#ifdef Q_OS_WIN
        // The cache lives in the user's own profile, whose access list already keeps it to that
        // user (and the administrators); a verdict holds nothing secret to hide from them.
        QSKIP("Unix file modes: on Windows the profile folder's access list keeps the cache to its user");
#endif
        QCOMPARE(modeOf(refusalFile(refused)), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const auto userOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        QCOMPARE(modeOf(refusedFolder()), userOnly);
        QCOMPARE(modeOf(conversionCacheFolder()), userOnly);
    }

    void damagedFile_isIgnoredAndRemoved_data()
    {
        QTest::addColumn<QByteArray>("content");
        const QByteArray magic("QUENLO-REFUSED-1\n");
        const QByteArray text = kDamaged.toUtf8();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut off in the hash") << magic + hashOf(1).left(10);
        QTest::newRow("no message") << magic + hashOf(1);
        QTest::newRow("other magic") << QByteArray("QUENLO-PDF-1\n") + hashOf(1) + text;
        QTest::newRow("another document's hash") << magic + hashOf(2) + text;
        QTest::newRow("not UTF-8") << magic + hashOf(1) + QByteArray("Kaputt \xff\xfe !");
        QTest::newRow("not one of our messages") << magic + hashOf(1) + QByteArray("rm -rf /");
        QTest::newRow("far too long") << magic + hashOf(1) + QByteArray(4096, 'x') + " !";
        QTest::newRow("foreign file") << QByteArray("%PDF-1.4\n");
    }

    void damagedFile_isIgnoredAndRemoved()
    {
        QFETCH(QByteArray, content);
        QVERIFY(QDir().mkpath(refusedFolder()));
        QFile file(refusalFile(hashOf(1)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
        file.close();

        QVERIFY(!knownRefusal(hashOf(1)));
        QVERIFY(!file.exists());

        // The document is judged again and its new verdict kept.
        rememberRefusal(hashOf(1), kDamaged);
        forgetRefusalsInMemory();
        QCOMPARE(knownRefusal(hashOf(1)).value_or(QString()), kDamaged);
    }

    void strayFiles_areRemovedWhenStoring()
    {
        QVERIFY(QDir().mkpath(refusedFolder()));
        for (const QString &name : {QStringLiteral("notes.txt"), QStringLiteral("ABCDEF"), QStringLiteral(".hidden")}) {
            QFile stray(refusedFolder() + u'/' + name);
            QVERIFY(stray.open(QIODevice::WriteOnly));
            stray.write("x");
        }
        rememberRefusal(hashOf(1), kDamaged);
        QCOMPARE(refusedFiles(), QStringList{QString::fromLatin1(hashOf(1).toHex())});
    }

    // The folder keeps at most a thousand; when full, the least recently used tenth goes.
    void folder_keepsItsCount_oldestOut()
    {
        constexpr int kept = 1000;
        for (int i = 0; i < kept; ++i)
            rememberRefusal(hashOf(i), kDamaged);
        QCOMPARE(refusedFiles().size(), kept);
        // Ages by hand: the order of files written within one clock tick is not defined.
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < kept; ++i) {
            QFile f(refusalFile(hashOf(i)));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(now.addSecs(i - 2 * kept), QFileDevice::FileModificationTime));
        }
        forgetRefusalsInMemory();
        QVERIFY(knownRefusal(hashOf(0))); // used now: the youngest

        rememberRefusal(hashOf(kept), kDamaged);
        QCOMPARE(refusedFiles().size(), 900);
        rememberRefusal(hashOf(kept + 1), kDamaged);
        QCOMPARE(refusedFiles().size(), 901);

        QVERIFY(QFile::exists(refusalFile(hashOf(0))));
        QVERIFY(!QFile::exists(refusalFile(hashOf(1))));
        QVERIFY(!QFile::exists(refusalFile(hashOf(101))));
        QVERIFY(QFile::exists(refusalFile(hashOf(102))));
        QVERIFY(QFile::exists(refusalFile(hashOf(kept))));
        QVERIFY(QFile::exists(refusalFile(hashOf(kept + 1))));
    }

    // Without a folder the refusals still hold for this run, bounded, with one log line.
    void unwritableFolder_memoryOnly_oneLogLine()
    {
        // A file where the folder should be: no folder can be made there, not even by root.
        const QString blocked = m_dir.filePath(QStringLiteral("blocked-%1").arg(m_folders));
        QFile blocker(blocked);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        setConversionCacheFolder(blocked + QStringLiteral("/conversions"));

        const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
        for (int i = 0; i < 1001; ++i)
            rememberRefusal(hashOf(i), kDamaged);
        qInstallMessageHandler(previous);

        QCOMPARE(g_warnings.size(), 1);
        QVERIFY(g_warnings.first().contains(QDir::toNativeSeparators(blocked)));
        QVERIFY(!knownRefusal(hashOf(0))); // the oldest made room
        QCOMPARE(knownRefusal(hashOf(1000)).value_or(QString()), kDamaged);
        QCOMPARE(knownRefusal(hashOf(1)).value_or(QString()), kDamaged);
    }
};

QUENLO_TEST_GUILESS_MAIN(TestRefusals)
#include "tst_refusals.moc"
