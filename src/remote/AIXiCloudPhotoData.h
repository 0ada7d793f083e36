#pragma once
// The picture a cloud document carries. Pictures travel encoded: the bytes of a JPEG or PNG
// file, as the monitoring screen made them by the photo settings. Reading and replacing the
// picture is safe from any thread.

#include "platform/Value.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

class AIXiCloudPhotoData {
public:
    using Photo = platform::Data;
    static constexpr const char* kPhotoKey = "photo";
    // The largest picture file read. A picture of the screen is far smaller (a large screen as
    // a JPEG of the feed's quality is well under 1 MB, as a PNG a few MB); a larger file in the
    // shared folder is no picture of ours and is refused unread.
    static constexpr std::size_t kMaximumPictureBytes = 8u * 1024u * 1024u;

    AIXiCloudPhotoData() = default;
    explicit AIXiCloudPhotoData(std::optional<Photo> photo);

    std::optional<Photo> photo() const;
    void setPhoto(std::optional<Photo> photo);

    // The archive form: one entry, the picture's bytes, under kPhotoKey.
    void encodeWithCoder(platform::Dictionary& coder) const;
    // nullptr when the archive holds no picture.
    static std::shared_ptr<AIXiCloudPhotoData> initWithCoder(const platform::Dictionary& coder);

    // Whether the bytes begin as a JPEG or a PNG file does.
    static bool isPicture(const platform::Data& bytes);

private:
    mutable std::mutex m_;
    std::optional<Photo> photo_;
};
