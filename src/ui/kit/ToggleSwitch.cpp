/*
 * Paints a checkable button as a wrapped label on the left and a capsule switch at the right edge,
 * 1 pixel in. labelRect() and switchRect() split the width, so painting and heightForWidth measure
 * the same label area. The track colour depends on isChecked(), isEnabled() and isDown(), and the
 * knob's side follows isChecked().
 */
#include "ui/kit/ToggleSwitch.h"

#include "ui/kit/Fonts.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace marlek {

namespace {
constexpr int switchWidth = 32;
constexpr int switchHeight = 18;
constexpr int gap = 12;
} // namespace

ToggleSwitch::ToggleSwitch(const QString& text, QWidget* parent)
    : FocusRingButton(parent) {
    setText(text);
    setCheckable(true);
    setFont(Fonts::system(13));
    setFocusPolicy(Qt::StrongFocus);
    // Expanding horizontally so that the switch reaches the trailing edge. Height-for-width lets
    // the height follow the wrapped label.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::CheckBox);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize ToggleSwitch::sizeHint() const {
    const QFontMetricsF metrics(font());
    // One line of text plus the gap and the switch. The height is the larger of the switch plus 4
    // (22) and one text line.
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + gap + switchWidth,
            std::max(switchHeight + 4, int(std::ceil(metrics.height())))};
}

QSize ToggleSwitch::minimumSizeHint() const {
    // The layout may narrow it to the switch and the gap alone. The label's width is then clamped
    // to 0 by labelRect.
    return {switchWidth + gap, sizeHint().height()};
}

int ToggleSwitch::heightForWidth(int width) const {
    // Wraps the label at the width labelRect leaves, with no height limit, and never returns less
    // than sizeHint's height.
    const QRect needed = QFontMetrics(font()).boundingRect(labelRect(width, QWIDGETSIZE_MAX),
                                                           Qt::AlignLeft | Qt::TextWordWrap, text());
    return std::max(sizeHint().height(), needed.height());
}

QRect ToggleSwitch::labelRect(int width, int height) const {
    // The −1 matches the 1-pixel margin that switchRect leaves at the right. A width of 300 leaves
    // 255 for the label.
    return QRect(0, 0, std::max(0, width - 1 - switchWidth - gap), height);
}

QRect ToggleSwitch::switchRect() const {
    // Centred vertically. With odd spare space the integer division puts the extra pixel below: a
    // height of 23 gives top 2 and 3 below.
    return QRect(width() - switchWidth - 1, (height() - switchHeight) / 2, switchWidth, switchHeight);
}

bool ToggleSwitch::hitButton(const QPoint& pos) const {
    // The label presses the switch too, as a check box's label does.
    return rect().contains(pos);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;

    // The label, on as many lines as the width leaves it.
    painter.setPen(palette().color(group, QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(labelRect(width(), height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                     text());

    // The track: the accent when on, a quiet grey (from the text colour, so on either palette)
    // when off.
    const QRectF track = QRectF(switchRect());
    QColor fill;
    if (isChecked()) {
        fill = palette().color(group, QPalette::Highlight);
    } else {
        fill = palette().color(group, QPalette::WindowText);
        // Off: the text colour at 22% opacity.
        fill.setAlphaF(0.22f);
    }
    if (!isEnabled())
        fill.setAlphaF(fill.alphaF() * 0.5f);
    if (isDown())
        fill = fill.darker(115);
    QPainterPath capsule;
    capsule.addRoundedRect(track, track.height() / 2, track.height() / 2);
    painter.fillPath(capsule, fill);
    // The ring is stroked on the capsule's own edge and always uses the Active highlight, even
    // when the switch is disabled.
    if (showsFocusRing()) {
        QColor ring = palette().color(QPalette::Active, QPalette::Highlight);
        ring.setAlphaF(0.6f);
        painter.setPen(QPen(ring, 2));
        painter.drawPath(capsule);
    }

    // The knob, white with a faint shadow, at the end the switch points to.
    const qreal knob = track.height() - 4;
    const QPointF centre(isChecked() ? track.right() - 2 - knob / 2 : track.left() + 2 + knob / 2,
                         track.center().y());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.18f));
    // The shadow is 0.3 larger and 0.6 lower and is drawn first, so the knob hides all of it but a
    // thin rim, mostly at the bottom.
    painter.drawEllipse(centre + QPointF(0, 0.6), knob / 2 + 0.3, knob / 2 + 0.3);
    painter.setBrush(isEnabled() ? QColor(Qt::white) : QColor::fromRgbF(0.85f, 0.85f, 0.85f));
    painter.drawEllipse(centre, knob / 2, knob / 2);
}

} // namespace marlek
