#pragma once
// The benchmarks' stop-watch for the first page on the screen: the viewer's paints are noted,
// and the screen is looked at after each one.
#include "document_viewer/documentviewer.h"
#include "timing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QObject>

namespace quenlo::bench {

inline bool hasDarkPixel(const QImage &shot)
{
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); y += 2) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(line[x]) < 40)
                return true;
        }
    }
    return false;
}

// Notes the paints of the page view on the screen; the grabs that look at the result are not
// counted, so that looking does not add to the time measured.
class PaintWatch : public QObject
{
public:
    bool painted = false;
    bool grabbing = false;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !grabbing)
            painted = true;
        return false;
    }
};

// From now on, the time when the paint that put a dark page on the screen had ended; the
// time at limitMs if none did.
inline double untilDarkPaint(DocumentViewer &viewer, PaintWatch &watch, const QElapsedTimer &timer, qint64 limitMs)
{
    watch.painted = true; // what is on the screen now may already show the page
    while (timer.elapsed() < limitMs) {
        if (watch.painted) {
            const double at = msSince(timer);
            watch.painted = false;
            watch.grabbing = true;
            const bool shown = hasDarkPixel(viewer.grab().toImage());
            watch.grabbing = false;
            if (shown)
                return at;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return msSince(timer);
}

} // namespace quenlo::bench
