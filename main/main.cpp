// The program's main block: settings, the two windows, the event loop.
#include "app/console.h"
#include "app/globalvars.h"
#include "app/messages.h"
#include "app/processguard.h"
#include "app/programend.h"
#include "app/settings.h"
#include "database/executor.h"
#include "document_viewer/documentviewer.h"
#include "documents/documents.h"
#include "documents/officeconversion.h"
#include "documents/officeprocess.h"
#include "documents/renderprotocol.h"
#include "jobs/fleet.h"
#include "machine_select/tform1.h"
#include "main_window/kiosk.h"
#include "main_window/layout.h"
#include "main_window/maximise.h"
#include "main_window/messagebox.h"
#include "main_window/ttabbedform.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// The top-level error handler: an error that no handler caught is shown, and the event loop
// goes on.
class QuenloApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &error) {
            quenlo::showError(error);
        }
        return false;
    }
};

int runSnapshot(TTabbedForm &form)
{
    bool done = false;
    QObject::connect(&form, &TTabbedForm::formCreateFinished, [&done]() { done = true; });
    form.FormCreate();
    // The connect may take up to the login time-out; the refresh follows it.
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(120000);
    while (!done && guard.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const QByteArray json = QJsonDocument(form.dashboardSnapshot()).toJson(QJsonDocument::Indented);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return done ? 0 : 1;
}

// The viewer's whole path for one file, without a window: kind, LibreOffice for Word/RTF, the
// render process with its limits for page one, then every later page. Exit 0 when the terminal
// would show the document, 2 when not; a later page that fails gets a line of its own.
int runCheckDocument(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(fileName), qPrintable(file.errorString()));
        return 1;
    }
    quenlo::OpenRequest request;
    request.bytes = file.readAll();
    file.close();
    std::printf("kind: %s\n", qPrintable(quenlo::documentKindName(quenlo::detectDocumentKind(request.bytes))));
    std::fflush(stdout);

    request.fit.viewport = quenlo::layoutClientSize(quenlo::DeviceLayout::Tablet);
    // Off this thread, as in the terminal: a Word/RTF conversion is driven there.
    quenlo::OpenedDocument opened;
    std::unique_ptr<QThread> opening(QThread::create([&] { opened = quenlo::openDocument(request); }));
    opening->start();
    opening->wait();
    std::printf("pages: %d\n", int(opened.pageSizes.size()));
    if (!opened.shown) {
        std::printf("refused: %s\n", opened.message.toUtf8().constData());
        return 2;
    }
    std::printf("shown\n");
    std::fflush(stdout);
    for (int page = 1; page < opened.pageSizes.size(); ++page) {
        quenlo::PageRequest part;
        part.hash = opened.hash;
        part.page = page;
        part.pageSize = quenlo::pagePixelSize(opened.pageSizes.at(page), request.fit);
        // A very tall page is shown in parts: its top is what the view asks for first.
        const int rows = int(std::min<qint64>(part.pageSize.height(),
                                              quenlo::render::kMaxAnswerPixels / std::max(1, part.pageSize.width())));
        part.clip = QRect(0, 0, part.pageSize.width(), std::max(1, rows));
        const quenlo::PageImage image = quenlo::renderPage(part);
        if (!image.shown()) {
            std::printf("page %d: %s\n", page + 1, image.message.toUtf8().constData());
            std::fflush(stdout);
        }
    }
    return 0;
}

bool hasArgument(int argc, char *argv[], const char *name)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], name) == 0 || QByteArray(argv[i]).startsWith(QByteArray(QByteArray(name) + '=')))
            return true;
    }
    return false;
}

struct CommandLine {
    QString config; // --config FILE
    QString layout; // --layout LAYOUT; null when not given
    QString checkDocument; // --check-document FILE
    bool snapshot = false;
    bool fleet = false; // --fleet [--json]
    bool json = false;
    bool kiosk = false;
};

// Handles --help and --version itself (and ends the program there).
CommandLine parseCommandLine(const QApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Quenlo – Informationsterminal für eine Produktionsmaschine"));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    QCommandLineOption configOption(QStringList{QStringLiteral("config")},
                                    QStringLiteral("Einstellungsdatei (INI)."), QStringLiteral("FILE"));
    QCommandLineOption layoutOption(QStringList{QStringLiteral("layout")},
                                    QStringLiteral("Ansicht: auto, tablet, desktop oder base."),
                                    QStringLiteral("LAYOUT"));
    QCommandLineOption snapshotOption(QStringList{QStringLiteral("snapshot")},
                                      QStringLiteral("Start und eine Aktualisierung ohne Fenster; gibt das "
                                                     "Dashboard als JSON aus."));
    QCommandLineOption kioskOption(QStringList{QStringLiteral("kiosk")},
                                   QStringLiteral("Für ein Bedienfeld: Vollbild ohne Rahmen, nicht zu schließen."));
    QCommandLineOption checkDocumentOption(QStringList{QStringLiteral("check-document")},
                                           QStringLiteral("Prüft ein Dokument wie der Betrachter, ohne Fenster: "
                                                          "gibt Art, Seitenzahl und shown oder refused aus "
                                                          "(Rückgabe 0 bzw. 2)."),
                                           QStringLiteral("FILE"));
    QCommandLineOption fleetOption(QStringList{QStringLiteral("fleet")},
                                   QStringLiteral("Heartbeats aller Terminals ohne Fenster, stille zuerst "
                                                  "(Rückgabe 0: alle melden sich, 1: eines fehlt, 2: Datenbank "
                                                  "nicht lesbar)."));
    QCommandLineOption jsonOption(QStringList{QStringLiteral("json")}, QStringLiteral("Mit --fleet: als JSON."));
    parser.addOption(configOption);
    parser.addOption(kioskOption);
    parser.addOption(checkDocumentOption);
    parser.addOption(layoutOption);
    parser.addOption(snapshotOption);
    parser.addOption(fleetOption);
    parser.addOption(jsonOption);
    // Qt answers these in a message box when the program has no console, also when its output
    // goes to a pipe or a file as under a script; that output is then where the answer belongs.
    if (quenlo::hasStandardOutput()) {
        if (!parser.parse(QCoreApplication::arguments())) {
            const QString error = QCoreApplication::applicationName() + QStringLiteral(": ") + parser.errorText();
            std::fputs(qPrintable(error + u'\n'), stderr);
            std::exit(1);
        }
        if (parser.isSet(helpOption)) {
            std::fputs(qPrintable(parser.helpText()), stdout);
            std::exit(0);
        }
        if (parser.isSet(versionOption)) {
            std::fputs(qPrintable(QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion()
                                  + u'\n'),
                       stdout);
            std::exit(0);
        }
    }
    parser.process(app);
    CommandLine cli;
    cli.config = parser.value(configOption);
    if (parser.isSet(layoutOption))
        cli.layout = parser.value(layoutOption);
    cli.snapshot = parser.isSet(snapshotOption);
    cli.kiosk = parser.isSet(kioskOption);
    cli.checkDocument = parser.value(checkDocumentOption);
    cli.fleet = parser.isSet(fleetOption);
    cli.json = parser.isSet(jsonOption);
    return cli;
}

// The settings file with the command line's overrides; nothing when a snapshot cannot read it.
std::optional<quenlo::Settings> startupSettings(const CommandLine &cli)
{
    quenlo::Settings settings;
    try {
        settings = quenlo::loadSettings(cli.config);
    } catch (const std::exception &e) {
        if (!cli.checkDocument.isEmpty()) {
            std::fprintf(stderr, "%s\n", e.what()); // the defaults still serve for a check
        } else if (cli.snapshot || cli.fleet) {
            std::fprintf(stderr, "%s\n", e.what());
            return std::nullopt;
        }
        // The terminal still starts, on the defaults, and says why.
        QTimer::singleShot(0, [msg = QString::fromUtf8(e.what())]() { quenlo::showMessage(msg); });
    }
    if (!cli.layout.isNull())
        settings.layout = cli.layout;
    if (cli.kiosk)
        settings.kiosk = true;
    return settings;
}

int runProgram(int argc, char *argv[])
{
    quenlo::keepSecretsOutOfCoreDumps();
    // LibreOffice is started under this program's guard where namespaces cannot end it.
    if (argc >= 2 && qstrcmp(argv[1], quenlo::kOfficeGuardSwitch) == 0)
        return quenlo::runOfficeGuard(argc, argv);
    // Every PDF and picture is parsed and rendered by this program in render mode.
    if (argc >= 2 && qstrcmp(argv[1], quenlo::render::kRenderWorkerSwitch) == 0)
        return quenlo::render::runRenderWorker(argc, argv);
    // Plant IT runs the check, the fleet report, --help and --version on machines without a screen (over ssh).
    bool noScreen = false;
    for (const char *name : {"--check-document", "--fleet", "--help", "--help-all", "-h", "-?", "--version", "-v"})
        noScreen = noScreen || hasArgument(argc, argv, name);
    if (noScreen && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (noScreen || hasArgument(argc, argv, "--snapshot"))
        quenlo::attachToParentConsole();

    // No edit field makes the on-screen keyboard appear by itself.
    QCoreApplication::setAttribute(Qt::AA_DisableNativeVirtualKeyboard);
    QuenloApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quenlo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quenlo"));
    QApplication::setApplicationVersion(QStringLiteral(QUENLO_VERSION));
    quenlo::useMessageBox();

    const CommandLine cli = parseCommandLine(app);
    quenlo::setOfficeGuardProgram(QCoreApplication::applicationFilePath());
    quenlo::removeStaleConversionFolders();
    const std::optional<quenlo::Settings> loaded = startupSettings(cli);
    if (!loaded)
        return cli.fleet ? quenlo::kFleetUnreadable : 1;
    const quenlo::Settings &settings = *loaded;
    quenlo::setSettings(settings);
    if (!cli.checkDocument.isEmpty()) {
        const int rc = runCheckDocument(cli.checkDocument);
        quenlo::shutDownDocuments();
        return rc;
    }
    if (cli.fleet) {
        const quenlo::FleetRun run = quenlo::runFleet(settings, cli.json);
        std::fwrite(run.out.constData(), 1, size_t(run.out.size()), stdout);
        if (!run.error.isEmpty())
            std::fprintf(stderr, "%s\n", run.error.toUtf8().constData());
        return run.exitCode;
    }

    quenlo::db::Executor executor(quenlo::db::Executor::Mode::Thread);
    const quenlo::DeviceLayout layout = quenlo::chooseDeviceLayout(settings.layout);

    TTabbedForm form(layout, &executor);
    TabbedForm = &form;
    if (settings.zoom == QLatin1String("fill"))
        quenlo::fillDashboardWidth(form.TabControl1);

    if (cli.snapshot) {
        // Nobody is there to press OK: what the terminal would show in a box goes to the
        // error stream, and the snapshot is still written.
        quenlo::setMessageDisplay({});
        const int rc = runSnapshot(form);
        TabbedForm = nullptr;
        // Nothing of the documents may still run when the libraries are torn down.
        quenlo::shutDownDocuments();
        return rc;
    }

    // The render process is ready before the first tap on a document.
    quenlo::prepareDocuments();
    form.setWindowTitle(QStringLiteral("Quenlo"));
    form.resize(quenlo::layoutClientSize(layout));
    form.FormCreate();
    if (settings.kiosk)
        quenlo::showAsKiosk(&form);
    else
        quenlo::showMaximizedEverywhere(&form);

    TForm1 selection(&form);
    Form1 = &selection;
    selection.setAttribute(Qt::WA_QuitOnClose, false); // closing the main window ends the program
    selection.FormCreate();

    const int rc = app.exec();
    Form1 = nullptr;
    TabbedForm = nullptr;
    quenlo::shutDownDocuments();
    return rc;
}

} // namespace

int main(int argc, char *argv[])
{
    // Everything of ours is torn down when runProgram returns.
    return quenlo::endProgram(runProgram(argc, argv));
}
