/*
 * Builds one key–value row from two plain-text labels with a stretch between them, so the key
 * keeps to the left edge and the value to the right edge at any width.
 */
#include "ui/wizard/SpecRow.h"

#include "ui/kit/Colors.h"
#include "ui/kit/Fonts.h"

#include <QHBoxLayout>
#include <QLabel>

namespace marlek {

SpecRow::SpecRow(const QString& k, const QString& v, QWidget* parent)
    : QWidget(parent)
    , m_key(new QLabel(k, this))
    , m_value(new QLabel(v, this)) {
    m_key->setFont(Fonts::system(12));
    setTextColor(m_key, SystemColors::secondaryText());
    m_value->setFont(Fonts::system(12, QFont::Medium));
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Plain text makes a value containing markup characters show as written instead of being read
    // as rich text.
    m_key->setTextFormat(Qt::PlainText);
    m_value->setTextFormat(Qt::PlainText);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_key, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_value, 0, Qt::AlignVCenter);
}

} // namespace marlek
