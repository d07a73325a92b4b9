#pragma once
// The document viewer of the article and drawing tabs. It parses nothing itself: documents are
// opened and their pages rendered by the render process (documents/documents.h); this widget
// shows the page images it gets in a PageView. Pictures are a document of one page, so they
// zoom like a PDF. Word 97-2003, DOCX and RTF arrive as the PDF LibreOffice makes of them.
#include "documents/documents.h"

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

enum class PageLayout { Default, AutoFitPagesInWindow, AsSpecifiedInDocument, CustomPages };

// How a page layout fits pages into the view.
FitMode fitModeOf(PageLayout layout);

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

    // Closes the document shown, then opens the new one in the background; the busy indicator
    // shows meanwhile. loaded() or failed() follows from the event loop, never before this
    // returns. Throws DocumentError("Unsupported input document") for empty or unknown content,
    // after closing the previous document.
    void loadFromBytes(const QByteArray &bytes);
    void closeDocument();
    // A document likely to be tapped next (read ahead when a refresh shows a new order): opened
    // (Word/RTF converted) and its page one rendered at this view's size at low priority, so
    // that the tap finds it at once. Returns at once; a newer prepare() drops an older one not
    // yet begun.
    void prepare(const QByteArray &bytes);
    void setBusy(bool busy); // busy indicator while the caller fetches the bytes

    DocumentKind documentKind() const;
    int pageCount() const;
    bool isBusy() const;
    bool hasDocument() const;
    // A document given to prepare() is still being read ahead.
    bool isPreparing() const;
    // What opening the document asked for last gave, without its page image; empty while
    // none has ended.
    OpenedDocument lastOpened() const;

signals:
    void loaded();
    // The read ahead of a document given to prepare() has ended: a tap finds its page one, or
    // its refusal, at once.
    void prepared();
    void failed(const QString &message); // a German message for the user
    // A page of the document shown cannot be shown; the message stands in its place.
    void pageFailed(int page, const QString &message);

private:
    struct Private;
    Private *d;
};

} // namespace quenlo
