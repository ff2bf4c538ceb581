#pragma once

#include <QWidget>

class QTabWidget;

namespace marlek {

class AppModel;
class BehaviorSettings;
class BrainSettings;
class ProtectSettings;

// The settings window's content: the AI tab, the protection tab and the behaviour tab, in a fixed
// 520 × 440 frame. A new content starts on the first tab with fresh tab state; a download started
// in the AI tab goes on when the content goes (see SettingsDownload).
class SettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 520;
    static constexpr int height = 440;

    explicit SettingsView(AppModel& model, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    BrainSettings* brain() const { return m_brain; }
    ProtectSettings* protect() const { return m_protect; }
    BehaviorSettings* behavior() const { return m_behavior; }

private:
    QTabWidget* m_tabs;
    BrainSettings* m_brain;
    ProtectSettings* m_protect;
    BehaviorSettings* m_behavior;
};

} // namespace marlek
