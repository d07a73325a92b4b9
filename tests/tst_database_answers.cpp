// Each statement gives SQL Server's answer on the trap data set: on files the terminal built
// (collations, indexes) and on files made from the bare table definitions (neither). A further
// way to reach the same files is one more entry in backends().
#include "database/executor.h"
#include "support/db_answer_table.h"
#include "support/db_sqlite_file.h"
#include "support/tds_server.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using namespace quenlo;
using test::AnswerCase;
using test::TrapFiles;

namespace {

struct Backend {
    QString name;
    TrapFiles files;
    // Points both connections at the trap files in folder.
    std::function<void(db::Databases &, const QString &folder)> connect;
};

void embedded(db::Databases &dbs, const QString &folder)
{
    dbs.settings.dialect = db::Dialect::Sqlite;
    dbs.settings.server = folder;
    dbs.applySettings();
}

// SQL Server's path: the T-SQL texts through Qt's ODBC driver and FreeTDS to the TDS test
// server, which serves the plain files.
void overTheWire(db::Databases &dbs, const QString &folder)
{
    static std::vector<std::unique_ptr<test::TdsServer>> servers; // live until the program ends
    servers.push_back(std::make_unique<test::TdsServer>(folder));
    const test::TdsServer &server = *servers.back();
    server.pointAt(dbs.settings);
    dbs.applySettings();
}

QList<Backend> backends()
{
    return {
        {QStringLiteral("terminal-built file"), TrapFiles::TerminalBuilt, embedded},
        {QStringLiteral("plain file"), TrapFiles::Plain, embedded},
        {QStringLiteral("SQL Server over the wire"), TrapFiles::Plain, overTheWire},
    };
}

} // namespace

class AnswersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sqlServersAnswer_data();
    void sqlServersAnswer();
    void theTwoKindsOfFilesDiffer();

private:
    QTemporaryDir m_dir;
    QList<Backend> m_backends;
    std::vector<std::unique_ptr<db::Databases>> m_dbs; // one pair per backend, opened once
    QList<AnswerCase> m_cases;
};

void AnswersTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_backends = backends();
    m_cases = test::answerTable();
    for (int b = 0; b < m_backends.size(); ++b) {
        const QString folder = m_dir.filePath(QString::number(b));
        test::createTrapDatabases(folder, m_backends[b].files);
        m_dbs.push_back(std::make_unique<db::Databases>(QStringLiteral("answers-%1").arg(b)));
        m_backends[b].connect(*m_dbs.back(), folder);
    }
}

void AnswersTest::cleanupTestCase()
{
    m_dbs.clear();
}

void AnswersTest::sqlServersAnswer_data()
{
    QTest::addColumn<int>("backend");
    QTest::addColumn<int>("index");
    for (int b = 0; b < m_backends.size(); ++b) {
        for (int i = 0; i < m_cases.size(); ++i)
            QTest::addRow("%s: %s", qPrintable(m_backends[b].name), qPrintable(m_cases[i].tag)) << b << i;
    }
}

void AnswersTest::sqlServersAnswer()
{
    QFETCH(int, backend);
    QFETCH(int, index);
    const AnswerCase &c = m_cases[index];
    QCOMPARE(test::answerOf(*m_dbs[size_t(backend)], c), c.expected);
}

// The table proves something on both kinds of files only if they really differ in what a
// statement could lean on.
void AnswersTest::theTwoKindsOfFilesDiffer()
{
    for (int b = 0; b < m_backends.size(); ++b) {
        const bool plain = m_backends[b].files == TrapFiles::Plain;
        for (const char *file : {"MDE.sqlite", "KORVANEX.sqlite"}) {
            test::SqliteFile f(m_dir.filePath(QString::number(b) + u'/' + QString::fromLatin1(file)));
            const int indexes =
                f.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"))
                    .toInt();
            const int collated =
                f.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND sql LIKE ?"),
                         {QStringLiteral("%COLLATE NOCASE%")})
                    .toInt();
            QVERIFY2(plain ? indexes == 0 : indexes >= 3, file);
            QVERIFY2(plain ? collated == 0 : collated >= 3, file);
        }
    }
}

QUENLO_TEST_GUILESS_MAIN(AnswersTest)
#include "tst_database_answers.moc"
