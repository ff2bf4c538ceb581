#pragma once

#include <QString>
#include <QWidget>

namespace marlek {

// A text that wraps onto as many lines as its width needs, up to a limit: beyond it the last line
// ends in an ellipsis. Its height always follows its width (height for width), so a layout gives it
// exactly the lines it shows. Any script wraps: Chinese between characters, Latin between words
// (a word longer than the line is broken).
class WrappingLabel : public QWidget {
    Q_OBJECT
public:
    explicit WrappingLabel(const QString& text = {}, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    // At most this many lines; 0 for no limit (the default).
    int maximumLineCount() const { return m_maximumLines; }
    void setMaximumLineCount(int lines);
    void setAlignment(Qt::Alignment alignment);

    // The number of lines the text takes at `width`, the limit applied.
    int lineCount(int width) const;
    // How wide the text is when wrapped at `width`: its widest line, the limit applied. A view
    // that places something after the text uses this rather than the width it gave.
    int usedWidth(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Line {
        int start = 0;
        int length = 0;
        qreal naturalWidth = 0;
    };
    QList<Line> layoutLines(qreal width) const;

    QString m_text;
    int m_maximumLines = 0;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

} // namespace marlek
