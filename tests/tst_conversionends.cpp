// LibreOffice ends with the terminal however the terminal ends: a terminal killed with kill -9
// in the middle of a conversion leaves no process of the run behind, with namespaces and under
// the guard. What it leaves on disk goes at the next start; a run that lives keeps its folder.
#include "documents/officeconversion.h"

#include "support/host_programs.h"
#include "support/hostile_documents.h"
#include "support/standin_converter.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <utime.h>
#endif

using namespace quenlo;

namespace {

// The live processes of the runs in the temporary folder `temp`, as "pid: what it is". Linux:
// every process whose command line names a file in there. Windows has no command lines to read:
// the stand-in's processes, by the numbers they wrote to their runs' out folders.
QStringList processesIn(const QString &temp)
{
    QStringList found;
#ifdef Q_OS_WIN
    const QFileInfoList pidFiles =
        QDir(temp).entryInfoList({QStringLiteral("quenlo-conversion-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &run : pidFiles) {
        const QString out = run.filePath() + QStringLiteral("/out");
        for (const QString &name : QDir(out).entryList({QStringLiteral("*.pid")}, QDir::Files)) {
            QFile file(out + u'/' + name);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const qint64 pid = file.readAll().trimmed().toLongLong();
            if (pid > 0 && test::processRunning(pid))
                found << QString::number(pid) + QStringLiteral(": ") + out + u'/' + name.chopped(4);
        }
    }
#else
    const QByteArray marker = QFile::encodeName(temp) + '/';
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
#endif
    return found;
}

// Sets the folder's time of change to an hour ago.
bool anHourOld(const QString &folder)
{
#ifdef Q_OS_WIN
    // The C library's utime() opens files only; a folder takes CreateFile's backup semantics.
    HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(folder).utf16()),
                                  FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER time;
    time.LowPart = now.dwLowDateTime;
    time.HighPart = now.dwHighDateTime;
    time.QuadPart -= 3600ULL * 10000000ULL; // 100 ns steps
    const FILETIME earlier{time.LowPart, time.HighPart};
    const bool set = ::SetFileTime(handle, nullptr, &earlier, &earlier);
    ::CloseHandle(handle);
    return set;
#else
    const utimbuf anHourAgo{time(nullptr) - 3600, time(nullptr) - 3600};
    return ::utime(QFile::encodeName(folder).constData(), &anHourAgo) == 0;
#endif
}

// The temporary folder of this program and of those it starts next.
void useTemporaryFolder(QProcessEnvironment &env, const QString &temp)
{
    env.insert(QStringLiteral("TMPDIR"), temp);
#ifdef Q_OS_WIN
    env.insert(QStringLiteral("TMP"), QDir::toNativeSeparators(temp));
    env.insert(QStringLiteral("TEMP"), QDir::toNativeSeparators(temp));
#endif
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

    QString m_spinning;
    QString fakeConverter() const { return m_spinning; }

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
        useTemporaryFolder(env, temp);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        terminal.setProcessEnvironment(env);
        terminal.setProcessChannelMode(QProcess::ForwardedChannels);
        terminal.start(QStringLiteral(CONVERSION_CHILD), {mode, guardProgram(), converter, file.fileName()});
        if (!terminal.waitForStarted())
            return {};
        const bool up = QTest::qWaitFor(
            [&] {
                const QString all = processesIn(temp).join(u'\n');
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
#ifdef Q_OS_WIN
        const char *const variable = "TMP";
        const QByteArray value = QFile::encodeName(QDir::toNativeSeparators(temp));
#else
        const char *const variable = "TMPDIR";
        const QByteArray value = QFile::encodeName(temp);
#endif
        const bool hadTemp = qEnvironmentVariableIsSet(variable);
        const QByteArray previous = qgetenv(variable);
        qputenv(variable, value);
        removeStaleConversionFolders();
        if (hadTemp)
            qputenv(variable, previous);
        else
            qunsetenv(variable);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QFile::exists(guardProgram()));
#ifdef Q_OS_WIN
        // A converter whose run has a child and a detached one; each notes its number.
        m_spinning = test::standInConverter(m_dir.path(), QStringLiteral("spinning-soffice"));
        QVERIFY(!m_spinning.isEmpty());
#else
        // A converter whose run has a child in its group and one that left it (setsid); every
        // process carries the run's folder in its command line.
        m_spinning = m_dir.filePath(QStringLiteral("spinning-soffice"));
        QFile f(fakeConverter());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nout=\"\"\nwhile [ $# -gt 0 ]; do\n"
                "  if [ \"$1\" = --outdir ]; then out=\"$2\"; fi\n  shift\ndone\n"
                "sh -c 'while :; do sleep 1; done' \"$out/in-group\" &\n"
                "setsid sh -c 'while :; do sleep 1; done' \"$out/left-group\" &\n"
                "exec sh -c 'while :; do sleep 1; done' \"$out/first\"\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
#endif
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
#ifdef Q_OS_WIN
            QSKIP("LibreOffice's processes are told by their command lines, which Windows does not show");
#endif
            running = QStringList{QStringLiteral("soffice.bin")};
            document = quenlo::testing::longTableRtf(20000); // busy for minutes
        }

        QProcess terminal;
        const QString temp = startTerminal(terminal, mode, converter, document, running);
        QVERIFY2(!temp.isEmpty(), "the conversion did not get under way");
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
        QVERIFY2(QTest::qWaitFor([&] { return processesIn(temp).isEmpty(); }, 10000),
                 qPrintable(processesIn(temp).join(u'\n')));

        // All it left on disk is in the run's folder, which the next start removes.
        const QStringList left = entries(temp);
        QCOMPARE(left.size(), 1);
        QVERIFY2(left.first().startsWith(QStringLiteral("quenlo-conversion-")), qPrintable(left.first()));
        sweep(temp);
        QVERIFY(QDir(temp).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    // The guard hands on what the namespaces give: the memory limit and no network. Windows has
    // neither: in both modes LibreOffice runs in a job that limits its memory and ends with the
    // terminal; its network is held off by the profile alone.
    void confinement_sameInBothModes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("namespaces") << QStringLiteral("namespaces");
        QTest::newRow("guard") << QStringLiteral("guard");
    }

    void confinement_sameInBothModes()
    {
        QFETCH(QString, mode);
#ifdef Q_OS_WIN
        const QString converter = test::standInConverter(m_dir.path(), QStringLiteral("noting-soffice-") + mode);
        QVERIFY(!converter.isEmpty());
        QProcess terminal;
        QVERIFY(!startTerminal(terminal, mode, converter, "{\\rtf1 Eingesperrt\\par}", {}).isEmpty());
        QVERIFY(terminal.waitForFinished(60000)); // it wrote no PDF: the conversion failed, the program ends
        QFile noted(m_dir.filePath(QStringLiteral("noting-soffice-") + mode + QStringLiteral(".limits")));
        QVERIFY(noted.open(QIODevice::ReadOnly));
        const QString limits = QString::fromLatin1(noted.readAll());
        QVERIFY2(limits.contains(QLatin1String("in a job: yes\n")), qPrintable(limits));
        // Wine runs the job (killedTerminal_leavesNoProcess shows it ends with the terminal) but
        // answers every query of its limits with none.
        if (test::underWine())
            QSKIP("under Wine a job's limits cannot be read back");
        QVERIFY2(limits.contains(QLatin1String("process memory: 2147483648\n")), qPrintable(limits));
        QVERIFY2(limits.contains(QLatin1String("killed when the job closes: yes\n")), qPrintable(limits));
#else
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
#endif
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
        QVERIFY(anHourOld(temp + QStringLiteral("/quenlo-conversion-unlocked")));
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

QUENLO_TEST_GUILESS_MAIN(TestConversionEnds)
#include "tst_conversionends.moc"
