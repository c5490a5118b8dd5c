#pragma once
// The console's pictures by resource id: tab and link icons, caption bars and details pictures.
// They are drawn once with alpha and kept; an unknown id gives a null picture.
#include <QIcon>
#include <QPixmap>

namespace console {

QIcon ConsoleIcon(int id);
// A caption bar picture (the left part, as wide as a box, is shown); ids of expanded and
// collapsed captions.
QPixmap CaptionBitmap(int id);
// A details picture (32 by 32).
QPixmap ConsoleBitmap(int id);

}  // namespace console
