#pragma once

#include <QPainterPath>

// The pictograms printed on the scenario switches, one per scenario, drawn as filled outlines
// centred on (0, 0) and about `size` points across.
namespace Glyphs {

QPainterPath moonAndSleep(double size); // end of the day
QPainterPath scope(double size);        // focus
QPainterPath waveform(double size);     // before a recording session
QPainterPath chip(double size);         // free memory
QPainterPath speechBubble(double size); // say it in a sentence

} // namespace Glyphs
