#include "ui/wizard/PrimaryButton.h"

#include "ui/kit/Colors.h"
#include "ui/kit/Fonts.h"

#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <cmath>

namespace marlek {

namespace {
// A large control: the title with 4 extra above and below, inside the bezel's own 6.
constexpr int verticalPadding = 4 + 6;
constexpr int horizontalPadding = 16;
} // namespace

PrimaryButton::PrimaryButton(const QString& title, QWidget* parent)
    : FocusRingButton(parent) {
    setText(title);
    setFont(Fonts::system(14, QFont::DemiBold));
    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::PushButton));
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    // Qt's default button works only in dialogs; a window-wide shortcut does it anywhere. Qt
    // leaves a shortcut out while its widget is hidden or disabled, and the check below keeps it
    // so even if that ever changed.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(key, this, nullptr, nullptr, Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (isEnabled() && isVisible())
                click();
        });
    }
}

QSize PrimaryButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 2 * horizontalPadding,
            int(std::ceil(metrics.height())) + 2 * verticalPadding};
}

QSize PrimaryButton::minimumSizeHint() const {
    return {2 * horizontalPadding, sizeHint().height()};
}

void PrimaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    const qreal radius = std::min(box.height() / 2, 10.0);
    shape.addRoundedRect(box, radius, radius);

    QColor fill = stopRed();
    QColor text = Qt::white;
    if (!isEnabled()) {
        // Dimmed: a grey plate with faded text, as the desktop draws a disabled default button.
        fill = QColor::fromRgbF(1, 1, 1, 0.1f);
        text = QColor::fromRgbF(1, 1, 1, 0.35f);
    } else if (isDown()) {
        fill = fill.darker(125);
    } else if (hovered()) {
        fill = fill.lighter(110);
    }
    painter.fillPath(shape, fill);
    if (isEnabled()) {
        // A faint light along the top edge gives the plate its relief.
        QLinearGradient sheen(box.topLeft(), box.bottomLeft());
        sheen.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.16f));
        sheen.setColorAt(0.5, QColor::fromRgbF(1, 1, 1, 0));
        painter.fillPath(shape, sheen);
    }
    if (showsFocusRing()) {
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.6f), 1.5));
        painter.drawPath(shape);
    }
    painter.setPen(text);
    painter.setFont(font());
    const QString shown = QFontMetricsF(font()).elidedText(this->text(), Qt::ElideRight,
                                                           std::ceil(width() - 2 * horizontalPadding + 0.5));
    painter.drawText(box, Qt::AlignCenter, shown);
}

} // namespace marlek
