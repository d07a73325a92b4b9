// Writes the hostile documents of the tests, one file each, into a folder, so that
// `quenlo --check-document` can be run on them by hand or by tools/compare-verdicts.sh (on
// another engine or another system) and the verdicts compared.
#include "support/hostile_documents.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <cstdio>

using namespace quenlo::testing;

namespace {

QString fileName(const QString &name)
{
    QString plain = name.toLower();
    plain.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    return plain;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    QList<HostileDocument> documents = hostileDocuments();
    documents.append({QStringLiteral("page two nested forms"), nestedFormsOnPageTwoPdf()});
    documents.append({QStringLiteral("page two picture of 40000 x 40000"), hugeImageOnPageTwoPdf()});
    documents.append({QStringLiteral("password protected"), passwordProtectedPdf()});
    documents.append({QStringLiteral("good PDF"), goodPdf()});
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    for (const HostileDocument &document : documents) {
        QFile out(folder.filePath(fileName(document.name)));
        if (!out.open(QIODevice::WriteOnly) || out.write(document.bytes) != document.bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(out.fileName()));
            return 1;
        }
    }
    return 0;
}
