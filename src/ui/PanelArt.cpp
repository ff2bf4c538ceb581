#include "ui/PanelArt.h"

#include "core/Lang.h"

#include <QHash>

// The images live in an object file of their own inside the static library; naming the resource
// here links it in and registers it.
static void loadPanelArtResource() {
    Q_INIT_RESOURCE(panel_art);
}

namespace marlek {

namespace {

// The artwork is drawn at twice the panel's size in points.
constexpr qreal kPixelRatio = 2.0;

} // namespace

PanelArt PanelArt::current() {
    return PanelArt(Lang::isEnglish() ? QStringLiteral("_en") : QString());
}

PanelArt::PanelArt(QString suffix)
    : m_suffix(std::move(suffix)) {}

QPixmap PanelArt::base() const {
    return named(QStringLiteral("panel_base") + m_suffix);
}

QPixmap PanelArt::mode(int index) const {
    return named(QStringLiteral("panel_mode%1").arg(index) + m_suffix);
}

QPixmap PanelArt::mode(Scenario scenario) const {
    for (std::size_t i = 0; i < kAllScenarios.size(); ++i) {
        if (kAllScenarios[i] == scenario)
            return mode(int(i));
    }
    return {};
}

QPixmap PanelArt::fire() {
    return named(QStringLiteral("panel_fire"));
}

QPixmap PanelArt::down() {
    return named(QStringLiteral("panel_down"));
}

QPixmap PanelArt::glow() {
    return named(QStringLiteral("panel_glow"));
}

QPixmap PanelArt::tile() {
    return named(QStringLiteral("panel_tile"));
}

QPixmap PanelArt::named(const QString& name) {
    static const bool registered = (loadPanelArtResource(), true);
    Q_UNUSED(registered);
    static QHash<QString, QPixmap> loaded;
    const auto found = loaded.constFind(name);
    if (found != loaded.cend())
        return *found;
    QPixmap pixmap(QStringLiteral(":/art/%1.png").arg(name));
    if (!pixmap.isNull())
        pixmap.setDevicePixelRatio(kPixelRatio);
    loaded.insert(name, pixmap);
    return pixmap;
}

} // namespace marlek
