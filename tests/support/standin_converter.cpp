// A stand-in for LibreOffice that the conversion tests start instead of it, on every platform
// (a Windows program cannot start a shell script). The tests copy it into a folder of their
// own: that folder (D) says what a run does, and its name in there says which part it plays.
//
//   any other name: a conversion, called as LibreOffice is (--outdir OUT ... INPUT). It appends
//     "pid N", "start" and the priority it runs at ("nice N", Windows "class normal" or
//     "class below-normal") to D/runs.log, takes D/delay seconds when that file exists, writes
//     D/pdf-<first 8 hex digits of the input's MD5>.pdf, else D/next.pdf, to OUT/in.pdf unless
//     D/broken exists, and appends "end".
//   spinning*: a run that never ends, with a child and a detached child; each of the three
//     writes its process number to OUT/first.pid, OUT/in-group.pid, OUT/left-group.pid.
//   noting*: writes the limits it runs under to D/<name>.limits (Windows: its job's).
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace {

QString g_folder; // D

QString inD(const QString &name)
{
    return QDir(g_folder).filePath(name);
}

void note(const QByteArray &line)
{
    QFile log(inD(QStringLiteral("runs.log")));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(line + '\n');
}

QByteArray priority()
{
#ifdef Q_OS_WIN
    switch (::GetPriorityClass(::GetCurrentProcess())) {
    case NORMAL_PRIORITY_CLASS:
        return "class normal";
    case BELOW_NORMAL_PRIORITY_CLASS:
        return "class below-normal";
    default:
        return "class other";
    }
#else
    return "nice " + QByteArray::number(::getpriority(PRIO_PROCESS, 0));
#endif
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int convert(const QString &out, const QString &input)
{
    note("pid " + QByteArray::number(QCoreApplication::applicationPid()));
    note("start");
    note(priority());
    const QByteArray delay = readFile(inD(QStringLiteral("delay"))).trimmed();
    if (!delay.isEmpty())
        QThread::msleep(static_cast<unsigned long>(delay.toDouble() * 1000));
    if (!QFile::exists(inD(QStringLiteral("broken")))) {
        const QByteArray md5 = QCryptographicHash::hash(readFile(input), QCryptographicHash::Md5).toHex().left(8);
        QString pdf = inD(QStringLiteral("pdf-") + QString::fromLatin1(md5) + QStringLiteral(".pdf"));
        if (!QFile::exists(pdf))
            pdf = inD(QStringLiteral("next.pdf"));
        if (!writeFile(QDir(out).filePath(QStringLiteral("in.pdf")), readFile(pdf)))
            return 1;
    }
    note("end");
    return 0;
}

[[noreturn]] void spinForever(const QString &pidFile)
{
    writeFile(pidFile, QByteArray::number(QCoreApplication::applicationPid()));
    for (;;)
        QThread::sleep(1);
}

int spin(const QString &out)
{
    const QString self = QCoreApplication::applicationFilePath();
    QProcess child; // stays with this process, which never ends
    child.start(self, {QStringLiteral("--spin-child"), QDir(out).filePath(QStringLiteral("in-group.pid"))});
    QProcess::startDetached(self, {QStringLiteral("--spin-child"), QDir(out).filePath(QStringLiteral("left-group.pid"))});
    spinForever(QDir(out).filePath(QStringLiteral("first.pid")));
}

int noteLimits(const QString &name)
{
    QByteArray limits;
#ifdef Q_OS_WIN
    BOOL inJob = FALSE;
    ::IsProcessInJob(::GetCurrentProcess(), nullptr, &inJob);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    const bool known = ::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof(job), nullptr);
    const DWORD flags = known ? job.BasicLimitInformation.LimitFlags : 0;
    limits = "in a job: " + QByteArray(inJob ? "yes" : "no") + "\nlimits known: " + QByteArray(known ? "yes" : "no")
             + "\nprocess memory: "
             + ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) ? QByteArray::number(quint64(job.ProcessMemoryLimit)) : "none")
             + "\nkilled when the job closes: " + QByteArray((flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) ? "yes" : "no")
             + "\n";
#else
    limits = readFile(QStringLiteral("/proc/self/limits"));
#endif
    return writeFile(inD(name + QStringLiteral(".limits")), limits) ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == u"--spin-child")
        spinForever(args.at(2));
    const QFileInfo self(QCoreApplication::applicationFilePath());
    g_folder = self.absolutePath();
    const QString name = self.completeBaseName();

    QString out;
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == u"--outdir")
            out = args.at(i + 1);
    }
    if (name.startsWith(u"noting"))
        return noteLimits(name);
    if (out.isEmpty() || args.size() < 2)
        return 2;
    if (name.startsWith(u"spinning"))
        return spin(out);
    return convert(out, args.last());
}
