#include "ui/settings/BehaviorSettings.h"

#include "app/AppModel.h"
#include "core/Lang.h"
#include "platform/Paths.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/LoginItemToggle.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/settings/LanguagePicker.h"
#include "ui/settings/SettingsForm.h"
#include "ui/settings/Stepper.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace marlek {

namespace {

// A switch of a form row: as high as the row, which follows the lines its label wraps onto (a
// switch of fixed height would keep one line's height and cut the label off).
ToggleSwitch* formSwitch(const QString& text) {
    auto* toggle = new ToggleSwitch(text);
    QSizePolicy policy = toggle->sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::Preferred);
    toggle->setSizePolicy(policy);
    return toggle;
}

// A switch that writes one boolean of the settings when the user moves it.
ToggleSwitch* settingSwitch(AppModel& model, const QString& text, bool StopSettings::*field) {
    auto* toggle = formSwitch(text);
    QObject::connect(toggle, &ToggleSwitch::clicked, toggle, [&model, field](bool on) {
        model.updateSettings([&](StopSettings& s) { s.*field = on; });
    });
    return toggle;
}

ToggleSwitch* optionSwitch(AppModel& model, const QString& text, bool PlanOptions::*field) {
    auto* toggle = formSwitch(text);
    QObject::connect(toggle, &ToggleSwitch::clicked, toggle, [&model, field](bool on) {
        model.updateSettings([&](StopSettings& s) { s.options.*field = on; });
    });
    return toggle;
}

} // namespace

BehaviorSettings::BehaviorSettings(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model) {
    auto* form = new SettingsForm(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);

    FormSection* general = form->addSection(L("一般"));
    m_loginItem = new LoginItemToggle;
    general->addRow(m_loginItem);
    m_language = new LanguagePicker;
    general->addRow(m_language);

    FormSection* keep = form->addSection(L("自動保留"));
    m_keepPlaying = optionSwitch(model, L("正在播放聲音的 App"), &PlanOptions::keepPlaying);
    m_keepBusy = optionSwitch(model, L("正在忙的 App（下載、轉檔、阻止睡眠）"), &PlanOptions::keepBusy);
    m_keepFrontmost = optionSwitch(model, L("我正在用的 App（最前面那個）"), &PlanOptions::keepFrontmost);
    m_keepNetwork =
        optionSwitch(model, L("VPN／遠端連線（Tailscale、遠端桌面…）"), &PlanOptions::keepNetwork);
    for (ToggleSwitch* toggle : {m_keepPlaying, m_keepBusy, m_keepFrontmost, m_keepNetwork})
        keep->addRow(toggle);
    // Recording apps are kept by the safety rules whatever the settings say: the switch only tells
    // so, and reads and writes nothing.
    m_recording = formSwitch(L("正在錄音的 App"));
    m_recording->setChecked(true);
    m_recording->setEnabled(false);
    m_recording->setToolTip(L("錄音中的 App 一律保留，不能關掉這個選項"));
    keep->addRow(m_recording);

    FormSection* press = form->addSection(L("按下紅鈕後"));
    m_preview = settingSwitch(model, L("先顯示要關哪些（建議）"), &StopSettings::previewBeforeQuit);
    press->addRow(m_preview);
    m_countdown = new Stepper(0, 10, 1);
    connect(m_countdown, &Stepper::valueChanged, this, [this](double seconds) {
        m_model.updateSettings([&](StopSettings& s) { s.autoGoSeconds = int(std::lround(seconds)); });
    });
    press->addRow(m_countdown);
    m_quitTimeout = new Stepper(3, 60, 1);
    connect(m_quitTimeout, &Stepper::valueChanged, this, [this](double seconds) {
        m_model.updateSettings([&](StopSettings& s) { s.quitTimeout = seconds; });
    });
    press->addRow(m_quitTimeout);

    FormSection* more = form->addSection();
    m_wizard = formButton(L("重新跑一次設定精靈"));
    // Only the flag: the main window shows a new wizard in place of the panel when it sees it.
    connect(m_wizard, &QPushButton::clicked, this,
            [this] { m_model.updateSettings([](StopSettings& s) { s.onboarded = false; }); });
    auto* wizardRow = new QWidget;
    auto* wizardLayout = new QHBoxLayout(wizardRow);
    wizardLayout->setContentsMargins(0, 0, 0, 0);
    wizardLayout->addWidget(m_wizard);
    wizardLayout->addStretch(1);
    more->addRow(wizardRow);
    more->addTextRow(L("快速鍵"), L("Ctrl+Alt+Super+S 叫出面板"));
    // The real path, home as "~"; the same in both languages.
    more->addTextRow(L("紀錄"), Paths::shown(Paths::actionLog()));

    showSettings();
    connect(&m_model, &AppModel::settingsChanged, this, &BehaviorSettings::showSettings);
}

QString BehaviorSettings::countdownText(int seconds) {
    return seconds < 1 ? L("預覽後要按確認才關") : L("預覽 %@ 秒後自動關", seconds);
}

QString BehaviorSettings::quitTimeoutText(double seconds) {
    return L("等每個 App 自己關閉最多 %@ 秒", qint64(std::trunc(seconds)));
}

void BehaviorSettings::showSettings() {
    const StopSettings& settings = m_model.settings();
    m_keepPlaying->setChecked(settings.options.keepPlaying);
    m_keepBusy->setChecked(settings.options.keepBusy);
    m_keepFrontmost->setChecked(settings.options.keepFrontmost);
    m_keepNetwork->setChecked(settings.options.keepNetwork);
    m_preview->setChecked(settings.previewBeforeQuit);
    // Shown as stored, even outside the steppers' ranges: showing a value never writes it.
    m_countdown->setValue(settings.autoGoSeconds);
    m_countdown->setText(countdownText(settings.autoGoSeconds));
    m_countdown->setEnabled(settings.previewBeforeQuit);
    m_quitTimeout->setValue(settings.quitTimeout);
    m_quitTimeout->setText(quitTimeoutText(settings.quitTimeout));
}

} // namespace marlek
