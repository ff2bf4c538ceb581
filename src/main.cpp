#include "core/Lang.h"
#include "platform/linux/LinuxPlatform.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("MARLEK Vesk"));
    marlek::installLinuxPlatform();

    // The windows come later; for now the executable reports the interface language it chose.
    QTextStream out(stdout);
    out << "MARLEK Vesk: interface language "
        << (marlek::Lang::isEnglish() ? "English" : "Traditional Chinese") << " (setting \""
        << marlek::rawValue(marlek::Lang::choice()) << "\")\n"
        << marlek::L("一鍵安全關閉 App") << '\n';
    return 0;
}
