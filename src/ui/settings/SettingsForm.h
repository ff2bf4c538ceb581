#pragma once

#include <QScrollArea>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace marlek {

class FormSection;

// A settings page in the grouped style: sections stacked from the top, each an optional header
// over a rounded box whose rows are parted by thin lines. The page scrolls when it is taller than
// its frame. It follows the window's palette (the settings window takes the desktop's).
class SettingsForm : public QScrollArea {
    Q_OBJECT
public:
    explicit SettingsForm(QWidget* parent = nullptr);

    // A new section at the bottom; no header when `header` is empty. Texts come translated.
    FormSection* addSection(const QString& header = {});

private:
    QVBoxLayout* m_sections;
};

// A rounded box in the form's colours holding rows from its top, each parted from the next by a
// thin line. A hidden row takes no room and no line. Rows are padded: each add puts the content
// into a row of the box and returns that row (delete it to take the row away).
class RowBox : public QWidget {
    Q_OBJECT
public:
    explicit RowBox(QWidget* parent = nullptr);

    QWidget* addRow(QWidget* content);
    // The same at place `index` among the rows, for rows that are built anew.
    QWidget* insertRow(int index, QWidget* content);
    int rowCount() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_rows;
};

// One section of a SettingsForm: an optional header over a RowBox.
class FormSection : public QWidget {
    Q_OBJECT
public:
    explicit FormSection(const QString& header, QWidget* parent = nullptr);

    // The header above the box; null for a section without one.
    QLabel* header() const { return m_header; }
    RowBox* box() const { return m_box; }

    // A row that is one widget across the box's width.
    QWidget* addRow(QWidget* content) { return m_box->addRow(content); }
    // A labelled row: `label` on the leading side, `value` at the trailing edge. The label sits
    // level with the value's centre, or with its top (`Qt::AlignTop`) for a value of several lines.
    QWidget* addRow(const QString& label, QWidget* value, Qt::Alignment labelAlignment = Qt::AlignVCenter);
    // A labelled row whose value is a text in the secondary colour.
    QLabel* addTextRow(const QString& label, const QString& value);

private:
    QLabel* m_header = nullptr;
    RowBox* m_box;
};

// A push button of the settings window: the form's font, and room round its title (Qt's own
// buttons hug their text, and a button with a menu puts its arrow over the title's end).
QPushButton* formButton(const QString& text, QWidget* parent = nullptr);

} // namespace marlek
