#include "ui/settings/LanguagePicker.h"

#include "core/Lang.h"
#include "platform/Defaults.h"
#include "ui/kit/Colors.h"
#include "ui/kit/Fonts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace marlek {

LanguagePicker::LanguagePicker(QWidget* parent)
    : QWidget(parent)
    , m_stored(readStored())
    , m_picker(new QComboBox(this))
    , m_note(new QLabel(L("重新開啟 App 後生效"), this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* label = new QLabel(L("語言"), this);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Fonts::body());
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_picker, 0, Qt::AlignVCenter);
    column->addLayout(row);

    m_picker->setFont(Fonts::body());
    // The language names read the same in both interfaces, as each language names itself.
    m_picker->addItem(L("跟隨系統"), rawValue(Lang::Choice::system));
    m_picker->addItem(QStringLiteral("中文（繁體）"), rawValue(Lang::Choice::zh));
    m_picker->addItem(QStringLiteral("English"), rawValue(Lang::Choice::en));
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    m_note->setTextFormat(Qt::PlainText);
    m_note->setFont(Fonts::caption());
    setTextColor(m_note, SystemColors::orange());
    column->addWidget(m_note);

    showStored();
    connect(m_picker, &QComboBox::activated, this,
            [this](int index) { choose(m_picker->itemData(index).toString()); });
}

QString LanguagePicker::readStored() {
    // The same reading the language rules make at start-up: anything but "zh" or "en" follows the
    // system.
    const std::optional<QString> text = Defaults::standard().string(Lang::defaultsKey);
    const std::optional<Lang::Choice> choice = text ? fromRawValue<Lang::Choice>(*text) : std::nullopt;
    return rawValue(choice.value_or(Lang::Choice::system));
}

void LanguagePicker::choose(const QString& rawValue) {
    if (!fromRawValue<Lang::Choice>(rawValue))
        return;
    Defaults::standard().setValue(Lang::defaultsKey, rawValue);
    // What the store now holds: a value it could not keep leaves the old one, and so does the
    // picker.
    m_stored = readStored();
    showStored();
}

void LanguagePicker::showStored() {
    m_picker->setCurrentIndex(m_picker->findData(m_stored));
    m_note->setVisible(m_opened && *m_opened != m_stored);
}

void LanguagePicker::showEvent(QShowEvent* event) {
    if (!m_opened) {
        m_opened = m_stored;
        showStored();
    }
    QWidget::showEvent(event);
}

} // namespace marlek
