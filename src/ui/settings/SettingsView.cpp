/*
 * Builds the settings window's content: three tabs over the same AppModel, in a fixed-size frame,
 * opening on the first tab.
 */
#include "ui/settings/SettingsView.h"

#include "core/Lang.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Symbols.h"
#include "ui/settings/BehaviorSettings.h"
#include "ui/settings/BrainSettings.h"
#include "ui/settings/ProtectSettings.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace marlek {

SettingsView::SettingsView(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_tabs(new QTabWidget(this))
    , m_brain(new BrainSettings(model))
    , m_protect(new ProtectSettings(model))
    , m_behavior(new BehaviorSettings(model)) {
    setWindowTitle(L("設定"));
    setFont(Fonts::body());
    // Fixed to the class constants, so the window cannot be resized.
    setFixedSize(width, height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(m_tabs);
    m_tabs->setDocumentMode(true);
    m_tabs->setIconSize(QSize(16, 16));
    // Read once from the palette here, so all three tab icons share the text colour the window has
    // at construction.
    const QColor symbolColor = palette().color(QPalette::WindowText);
    // addTab takes each page into the tab widget, which then owns it.
    m_tabs->addTab(m_brain, Symbols::icon(QStringLiteral("sparkles"), symbolColor), L("AI 大腦"));
    m_tabs->addTab(m_protect, Symbols::icon(QStringLiteral("lock.shield"), symbolColor), L("保護清單"));
    m_tabs->addTab(m_behavior, Symbols::icon(QStringLiteral("slider.horizontal.3"), symbolColor), L("行為"));
    m_tabs->setCurrentIndex(0);
}

} // namespace marlek
