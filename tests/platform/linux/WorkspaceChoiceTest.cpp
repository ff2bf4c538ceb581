/*
 * Checks, over a table of session environments, which back-end WorkspaceChoice::choose picks for
 * listing applications and when it adds a warning. Each case gives the four session values in
 * order (session type, desktop names, Wayland display, sway socket), the expected back-end and a
 * piece the warning must hold. A warned case must also name XWayland, and an unwarned case must
 * leave the warning empty.
 */
#include "platform/linux/WorkspaceChoice.h"

#include <gtest/gtest.h>

using namespace marlek;
using WorkspaceChoice::Backend;

TEST(WorkspaceChoiceTest, TheSessionDecidesWhoListsTheApplications) {
    struct Case {
        const char* session;
        WorkspaceChoice::Session environment; // type, desktop, Wayland display, sway socket
        Backend backend;
        const char* warning; // a part of it, or nullptr for none
    };
    // The table shows the rules. An X11 or text session gives x11 whatever displays or sockets
    // linger, and so does no session at all. Sway is found among colon-separated desktop names in
    // any letter case, even with no session type, or from its socket when a Wayland desktop names
    // nothing. GNOME and KDE on Wayland get their own back-ends. Any other Wayland desktop falls
    // to x11 with a warning naming it in parentheses, or "(unknown)".
    const Case cases[] = {
        {"an X11 session", {"x11", "XFCE", "", ""}, Backend::x11, nullptr},
        {"an X11 session with a nested Wayland display",
         {"x11", "KDE", "wayland-0", "/run/sway.sock"},
         Backend::x11,
         nullptr},
        {"no session at all", {"", "", "", ""}, Backend::x11, nullptr},
        {"a text console with a sway socket left over",
         {"tty", "", "", "/run/sway.sock"},
         Backend::x11,
         nullptr},
        {"sway", {"wayland", "sway", "wayland-1", "/run/sway.sock"}, Backend::sway, nullptr},
        {"sway without a login manager", {"", "sway", "wayland-1", ""}, Backend::sway, nullptr},
        {"sway named in capitals among others",
         {"wayland", "X-Generic:SWAY", "wayland-1", ""},
         Backend::sway,
         nullptr},
        {"a Wayland desktop that does not say, with sway's socket",
         {"wayland", "", "wayland-1", "/run/sway.sock"},
         Backend::sway,
         nullptr},
        {"another desktop with a sway socket left over",
         {"wayland", "Hyprland", "wayland-1", "/run/sway.sock"},
         Backend::x11,
         "(Hyprland)"},
        {"GNOME among other names", {"wayland", "ubuntu:GNOME", "wayland-0", ""}, Backend::gnome, nullptr},
        {"KDE Plasma", {"wayland", "KDE", "wayland-0", ""}, Backend::kwin, nullptr},
        {"KDE Plasma on X11", {"x11", "KDE", "", ""}, Backend::x11, nullptr},
        {"a Wayland desktop without a back-end",
         {"wayland", "XFCE", "wayland-0", ""},
         Backend::x11,
         "(XFCE)"},
        {"a Wayland desktop that does not say", {"wayland", "", "wayland-0", ""}, Backend::x11, "(unknown)"},
    };
    for (const Case& c : cases) {
        // Names the failing case, since the rows are otherwise told apart only by position.
        SCOPED_TRACE(c.session);
        const WorkspaceChoice::Choice choice = WorkspaceChoice::choose(c.environment);
        EXPECT_EQ(choice.backend, c.backend);
        if (c.warning) {
            EXPECT_TRUE(choice.warning.contains(QString::fromUtf8(c.warning)))
                << choice.warning.toStdString();
            EXPECT_TRUE(choice.warning.contains(QLatin1String("XWayland")));
        } else {
            EXPECT_TRUE(choice.warning.isEmpty()) << choice.warning.toStdString();
        }
    }
}
