#pragma once
// What sets a dialog apart from the window behind it, also where no window manager draws
// frames or shadows: a frame painted along the dialog's own edge, and a backdrop over the
// window behind it with the dialog's shadow and, for a modal dialog, a veil that dims it.
#include <QColor>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QPainter;

namespace quenlo {

// The frame's colour and width, in pixels along the inside of the dialog's edge.
inline constexpr QRgb kDialogFrameColor = 0xFF2F3B47;
inline constexpr int kDialogFrameWidth = 3;

// Paints the frame along the inside of rect; the dialog's content keeps its place and size.
void paintDialogFrame(QPainter &painter, const QRect &rect);

// A layer over the whole of a host window, shown while its dialog is visible and gone when it
// hides; it follows the dialog's moves and the host's size and lets taps through, so a
// window that stays usable beside its dialog stays so.
class DialogBackdrop : public QWidget
{
    Q_OBJECT
public:
    enum class Veil { None, Dim };

    // Deleted with the dialog or the host, whichever goes first.
    static DialogBackdrop *attach(QWidget *dialog, QWidget *host, Veil veil);

    QWidget *dialog() const { return m_dialog; }
    Veil veil() const { return m_veil; }
    // The dialog's outer rectangle in the host's coordinates.
    QRect dialogRect() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    DialogBackdrop(QWidget *dialog, QWidget *host, Veil veil);
    void follow();

    QPointer<QWidget> m_dialog;
    Veil m_veil;
};

} // namespace quenlo
