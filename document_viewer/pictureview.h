#pragma once
// A picture fitted into the viewer with its proportions kept, on the viewer's background.
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <optional>

namespace quenlo {

class PictureView : public QWidget
{
    Q_OBJECT
public:
    explicit PictureView(QWidget *parent = nullptr);

    void setImage(const QImage &image);
    void clear();
    bool hasImage() const { return !m_image.isNull(); }
    void setBackground(std::optional<QColor> colour);
    void setMargins(int horizontal, int vertical);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRect targetRect() const;

    QImage m_image;
    QPixmap m_scaled; // the picture at its size on screen, made once per size
    std::optional<QColor> m_background;
    int m_marginX = 0;
    int m_marginY = 0;
};

} // namespace quenlo
