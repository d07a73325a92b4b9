#pragma once
// The document viewer of the article and drawing tabs: PDF through Qt PDF, pictures through
// Qt's image readers, Word 97-2003 / DOCX / RTF converted to PDF by LibreOffice headless.
#include "documents/kind.h"

#include <QByteArray>
#include <QColor>
#include <QWidget>
#include <optional>
#include <stdexcept>

namespace quenlo {

class DocumentError : public std::runtime_error
{
public:
    explicit DocumentError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

struct DocumentCheck;

enum class PageLayout { Default, AutoFitPagesInWindow, AsSpecifiedInDocument, CustomPages };

class DocumentViewer : public QWidget
{
    Q_OBJECT
public:
    explicit DocumentViewer(QWidget *parent = nullptr);
    ~DocumentViewer() override;

    void setPageLayout(PageLayout layout);
    PageLayout pageLayout() const;
    void setBackground(std::optional<QColor> colour); // std::nullopt: no background fill
    std::optional<QColor> background() const;
    void setPageSpacing(int horizontal, int vertical);

    // Closes the document shown, then shows the new one. Nothing is decoded here: PDF and
    // pictures are first opened by the document check's worker process (documentcheck.h),
    // Word and RTF are converted by LibreOffice and then checked as PDF. The busy indicator
    // shows meanwhile; loaded() or failed() follows from the event loop, never before this
    // returns. Throws DocumentError("Unsupported input document") for empty or unknown
    // content, after closing the previous document.
    void loadFromBytes(const QByteArray &bytes);
    void closeDocument();
    // A document likely to be tapped next, read ahead when a refresh shows a new order: the
    // worker's verdict and, for a PDF, page one at this view's size are made ready in the
    // background at low priority, so that the tap shows it at once. Returns at once; Word and
    // RTF are converted ahead by the ConversionPrefetcher.
    void prepare(const QByteArray &bytes);
    void setBusy(bool busy); // busy indicator while the caller fetches the bytes

    DocumentKind documentKind() const;
    int pageCount() const;
    bool isBusy() const;
    bool hasDocument() const;
    // What the check of the document asked for last found; empty while none has ended.
    DocumentCheck lastCheck() const;

signals:
    void loaded();
    // Page one of a document given to prepare() is ready.
    void prepared();
    void failed(const QString &message); // a German message for the user

private:
    struct Private;
    Private *d;
};

} // namespace quenlo
