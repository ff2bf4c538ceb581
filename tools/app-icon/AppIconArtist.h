#pragma once

#include <QImage>

namespace marlek::AppIconArtist {

// The program's icon, `size` pixels square: the panel's red button seen from above, a glossy red
// dome with its stop square, set in a dark rounded plate. Drawn afresh at every size (never scaled
// down from a larger picture), so that the small sizes stay crisp.
QImage draw(int size);

} // namespace marlek::AppIconArtist
