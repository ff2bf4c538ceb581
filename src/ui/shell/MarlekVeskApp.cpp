#include "ui/shell/MarlekVeskApp.h"

#include "app/LoginItem.h"
#include "core/Lang.h"
#include "platform/HotKey.h"
#include "platform/UserMessages.h"
#include "platform/WindowActivation.h"
#include "ui/kit/Colors.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Tray.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/MainView.h"
#include "ui/shell/TrayMenu.h"
#include "ui/wizard/OnboardingView.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

namespace marlek {

namespace {

const char* const kDemoVariable = "MARLEK_VESK_DEMO";

// The window "main" among the application's windows, in their order; none once it is gone.
QWidget* findMainWindow() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == MainWindow::identifier)
            return window;
    }
    return nullptr;
}

void bringForward(QWidget* window, std::optional<quint32> userTime) {
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    WindowActivation::current().activate(window->windowHandle(), userTime);
}

} // namespace

MarlekVeskApp::Options MarlekVeskApp::standardOptions() {
    Options options;
    options.demoPreview = qgetenv(kDemoVariable) == "preview";
    options.trayAvailable = [] { return Tray::isAvailable(); };
    // The wizard keeps the desktop's frame: it has no window controls of its own, and a window
    // without a frame could then be neither moved nor closed.
    options.wizard = [](AppModel& model) {
        return MainWindow::Content{new OnboardingView(model), Qt::Window};
    };
    options.panel = [](AppModel& model) {
        return MainWindow::Content{new MainView(model), MainView::windowFlags()};
    };
    // Closing the settings window ends its content, so the next opening starts anew on the first
    // tab; a download started in it goes on without it.
    options.settings = [](AppModel& model) {
        auto* window = new SettingsView(model);
        window->setAttribute(Qt::WA_DeleteOnClose);
        return window;
    };
    return options;
}

MarlekVeskApp::MarlekVeskApp(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_model(m_options.engines) {
    // The panel's gear opens this application's settings window.
    const auto panel = [this](AppModel& model) {
        MainWindow::Content content = m_options.panel(model);
        if (auto* view = qobject_cast<MainView*>(content.widget))
            view->setOpenSettings([this] { openSettings(); });
        return content;
    };
    m_window = std::make_unique<MainWindow>(m_model, m_options.wizard, panel);
    connect(m_window.get(), &MainWindow::contentShown, this, &MarlekVeskApp::appear);

    TrayMenu::Actions actions;
    actions.activateApplication = [this] { activateApplication(); };
    actions.showPanel = [this] { showPanel(); };
    actions.openSettings = [this] { openSettings(); };
    actions.quit = [this] { quit(); };
    m_menu = std::make_unique<TrayMenu>(m_model, std::move(actions));

    // A red stop sign reads on light and dark panels alike.
    m_tray = std::make_unique<QSystemTrayIcon>(Symbols::icon(QStringLiteral("stop.circle.fill"), stopRed()));
    m_tray->setToolTip(MainWindow::title);
    m_tray->setContextMenu(m_menu.get());
    // The item is a menu, whichever button opens it.
    connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    m_menu->popup(QCursor::pos());
            });
}

MarlekVeskApp::~MarlekVeskApp() {
    delete m_settingsWindow;
}

void MarlekVeskApp::start() {
    m_tray->show();
    m_window->show();
    showUserMessages();
}

void MarlekVeskApp::showUserMessages() {
    // What the desktop could not show (no notification service): a plain message beside the
    // window, which does not hold up anything else.
    for (UserMessages::Message& message : UserMessages::take()) {
        auto* box =
            new QMessageBox(QMessageBox::Information, MainWindow::title, message.text, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setObjectName(QStringLiteral("userMessage"));
        box->show();
        if (message.shown)
            message.shown();
    }
}

void MarlekVeskApp::appear() {
    HotKey::shared().register_([this] { showPanel(HotKey::shared().lastPressTime()); });
    m_model.warmUpAI();
    // The launch's first showing decides: a panel is put away; a wizard stays, and so does the
    // panel that follows it, for the user who has just finished setting up is looking at it.
    if (LoginItem::launchedAtLogin) {
        LoginItem::launchedAtLogin = false;
        // After the showing has finished: a window put away while it is being shown comes back.
        if (m_model.settings().onboarded)
            QTimer::singleShot(0, this, [this] { putAway(); });
    }
    if (m_options.demoPreview && m_model.settings().onboarded) {
        m_model.updateSettings([](StopSettings& settings) { settings.previewBeforeQuit = true; });
        m_model.updateSettings([](StopSettings& settings) { settings.autoGoSeconds = 0; });
        m_model.pressStop();
    }
}

void MarlekVeskApp::putAway() {
    QWidget* window = findMainWindow();
    if (!window)
        return;
    // Without a tray nothing on screen would lead back to a hidden window.
    if (m_options.trayAvailable && m_options.trayAvailable())
        window->hide();
    else
        window->showMinimized();
}

void MarlekVeskApp::showPanel(std::optional<quint32> userTime) {
    if (QWidget* window = findMainWindow())
        bringForward(window, userTime);
    else
        activateApplication(userTime);
}

void MarlekVeskApp::activateApplication(std::optional<quint32> userTime) {
    // The window the user last had, when it is on screen; hidden and minimised windows stay so.
    QWidget* target = QApplication::activeWindow();
    if (!target || !target->isVisible() || target->isMinimized()) {
        target = nullptr;
        for (QWidget* window : {findMainWindow(), static_cast<QWidget*>(m_settingsWindow)}) {
            if (window && window->isVisible() && !window->isMinimized()) {
                target = window;
                break;
            }
        }
    }
    if (!target)
        return;
    target->raise();
    WindowActivation::current().activate(target->windowHandle(), userTime);
}

void MarlekVeskApp::openSettings() {
    if (!m_settingsWindow) {
        m_settingsWindow = m_options.settings(m_model);
        m_settingsWindow->setWindowTitle(L("設定"));
    }
    bringForward(m_settingsWindow, std::nullopt);
}

void MarlekVeskApp::quit() {
    QCoreApplication::quit();
}

} // namespace marlek
