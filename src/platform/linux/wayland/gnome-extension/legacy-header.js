// MARLEK Vesk window service, for GNOME Shell 43 and 44. Installed and removed by MARLEK Vesk.
'use strict';

const {Gio, GLib, Meta} = imports.gi;
const Main = imports.ui.main;
