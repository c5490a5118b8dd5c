#pragma once
// The console's toolbar and menu images, drawn here with QPainter so that every image shares one
// look: a soft fill with a darker outline of the same hue, lit from the top left, on a
// transparent background. Each image stands for one command; a strip holds the images side by
// side in the order of the commands asked for.
#include <QIcon>
#include <QImage>
#include <QSize>
#include <vector>

namespace mainframe {

// The small (16 x 15) and large (22 x 24) image sizes of the toolbars.
inline constexpr QSize kSmallImage{16, 15};
inline constexpr QSize kLargeImage{22, 24};

// One image with alpha; transparent when the command has no drawing.
QImage DrawCommandImage(int commandId, QSize size);
// The images of `commandIds` side by side (ARGB, alpha kept).
QImage DrawCommandStrip(const std::vector<int>& commandIds, QSize size);
// The program's icon: a printer with a coin, in the images' look, at the usual sizes.
QIcon DrawAppIcon();
// The same strip laid on the grey that the toolbars' image store takes for the button face,
// as the store keeps opaque strips.
QImage FlattenOnButtonFace(const QImage& strip);

}  // namespace mainframe
