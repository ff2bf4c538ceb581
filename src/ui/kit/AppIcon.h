#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>
#include <optional>

namespace marlek {

// An application's icon, stretched to whatever frame the caller gives it: the icon the workspace
// finds for the application installed at `path` (Workspace::iconForFile); without one, the icon
// theme's generic application icon, and where the theme has none either, the "app" symbol (a
// window, never a shape that could be taken for a checkbox beside one).
class AppIcon : public QWidget {
    Q_OBJECT
public:
    explicit AppIcon(std::optional<QString> path = std::nullopt, QWidget* parent = nullptr);

    std::optional<QString> path() const { return m_path; }
    void setPath(std::optional<QString> path);

    // The icon this view shows for `path`, for places that take an icon rather than a view
    // (menus, list rows). The fallback symbol is drawn in `fallbackColor`.
    static QIcon icon(const std::optional<QString>& path, const QColor& fallbackColor);

    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QString> m_path;
    QIcon m_icon; // the application's or the theme's icon, null when the symbol is drawn
};

} // namespace marlek
