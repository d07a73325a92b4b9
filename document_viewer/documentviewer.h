#pragma once
// The document viewer of the article and drawing tabs: PDF through Qt PDF, pictures through
// Qt's image readers, Word 97-2003 / DOCX / RTF converted to PDF by LibreOffice headless.
#include <QByteArray>
#include <QColor>
#include <QWidget>
#include <optional>
#include <stdexcept>

namespace quenlo {

enum class DocumentKind { None, Pdf, Word97, Docx, Rtf, Jpeg, Png, Bmp, Tiff, Icon, Cursor, Unsupported };

// The kind from the leading bytes; Unsupported for everything else, empty input included.
DocumentKind detectDocumentKind(const QByteArray &bytes);

class DocumentError : public std::runtime_error
{
public:
    explicit DocumentError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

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

    // Closes the document shown, then shows the new one. PDF and pictures are shown before
    // this returns; Word and RTF are converted in the background (busy indicator meanwhile,
    // then loaded() or failed()). Throws DocumentError("Unsupported input document") for
    // empty or unknown content, after closing the previous document.
    // For PDF, pictures and a Word/RTF document converted before, loaded() or failed() comes
    // before this returns.
    void loadFromBytes(const QByteArray &bytes);
    void closeDocument();
    void setBusy(bool busy); // busy indicator while the caller fetches the bytes

    DocumentKind documentKind() const;
    int pageCount() const;
    bool isBusy() const;
    bool hasDocument() const;

signals:
    void loaded();
    void failed(const QString &message); // a German message for the user

private:
    struct Private;
    Private *d;
};

} // namespace quenlo
