// The command line as the program prints it (--help), as the man page describes it and as the
// README's "Command line" section shows it: the same options in all three. --help and
// --version answer without a screen, as plant IT calls them over ssh.
#include "support/test_main.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString terminalProgram()
{
    return qEnvironmentVariable("QUENLO_DOCUMENT_WORKER");
}

QString sourceFile(const QString &relativePath)
{
    QFile file(qEnvironmentVariable("QUENLO_SOURCE_DIR") + u'/' + relativePath);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return QString::fromUtf8(file.readAll());
}

// The part of text from the line starting with `start` up to the next line starting with
// `next` (or the end).
QString section(const QString &text, const QString &start, const QString &next)
{
    const qsizetype from = text.indexOf(u'\n' + start + u'\n');
    if (from < 0)
        return QString();
    const qsizetype to = text.indexOf(u'\n' + next, from + start.size() + 1);
    return text.mid(from, to < 0 ? -1 : to - from);
}

QSet<QString> longOptions(const QString &text, const QRegularExpression &pattern)
{
    QSet<QString> names;
    for (const QRegularExpressionMatch &m : pattern.globalMatch(text))
        names.insert(m.captured(1).replace(u"\\-"_s, u"-"_s));
    return names;
}

struct Run {
    int exitCode = -1;
    QString output;
};

// The program with no screen at all: no display, no platform chosen.
Run runWithoutScreen(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {u"QT_QPA_PLATFORM"_s, u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s})
        environment.remove(name);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(terminalProgram(), arguments);
    if (!process.waitForFinished(60000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

// Options Qt adds by itself and that our documents leave to Qt's own help.
const QSet<QString> qtOwnOptions{u"help-all"_s};

} // namespace

class TestManPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answersWithoutScreen_data();
    void answersWithoutScreen();
    void manPageAndReadmeNameEveryOption();

private:
    QSet<QString> m_helpOptions;
};

void TestManPage::initTestCase()
{
    QVERIFY(QFileInfo(terminalProgram()).isExecutable());
    const Run help = runWithoutScreen({u"--help"_s});
    QCOMPARE(help.exitCode, 0);
    // Qt's help lists "  -h, --help    text" (on Windows "  -?, -h, --help") and
    // "  --config <FILE>    text".
    m_helpOptions = longOptions(help.output, QRegularExpression(u"^ +(?:-\\S, )*--([a-z][a-z-]*)"_s,
                                                                QRegularExpression::MultilineOption));
    m_helpOptions -= qtOwnOptions;
    QVERIFY2(m_helpOptions.contains(u"config"_s) && m_helpOptions.contains(u"version"_s),
             qPrintable(help.output));
}

void TestManPage::answersWithoutScreen_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("expected"); // a line of the output

    const QString version = QStringLiteral("Quenlo " QUENLO_VERSION);
    QTest::newRow("--version") << u"--version"_s << version;
    QTest::newRow("-v") << u"-v"_s << version;
    QTest::newRow("--help") << u"--help"_s << u"Usage: "_s;
    QTest::newRow("-h") << u"-h"_s << u"Usage: "_s;
}

void TestManPage::answersWithoutScreen()
{
    QFETCH(QString, argument);
    QFETCH(QString, expected);

    const Run run = runWithoutScreen({argument});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.output.split(u'\n');
    const bool found = std::any_of(lines.cbegin(), lines.cend(),
                                   [&](const QString &line) { return line.startsWith(expected); });
    QVERIFY2(found, qPrintable(run.output));
}

void TestManPage::manPageAndReadmeNameEveryOption()
{
    const QString manPage = sourceFile(u"docs/quenlo.1.in"_s);
    const QRegularExpression roffOption(u"\\\\-\\\\-([a-z][a-z\\\\-]*[a-z])"_s);
    const QString options = section(manPage, u".SH OPTIONS"_s, u".SH "_s);
    const QString synopsis = section(manPage, u".SH SYNOPSIS"_s, u".SH "_s);
    QVERIFY(!options.isEmpty() && !synopsis.isEmpty());
    // Only the option headings: the line after each .TP.
    const QRegularExpression heading(u"^\\.TP\\n([^\\n]*)"_s, QRegularExpression::MultilineOption);
    QString headings;
    for (const QRegularExpressionMatch &m : heading.globalMatch(options))
        headings += m.captured(1) + u'\n';
    QCOMPARE(longOptions(headings, roffOption), m_helpOptions);
    QCOMPARE(longOptions(synopsis, roffOption), m_helpOptions);

    const QString commandLine = section(sourceFile(u"README.md"_s), u"## Command line"_s, u"## "_s);
    const qsizetype usage = commandLine.indexOf(u"\n    quenlo "_s);
    QVERIFY2(usage >= 0, qPrintable(commandLine));
    const QString usageLine = commandLine.mid(usage + 1, commandLine.indexOf(u'\n', usage + 1) - usage - 1);
    QCOMPARE(longOptions(usageLine, QRegularExpression(u"--([a-z][a-z-]*[a-z])"_s)), m_helpOptions);
}

QUENLO_TEST_GUILESS_MAIN(TestManPage)
#include "tst_manpage.moc"
