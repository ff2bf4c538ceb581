#include "ui/kit/AppIcon.h"

#include "Rendering.h"
#include "platform/Workspace.h"
#include "support/Files.h"

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

namespace marlek {
namespace {

// A desktop on which one application, at /apps/player.desktop, has a plain green icon.
class IconWorkspace : public NullWorkspace {
public:
    QIcon iconForFile(const QString& path) override {
        if (path != QStringLiteral("/apps/player.desktop"))
            return {};
        QPixmap green(64, 64);
        green.fill(Qt::green);
        return QIcon(green);
    }
};

class AppIconTest : public ::testing::Test {
protected:
    void SetUp() override { Workspace::setShared(workspace); }
    void TearDown() override { Workspace::setShared(std::make_shared<NullWorkspace>()); }
    std::shared_ptr<IconWorkspace> workspace = std::make_shared<IconWorkspace>();
};

// An icon theme of the test's own, made the current one for the fixture's life: with or without
// the generic application icon (blue).
class ScopedIconTheme {
public:
    explicit ScopedIconTheme(bool withGenericIcon)
        : m_paths(QIcon::themeSearchPaths())
        , m_name(QIcon::themeName())
        , m_fallback(QIcon::fallbackThemeName()) {
        const QString name = withGenericIcon ? QStringLiteral("vesk-generic") : QStringLiteral("vesk-bare");
        const QString root = test::runFolder() + QStringLiteral("/icons/") + name;
        EXPECT_TRUE(test::writeFile(root + QStringLiteral("/index.theme"),
                                    "[Icon Theme]\nName=t\nDirectories=32x32/mimetypes\n"
                                    "[32x32/mimetypes]\nSize=32\nType=Fixed\n"));
        if (withGenericIcon) {
            QDir().mkpath(root + QStringLiteral("/32x32/mimetypes"));
            QImage blue(32, 32, QImage::Format_ARGB32);
            blue.fill(Qt::blue);
            EXPECT_TRUE(blue.save(root + QStringLiteral("/32x32/mimetypes/application-x-executable.png")));
        }
        QIcon::setThemeSearchPaths({test::runFolder() + QStringLiteral("/icons")});
        QIcon::setThemeName(name);
        QIcon::setFallbackThemeName(name);
    }
    ~ScopedIconTheme() {
        QIcon::setThemeSearchPaths(m_paths);
        QIcon::setThemeName(m_name);
        QIcon::setFallbackThemeName(m_fallback);
    }

private:
    QStringList m_paths;
    QString m_name;
    QString m_fallback;
};

TEST_F(AppIconTest, ShowsTheWorkspaceIconElseTheThemesGenericIconElseAWindow) {
    AppIcon view(QStringLiteral("/apps/player.desktop"));
    view.resize(22, 22);
    EXPECT_EQ(test::render(view).pixelColor(22, 22).rgb(), QColor(Qt::green).rgb());

    // No path, and a path whose application has no icon: the theme's generic application icon.
    for (const std::optional<QString>& path :
         {std::optional<QString>(), std::optional(QStringLiteral("/apps/x"))}) {
        SCOPED_TRACE(path.value_or(QStringLiteral("no path")).toStdString());
        {
            const ScopedIconTheme theme(true);
            view.setPath(QStringLiteral("/apps/player.desktop"));
            view.setPath(path);
            EXPECT_EQ(test::render(view).pixelColor(22, 22).rgb(), QColor(Qt::blue).rgb());
        }
        // A theme without one: a window drawn in the text colour, its title bar filled and the
        // space under it empty, unlike the hollow square of a checkbox.
        const ScopedIconTheme theme(false);
        view.setPath(QStringLiteral("/apps/player.desktop"));
        view.setPath(path);
        const QImage image = test::render(view);
        const QRgb ink = view.palette().color(QPalette::WindowText).rgb();
        EXPECT_EQ(image.pixelColor(22, 9).rgb(), ink) << "the title bar";
        EXPECT_EQ(image.pixelColor(22, 18).alpha(), 0) << "below the title bar";
        EXPECT_EQ(image.pixelColor(4, 28).rgb(), ink) << "the frame's side";
    }
    view.setPath(QStringLiteral("/apps/player.desktop"));
    EXPECT_EQ(test::render(view).pixelColor(22, 22).rgb(), QColor(Qt::green).rgb());
}

TEST_F(AppIconTest, TheIconForMenusFallsBackToTheWindowSymbolInTheGivenColour) {
    const ScopedIconTheme theme(false);
    const QImage found = AppIcon::icon(QStringLiteral("/apps/player.desktop"), Qt::red).pixmap(16).toImage();
    EXPECT_EQ(found.pixelColor(8, 8).rgb(), QColor(Qt::green).rgb());
    const QImage fallback = AppIcon::icon(std::nullopt, Qt::red).pixmap(QSize(24, 24), 1.0).toImage();
    EXPECT_EQ(fallback.pixelColor(12, 5).rgb(), QColor(Qt::red).rgb());
    EXPECT_EQ(fallback.pixelColor(12, 10).alpha(), 0);
}

} // namespace
} // namespace marlek
