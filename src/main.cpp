#include "core/Lang.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/Startup.h"

#include <QApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv) {
    marlek::Startup::leaveTerminal();
    if (const auto problem = marlek::Startup::prepareDisplay()) {
        std::fprintf(stderr, "%s\n", problem->toLocal8Bit().constData());
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("MARLEK Vesk"));
    marlek::installLinuxPlatform();

    // The windows come later; for now the executable reports the interface language it chose and
    // the display platform it runs on.
    QTextStream out(stdout);
    out << "MARLEK Vesk: interface language "
        << (marlek::Lang::isEnglish() ? "English" : "Traditional Chinese") << " (setting \""
        << marlek::rawValue(marlek::Lang::choice()) << "\"), display platform "
        << QGuiApplication::platformName() << '\n'
        << marlek::L("一鍵安全關閉 App") << '\n';
    return 0;
}
