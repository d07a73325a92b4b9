// Which file a path names: the SQLite connection notices a database file that was put in the
// place of the one it opened.
#include "app/fileidentity.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace quenlo;
using namespace Qt::StringLiterals;

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestFileIdentity : public QObject
{
    Q_OBJECT

private slots:
    void afterChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("same");
        QTest::newRow("untouched") << u"none"_s << true << true;
        QTest::newRow("written over in place") << u"write"_s << true << true;
        QTest::newRow("reached through another path") << u"path"_s << true << true;
        QTest::newRow("replaced under its name") << u"replace"_s << true << false;
        QTest::newRow("removed") << u"remove"_s << false << false;
        QTest::newRow("moved away, written anew") << u"recreate"_s << true << false;
    }

    void afterChange()
    {
        QFETCH(QString, change);
        QFETCH(bool, exists);
        QFETCH(bool, same);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(u"sub"_s));
        const QString path = dir.filePath(u"MDE.sqlite"_s);
        // A file beside it keeps its own identity, so a new file cannot take the old one's.
        QVERIFY(writeFile(dir.filePath(u"other"_s), "other"));
        QVERIFY(writeFile(path, "first"));
        const std::optional<FileIdentity> before = fileIdentity(path);
        QVERIFY(before);
        QVERIFY(fileIdentity(dir.filePath(u"other"_s)) != before);

        QString lookedAt = path;
        if (change == u"write"_s) {
            QVERIFY(writeFile(path, "second, longer"));
        } else if (change == u"path"_s) {
            lookedAt = dir.filePath(u"sub/../MDE.sqlite"_s);
        } else if (change == u"replace"_s) {
            QSaveFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("replacement");
            QVERIFY(f.commit());
        } else if (change == u"remove"_s) {
            QVERIFY(QFile::remove(path));
        } else if (change == u"recreate"_s) {
            // Moved, not deleted: the old file lives on, as it does while a connection holds it.
            QVERIFY(QFile::rename(path, dir.filePath(u"moved"_s)));
            QVERIFY(writeFile(path, "anew"));
        }
        const std::optional<FileIdentity> after = fileIdentity(lookedAt);
        QCOMPARE(bool(after), exists);
        QCOMPARE(after == before, same);
    }
};

QUENLO_TEST_GUILESS_MAIN(TestFileIdentity)
#include "tst_fileidentity.moc"
