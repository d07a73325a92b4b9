#pragma once
// Word 97-2003, DOCX and RTF reach the screen as PDF: LibreOffice headless converts them in a
// private folder, outside the UI thread's way. Results are kept for the running program.
#include "documents/kind.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

class QLockFile;

namespace quenlo {

// The PDF converted earlier from a document with this hash; empty when there is none. Looks
// in memory, then in the conversion cache on disk (which outlives the program).
QByteArray cachedConversion(const QByteArray &hash);
// Forgets the conversions held in memory (the disk cache stays, as after a restart).
void clearConversionCache();

// The conversion cache on disk: one file per document, named by the document's SHA-256,
// readable by the user only, bounded in size (least recently used out first). A file that
// fails its check is removed and never shown. When the folder cannot be written, conversions
// go on without it and one log line says so.
QString conversionCacheFolder();                     // the user's cache folder, unless set
void setConversionCacheFolder(const QString &folder); // empty: the user's cache folder
void setConversionCacheLimit(qint64 bytes);
qint64 conversionCacheLimit();
// How many LibreOffice runs this program has started (cache hits start none).
int officeConversionsStarted();

// LibreOffice runs in an empty network namespace of its own where the system allows it (the
// default). Tests switch it off to show what the private profile holds back on its own.
void setOfficeNetworkNamespace(bool enabled);

// Removes the private folders of runs whose program ended without removing them (a crash, a
// kill); a folder whose run still lives stays. Called at the program's start.
void removeStaleConversionFolders();

// The converter to call: the configured one, else soffice or libreoffice on PATH; empty when
// none is found.
QString officeConverterPath();

// Blocking, off the UI thread: the PDF LibreOffice makes of a Word/RTF document, from the
// conversion cache when it is there. A run of the same document already under way (a read-ahead)
// is awaited, not started again. Ahead runs below the program's priority. Empty with a German
// message in `message` when it fails or takes longer than documents/conversion_timeout.
// What the document itself caused (damaged, too slow, too big) is remembered as its refusal
// (refusals.h) and answered from there next time; a missing converter is not.
enum class ConversionPriority { Ahead, Tap };
QByteArray convertToPdf(const QByteArray &bytes, DocumentKind kind, ConversionPriority priority, QString *message);
// Ends the LibreOffice runs of convertToPdf under way (shutting down); their callers return
// at once, with nothing remembered. From any thread.
void abandonOfficeConversions();

// One LibreOffice run. Emits exactly one of converted() or failed(), unless abort() comes first.
class OfficeConversion : public QObject
{
    Q_OBJECT
public:
    OfficeConversion(const QByteArray &bytes, DocumentKind kind, QObject *parent = nullptr);
    ~OfficeConversion() override;

    // Starts LibreOffice; false (and no signal) when the converter is missing or cannot run.
    bool start(const QString &converter, int timeoutSeconds);
    // Kills LibreOffice with all its children; no signal follows.
    void abort();
    // Runs LibreOffice below the program's priority (Unix nice value, on Windows the class below
    // normal); call before start().
    void setNice(int niceness) { m_nice = niceness; }
    QByteArray hash() const { return m_hash; }

signals:
    void converted(const QByteArray &pdf);
    void failed(const QString &message);

private:
    void finish();
    void fail(const QString &message);
    void killProcessTree();
    void dropFolder();

    QByteArray m_bytes;
    QByteArray m_hash;
    DocumentKind m_kind;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QLockFile> m_lock; // held while the run lives (removeStaleConversionFolders)
    QProcess m_process;
    QTimer m_timeout;
    bool m_done = false;
    bool m_killing = false;
    int m_nice = 0;
};

} // namespace quenlo
