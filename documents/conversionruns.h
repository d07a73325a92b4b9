#pragma once
// One LibreOffice run per document at a time, whoever starts it: the read-ahead on the UI thread
// and convertToPdf on the documents' threads share these claims, so a document is never
// converted twice side by side. Thread-safe.
#include <QByteArray>
#include <QString>

namespace quenlo {

// Claims the run for this document; false when one is under way already. Never waits.
bool claimConversionRun(const QByteArray &hash);
// Ends a claim. Who waited takes the PDF or the message; both empty means the run was given up
// (aborted), and a waiter then runs LibreOffice itself.
void endConversionRun(const QByteArray &hash, const QByteArray &pdf, const QString &message);

} // namespace quenlo
