// quenlo-demo-db: builds the demo plant's two SQLite databases and the settings to run the
// terminal on them.
//   quenlo-demo-db <folder> [--reference "yyyy-MM-dd hh:mm"]
//   quenlo-demo-db <folder> --live [--speed N] [--seed S] [--stop-with PID]
//   quenlo-demo-db --work-instruction-rtf <file>   (source of samples/Arbeitsanweisung.docx)
#include "documents.h"
#include "plant.h"
#include "simulator.h"

#include "app/clock.h"
#include "database/dberror.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHashSeed>

#include <cstdio>
#include <exception>

using namespace Qt::StringLiterals;

namespace {

void fail(const QString &message)
{
    std::fprintf(stderr, "quenlo-demo-db: %s\n", qPrintable(message));
}

struct Options {
    QCommandLineOption reference, rtf, live, speed, seed, stopWith;
};

Options makeOptions()
{
    return {
        QCommandLineOption(u"reference"_s,
                           u"Reference time \"yyyy-MM-dd hh:mm\" (local). Default: now, cut to the full hour."_s,
                           u"time"_s),
        QCommandLineOption(u"work-instruction-rtf"_s,
                           u"Only write the work instruction RTF that make_docx.sh converts."_s, u"file"_s),
        QCommandLineOption(u"live"_s,
                           u"Keep the demo plant in <folder> running: counts, states, shifts, orders and maintenance "
                           "are written as the plant's data collection would."_s),
        QCommandLineOption(u"speed"_s, u"With --live: plant time runs N times as fast (default 1)."_s, u"N"_s,
                           u"1"_s),
        QCommandLineOption(u"seed"_s, u"With --live: seed of the plant's chance events (default 1)."_s, u"S"_s,
                           u"1"_s),
        QCommandLineOption(u"stop-with"_s, u"With --live: stop when process PID has ended."_s, u"PID"_s),
    };
}

int writeWorkInstruction(const QString &path)
{
    QFile f(path);
    const QByteArray rtf = quenlo::demo::workInstructionRtf();
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(rtf) != rtf.size()) {
        fail(f.fileName() + u": "_s + f.errorString());
        return 1;
    }
    return 0;
}

int startLive(const QCommandLineParser &parser, const Options &options, const QString &folder)
{
    bool speedOk = false, seedOk = false, pidOk = true;
    const int speed = parser.value(options.speed).toInt(&speedOk);
    const quint32 seed = parser.value(options.seed).toUInt(&seedOk);
    const qint64 stopWith = parser.isSet(options.stopWith) ? parser.value(options.stopWith).toLongLong(&pidOk) : 0;
    if (!speedOk || speed < 1 || speed > 100000) {
        fail(u"--speed wants a whole number from 1 to 100000"_s);
        return 2;
    }
    if (!seedOk || !pidOk) {
        fail(u"--seed and --stop-with want whole numbers"_s);
        return 2;
    }
    return quenlo::demo::runLive(folder, speed, seed, stopWith);
}

int writeDemo(const QCommandLineParser &parser, const Options &options, const QString &folder)
{
    QDateTime reference;
    if (parser.isSet(options.reference)) {
        reference = QDateTime::fromString(parser.value(options.reference), u"yyyy-MM-dd hh:mm"_s);
        if (!reference.isValid()) {
            fail(u"reference time \"%1\" is not of the form yyyy-MM-dd hh:mm"_s.arg(parser.value(options.reference)));
            return 2;
        }
    } else {
        const QDateTime now = quenlo::now();
        reference = QDateTime(now.date(), QTime(now.time().hour(), 0));
    }

    quenlo::demo::buildDemo(folder, reference);
    std::printf("%s\n", qPrintable(u"Demo plant written to %1 (reference %2, terminal machine %3)"_s.arg(
                            QDir(folder).absolutePath(), reference.toString(u"yyyy-MM-dd hh:mm"_s),
                            quenlo::demo::demoMachine())));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // The PDF writer orders its font objects by hash; a fixed seed keeps the files identical
    // from run to run.
    QHashSeed::setDeterministicGlobalSeed();
    // Fonts and the PDF writer need a GUI application, but nothing is ever shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"quenlo-demo-db"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Builds the demo plant: MDE.sqlite, KORVANEX.sqlite, Maschine.ini and quenlo.ini in <folder>.\n"
        "All time stamps are relative to the reference time, so equal references give equal databases."_s);
    parser.addHelpOption();
    parser.addPositionalArgument(u"folder"_s, u"Folder for the databases and settings (created if missing)."_s);
    const Options options = makeOptions();
    parser.addOptions({options.reference, options.rtf, options.live, options.speed, options.seed, options.stopWith});
    parser.process(app);

    try {
        if (parser.isSet(options.rtf))
            return writeWorkInstruction(parser.value(options.rtf));

        const QStringList args = parser.positionalArguments();
        if (args.size() != 1) {
            fail(u"exactly one folder expected (see --help)"_s);
            return 2;
        }
        if (parser.isSet(options.live))
            return startLive(parser, options, args.first());
        return writeDemo(parser, options, args.first());
    } catch (const quenlo::db::DbError &e) {
        fail(e.message());
    } catch (const std::exception &e) {
        fail(QString::fromUtf8(e.what()));
    }
    return 1;
}
