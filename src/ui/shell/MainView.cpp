/*
 * Wraps the machine panel in a widget sized exactly to it, with the dark palette applied.
 */
#include "ui/shell/MainView.h"

#include "core/Lang.h"
#include "ui/kit/DarkPalette.h"
#include "ui/panel/MachinePanel.h"
#include "ui/panel/PanelArt.h"

namespace marlek {

MainView::MainView(AppModel& model, QWidget* parent)
    : QWidget(parent, parent ? Qt::Widget : windowFlags())
    , m_panel(new MachinePanel(model, PanelArt::current(), this)) {
    setFixedSize(m_panel->size());
    setWindowTitle(QStringLiteral("MARLEK Vesk"));
    DarkPalette::apply(this);
}

Qt::WindowFlags MainView::windowFlags() {
    return Qt::Window | Qt::FramelessWindowHint;
}

void MainView::setOpenSettings(std::function<void()> action) {
    m_panel->setOpenSettings(std::move(action));
}

} // namespace marlek
