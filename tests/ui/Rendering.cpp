/*
 * Helpers that UI tests share for pictures and layout. `render` draws a widget at a device scale
 * on transparent ground. `keepRendering` writes such a picture onto dark grey, when a folder is
 * named. `inkShare` measures how much of a picture is painted. `expectEveryPieceInside` walks
 * every child of a window's content and fails for any piece cut off by the window's edges or by
 * its own size.
 */
#include "Rendering.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

namespace marlek::test {

// A 520×400 widget at scale 2 gives a 1040×800 image. The device pixel ratio lets painting stay in
// widget coordinates. With only `DrawChildren`, the window background is not drawn, so unpainted
// parts stay transparent.
QImage render(QWidget& widget, qreal scale) {
    QImage image(widget.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// An unset or empty variable writes nothing at all; otherwise the folder is made with any missing
// parents.
void keepRendering(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("VESK_UI_RENDER_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    // On the dark grey the pieces are made for, as a viewer would otherwise show white on white.
    QImage shown(image.size(), QImage::Format_ARGB32_Premultiplied);
    shown.setDevicePixelRatio(image.devicePixelRatio());
    // The grey matches what the existing note calls the interface's dark background.
    shown.fill(QColor::fromRgbF(0.08f, 0.08f, 0.08f));
    QPainter painter(&shown);
    painter.drawImage(QPoint(), image);
    painter.end();
    shown.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// Any pixel with alpha above zero counts as ink: 100 such pixels in a 20×20 image give 0.25.
double inkShare(const QImage& image) {
    qint64 inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                ++inked;
    return double(inked) / (qint64(image.width()) * image.height());
}

// Hidden pieces and pieces of zero width or height cannot be cut visibly, so they are skipped.
void expectEveryPieceInside(QWidget& window, QWidget& content, const QRect& inner) {
    for (QWidget* piece : content.findChildren<QWidget*>()) {
        if (!piece->isVisibleTo(&window) || piece->width() == 0 || piece->height() == 0)
            continue;
        const auto where = [&](const QRect& shown) {
            return ::testing::Message() << piece->metaObject()->className() << " \""
                                        << piece->objectName().toStdString() << "\" at " << shown.x() << ","
                                        << shown.y() << " " << shown.width() << "x" << shown.height();
        };
        // The nearest scroll area above the piece, if any.
        QAbstractScrollArea* scroller = nullptr;
        // The walk stops at the first scroll area found, so a nested area is judged by the nearest
        // one.
        for (QWidget* up = piece->parentWidget(); up && !scroller; up = up->parentWidget())
            scroller = qobject_cast<QAbstractScrollArea*>(up);
        // A text given less room than it needs is cut off, wherever the label stands.
        if (const auto* label = qobject_cast<const QLabel*>(piece); label && !label->text().isEmpty()) {
            // A wrapping label needs its minimum width and the height its text takes at its
            // current width. A label that does not wrap needs its full size hint.
            const QSize needed = label->wordWrap() ? QSize(label->minimumSizeHint().width(),
                                                           label->heightForWidth(label->width()))
                                                   : label->sizeHint();
            EXPECT_TRUE(label->width() >= needed.width() && label->height() >= needed.height())
                << where(QRect(piece->mapTo(&window, QPoint()), piece->size())) << " cuts its text \""
                << label->text().toStdString() << "\", which needs " << needed.width() << "x"
                << needed.height();
        }
        // Outside any scroll area, the piece is placed in window coordinates and must lie wholly
        // within `inner`.
        if (!scroller) {
            const QRect shown(piece->mapTo(&window, QPoint()), piece->size());
            EXPECT_TRUE(inner.contains(shown)) << where(shown);
            continue;
        }
        // The area's own frame, bars and view are checked as pieces of their own; what it shows
        // scrolls only up and down.
        QWidget* view = scroller->viewport();
        // Only what lies inside the viewport is judged against it here.
        if (!view->isAncestorOf(piece))
            continue;
        // Only the sides are checked. In a view 300 wide, a piece at x 10 and 290 wide ends at
        // right 299 and fits.
        const QRect shown(piece->mapTo(view, QPoint()), piece->size());
        EXPECT_TRUE(shown.left() >= 0 && shown.right() <= view->width() - 1)
            << where(shown) << " in its scroll area";
    }
}

} // namespace marlek::test
