#pragma once
// JPEG and PNG bytes of a picture, for snapshots written to files and attached to e-mails.
// An empty picture or a failed encoding gives no bytes and a logged line. Any thread.

#include <QImage>
#include <cstdint>
#include <vector>

namespace platform::ui::ImageEncoding {

// `quality` from 0.0 (smallest) to 1.0 (best), as the snapshot settings give it.
std::vector<std::uint8_t> jpegData(const QImage& image, double quality);
std::vector<std::uint8_t> pngData(const QImage& image);

} // namespace platform::ui::ImageEncoding
