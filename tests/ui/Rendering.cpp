#include "Rendering.h"

#include <QDir>
#include <QPainter>
#include <QWidget>

namespace marlek::test {

QImage render(QWidget& widget, qreal scale) {
    QImage image(widget.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void keepRendering(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("VESK_UI_RENDER_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    // On the dark grey the pieces are made for, as a viewer would otherwise show white on white.
    QImage shown(image.size(), QImage::Format_ARGB32_Premultiplied);
    shown.setDevicePixelRatio(image.devicePixelRatio());
    shown.fill(QColor::fromRgbF(0.08f, 0.08f, 0.08f));
    QPainter painter(&shown);
    painter.drawImage(QPoint(), image);
    painter.end();
    shown.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

double inkShare(const QImage& image) {
    qint64 inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                ++inked;
    return double(inked) / (qint64(image.width()) * image.height());
}

} // namespace marlek::test
