/*
 * Builds the fixed dark QPalette and applies it to a widget, tagging that widget with a dynamic
 * property. The first apply installs one application-wide event filter, parented to the
 * application object, which gives the same palette to any top-level window whose parent chain
 * reaches a tagged widget. The property also keeps a window from being styled a second time.
 */
#include "ui/kit/DarkPalette.h"

#include "ui/kit/Colors.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace marlek::DarkPalette {

QPalette palette() {
    const QColor text = QColor::fromRgbF(1, 1, 1, 0.88f);
    const QColor window = QColor::fromRgbF(0.11f, 0.11f, 0.11f);
    const QColor base = QColor::fromRgbF(0.07f, 0.07f, 0.07f);
    const QColor control = QColor::fromRgbF(0.24f, 0.24f, 0.24f);
    QPalette p;
    // All three groups share the same surfaces. Only the text roles and the highlight differ when
    // disabled: text drops to 30% white and the highlight becomes the control grey.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor shown = disabled ? QColor::fromRgbF(1, 1, 1, 0.3f) : text;
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, shown);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, QColor::fromRgbF(0.14f, 0.14f, 0.14f));
        p.setColor(group, QPalette::Text, shown);
        p.setColor(group, QPalette::PlaceholderText, QColor::fromRgbF(1, 1, 1, 0.35f));
        p.setColor(group, QPalette::Button, control);
        p.setColor(group, QPalette::ButtonText, shown);
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::Light, QColor::fromRgbF(0.36f, 0.36f, 0.36f));
        p.setColor(group, QPalette::Midlight, QColor::fromRgbF(0.3f, 0.3f, 0.3f));
        p.setColor(group, QPalette::Mid, QColor::fromRgbF(0.18f, 0.18f, 0.18f));
        p.setColor(group, QPalette::Dark, QColor::fromRgbF(0.05f, 0.05f, 0.05f));
        p.setColor(group, QPalette::Shadow, Qt::black);
        p.setColor(group, QPalette::Highlight, disabled ? control : stopRed());
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Link, QColor::fromRgbF(0.25f, 0.61f, 1.0f));
        p.setColor(group, QPalette::LinkVisited, QColor::fromRgbF(0.6f, 0.45f, 1.0f));
        p.setColor(group, QPalette::ToolTipBase, QColor::fromRgbF(0.2f, 0.2f, 0.2f));
        p.setColor(group, QPalette::ToolTipText, text);
    }
    return p;
}

namespace {

const char* const kDark = "veskDarkPalette";

bool opensFromDark(const QWidget* window) {
    // The walk starts from the window's parent, not the window itself, so only windows opened from
    // a tagged widget qualify; any tagged ancestor counts.
    for (const QWidget* from = window->parentWidget(); from; from = from->parentWidget()) {
        if (from->property(kDark).toBool())
            return true;
    }
    return false;
}

// A window opened from a dark widget takes the dark palette when it is polished, or, made before
// its parent was in a dark window, when it is shown; whoever made it.
class PopupsFollow : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Polish catches windows made under an already dark parent; Show catches windows whose
        // parent turned dark after they were made. Returning false lets every event go on
        // unchanged.
        if ((event->type() == QEvent::Polish || event->type() == QEvent::Show) && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && !widget->property(kDark).toBool() && opensFromDark(widget))
                apply(widget);
        }
        return false;
    }
};

} // namespace

void apply(QWidget* widget) {
    widget->setPalette(palette());
    widget->setProperty(kDark, true);
    // The static lambda runs only on the first apply, so later calls add no further filter.
    static auto* follower = [] {
        auto* filter = new PopupsFollow(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(filter);
        return filter;
    }();
    Q_UNUSED(follower);
}

} // namespace marlek::DarkPalette
