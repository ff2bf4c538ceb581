#include "ui/panel/RetroFont.h"

#include "ui/kit/Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace marlek::RetroFont {

namespace {

// Empty while nothing has been tried; the outcome of the one registration afterwards.
struct Registration {
    bool tried = false;
    QString family;
};

Registration& registration() {
    static Registration state;
    return state;
}

} // namespace

void register_() {
    Registration& state = registration();
    if (state.tried)
        return;
    // The font database belongs to the GUI application: a call before it exists changes nothing,
    // and the next call tries again.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    state.tried = true;
    const int id = QFontDatabase::addApplicationFont(resourcePath);
    if (id < 0)
        return;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty())
        state.family = families.first();
}

QString family() {
    register_();
    return registration().family;
}

QFont font(qreal size) {
    QFont result = Fonts::system(size, QFont::Bold);
    const QString stencil = family();
    if (!stencil.isEmpty()) {
        QStringList families = result.families();
        families.prepend(stencil);
        result.setFamilies(families);
    }
    return result;
}

} // namespace marlek::RetroFont
