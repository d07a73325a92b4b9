// The terminal on SQL Server, over the wire: the TDS test server serves SQLite files made here
// (or the demo plant) and the terminal reaches it through Qt's ODBC driver and FreeTDS, as a
// plant would run it.
#include "app/clock.h"
#include "app/globalvars.h"
#include "app/messages.h"
#include "app/settings.h"
#include "dashboard/refresh.h"
#include "document_viewer/documentviewer.h"
#include "documents/officeconversion.h"
#include "elements/markupbutton.h"
#include "elements/textelement.h"
#include "machine_select/entrylist.h"
#include "machine_select/tform1.h"
#include "main_window/ttabbedform.h"
#include "support/db_sqlite_file.h"
#include "support/programs.h"
#include "support/tds_server.h"
#include "support/test_certificates.h"
#include "support/test_main.h"
#include "support/ui_mainwindow_fixture.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include <memory>
#include <optional>

using namespace quenlo;
using quenlo::testing::MainWindowFixture;

namespace {

const QString kSent = QStringLiteral("email erfolgreich versendet !");
const QString kWarning = QStringLiteral("ACHTUNG !\r\nProbleme beim Verbindungsaufbau zur Datenbank !\r\n"
                                        "Verbindungsversuch: ");

QString binary(const QString &name)
{
    return test::buildProgram(name);
}

// Settings of the fixture, switched to the server; the password file holds the password the
// server expects, or the one given.
void useServer(const test::TdsServer &server, const QString &password = QString())
{
    Settings s = server.terminalSettings(settings());
    if (!password.isNull())
        s.passwordSource =
            test::writePasswordFile(QFileInfo(server.passwordFile()).dir().filePath(QStringLiteral("other-pw")), password);
    setSettings(s);
}

// Every warning and debug line the process writes while it lives.
class MessageLog
{
public:
    MessageLog()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &ctx, const QString &msg) {
            s_lines << msg;
            if (s_previous)
                s_previous(type, ctx, msg);
        });
        s_previous = m_previous;
    }
    ~MessageLog() { qInstallMessageHandler(m_previous); }
    QString all() const { return s_lines.join(u'\n'); }

private:
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
    QtMessageHandler m_previous = nullptr;
};

// A PDF of about 20 MB: pages of noise that no compression shrinks.
constexpr int kLargePdfPages = 10;
QByteArray largePdf()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(300);
    QPainter painter(&writer);
    QRandomGenerator random(20);
    QImage noise(1400, 1400, QImage::Format_RGB32);
    for (int page = 0; page < kLargePdfPages; ++page) {
        if (page > 0)
            writer.newPage();
        for (int y = 0; y < noise.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x)
                line[x] = 0xFF000000u | (random.generate() & 0xFFFFFFu);
        }
        painter.drawImage(QRect(100, 100, 2200, 2200), noise);
        painter.drawText(QPoint(100, 2500), QStringLiteral("Seite %1").arg(page + 1));
    }
    painter.end();
    return bytes;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

using quenlo::testing::tapHeader;

void type(QWidget *edit, const QString &text)
{
    for (const char32_t cp : text.toUcs4())
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString::fromUcs4(&cp, 1), Qt::NoModifier);
}

// "1:02:03 Std." / "-0:05:07 Std." / "42 sec." as seconds; nullopt for other texts.
std::optional<qint64> durationSeconds(const QString &text)
{
    static const QRegularExpression hms(QStringLiteral("^(-?)(\\d+):(\\d{2}):(\\d{2}) Std\\.$"));
    if (const auto m = hms.match(text); m.hasMatch()) {
        const qint64 s = m.captured(2).toLongLong() * 3600 + m.captured(3).toLongLong() * 60 + m.captured(4).toLongLong();
        return m.captured(1).isEmpty() ? s : -s;
    }
    return std::nullopt;
}

// Two texts that differ at most in running durations ("Zustand seit 0:12:01 Std.") by the
// seconds that passed between two runs.
bool sameButForSeconds(const QString &a, const QString &b, qint64 seconds)
{
    static const QRegularExpression duration(QStringLiteral("-?\\d+:\\d{2}:\\d{2} Std\\."));
    QString ra = a, rb = b;
    if (ra.replace(duration, QStringLiteral("#")) != rb.replace(duration, QStringLiteral("#")))
        return false;
    auto ia = duration.globalMatch(a), ib = duration.globalMatch(b);
    while (ia.hasNext() && ib.hasNext()) {
        const auto da = durationSeconds(ia.next().captured(0)), db = durationSeconds(ib.next().captured(0));
        if (!da || !db || qAbs(*da - *db) > seconds)
            return false;
    }
    return true;
}

// Empty when both pictures agree, else the first element that differs. Running durations may
// differ by the seconds that passed between the two pictures.
QString snapshotDifference(const QJsonObject &a, const QJsonObject &b, qint64 seconds)
{
    if (a.keys() != b.keys())
        return QStringLiteral("element names differ");
    for (const QString &key : a.keys()) {
        const QJsonObject ea = a.value(key).toObject(), eb = b.value(key).toObject();
        bool same = ea.keys() == eb.keys();
        for (const QString &field : ea.keys()) {
            if (same && ea.value(field) != eb.value(field))
                same = ea.value(field).isString() && sameButForSeconds(ea.value(field).toString(), eb.value(field).toString(), seconds);
        }
        if (!same)
            return key + QStringLiteral(": ") + QString::fromUtf8(QJsonDocument(ea).toJson(QJsonDocument::Compact))
                + QStringLiteral(" vs ") + QString::fromUtf8(QJsonDocument(eb).toJson(QJsonDocument::Compact));
    }
    return {};
}

struct ProcessResult {
    int exitCode = -1;
    QByteArray out, err;
};

ProcessResult runQuenlo(const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(binary(QStringLiteral("quenlo")), args);
    ProcessResult r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Copies of the text in the writable memory of a running process (heap, stacks, anonymous
// mappings), as UTF-8 and as UTF-16 (Qt's strings). Null when that memory cannot be read.
struct Copies {
    int utf8 = 0;
    int utf16 = 0;
};
std::optional<Copies> copiesInMemory(qint64 pid, const QString &text)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QFile memory(QStringLiteral("/proc/%1/mem").arg(pid));
    if (!maps.open(QIODevice::ReadOnly) || !memory.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    const QByteArray utf8 = text.toUtf8();
    const QByteArray utf16(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    Copies found;
    bool readAny = false;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2 || !fields[1].startsWith("rw"))
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        const qint64 from = range.value(0).toLongLong(nullptr, 16);
        const qint64 to = range.value(1).toLongLong(nullptr, 16);
        // Reservations of many GB are a sanitizer's shadow memory, never a heap of ours.
        if (to <= from || to - from > (qint64(4) << 30) || !memory.seek(from))
            continue;
        // In pieces that overlap, so that a copy across two is seen; it counts where it starts.
        constexpr qint64 piece = 16 << 20;
        const qint64 overlap = utf16.size() - 1;
        const auto count = [piece](const QByteArray &bytes, const QByteArray &needle) {
            int n = 0;
            for (qsizetype i = bytes.indexOf(needle); i >= 0 && i < piece; i = bytes.indexOf(needle, i + 1))
                ++n;
            return n;
        };
        for (qint64 at = from; at < to; at += piece) {
            if (!memory.seek(at))
                break;
            const QByteArray bytes = memory.read(qMin(piece + overlap, to - at));
            if (bytes.isEmpty())
                break;
            readAny = true;
            found.utf8 += count(bytes, utf8);
            found.utf16 += count(bytes, utf16);
        }
    }
    if (!readAny)
        return std::nullopt;
    return found;
}

// The demo's settings file with the database part switched to the server; encrypted and
// checked against caFile when one is given, as a plant runs.
QString writeMssqlIni(const QString &folder, const test::TdsServer &server, const QString &machineFile,
                      const QString &caFile = QString())
{
    const QString ini = folder + QStringLiteral("/mssql.ini");
    QFile::remove(ini);
    QFile::copy(folder + QStringLiteral("/quenlo.ini"), ini);
    QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
    QSettings s(ini, QSettings::IniFormat);
    s.setValue(QStringLiteral("database/driver"), QStringLiteral("mssql"));
    s.setValue(QStringLiteral("database/server"), server.serverSetting());
    s.setValue(QStringLiteral("database/login"), QStringLiteral("mde_terminal"));
    s.setValue(QStringLiteral("database/odbc_driver"), test::TdsServer::odbcDriver());
    if (caFile.isEmpty()) {
        s.setValue(QStringLiteral("database/encrypt"), QStringLiteral("off"));
    } else {
        s.setValue(QStringLiteral("database/encrypt"), QStringLiteral("require"));
        s.setValue(QStringLiteral("database/ca_file"), caFile);
    }
    s.setValue(QStringLiteral("machine/file"), machineFile);
    s.sync();
    return ini;
}

// Settings for the server without encryption, the password coming from QUENLO_DB_PASSWORD.
QString writePlainMssqlIni(const QString &ini, const test::TdsServer &server, const QString &machineFile)
{
    QSettings s(ini, QSettings::IniFormat);
    s.setValue(QStringLiteral("database/driver"), QStringLiteral("mssql"));
    s.setValue(QStringLiteral("database/server"), server.serverSetting());
    s.setValue(QStringLiteral("database/login"), QStringLiteral("mde_terminal"));
    s.setValue(QStringLiteral("database/encrypt"), QStringLiteral("off"));
    s.setValue(QStringLiteral("machine/file"), machineFile);
    s.sync();
    return ini;
}

QString writeSqliteIni(const QString &folder, const QString &machineFile)
{
    const QString ini = folder + QStringLiteral("/sqlite.ini");
    QFile::remove(ini);
    QFile::copy(folder + QStringLiteral("/quenlo.ini"), ini);
    QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
    QSettings s(ini, QSettings::IniFormat);
    s.setValue(QStringLiteral("machine/file"), machineFile);
    s.sync();
    return ini;
}

} // namespace

class WireTerminalTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void snapshotIsTheSameInBothModes();
    void umlautsInAndOutUnderLangC();
    void passwordIsNotInTheTerminalsMemoryAfterLogin_data();
    void passwordIsNotInTheTerminalsMemoryAfterLogin();
    void documentTabsLoadThroughTheServer();
    void helpRequestWritesRow123_data();
    void helpRequestWritesRow123();
    void machineListThroughTheServer();
    void wrongPasswordWarnsAndShowsNoPassword();
    void serverDownAtStartWarnsThenRecovers();
    void connectionDroppedMidRefreshRecoversOnNextTick();
    void emptyMachineNumberIsTheEmptyText();
    void aRefreshMakesOneRoundTripPerStatement();
    void machineNumberThatCannotBeAKey_data();
    void machineNumberThatCannotBeAKey();
    void refusedLoginWaitsAndTheWarningCountsAttempts();
    void pinCheckShowsItWaitsOnTheDatabase();
    void helpRowIsWrittenOnceAfterACut_data();
    void helpRowIsWrittenOnceAfterACut();

private:
    // A window on the server, its files and the fixture; the server started on the files.
    void startWindow(bool runFormCreate = true);
    void startShownWindow();

    std::unique_ptr<MainWindowFixture> fx;
    std::unique_ptr<test::TdsServer> server;
    TTabbedForm *w = nullptr;
};

void WireTerminalTest::initTestCase()
{
    QVERIFY(QFile::exists(test::TdsServer::script()));
    QVERIFY(QFile::exists(binary(QStringLiteral("quenlo"))));
}

void WireTerminalTest::cleanup()
{
    unpinClock();
    fx.reset();
    server.reset();
    w = nullptr;
}

void WireTerminalTest::startWindow(bool runFormCreate)
{
    if (!server)
        server = std::make_unique<test::TdsServer>(fx->folder());
    useServer(*server);
    w = fx->createWindow();
    if (runFormCreate) {
        w->FormCreate();
        QVERIFY(fx->waitIdle());
    }
}

// On screen at the tablet's size, connected after its first refresh.
void WireTerminalTest::startShownWindow()
{
    startWindow(false);
    w->resize(1080, 1920);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    w->FormCreate();
    QVERIFY(fx->waitIdle());
    QCOMPARE(IsConnected, 1);
}

void WireTerminalTest::snapshotIsTheSameInBothModes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path();
    QProcess demo;
    demo.start(binary(QStringLiteral("quenlo-demo-db")), {folder, QStringLiteral("--reference"),
                                                           QStringLiteral("2026-12-17 08:00")});
    QVERIFY(demo.waitForFinished(120000));
    QCOMPARE(demo.exitCode(), 0);

    QStringList machines;
    {
        test::SqliteFile mde(folder + QStringLiteral("/MDE.sqlite"));
        const int n = mde.scalar(QStringLiteral("SELECT count(*) FROM INFO")).toInt();
        for (int i = 0; i < n; ++i)
            machines << mde.scalar(QStringLiteral("SELECT Maschinen_Nr FROM INFO ORDER BY Maschinen_Nr LIMIT 1 OFFSET ?"),
                                   {i}).toString();
    }
    machines << QStringLiteral("X99"); // no such machine
    QVERIFY(machines.size() >= 3);

    // Over an encrypted session, the certificate checked against the plant's CA.
    QTemporaryDir certDir;
    QVERIFY(certDir.isValid());
    const test::TestCertificates certs(certDir.path());
    server = std::make_unique<test::TdsServer>(folder, certs.serverArgs());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUENLO_DB_PASSWORD"), server->password());
    for (const QString &machine : machines) {
        const QString machineFile = folder + QStringLiteral("/Maschine-") + machine + QStringLiteral(".ini");
        {
            QFile f(machineFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(machine.toUtf8() + "\r\n");
        }
        const auto heartbeats = [&folder, &machine]() {
            test::SqliteFile mde(folder + QStringLiteral("/MDE.sqlite"));
            return mde.scalar(QStringLiteral("SELECT count(*) FROM WIFI_CHECK WHERE Maschine = ?"), {machine}).toInt();
        };
        const int heartbeatsBefore = heartbeats();
        QElapsedTimer clock; // a slow build (the sanitizers) takes seconds per run
        clock.start();
        const ProcessResult viaSqlite = runQuenlo(
            {QStringLiteral("--config"), writeSqliteIni(folder, machineFile), QStringLiteral("--snapshot")}, env);
        QVERIFY2(viaSqlite.exitCode == 0, viaSqlite.err.constData());
        const QString mssqlIni = writeMssqlIni(folder, *server, machineFile, certs.caFile());
        if (!test::TdsServer::driverReadsOwnSections()) {
            // Still encrypted, the certificate taken unchecked: this driver cannot check it.
            QSettings ini(mssqlIni, QSettings::IniFormat);
            ini.setValue(QStringLiteral("database/trust_server_certificate"), QStringLiteral("true"));
        }
        const ProcessResult viaServer =
            runQuenlo({QStringLiteral("--config"), mssqlIni, QStringLiteral("--snapshot")}, env);
        QVERIFY2(viaServer.exitCode == 0, viaServer.err.constData());

        const QJsonObject a = QJsonDocument::fromJson(viaSqlite.out).object();
        const QJsonObject b = QJsonDocument::fromJson(viaServer.out).object();
        QVERIFY(!a.isEmpty());
        const QString difference = snapshotDifference(a, b, clock.elapsed() / 1000 + 1);
        QVERIFY2(difference.isEmpty(), qPrintable(machine + QStringLiteral(": ") + difference));
        // Each run wrote its heartbeat, the server's through the day-first text.
        QCOMPARE(heartbeats(), heartbeatsBefore + 2);
        test::SqliteFile mde(folder + QStringLiteral("/MDE.sqlite"));
        const QDateTime last = QDateTime::fromString(
            mde.scalar(QStringLiteral("SELECT Datum FROM WIFI_CHECK ORDER BY sql_id DESC LIMIT 1")).toString(),
            QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY(qAbs(last.secsTo(QDateTime::currentDateTime())) < 120);
    }
    QVERIFY(!server->log().contains(server->password()));
    // Every login came after a handshake: both connections of each run.
    const QString log = server->log();
    QCOMPARE(log.count(QStringLiteral("tls handshake done")), 2 * int(machines.size()));
    QCOMPARE(log.count(QStringLiteral("login user=")), 2 * int(machines.size()));
}

void WireTerminalTest::passwordIsNotInTheTerminalsMemoryAfterLogin_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::newRow("password file") << true;
    QTest::newRow("environment variable") << false;
}

// What a core dump or a memory reader would find once the terminal is logged in and running:
// no Qt string holds the password. Its UTF-8 form is not checked: the process environment
// keeps the variable, and the ODBC driver manager and FreeTDS convert the connection string
// to UTF-8 and free that copy without wiping it; neither is the terminal's to clear.
void WireTerminalTest::passwordIsNotInTheTerminalsMemoryAfterLogin()
{
#ifndef Q_OS_LINUX
    QSKIP("reads the process's memory through /proc");
#endif
    QFETCH(bool, fromFile);
    fx = std::make_unique<MainWindowFixture>();
    fx->addRunningMachine();
    fx->writeMachineFile("C05\r\n");
    const QString password = QStringLiteral("Nur;{Beim}Login-%1").arg(QRandomGenerator::global()->generate());
    server = std::make_unique<test::TdsServer>(fx->folder(), QStringList(), password);

    const QString ini = fx->folder() + QStringLiteral("/memory.ini");
    {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("database/driver"), QStringLiteral("mssql"));
        s.setValue(QStringLiteral("database/server"), server->serverSetting());
        s.setValue(QStringLiteral("database/login"), QStringLiteral("mde_terminal"));
        s.setValue(QStringLiteral("database/encrypt"), QStringLiteral("off"));
        if (fromFile)
            s.setValue(QStringLiteral("database/password_file"), server->passwordFile());
        s.setValue(QStringLiteral("machine/file"), fx->machineFile());
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QUENLO_DB_PASSWORD"));
    if (!fromFile)
        env.insert(QStringLiteral("QUENLO_DB_PASSWORD"), password);
    QProcess terminal;
    terminal.setProcessEnvironment(env);
    terminal.start(binary(QStringLiteral("quenlo")), {QStringLiteral("--config"), ini});
    QVERIFY(terminal.waitForStarted(10000));
    const auto stop = qScopeGuard([&terminal] {
        terminal.kill();
        terminal.waitForFinished(10000);
    });
    // Both logins done and the first refresh under way.
    QTRY_VERIFY_WITH_TIMEOUT(server->logins() == 2 && server->requests() >= 4, 60000);
    QTest::qWait(500);
    QCOMPARE(server->logins(), 2);

    const std::optional<Copies> copies = copiesInMemory(terminal.processId(), password);
    if (!copies)
        QSKIP("the terminal's memory cannot be read here (it is not dumpable: root only)");
    qInfo("copies of the password in the terminal's memory: %d as UTF-16, %d as UTF-8", copies->utf16,
          copies->utf8);
    QCOMPARE(copies->utf16, 0);
}

void WireTerminalTest::umlautsInAndOutUnderLangC()
{
    // A service or a kiosk login runs without a UTF-8 locale; Polish letters are outside the
    // server's code page 1252 and still arrive, as nvarchar.
    fx = std::make_unique<MainWindowFixture>();
    const QString machine = QStringLiteral("Prüfstand-Ö-Łódź");
    fx->addRunningMachine(machine, QStringLiteral("FA-Größe"));
    fx->execMde(QStringLiteral("UPDATE Fertigungsauftraege SET Mat_Nr = ? WHERE fertigungsauftragNr = ?"),
                {QStringLiteral("Dübel Ø8 für Fräsen, Kraków"), QStringLiteral("FA-Größe")});
#ifdef Q_OS_WIN
    // Without a byte-order mark Windows reads the file in its ANSI code page, which has no Ł.
    fx->writeMachineFile("\xEF\xBB\xBF" + machine.toUtf8() + "\r\n");
#else
    fx->writeMachineFile(machine.toUtf8() + "\r\n");
#endif
    server = std::make_unique<test::TdsServer>(fx->folder());

    const QString ini = writePlainMssqlIni(fx->folder() + QStringLiteral("/lang-c.ini"), *server, fx->machineFile());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.insert(QStringLiteral("QUENLO_DB_PASSWORD"), server->password());
    const ProcessResult r = runQuenlo({QStringLiteral("--config"), ini, QStringLiteral("--snapshot")}, env);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QJsonObject snap = QJsonDocument::fromJson(r.out).object();
    // Out: texts of the rows. In: the machine number found its row.
    QCOMPARE(snap.value(QStringLiteral("TMSFNCButton1")).toObject().value(QStringLiteral("text")).toString(),
             QStringLiteral("FA-Größe"));
    QCOMPARE(snap.value(QStringLiteral("Text6")).toObject().value(QStringLiteral("text")).toString(),
             QStringLiteral("Dübel Ø8 für Fräsen, Kraków"));
    // In: the heartbeat carries the machine number as it is.
    test::SqliteFile mde(fx->folder() + QStringLiteral("/MDE.sqlite"));
    QCOMPARE(mde.scalar(QStringLiteral("SELECT Maschine FROM WIFI_CHECK")).toString(), machine);
}

void WireTerminalTest::documentTabsLoadThroughTheServer()
{
    fx = std::make_unique<MainWindowFixture>();
    fx->addRunningMachine();
    fx->writeMachineFile("C05\r\n");
    const QByteArray pdf = largePdf();
    QVERIFY2(pdf.size() >= 20 * 1000 * 1000, qPrintable(QString::number(pdf.size())));
    const QByteArray docx = fileBytes(qEnvironmentVariable("QUENLO_SOURCE_DIR")
                                      + QStringLiteral("/tools/demo_db/samples/Arbeitsanweisung.docx"));
    QVERIFY(docx.startsWith("PK"));
    fx->execMde(QStringLiteral("UPDATE INFO SET BinaerDatei = ?, Binaerpdf = ? WHERE Maschinen_Nr = 'C05'"), {docx, pdf});
    startShownWindow();
    if (QTest::currentTestFailed())
        return;

    auto *drawing = w->element<DocumentViewer>(QStringLiteral("VDocument2"));
    tapHeader(w, QStringLiteral("TabItem3"));
    QVERIFY(fx->waitIdle(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!drawing->isBusy(), 30000);
    QCOMPARE(drawing->documentKind(), DocumentKind::Pdf);
    QCOMPARE(drawing->pageCount(), kLargePdfPages);

    // The Word document needs LibreOffice, which a Windows test machine (Wine) lacks.
    if (officeConverterPath().isEmpty())
        QSKIP("LibreOffice is not installed: the Word document is not tried");
    auto *article = w->element<DocumentViewer>(QStringLiteral("VDocument1"));
    tapHeader(w, QStringLiteral("TabItem2"));
    QVERIFY(fx->waitIdle(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!article->isBusy(), 120000);
    QCOMPARE(article->documentKind(), DocumentKind::Docx);
    QVERIFY(article->pageCount() >= 1);
    QCOMPARE(fx->messages, QStringList());
}

void WireTerminalTest::helpRequestWritesRow123_data()
{
    QTest::addColumn<bool>("rowPresent");
    QTest::addColumn<QString>("nocount"); // the server's switch: off, default (login default ON), force
    for (const char *nocount : {"off", "default", "force"}) {
        QTest::addRow("row 123 present, nocount %s", nocount) << true << QString::fromLatin1(nocount);
        QTest::addRow("row 123 missing, nocount %s", nocount) << false << QString::fromLatin1(nocount);
    }
}

void WireTerminalTest::helpRequestWritesRow123()
{
    QFETCH(bool, rowPresent);
    QFETCH(QString, nocount);
    fx = std::make_unique<MainWindowFixture>();
    fx->addRunningMachine();
    fx->writeMachineFile("C05\r\n");
    fx->addHelpRequestRows(rowPresent);
    server = std::make_unique<test::TdsServer>(fx->folder());
    server->command(QStringLiteral("nocount ") + nocount);
    startWindow();
    QCOMPARE(IsConnected, 1);

    tapHeader(w, QStringLiteral("TabItem4"));
    w->TMSFNCButton4Click();
    QSignalSpy finished(w, &TTabbedForm::pinCheckFinished);
    type(w->element<QLineEdit>(QStringLiteral("Password")), QStringLiteral("4711"));
    QVERIFY(finished.wait(30000));
    QCOMPARE(fx->messages, QStringList{kSent});

    test::SqliteFile k(fx->folder() + QStringLiteral("/KORVANEX.sqlite"));
    QCOMPARE(k.scalar(QStringLiteral("SELECT count(*) FROM email_server")).toInt(), 2);
    const QString where = rowPresent ? QStringLiteral("sql_id = 123") : QStringLiteral("sql_id <> 5");
    const QString message = k.scalar(QStringLiteral("SELECT V_Message FROM email_server WHERE ") + where).toString();
    QVERIFY2(message.contains(QStringLiteral("Mitarbeiter: Jörg Müller")), qPrintable(message));
    QVERIFY(message.contains(QStringLiteral("Mit freundlichen Grüßen")));
    QCOMPARE(k.scalar(QStringLiteral("SELECT Betreff FROM email_server WHERE ") + where).toString(),
             QStringLiteral("Maschine C05 benötigt Hilfe ..."));
    QCOMPARE(k.scalar(QStringLiteral("SELECT Empfaenger FROM email_server WHERE sql_id = 5")).toString(),
             QStringLiteral("andere@example.com"));
}

void WireTerminalTest::machineListThroughTheServer()
{
    fx = std::make_unique<MainWindowFixture>();
    fx->writeMachineFile("C05\r\n");
    int key = 1;
    const QList<QStringList> machines = {{QStringLiteral("M10"), QStringLiteral("Fräsen"), QStringLiteral("10.0.0.10")},
                                         {QStringLiteral("m02"), QStringLiteral("Drehen"), QStringLiteral("10.0.0.2")},
                                         {QStringLiteral("M03"), QStringLiteral("Schleifen"), QStringLiteral("   ")},
                                         {QStringLiteral("M01"), QStringLiteral("Prüfen"), QStringLiteral("10.0.0.1  ")}};
    for (const QStringList &m : machines)
        fx->execMde(QStringLiteral("INSERT INTO INFO (Maschine, Maschinen_Nr, Maschinengruppe, IP_Adresse) "
                                   "VALUES (?, ?, ?, ?)"),
                    {key++, m[0], m[1], m[2]});
    fx->execMde(QStringLiteral("INSERT INTO INFO (Maschine, Maschinen_Nr, Maschinengruppe) VALUES (9, 'M09', 'ohne IP')"));
    startWindow();
    TForm1 form(w);
    Form1 = &form;
    form.FormCreate();
    QVERIFY(fx->waitIdle());
    QStringList captions;
    for (int i = 0; i < form.TMSFMXTableView1->count(); ++i)
        captions << form.TMSFMXTableView1->caption(i);
    Form1 = nullptr;
    // SQL Server's order ignores case; blank and missing addresses are no machines of the list.
    QCOMPARE(captions, (QStringList{QStringLiteral("M01"), QStringLiteral("m02"), QStringLiteral("M10")}));
}

void WireTerminalTest::wrongPasswordWarnsAndShowsNoPassword()
{
    MessageLog log;
    fx = std::make_unique<MainWindowFixture>();
    fx->addRunningMachine();
    fx->writeMachineFile("C05\r\n");
    server = std::make_unique<test::TdsServer>(fx->folder());
    const QString wrong = QStringLiteral("Nicht;das{Richtige}");
    useServer(*server, wrong);
    w = fx->createWindow();
    w->FormCreate();
    QVERIFY(fx->waitIdle());
    QCOMPARE(IsConnected, 0);
    QCOMPARE(w->element<TextElement>(QStringLiteral("Text1"))->text(), kWarning + QStringLiteral("1"));
    QVERIFY(server->log().contains(QStringLiteral("login user=mde_terminal")));
    const QString everything = log.all() + fx->messages.join(u'\n') + server->log()
        + QString::fromUtf8(QJsonDocument(w->dashboardSnapshot()).toJson());
    QVERIFY(everything.contains(QStringLiteral("Login failed")));
    QVERIFY2(!everything.contains(wrong), qPrintable(everything));
    QVERIFY(!everything.contains(server->password()));
}

void WireTerminalTest::serverDownAtStartWarnsThenRecovers()
{
    fx = std::make_unique<MainWindowFixture>();
    fx->addRunningMachine();
    fx->writeMachineFile("C05\r\n");
    server = std::make_unique<test::TdsServer>(fx->folder());
    server->command(QStringLiteral("refuse-logins on"));
    startWindow();
    QCOMPARE(IsConnected, 0);
    QCOMPARE(w->element<TextElement>(QStringLiteral("Text1"))->text(), kWarning + QStringLiteral("1"));
    w->Timer1Timer();
    QVERIFY(fx->waitIdle());
    QCOMPARE(w->element<TextElement>(QStringLiteral("Text1"))->text(), kWarning + QStringLiteral("2"));

    server->command(QStringLiteral("refuse-logins off"));
    w->Timer1Timer();
    QVERIFY(fx->waitIdle());
    QCOMPARE(IsConnected, 1);
    QVERIFY(!w->element<TextElement>(QStringLiteral("Text1"))->text().startsWith(QStringLiteral("ACHTUNG")));
    QCOMPARE(w->element<MarkupButton>(QStringLiteral("TMSFNCButton1"))->plainText(), QStringLiteral("FA-100"));
}

void WireTerminalTest::connectionDroppedMidRefreshRecoversOnNextTick()
{
    fx = std::make_unique<MainWindowFixture>();
    fx->addRunningMachine();
    fx->writeMachineFile("C05\r\n");
    fx->execMde(QStringLiteral("INSERT INTO Archiv (Auftrag_Nr, Zaehler_Prod, Zaehler_Ruest, Schrott, Zeit_Prod, "
                               "Ablieferung, Datum_Ende) VALUES ('FA-100', 300, 20, 3, 5400, '2026-12-16 06:00:00', "
                               "'2026-12-16 14:00:00')"));
    startWindow();
    QCOMPARE(IsConnected, 1);
    const QJsonObject before = w->dashboardSnapshot();

    // New counts everywhere, then the line dies in the middle of the third result set.
    fx->execMde(QStringLiteral("UPDATE INFO SET Zaehler_Prod = 777, Schrott = 44, Zeit_Prod = 9000"));
    fx->execMde(QStringLiteral("UPDATE Archiv SET Zaehler_Prod = 555"));
    const int heartbeats = fx->countRows(QStringLiteral("MDE"), QStringLiteral("WIFI_CHECK"));
    server->command(QStringLiteral("drop 1 2"));
    bool failed = false;
    w->DOUpdateMaschine([&failed](const RefreshResult &r) { failed = r.failed; });
    QVERIFY(fx->waitIdle());
    QVERIFY(failed);
    const QJsonObject broken = w->dashboardSnapshot();
    QVERIFY(server->log().contains(QStringLiteral("dropping the connection mid-result")));

    // The line is back: the next tick gives the whole new picture.
    w->Timer1Timer();
    QVERIFY(fx->waitIdle());
    const QJsonObject after = w->dashboardSnapshot();
    QVERIFY(after != before);
    QCOMPARE(IsConnected, 1);
    // What the broken run left is, element by element, the old or the new picture: no value
    // from a result that arrived in part.
    for (const QString &key : broken.keys()) {
        const QJsonValue v = broken.value(key);
        QVERIFY2(v == before.value(key) || v == after.value(key),
                 qPrintable(key + QStringLiteral(": ") + QString::fromUtf8(QJsonDocument(v.toObject()).toJson())));
    }
    QVERIFY(broken != after);
    // One heartbeat for the broken run (written before the drop) and one for the next tick.
    QCOMPARE(fx->countRows(QStringLiteral("MDE"), QStringLiteral("WIFI_CHECK")), heartbeats + 2);
    QCOMPARE(fx->messages, QStringList());
}

void WireTerminalTest::emptyMachineNumberIsTheEmptyText()
{
    // No machine file: the machine number is the empty text, and a row may carry it.
    fx = std::make_unique<MainWindowFixture>();
    fx->addRunningMachine(QString(""), QStringLiteral("FA-LEER"));
    QByteArray pdf;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        painter.drawText(QPoint(100, 100), QStringLiteral("Zeichnung ohne Maschine"));
    }
    fx->execMde(QStringLiteral("UPDATE INFO SET Binaerpdf = ?"), {pdf});
    startShownWindow();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(w->element<MarkupButton>(QStringLiteral("TMSFNCButton1"))->plainText(), QStringLiteral("FA-LEER"));
    {
        test::SqliteFile mde(fx->folder() + QStringLiteral("/MDE.sqlite"));
        QCOMPARE(mde.scalar(QStringLiteral("SELECT count(*) FROM WIFI_CHECK WHERE Maschine = ''")).toInt(), 1);
        QCOMPARE(mde.scalar(QStringLiteral("SELECT count(*) FROM WIFI_CHECK WHERE Maschine IS NULL")).toInt(), 0);
    }
    auto *drawing = w->element<DocumentViewer>(QStringLiteral("VDocument2"));
    tapHeader(w, QStringLiteral("TabItem3"));
    QVERIFY(fx->waitIdle());
    QTRY_VERIFY_WITH_TIMEOUT(!drawing->isBusy(), 30000);
    QCOMPARE(drawing->documentKind(), DocumentKind::Pdf);
    QCOMPARE(fx->messages, QStringList());
}

void WireTerminalTest::aRefreshMakesOneRoundTripPerStatement()
{
    fx = std::make_unique<MainWindowFixture>();
    fx->addRunningMachine();
    fx->writeMachineFile("C05\r\n");
    fx->execMde(QStringLiteral("INSERT INTO Archiv (Auftrag_Nr, Zaehler_Prod, Ablieferung, Datum_Ende) VALUES "
                               "('FA-100', 300, '2026-12-16 06:00:00', '2026-12-16 14:00:00')"));
    startWindow();
    QCOMPARE(IsConnected, 1);
    const qsizetype before = server->log().size();
    server->command(QStringLiteral("reset-stats"));
    bool complete = false;
    w->DOUpdateMaschine([&complete](const RefreshResult &r) { complete = r.complete; });
    QVERIFY(fx->waitIdle());
    QVERIFY(complete);
    // Every message the client sent is one statement: no preparing, no releasing.
    const QStringList requests = server->log().mid(before).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(server->requests(), int(requests.size()));
    QVERIFY(requests.size() >= 8);
    for (const QString &line : requests)
        QVERIFY2(line.startsWith(QStringLiteral("rpc sp_executesql ")), qPrintable(line));
}

void WireTerminalTest::machineNumberThatCannotBeAKey_data()
{
    QTest::addColumn<int>("length");
    // Longer than the key columns (nvarchar(20)); from 127 characters on, the ODBC driver
    // binds a long text type that SQL Server will not compare.
    QTest::newRow("21 characters") << 21;
    QTest::newRow("130 characters") << 130;
}

void WireTerminalTest::machineNumberThatCannotBeAKey()
{
    QFETCH(int, length);
    const QString machine = QStringLiteral("C05") + QString(length - 3, u'X');
    fx = std::make_unique<MainWindowFixture>();
    fx->addRunningMachine();
    fx->writeMachineFile(machine.toUtf8() + "\r\n");
    startWindow();
    QCOMPARE(IsConnected, 1);
    QCOMPARE(w->element<MarkupButton>(QStringLiteral("TMSFNCButton2"))->plainText(), machine);
    // Said once, clearly; the refresh itself runs to its end as for a machine without a row.
    QCOMPARE(fx->messages.size(), 1);
    QVERIFY2(fx->messages.first().contains(QStringLiteral("länger als 20 Zeichen")), qPrintable(fx->messages.first()));
    QCOMPARE(w->element<MarkupButton>(QStringLiteral("TMSFNCButton1"))->plainText(), QString());
    bool failed = true;
    w->DOUpdateMaschine([&failed](const RefreshResult &r) { failed = r.failed; });
    QVERIFY(fx->waitIdle());
    QVERIFY(!failed);
    QCOMPARE(fx->messages.size(), 1);

    // The document tabs find nothing for it, as for any unknown machine: no database error.
    tapHeader(w, QStringLiteral("TabItem3"));
    QVERIFY(fx->waitIdle());
    QCOMPARE(fx->messages.size(), 2);
    QVERIFY2(fx->messages.last().contains(QStringLiteral("nicht gefunden")), qPrintable(fx->messages.last()));
    QVERIFY(!fx->messages.last().contains(QStringLiteral("fehlgeschlagen")));

    // A snapshot has nobody to close a box: the same notice goes to stderr and it ends.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUENLO_DB_PASSWORD"), server->password());
    const ProcessResult r = runQuenlo(
        {QStringLiteral("--config"),
         writePlainMssqlIni(fx->folder() + QStringLiteral("/snapshot.ini"), *server, fx->machineFile()),
         QStringLiteral("--snapshot")},
        env);
    QCOMPARE(r.exitCode, 0);
    // Windows prints in its ANSI code page: the words without umlauts.
    QVERIFY2(r.err.contains("als 20 Zeichen"), r.err.constData());
    const QJsonObject snap = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(snap.value(QStringLiteral("TMSFNCButton2")).toObject().value(QStringLiteral("text")).toString(), machine);
}

void WireTerminalTest::refusedLoginWaitsAndTheWarningCountsAttempts()
{
    const QDateTime t0(QDate(2026, 12, 17), QTime(6, 0, 0));
    pinClock(t0);
    fx = std::make_unique<MainWindowFixture>();
    fx->addRunningMachine();
    fx->writeMachineFile("C05\r\n");
    server = std::make_unique<test::TdsServer>(fx->folder());
    useServer(*server, QStringLiteral("falsch"));
    w = fx->createWindow();
    const auto tick = [&](const QDateTime &at) {
        pinClock(at);
        w->Timer1Timer();
        QVERIFY(fx->waitIdle());
    };
    auto *text1 = w->element<TextElement>(QStringLiteral("Text1"));
    w->FormCreate();
    QVERIFY(fx->waitIdle());
    // One login, refused; the start-up refresh's heartbeat waits too instead of trying again.
    QCOMPARE(server->logins(), 1);
    QCOMPARE(text1->text(), kWarning + QStringLiteral("1"));

    // Ticks within the wait send no login and count no attempt.
    tick(t0.addSecs(5));
    QCOMPARE(server->logins(), 1);
    QCOMPARE(text1->text(), kWarning + QStringLiteral("1"));
    tick(t0.addSecs(10));
    QCOMPARE(server->logins(), 2);
    QCOMPARE(text1->text(), kWarning + QStringLiteral("2"));
    tick(t0.addSecs(20));
    tick(t0.addSecs(29));
    QCOMPARE(server->logins(), 2);
    QCOMPARE(text1->text(), kWarning + QStringLiteral("2"));

    // The right password in the file: the tick after the wait logs in and refreshes.
    test::writePasswordFile(settings().passwordSource.where, server->password());
    tick(t0.addSecs(30));
    QCOMPARE(IsConnected, 1);
    QCOMPARE(server->logins(), 4); // both databases
    QCOMPARE(w->element<MarkupButton>(QStringLiteral("TMSFNCButton1"))->plainText(), QStringLiteral("FA-100"));
    QVERIFY(!text1->text().startsWith(QStringLiteral("ACHTUNG")));
}

void WireTerminalTest::pinCheckShowsItWaitsOnTheDatabase()
{
    fx = std::make_unique<MainWindowFixture>();
    fx->addRunningMachine();
    fx->writeMachineFile("C05\r\n");
    fx->execKorvanex(QStringLiteral("INSERT INTO Mitarbeiter (PIN, Vorname, Nachname) VALUES ('4711', 'Jörg', 'Müller')"));
    fx->execKorvanex(QStringLiteral("INSERT INTO email_server (sql_id, Empfaenger) VALUES (123, 'alt')"));
    startShownWindow();
    tapHeader(w, QStringLiteral("TabItem4"));
    w->TMSFNCButton4Click();
    QSignalSpy finished(w, &TTabbedForm::pinCheckFinished);
    // Each answer comes three seconds late: the look-up alone waits longer than the worker should
    // without a sign.
    server->command(QStringLiteral("delay 3"));
    type(w->element<QLineEdit>(QStringLiteral("Password")), QStringLiteral("4711"));
    QWidget *busy = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((busy = w->findChild<QWidget *>(QStringLiteral("PinBusy"))) && busy->isVisible(), 20000);
    QCOMPARE(busy->parentWidget(), w->element(QStringLiteral("TabItem4")));
    QVERIFY(finished.count() == 0);
    QVERIFY(finished.wait(30000));
    QVERIFY(!busy->isVisible());
    QCOMPARE(fx->messages, QStringList{kSent});
}

void WireTerminalTest::helpRowIsWrittenOnceAfterACut_data()
{
    QTest::addColumn<bool>("rowPresent"); // row 123 there: the UPDATE path, else the INSERT path
    QTest::newRow("row 123 present, cut after the UPDATE") << true;
    QTest::newRow("row 123 missing, cut after the INSERT") << false;
}

void WireTerminalTest::helpRowIsWrittenOnceAfterACut()
{
    QFETCH(bool, rowPresent);
    fx = std::make_unique<MainWindowFixture>();
    fx->addRunningMachine();
    fx->writeMachineFile("C05\r\n");
    fx->addHelpRequestRows(rowPresent);
    startWindow();
    QCOMPARE(IsConnected, 1);
    tapHeader(w, QStringLiteral("TabItem4"));
    w->TMSFNCButton4Click();
    // The write reaches the server and is committed; the answer never comes.
    server->command(rowPresent ? QStringLiteral("cut-after update email_server")
                               : QStringLiteral("cut-after insert email_server"));
    auto *edit = w->element<QLineEdit>(QStringLiteral("Password"));
    QSignalSpy finished(w, &TTabbedForm::pinCheckFinished);
    type(edit, QStringLiteral("4711"));
    QVERIFY(finished.wait(30000));
    QCOMPARE(fx->messages.size(), 1);
    QVERIFY2(fx->messages.first() != kSent, qPrintable(fx->messages.first()));
    QVERIFY(!edit->isHidden()); // the panel stays open with the code

    test::SqliteFile k(fx->folder() + QStringLiteral("/KORVANEX.sqlite"));
    QCOMPARE(k.scalar(QStringLiteral("SELECT count(*) FROM email_server")).toInt(), 2);
    // The worker types the last character again: the row that arrived counts, none is added.
    QTest::keyClick(edit, Qt::Key_Backspace);
    type(edit, QStringLiteral("1"));
    QVERIFY(finished.wait(30000));
    QCOMPARE(fx->messages.last(), kSent);
    QCOMPARE(k.scalar(QStringLiteral("SELECT count(*) FROM email_server")).toInt(), 2);
    const QString where = rowPresent ? QStringLiteral("sql_id = 123") : QStringLiteral("sql_id <> 5");
    QVERIFY(k.scalar(QStringLiteral("SELECT V_Message FROM email_server WHERE ") + where)
                .toString()
                .contains(QStringLiteral("Mitarbeiter: Jörg Müller")));
    const QString log = server->log();
    QCOMPARE(log.count(rowPresent ? QStringLiteral("UPDATE email_server") : QStringLiteral("INSERT INTO email_server")),
             1);
}

QUENLO_TEST_MAIN(WireTerminalTest)
#include "tst_wire_terminal.moc"
