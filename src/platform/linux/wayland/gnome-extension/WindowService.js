// The body of the extension, shared by its two forms: the header of each form (legacy-header.js,
// module-header.js) brings Gio, GLib, Meta and Main into scope, and its footer hands the shell an
// object with enable() and disable().
//
// It exports one object on the shell's own session-bus connection, so that its answers come from
// the owner of org.gnome.Shell: a program asking there knows it talks to the shell itself. The
// shell's own interfaces give no process ids and no polite close to other programs.

const WINDOWS_PATH = '/com/marlek/Vesk/Windows';
const WINDOWS_INTERFACE = `
<node>
  <interface name="com.marlek.Vesk.Windows1">
    <method name="List">
      <arg type="a(sssibbbsbu)" direction="out" name="windows"/>
    </method>
    <method name="Close">
      <arg type="s" direction="in" name="handle"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <method name="Activate">
      <arg type="s" direction="in" name="handle"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <signal name="Changed"/>
  </interface>
</node>`;

// Window types that are no window a user switches to.
const AUXILIARY_TYPES = [
    Meta.WindowType.DESKTOP, Meta.WindowType.DOCK, Meta.WindowType.SPLASHSCREEN,
    Meta.WindowType.NOTIFICATION, Meta.WindowType.TOOLTIP, Meta.WindowType.DROPDOWN_MENU,
    Meta.WindowType.POPUP_MENU, Meta.WindowType.MENU, Meta.WindowType.COMBO, Meta.WindowType.DND,
];

function handleOf(window) {
    return String(window.get_id());
}

// The desktop entry's name as the window gives it: a sandbox's app id first, then the GTK
// application id, then the Wayland app id or X11 class (both read through the WM class).
function appIdOf(window) {
    return window.get_sandboxed_app_id() || window.get_gtk_application_id() || window.get_wm_class() || '';
}

// The X window of an XWayland window, 0 for a Wayland one. Mutter describes an X11 window by its
// id in hexadecimal.
function x11WindowOf(window) {
    if (window.get_client_type() !== Meta.WindowClientType.X11)
        return 0;
    const id = parseInt(window.get_description(), 16);
    return Number.isSafeInteger(id) && id > 0 && id <= 0xffffffff ? id : 0;
}

function isDialog(window) {
    const type = window.get_window_type();
    return type === Meta.WindowType.DIALOG || type === Meta.WindowType.MODAL_DIALOG ||
        window.get_transient_for() !== null;
}

class WindowService {
    enable() {
        this._windowSignals = new Map();
        this._displaySignals = [];
        // At login the shell is still setting itself up, and ends that by showing the overview,
        // which takes the focus from whatever was activated before: the service answers once the
        // shell has started.
        if (Main.layoutManager._startingUp) {
            this._startup = Main.layoutManager.connect('startup-complete', () => {
                Main.layoutManager.disconnect(this._startup);
                this._startup = 0;
                this._serve();
            });
        } else {
            this._serve();
        }
    }

    _serve() {
        this._dbus = Gio.DBusExportedObject.wrapJSObject(WINDOWS_INTERFACE, this);
        this._dbus.export(Gio.DBus.session, WINDOWS_PATH);
        this._displaySignals = [
            global.display.connect('window-created', (display, window) => {
                this._follow(window);
                this._changed();
            }),
            global.display.connect('notify::focus-window', () => this._changed()),
        ];
        for (const window of this._windows())
            this._follow(window);
    }

    disable() {
        if (this._startup) {
            Main.layoutManager.disconnect(this._startup);
            this._startup = 0;
        }
        for (const id of this._displaySignals)
            global.display.disconnect(id);
        this._displaySignals = [];
        for (const [window, ids] of this._windowSignals) {
            for (const id of ids)
                window.disconnect(id);
        }
        this._windowSignals.clear();
        if (this._idle) {
            GLib.source_remove(this._idle);
            this._idle = 0;
        }
        if (this._dbus) {
            this._dbus.unexport();
            this._dbus = null;
        }
    }

    // Bottom of the stacking order first. Menus, tooltips and other override-redirect windows
    // belong to no window list.
    _windows() {
        return global.get_window_actors()
            .map(actor => actor.get_meta_window())
            .filter(window => window && !window.is_override_redirect());
    }

    _find(handle) {
        return this._windows().find(window => handleOf(window) === handle) || null;
    }

    _follow(window) {
        if (this._windowSignals.has(window))
            return;
        const ids = [
            window.connect('unmanaged', () => {
                this._windowSignals.delete(window);
                this._changed();
            }),
            window.connect('notify::title', () => this._changed()),
            window.connect('notify::minimized', () => this._changed()),
            window.connect('notify::wm-class', () => this._changed()),
        ];
        this._windowSignals.set(window, ids);
    }

    // Many changes in one turn of the shell's loop make one signal.
    _changed() {
        if (this._idle)
            return;
        this._idle = GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
            this._idle = 0;
            if (this._dbus)
                this._dbus.emit_signal('Changed', null);
            return GLib.SOURCE_REMOVE;
        });
    }

    List() {
        return this._windows().map(window => {
            const parent = window.get_transient_for();
            const dialog = isDialog(window);
            const auxiliary = AUXILIARY_TYPES.includes(window.get_window_type()) ||
                (window.is_skip_taskbar() && !dialog);
            return [
                handleOf(window), appIdOf(window), window.get_title() || '', window.get_pid(),
                window.has_focus(), window.minimized, dialog, parent ? handleOf(parent) : '',
                auxiliary, x11WindowOf(window),
            ];
        });
    }

    // As the window's close button does: the application may ask its user first, or refuse. (An
    // XWayland window that takes no close request would be killed: the program asks only those
    // that do.)
    Close(handle) {
        const window = this._find(handle);
        if (!window || !window.can_close())
            return false;
        window.delete(global.display.get_current_time_roundtrip());
        return true;
    }

    Activate(handle) {
        const window = this._find(handle);
        if (!window)
            return false;
        // Leaving the overview (the shell shows it after login) gives the focus back to the window
        // that had it once the overview has gone: the window is activated again then.
        if (Main.overview.visible) {
            const id = Main.overview.connect('hidden', () => {
                Main.overview.disconnect(id);
                if (window.get_compositor_private())
                    window.activate(global.display.get_current_time_roundtrip());
            });
        }
        Main.activateWindow(window, global.display.get_current_time_roundtrip());
        return true;
    }
}
