/*
 * Keeps one optional encoded picture behind a mutex and converts it to and from an archive
 * dictionary, accepting on decoding only bytes that begin as JPEG or PNG.
 */
#include "remote/AIXiCloudPhotoData.h"

AIXiCloudPhotoData::AIXiCloudPhotoData(std::optional<Photo> photo) : photo_(std::move(photo)) {}

std::optional<AIXiCloudPhotoData::Photo> AIXiCloudPhotoData::photo() const {
    std::lock_guard lock(m_);
    return photo_;
}

void AIXiCloudPhotoData::setPhoto(std::optional<Photo> photo) {
    std::lock_guard lock(m_);
    photo_ = std::move(photo);
}

void AIXiCloudPhotoData::encodeWithCoder(platform::Dictionary& coder) const {
    // Works on a copy taken under the lock, so the test and the write see the same picture even if
    // another thread replaces it meanwhile.
    auto p = photo();
    if (p)
        coder[kPhotoKey] = platform::Value(*p);
    else
        coder.erase(kPhotoKey);
}

std::shared_ptr<AIXiCloudPhotoData> AIXiCloudPhotoData::initWithCoder(const platform::Dictionary& coder) {
    auto it = coder.find(kPhotoKey);
    if (it == coder.end() || !it->second.asData() || !isPicture(*it->second.asData()))
        return nullptr;
    return std::make_shared<AIXiCloudPhotoData>(*it->second.asData());
}

bool AIXiCloudPhotoData::isPicture(const platform::Data& b) {
    static const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The size test comes first so that a short or empty buffer is never indexed past its end.
    bool jpeg = b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
    bool isPng = b.size() >= 8 && std::equal(png, png + 8, b.begin());
    return jpeg || isPng;
}
