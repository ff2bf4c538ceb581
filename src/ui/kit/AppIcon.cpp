#include "ui/kit/AppIcon.h"

#include "platform/Workspace.h"
#include "ui/kit/Symbols.h"

#include <QPainter>

namespace marlek {

namespace {

QIcon workspaceIcon(const std::optional<QString>& path) {
    if (!path || path->isEmpty())
        return {};
    return Workspace::shared().iconForFile(*path);
}

// The icon theme's generic application icon, when the theme has one (Qt keeps the look-up).
QIcon genericIcon() {
    return QIcon::fromTheme(QStringLiteral("application-x-executable"));
}

// The application's own icon, else the theme's generic one; null when neither exists.
QIcon shownIcon(const std::optional<QString>& path) {
    const QIcon found = workspaceIcon(path);
    return found.isNull() ? genericIcon() : found;
}

} // namespace

AppIcon::AppIcon(std::optional<QString> path, QWidget* parent)
    : QWidget(parent)
    , m_path(std::move(path))
    , m_icon(shownIcon(m_path)) {}

void AppIcon::setPath(std::optional<QString> path) {
    if (path == m_path)
        return;
    m_path = std::move(path);
    m_icon = shownIcon(m_path);
    update();
}

QIcon AppIcon::icon(const std::optional<QString>& path, const QColor& fallbackColor) {
    const QIcon found = shownIcon(path);
    return found.isNull() ? Symbols::icon(QStringLiteral("app"), fallbackColor) : found;
}

void AppIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_icon.isNull()) {
        Symbols::paint(painter, QRectF(rect()), QStringLiteral("app"), palette().color(QPalette::WindowText));
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    m_icon.paint(&painter, rect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

} // namespace marlek
