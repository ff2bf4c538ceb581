// vesk-wayland-test-app: a small Qt application for the tests of the Wayland workspace, run on Qt's
// own Wayland platform. It opens windows with a chosen application id and answers the close
// request as a given kind of application would. It reports what happens to it, one line at a time,
// on standard output, so that a test can follow it.
//
//   --app-id ID          the Wayland application id (default org.vesk.WaylandTestApp)
//   --title TEXT         window title
//   --windows N          number of windows (default 1)
//   --on-close WHAT      quit: a closed window goes, the app ends with its last window (default)
//                        stay: keeps everything open, as an app asking about unsaved work does
//                        ask: opens a modal "unsaved work" question for the window on the first
//                          request; closing the question cancels it (as Cancel does) and further
//                          requests to a window under the question do nothing
//                        tray: closes every window but keeps running
//                        delay:MS: closes everything and ends MS milliseconds after the request
//   --wait-for FILE      opens its windows only once FILE exists
//
// Windows are numbered from 1 in the order they open; the question takes the next number.
// Report lines: "started pid=<pid>", "ready windows=<n>,<n>...", "delete window=<n>",
// "question window=<n>", "question cancelled", "closed", "terminate ignored".
//
// It takes no notice of SIGTERM (only reports it): KWin sends one to a client that has not answered
// the ping of a close request within a second, which a loaded machine's scheduler easily makes it
// miss, and the request itself is then never heard. SIGKILL ends it.
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

void report(const QString& line) {
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

void reportTerminate(int) {
    static const char line[] = "terminate ignored\n";
    // Only what may be called in a signal handler.
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line, sizeof line - 1);
}

[[noreturn]] void usage(const QString& problem) {
    std::fprintf(stderr, "vesk-wayland-test-app: %s\n", problem.toLocal8Bit().constData());
    std::exit(2);
}

struct Options {
    QString appId = QStringLiteral("org.vesk.WaylandTestApp");
    QString title = QStringLiteral("Vesk Wayland test app");
    int windows = 1;
    QString onClose = QStringLiteral("quit");
    int closeDelayMs = 0;
    QString waitFor;
};

Options parse(const QStringList& arguments) {
    Options options;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString arg = arguments[i];
        const auto value = [&] {
            if (i + 1 >= arguments.size())
                usage(QStringLiteral("missing value for ") + arg);
            return arguments[++i];
        };
        if (arg == QLatin1String("--app-id")) {
            options.appId = value();
        } else if (arg == QLatin1String("--title")) {
            options.title = value();
        } else if (arg == QLatin1String("--windows")) {
            options.windows = std::max(0, value().toInt());
        } else if (arg == QLatin1String("--on-close")) {
            options.onClose = value();
            if (options.onClose.startsWith(QLatin1String("delay:"))) {
                options.closeDelayMs = options.onClose.mid(6).toInt();
                options.onClose = QStringLiteral("delay");
            } else if (!QStringList{"quit", "stay", "tray", "ask"}.contains(options.onClose)) {
                usage(QStringLiteral("--on-close takes quit, stay, tray, ask or delay:MS"));
            }
        } else if (arg == QLatin1String("--wait-for")) {
            options.waitFor = value();
        } else {
            usage(QStringLiteral("unknown option ") + arg);
        }
    }
    return options;
}

class App;

class Window : public QRasterWindow {
public:
    Window(App& app, int number, QColor colour)
        : m_app(app)
        , m_number(number)
        , m_colour(colour) {}
    int number() const { return m_number; }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), m_colour); }
    void closeEvent(QCloseEvent* event) override;

private:
    App& m_app;
    int m_number;
    QColor m_colour;
};

class App {
public:
    explicit App(Options options)
        : m_options(std::move(options)) {}

    void open() {
        QStringList numbers;
        for (int i = 1; i <= m_options.windows; ++i) {
            auto window = std::make_unique<Window>(*this, i, QColor::fromHsv((i * 70) % 360, 120, 220));
            window->setTitle(m_options.windows > 1 ? QStringLiteral("%1 %2").arg(m_options.title).arg(i)
                                                   : m_options.title);
            window->resize(320, 240);
            window->show();
            numbers.append(QString::number(i));
            m_windows.push_back(std::move(window));
        }
        report(QStringLiteral("ready windows=") + numbers.join(u','));
    }

    // Whether the window may close.
    bool closeRequested(Window& window) {
        report(QStringLiteral("delete window=%1").arg(window.number()));
        if (m_question && &window == m_question.get()) {
            report(QStringLiteral("question cancelled"));
            m_question.release()->deleteLater();
            return true;
        }
        const QString& onClose = m_options.onClose;
        if (onClose == QLatin1String("stay"))
            return false;
        if (onClose == QLatin1String("ask")) {
            if (!m_question)
                ask(window);
            return false;
        }
        if (onClose == QLatin1String("tray") || onClose == QLatin1String("delay")) {
            QGuiApplication::setQuitOnLastWindowClosed(false);
            QTimer::singleShot(0, [this] { closeEverything(); });
            return false;
        }
        // The window goes once the close request has been handled: Qt's Wayland plugin crashed
        // now and then on a loaded machine when a window was taken down while it still delivered
        // that request (the app ended after its first window's close, its second never asked).
        QGuiApplication::setQuitOnLastWindowClosed(false);
        QTimer::singleShot(0, &window, [this, &window] { closeOne(window); });
        return false;
    }

private:
    void ask(Window& parent) {
        const int number = int(m_windows.size()) + 1;
        m_question = std::make_unique<Window>(*this, number, QColor(250, 220, 120));
        m_question->setTitle(QStringLiteral("Save changes?"));
        m_question->setFlags(Qt::Dialog);
        m_question->setTransientParent(&parent);
        m_question->setModality(Qt::ApplicationModal);
        m_question->resize(200, 100);
        m_question->show();
        report(QStringLiteral("question window=%1").arg(number));
    }

    // Quit: a closed window goes, the app ends with its last window.
    void closeOne(Window& window) {
        window.destroy();
        const bool anyLeft = std::any_of(m_windows.cbegin(), m_windows.cend(),
                                         [](const auto& w) { return w->handle() != nullptr; });
        if (!anyLeft)
            QGuiApplication::quit();
    }

    void closeEverything() {
        for (const auto& window : m_windows)
            window->destroy();
        m_windows.clear();
        report(QStringLiteral("closed"));
        if (m_options.onClose == QLatin1String("delay"))
            QTimer::singleShot(m_options.closeDelayMs, [] { QGuiApplication::quit(); });
    }

    Options m_options;
    std::vector<std::unique_ptr<Window>> m_windows;
    std::unique_ptr<Window> m_question;
};

void Window::closeEvent(QCloseEvent* event) {
    if (m_app.closeRequested(*this))
        event->accept();
    else
        event->ignore();
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGTERM, reportTerminate);
    // Started by a workspace under test, it inherits that program's platform; it is a Wayland client
    // whoever starts it.
    qputenv("QT_QPA_PLATFORM", "wayland");
    QGuiApplication application(argc, argv);
    const Options options = parse(QCoreApplication::arguments());
    // The Wayland application id is the desktop file name.
    QGuiApplication::setDesktopFileName(options.appId);
    report(QStringLiteral("started pid=%1").arg(::getpid()));
    App app(options);
    if (options.waitFor.isEmpty()) {
        app.open();
    } else {
        auto* poll = new QTimer(&application);
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            if (!QFile::exists(options.waitFor))
                return;
            poll->stop();
            app.open();
        });
        poll->start(50);
    }
    return application.exec();
}
