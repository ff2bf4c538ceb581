#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class QComboBox;
class QLabel;

namespace marlek {

// The interface-language choice of the settings window: a pop-up labelled "語言" with "跟隨系統",
// "中文（繁體）" and "English", bound to the user default "appLanguage" (Lang::defaultsKey). The
// language itself is read once per process, so a new choice takes effect at the next start; the
// orange note under the pop-up says so while the stored choice differs from the one the picker
// showed when it was first shown.
class LanguagePicker : public QWidget {
    Q_OBJECT
public:
    explicit LanguagePicker(QWidget* parent = nullptr);

    // The stored choice as a raw value of Lang::Choice: "system" when the key is absent, or holds
    // anything the language rules read as following the system.
    QString stored() const { return m_stored; }
    // The stored choice when the picker was first shown; none before that.
    std::optional<QString> opened() const { return m_opened; }

    QComboBox* picker() const { return m_picker; }
    QLabel* note() const { return m_note; }

    // Stores a choice as picking it in the pop-up does.
    void choose(const QString& rawValue);

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QString readStored();
    void showStored();

    QString m_stored;
    std::optional<QString> m_opened;
    QComboBox* m_picker;
    QLabel* m_note;
};

} // namespace marlek
