/*
 * Checks X11CloseRequest::targets, which takes the listed window states and the set of windows
 * that accept a close request, and returns the windows a polite quit asks. In the cases, a window
 * that takes the request and is not a dialog is asked. A dialog of its own is asked only when no
 * such window is. A dialog transient for a listed window is never asked, even through a chain of
 * dialogs. A dialog whose owner is unlisted, or is itself, is treated as a dialog of its own.
 */
#include "platform/linux/x11/X11CloseRequest.h"

#include <gtest/gtest.h>

using namespace marlek;

namespace {

using State = X11ClientList::WindowState;

// Distinct ids for the cases; only their identity matters, and root is the owner named by a dialog
// meant for the whole group.
constexpr xcb_window_t main1 = 0x100, main2 = 0x200, dialog1 = 0x300, dialog2 = 0x400, leader = 0x500,
                       root = 0x1;

State window(xcb_window_t id) {
    return State{.window = id};
}
// Left at XCB_WINDOW_NONE, the dialog is transient for nothing, which makes it a dialog of its
// own.
State dialog(xcb_window_t id, xcb_window_t transientFor = XCB_WINDOW_NONE) {
    return State{.window = id, .dialog = true, .transientFor = transientFor};
}

} // namespace

// Which windows a polite quit asks: those whose close button would close the application, never a
// question the application asks its user, which closing would cancel.
TEST(X11CloseRequestTest, AsksTheWindowsWhoseCloseButtonClosesTheApplication) {
    struct Case {
        const char* shape;
        QList<State> windows;
        QSet<xcb_window_t> takingTheRequest;
        // Compared as a list, so targets must return the asked windows in the order they are
        // listed, for example main1 before main2.
        QList<xcb_window_t> asked;
    };
    const Case cases[] = {
        {"one main window", {window(main1)}, {main1}, {main1}},
        {"two main windows", {window(main1), window(main2)}, {main1, main2}, {main1, main2}},
        {"a save question transient for the main window",
         {window(main1), dialog(dialog1, main1)},
         {main1, dialog1},
         {main1}},
        {"a question asked before the main window was listed",
         {dialog(dialog1, main1), window(main1)},
         {main1, dialog1},
         {main1}},
        {"a dialog of its own beside a main window",
         {window(main1), dialog(dialog1)},
         {main1, dialog1},
         {main1}},
        {"a question about a question",
         {window(main1), dialog(dialog1, main1), dialog(dialog2, dialog1)},
         {main1, dialog1, dialog2},
         {main1}},
        {"nothing but a dialog", {dialog(dialog1)}, {dialog1}, {dialog1}},
        {"nothing but dialogs for a hidden group leader",
         {dialog(dialog1, leader), dialog(dialog2, leader)},
         {dialog1, dialog2},
         {dialog1, dialog2}},
        {"a dialog for the whole group (transient for the root window) beside a main window",
         {window(main1), dialog(dialog1, root)},
         {main1, dialog1},
         {main1}},
        {"the question outlived its main window", {dialog(dialog1, main1)}, {dialog1}, {dialog1}},
        {"a main window without the close protocol leaves its question alone",
         {window(main1), dialog(dialog1, main1)},
         {dialog1},
         {}},
        {"a main window without the close protocol beside a dialog of its own",
         {window(main1), dialog(dialog1)},
         {dialog1},
         {dialog1}},
        {"one of two main windows takes the request", {window(main1), window(main2)}, {main2}, {main2}},
        {"nothing takes the request", {window(main1), dialog(dialog1, main1)}, {}, {}},
        {"a window naming itself as its owner", {dialog(dialog1, dialog1)}, {dialog1}, {dialog1}},
    };
    for (const Case& c : cases) {
        // Each failure is labelled with the case's shape, since all cases run in one test.
        SCOPED_TRACE(c.shape);
        EXPECT_EQ(X11CloseRequest::targets(c.windows, c.takingTheRequest), c.asked);
    }
}
