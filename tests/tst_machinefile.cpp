// Reading and writing the one-line machine file.
#include "app/machinefile.h"
#include "support/test_main.h"

#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stdexcept>

using namespace quenlo;
using namespace Qt::StringLiterals;

namespace {

// The encoder writes no byte order mark by default, so the rows that need one put its two bytes in
// front themselves.
QByteArray utf16(QStringConverter::Encoding encoding, const QString &text)
{
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

} // namespace

// QtTest runs the private slots as tests, and a slot ending in _data fills the rows for the test
// of the same name. Everything goes through m_path: putFile() and fileBytes() handle raw bytes
// there, so the reader and the writer are each checked against bytes rather than only against each
// other.
class TestMachineFile : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void missingFileIsNoMachine();
    void read_data();
    void read();
    void junkNeverBreaksReading_data();
    void junkNeverBreaksReading();
    void onlyTheStartOfAHugeFileIsRead();

    void write_data();
    void write();
    void nonAsciiRoundTrips();
    void unwritablePathThrowsGermanMessage();

private:
    void putFile(const QByteArray &bytes);
    QByteArray fileBytes() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

// QtTest calls this before each test function and again before each data row. Replacing m_dir
// deletes the former folder with its contents, so no row sees a file left by another. The path is
// only named here; the file does not exist yet.
void TestMachineFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(u"Maschine.ini"_s);
}

// A failed check in here returns from this helper only, and the calling test goes on. The file
// closes when the helper ends, so the bytes are written out before readMachineFile() opens it.
void TestMachineFile::putFile(const QByteArray &bytes)
{
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray TestMachineFile::fileBytes() const
{
    QFile file(m_path);
    // An unreadable file yields a marker instead of an empty array, which would look just like an
    // empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void TestMachineFile::missingFileIsNoMachine()
{
    QVERIFY(!readMachineFile(m_path).has_value());
    // A folder of that name is no machine file either.
    QVERIFY(QDir(m_dir->path()).mkdir(u"Maschine.ini"_s));
    // The path now exists but is a folder, and the result must still be no value rather than an
    // empty name.
    QVERIFY(!readMachineFile(m_path).has_value());
}

void TestMachineFile::read_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("machine");

    QTest::newRow("one line") << QByteArray("C05\r\n") << u"C05"_s;
    QTest::newRow("no final line break") << QByteArray("C05") << u"C05"_s;
    // The break between the lines survives as CR LF, while the one at the end is trimmed away.
    QTest::newRow("two lines joined, trimmed only at the ends") << QByteArray("C05\r\nC06\r\n") << u"C05\r\nC06"_s;
    QTest::newRow("LF and CR breaks read as CR LF") << QByteArray("C05\nC06\rC07\n") << u"C05\r\nC06\r\nC07"_s;
    QTest::newRow("empty line inside stays") << QByteArray("A\r\n\r\nB\r\n") << u"A\r\n\r\nB"_s;
    QTest::newRow("blanks and tabs around") << QByteArray(" \t C05 \t\r\n\r\n") << u"C05"_s;
    QTest::newRow("blank inside stays") << QByteArray("  Maschine 5  \r\n") << u"Maschine 5"_s;
    // The length 8 is given because the data holds NUL bytes: three control characters, "C05", two
    // control characters. The literal is split after \x1F because C would otherwise count as a
    // further hex digit.
    QTest::newRow("control characters around") << QByteArray("\0\x01\x1F" "C05\0\x1F", 8) << u"C05"_s;
    // Trimming takes characters up to code 32 only. DEL is 0x7F and the no-break space 0xA0, so
    // both stay.
    QTest::newRow("DEL and no-break space are kept") << QByteArray("\xEF\xBB\xBF\x7F" "C05\xC2\xA0")
                                                     << QString(QChar(0x7F) + u"C05"_s + QChar(0xA0));
    // An empty file gives an empty name, not the missing value that an absent file gives.
    QTest::newRow("empty file") << QByteArray() << QString();
    QTest::newRow("UTF-8 BOM") << QByteArray("\xEF\xBB\xBF" "Maschine \xC3\x84" "1\r\n") << u"Maschine Ä1"_s;
    QTest::newRow("UTF-8 BOM only") << QByteArray("\xEF\xBB\xBF") << QString();
    QTest::newRow("UTF-16 LE BOM") << QByteArray("\xFF\xFE") + utf16(QStringConverter::Utf16LE, u"Maschine Ä1\r\n"_s)
                                   << u"Maschine Ä1"_s;
    QTest::newRow("UTF-16 BE BOM") << QByteArray("\xFE\xFF") + utf16(QStringConverter::Utf16BE, u"Maschine Ä1\r\n"_s)
                                   << u"Maschine Ä1"_s;
    QTest::newRow("UTF-16 two lines") << QByteArray("\xFF\xFE") + utf16(QStringConverter::Utf16LE, u" C05\nC06 "_s)
                                      << u"C05\r\nC06"_s;
}

void TestMachineFile::read()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, machine);

    putFile(bytes);
    const std::optional<QString> read = readMachineFile(m_path);
    // Checked first, since the next line dereferences the optional.
    QVERIFY(read.has_value());
    QCOMPARE(*read, machine);
}

void TestMachineFile::junkNeverBreaksReading_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // 100 KiB is more than the 64 KiB that are read, so the cut falls somewhere within the random
    // data.
    QByteArray random(100 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator generator(20171130);
    for (char &c : random)
        c = static_cast<char>(generator.bounded(256));
    QTest::newRow("random bytes") << random;
    QTest::newRow("random bytes after UTF-8 BOM") << QByteArray("\xEF\xBB\xBF") + random;
    QTest::newRow("random bytes after UTF-16 BOM") << QByteArray("\xFF\xFE") + random;
    // After the mark come three bytes: one whole unit for "C" and half of another.
    QTest::newRow("odd UTF-16 length") << QByteArray("\xFE\xFF\x00" "C\x00", 5);
    // The lead byte C3 is followed by a CR instead of its second byte, and the file ends after two
    // bytes of a three-byte character.
    QTest::newRow("broken UTF-8") << QByteArray("\xEF\xBB\xBF" "C05\xC3\r\n\xE2\x82");
}

void TestMachineFile::junkNeverBreaksReading()
{
    QFETCH(QByteArray, bytes);

    putFile(bytes);
    const std::optional<QString> read = readMachineFile(m_path);
    QVERIFY(read.has_value());
    // A result may be trimmed down to nothing, and front() and back() must not be called on an
    // empty string.
    if (!read->isEmpty()) {
        QVERIFY(read->front().unicode() > 32);
        QVERIFY(read->back().unicode() > 32);
    }
    // Every byte gives at most one character, and a lone line break at most two.
    QVERIFY(read->size() <= 2 * 64 * 1024);
}

void TestMachineFile::onlyTheStartOfAHugeFileIsRead()
{
    QByteArray bytes("C05\r\n");
    bytes += QByteArray(10 * 1024 * 1024, 'x');
    putFile(bytes);

    const std::optional<QString> read = readMachineFile(m_path);
    QVERIFY(read.has_value());
    // The 65536 characters are the five of "C05\r\n" and 65531 times "x". The x at the cut is not
    // trimmed, so the count is exact.
    QCOMPARE(read->size(), 64 * 1024);
    QVERIFY(read->startsWith(u"C05\r\nxxx"_s));
}

void TestMachineFile::write_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("readBack");

    QTest::newRow("one line") << QStringList{u"C05"_s} << QByteArray("C05\r\n") << u"C05"_s;
    QTest::newRow("two lines") << QStringList{u"C05"_s, u"C06"_s} << QByteArray("C05\r\nC06\r\n")
                               << u"C05\r\nC06"_s;
    QTest::newRow("no lines: empty file") << QStringList{} << QByteArray() << QString();
    // The file differs from that of the row above, but both read back as an empty name.
    QTest::newRow("one empty line") << QStringList{QString()} << QByteArray("\r\n") << QString();
}

void TestMachineFile::write()
{
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, readBack);

    // A longer earlier content must not shine through.
    putFile("LONGER EARLIER CONTENT\r\nSECOND LINE\r\n");
    writeMachineFile(m_path, lines);
    QCOMPARE(fileBytes(), bytes);
    // The substitute text keeps a missing value apart from an empty name, which two of the rows
    // expect.
    QCOMPARE(readMachineFile(m_path).value_or(u"<none>"_s), readBack);
}

void TestMachineFile::nonAsciiRoundTrips()
{
    const QString machine = u"Maschine Ä1"_s;
    writeMachineFile(m_path, {machine});

    QStringEncoder system(QStringConverter::System);
    const QByteArray written = fileBytes();
    // The expected bytes come from the system encoder, so the test holds whatever encoding the
    // system uses.
    QCOMPARE(written, QByteArray(system.encode(machine + u"\r\n"_s)));
    QVERIFY(!written.startsWith("\xEF\xBB\xBF"));
    QCOMPARE(readMachineFile(m_path).value_or(u"<none>"_s), machine);
}

void TestMachineFile::unwritablePathThrowsGermanMessage()
{
    // The folder "fehlt" is never created, so the file cannot be opened for writing.
    const QString path = m_dir->filePath(u"fehlt/Maschine.ini"_s);
    try {
        writeMachineFile(path, {u"C05"_s});
        // Without this line a write that throws nothing would skip the catch block and its checks.
        QFAIL("writing into a missing folder did not throw");
    } catch (const std::runtime_error &error) {
        const QString message = QString::fromUtf8(error.what());
        QVERIFY2(message.startsWith(u"Die Maschinendatei "_s), qPrintable(message));
        // The message shows the path with the platform's separators, so the expected text is
        // converted as well.
        QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
        QVERIFY2(message.contains(u"kann nicht geschrieben werden"_s), qPrintable(message));
    }
    QVERIFY(!QFileInfo::exists(path));
}

QUENLO_TEST_GUILESS_MAIN(TestMachineFile)
#include "tst_machinefile.moc"
