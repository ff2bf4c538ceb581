#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace marlek {

// One fact of the wizard's machine check-up: the key on the left in the secondary colour, the
// value on the right in medium weight, both 12, across the full width given.
class SpecRow : public QWidget {
    Q_OBJECT
public:
    SpecRow(const QString& k, const QString& v, QWidget* parent = nullptr);

    QLabel* keyLabel() const { return m_key; }
    QLabel* valueLabel() const { return m_value; }

private:
    QLabel* m_key;
    QLabel* m_value;
};

} // namespace marlek
