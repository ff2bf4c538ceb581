#pragma once

#include <QString>

namespace marlek {

// A download size for display, from whole decimal megabytes as the model catalogue and the
// downloader count them: "600 MB" below 1000, else gigabytes with one decimal ("4.8 GB"). The same
// in both interface languages.
QString sizeText(int megabytes);

} // namespace marlek
