#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace marlek {

// A small capsule label ("Recommended", "Recording · auto-protected"): bold 9 text in `color`
// on the same colour at 22% opacity, as large as its text and no larger. The text comes
// translated from the caller.
class Badge : public QWidget {
    Q_OBJECT
public:
    Badge(const QString& text, const QColor& color, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_text;
    QColor m_color;
};

} // namespace marlek
