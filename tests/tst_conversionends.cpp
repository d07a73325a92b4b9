// LibreOffice ends with the terminal however the terminal ends: a terminal killed with kill -9
// in the middle of a conversion leaves no process of the run behind, with namespaces and under
// the guard. What it leaves on disk goes at the next start; a run that lives keeps its folder.
#include "documents/officeconversion.h"

#include "support/hostile_documents.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <utime.h>

using namespace quenlo;

namespace {

// The processes whose command line holds `marker`, as "pid: command line".
QStringList processesWith(const QByteArray &marker)
{
    QStringList found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        entry.toInt(&number);
        if (!number)
            continue;
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        QByteArray line = cmdline.readAll();
        if (line.contains(marker))
            found << entry + QStringLiteral(": ") + QString::fromLocal8Bit(line.replace('\0', ' '));
    }
    return found;
}

QString guardProgram()
{
    return qEnvironmentVariable("QUENLO_DOCUMENT_WORKER"); // the terminal program
}

} // namespace

class TestConversionEnds : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_runs = 0;

    QString fakeConverter() const { return m_dir.filePath(QStringLiteral("spinning-soffice")); }

    // Starts a stand-in terminal converting `document` with its own temporary folder; returns that
    // folder once every process named in `running` shows there.
    QString startTerminal(QProcess &terminal, const QString &mode, const QString &converter,
                          const QByteArray &document, const QStringList &running)
    {
        const QString run = m_dir.filePath(QStringLiteral("run-%1").arg(m_runs++));
        const QString temp = run + QStringLiteral("/tmp");
        const QString runtime = run + QStringLiteral("/runtime");
        if (!QDir().mkpath(temp) || !QDir().mkpath(runtime)
            || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return {};
        QFile file(run + QStringLiteral("/document.rtf"));
        if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size())
            return {};
        file.close();
        // The temporary folder holds nothing but what the conversion puts there.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), temp);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        terminal.setProcessEnvironment(env);
        terminal.setProcessChannelMode(QProcess::ForwardedChannels);
        terminal.start(QStringLiteral(CONVERSION_CHILD), {mode, guardProgram(), converter, file.fileName()});
        if (!terminal.waitForStarted())
            return {};
        const QByteArray marker = QFile::encodeName(temp) + '/';
        const bool up = QTest::qWaitFor(
            [&] {
                const QString all = processesWith(marker).join(u'\n');
                for (const QString &name : running) {
                    if (!all.contains(name))
                        return false;
                }
                return true;
            },
            60000);
        return up ? temp : QString();
    }

    // The start's sweep, on the given temporary folder.
    static void sweep(const QString &temp)
    {
        const bool hadTemp = qEnvironmentVariableIsSet("TMPDIR");
        const QByteArray previous = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp));
        removeStaleConversionFolders();
        if (hadTemp)
            qputenv("TMPDIR", previous);
        else
            qunsetenv("TMPDIR");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QFile::exists(guardProgram()));
        // A converter whose run has a child in its group and one that left it (setsid); every
        // process carries the run's folder in its command line.
        QFile f(fakeConverter());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nout=\"\"\nwhile [ $# -gt 0 ]; do\n"
                "  if [ \"$1\" = --outdir ]; then out=\"$2\"; fi\n  shift\ndone\n"
                "sh -c 'while :; do sleep 1; done' \"$out/in-group\" &\n"
                "setsid sh -c 'while :; do sleep 1; done' \"$out/left-group\" &\n"
                "exec sh -c 'while :; do sleep 1; done' \"$out/first\"\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void killedTerminal_leavesNoProcess_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("libreOffice");
        QTest::newRow("namespaces, stand-in") << QStringLiteral("namespaces") << false;
        QTest::newRow("guard, stand-in") << QStringLiteral("guard") << false;
        QTest::newRow("namespaces, LibreOffice") << QStringLiteral("namespaces") << true;
        QTest::newRow("guard, LibreOffice") << QStringLiteral("guard") << true;
    }

    void killedTerminal_leavesNoProcess()
    {
        QFETCH(QString, mode);
        QFETCH(bool, libreOffice);
        QString converter = fakeConverter();
        QStringList running{QStringLiteral("/in-group"), QStringLiteral("/left-group"), QStringLiteral("/first")};
        QByteArray document = "{\\rtf1 Stand-in\\par}";
        if (libreOffice) {
            converter = QStandardPaths::findExecutable(QStringLiteral("soffice"));
            if (converter.isEmpty())
                QSKIP("LibreOffice (soffice) is not installed");
            running = QStringList{QStringLiteral("soffice.bin")};
            document = quenlo::testing::longTableRtf(20000); // busy for minutes
        }

        QProcess terminal;
        const QString temp = startTerminal(terminal, mode, converter, document, running);
        QVERIFY2(!temp.isEmpty(), "the conversion did not get under way");
        const QByteArray marker = QFile::encodeName(temp) + '/';
        const auto entries = [](const QString &folder) {
            return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        if (libreOffice) {
            // At work: it has made its temporary files, in the run's folder or (wrongly) beside it.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    const QStringList made = entries(temp);
                    return made.size() > 1
                           || (made.size() == 1 && !entries(temp + u'/' + made.first() + QStringLiteral("/tmp")).isEmpty());
                },
                60000));
        }

        terminal.kill(); // SIGKILL: no chance to clean up
        QVERIFY(terminal.waitForFinished());
        QVERIFY2(QTest::qWaitFor([&] { return processesWith(marker).isEmpty(); }, 10000),
                 qPrintable(processesWith(marker).join(u'\n')));

        // All it left on disk is in the run's folder, which the next start removes.
        const QStringList left = entries(temp);
        QCOMPARE(left.size(), 1);
        QVERIFY2(left.first().startsWith(QStringLiteral("quenlo-conversion-")), qPrintable(left.first()));
        sweep(temp);
        QVERIFY(QDir(temp).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    // The guard hands on what the namespaces give: the memory limit and no network.
    void confinement_sameInBothModes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("namespaces") << QStringLiteral("namespaces");
        QTest::newRow("guard") << QStringLiteral("guard");
    }

    void confinement_sameInBothModes()
    {
        QFETCH(QString, mode);
        const QString seen = m_dir.filePath(QStringLiteral("seen-") + mode);
        const QString converter = m_dir.filePath(QStringLiteral("noting-soffice-") + mode);
        QFile f(converter);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\ncat /proc/self/limits > '" + QFile::encodeName(seen) + ".limits'\nreadlink /proc/self/ns/net > '"
                + QFile::encodeName(seen) + ".net'\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcess terminal;
        QVERIFY(!startTerminal(terminal, mode, converter, "{\\rtf1 Eingesperrt\\par}", {}).isEmpty());
        QVERIFY(terminal.waitForFinished(60000)); // it wrote no PDF: the conversion failed, the program ends

        const auto read = [&](const char *suffix) {
            QFile file(seen + QLatin1String(suffix));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QVERIFY(QRegularExpression(QStringLiteral("Max data size +2147483648 +2147483648"))
                    .match(QString::fromLatin1(read(".limits")))
                    .hasMatch());
        const QByteArray network = read(".net").trimmed();
        QVERIFY(network.startsWith("net:"));
        if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-rn"), QStringLiteral("true")}) == 0) {
            QProcess ours; // the network this test is in
            ours.start(QStringLiteral("readlink"), {QStringLiteral("/proc/self/ns/net")});
            QVERIFY(ours.waitForFinished());
            QCOMPARE_NE(network, ours.readAllStandardOutput().trimmed());
        }
    }

    // At start, what killed runs left goes; a live run's folder, and what is not ours, stays.
    void staleFolders_removed_liveOnesStay()
    {
        QProcess terminal;
        const QString temp = startTerminal(terminal, QStringLiteral("namespaces"), fakeConverter(),
                                           "{\\rtf1 Reste\\par}", {QStringLiteral("/first")});
        QVERIFY(!temp.isEmpty());
        terminal.kill(); // SIGKILL: no chance to clean up
        QVERIFY(terminal.waitForFinished());
        const QStringList leftOver =
            QDir(temp).entryList({QStringLiteral("quenlo-conversion-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(leftOver.size(), 1);

        // A run of this program that lives.
        QVERIFY(QDir(temp).mkdir(QStringLiteral("quenlo-conversion-live")));
        QLockFile live(temp + QStringLiteral("/quenlo-conversion-live/run.lock"));
        QVERIFY(live.tryLock(0));
        // A folder a crash left before its lock was taken, an hour ago.
        QVERIFY(QDir(temp).mkdir(QStringLiteral("quenlo-conversion-unlocked")));
        const QByteArray unlocked = QFile::encodeName(temp + QStringLiteral("/quenlo-conversion-unlocked"));
        // Not const: the Windows C library takes a plain pointer.
        utimbuf anHourAgo{time(nullptr) - 3600, time(nullptr) - 3600};
        QCOMPARE(::utime(unlocked.constData(), &anHourAgo), 0);
        // Not ours: another name, and a link with our name to a folder elsewhere.
        QVERIFY(QDir(temp).mkdir(QStringLiteral("other")));
        QVERIFY(QDir(temp).mkdir(QStringLiteral("elsewhere")));
        QFile keep(temp + QStringLiteral("/elsewhere/keep.txt"));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
        QVERIFY(QFile::link(temp + QStringLiteral("/elsewhere"), temp + QStringLiteral("/quenlo-conversion-link")));

        sweep(temp);

        QVERIFY(!QFileInfo::exists(temp + u'/' + leftOver.first()));
        QVERIFY(!QFileInfo::exists(temp + QStringLiteral("/quenlo-conversion-unlocked")));
        QVERIFY(QFileInfo::exists(temp + QStringLiteral("/quenlo-conversion-live/run.lock")));
        QVERIFY(QFileInfo::exists(temp + QStringLiteral("/other")));
        QVERIFY(QFileInfo::exists(temp + QStringLiteral("/elsewhere/keep.txt")));
    }
};

QTEST_GUILESS_MAIN(TestConversionEnds)
#include "tst_conversionends.moc"
