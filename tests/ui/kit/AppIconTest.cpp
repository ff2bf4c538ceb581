#include "ui/kit/AppIcon.h"

#include "Rendering.h"
#include "platform/Workspace.h"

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

TEST_F(AppIconTest, ShowsTheWorkspaceIconElseTheAppSymbol) {
    AppIcon view(QStringLiteral("/apps/player.desktop"));
    view.resize(22, 22);
    EXPECT_EQ(test::render(view).pixelColor(22, 22).rgb(), QColor(Qt::green).rgb());

    // No path, and a path whose application has no icon, both show the "app" symbol: an outline
    // with an empty middle.
    for (const std::optional<QString>& path :
         {std::optional<QString>(), std::optional(QStringLiteral("/apps/x"))}) {
        view.setPath(path);
        const QImage image = test::render(view);
        EXPECT_EQ(image.pixelColor(22, 22).alpha(), 0);
        EXPECT_GT(test::inkShare(image), 0.15);
        EXPECT_EQ(image.pixelColor(22, 3).rgb(), view.palette().color(QPalette::WindowText).rgb());
    }
    view.setPath(QStringLiteral("/apps/player.desktop"));
    EXPECT_EQ(test::render(view).pixelColor(22, 22).rgb(), QColor(Qt::green).rgb());
}

TEST_F(AppIconTest, TheIconForMenusFallsBackToTheSymbolInTheGivenColour) {
    const QImage found = AppIcon::icon(QStringLiteral("/apps/player.desktop"), Qt::red).pixmap(16).toImage();
    EXPECT_EQ(found.pixelColor(8, 8).rgb(), QColor(Qt::green).rgb());
    const QImage fallback = AppIcon::icon(std::nullopt, Qt::red).pixmap(QSize(32, 32), 1.0).toImage();
    EXPECT_EQ(fallback.pixelColor(16, 16).alpha(), 0);
    EXPECT_EQ(fallback.pixelColor(16, 3).rgb(), QColor(Qt::red).rgb());
}

} // namespace
} // namespace marlek
