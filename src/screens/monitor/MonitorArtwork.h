#pragma once
// The monitoring screen's images by their design names ("SliderBall.png", "Globe-Africa" ...):
// the packaged file under "Images V2/" when there is one, else a small picture drawn here, so
// the screen is complete with only the artwork that has been packaged. Main thread (drawing
// needs the toolkit's application); pictures are cached by name.

#include <QImage>
#include <string>

namespace screens::MonitorArtwork {

QImage image(const std::string& name);

} // namespace screens::MonitorArtwork
