#pragma once
// Word 97-2003, DOCX and RTF reach the screen as PDF: LibreOffice headless converts them in a
// private folder, outside the UI thread's way. Results are kept for the running program.
#include "document_viewer/documentviewer.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

namespace quenlo {

// SHA-256 of the document bytes: the key of the conversion cache.
QByteArray documentHash(const QByteArray &bytes);

// The PDF converted earlier from a document with this hash; empty when there is none.
QByteArray cachedConversion(const QByteArray &hash);
void clearConversionCache();
// How many LibreOffice runs this program has started (cache hits start none).
int officeConversionsStarted();

// The converter to call: the configured one, else soffice or libreoffice on PATH; empty when
// none is found.
QString officeConverterPath();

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
    QByteArray hash() const { return m_hash; }

signals:
    void converted(const QByteArray &pdf);
    void failed(const QString &message);

private:
    void finish();
    void fail(const QString &message);
    void killProcessTree();

    QByteArray m_bytes;
    QByteArray m_hash;
    DocumentKind m_kind;
    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_process;
    QTimer m_timeout;
    bool m_done = false;
    bool m_killing = false;
};

} // namespace quenlo
