/*
 * Holds a photo document: loadFromContents keeps the raw bytes, data() decodes them on first use
 * into a shared photo object, and contentsForType hands that object's photo back as bytes. The
 * lock m_ guards the kept bytes and the pointer to the decoded object.
 */
#include "remote/AIXiCloudDocument.h"

#include "platform/Log.h"

AIXiCloudDocument::AIXiCloudDocument(std::string fileURL) : Document(std::move(fileURL)) {}

std::shared_ptr<AIXiCloudPhotoData> AIXiCloudDocument::data() {
    std::optional<platform::Data> content;
    {
        std::lock_guard lock(m_);
        if (data_)
            return data_;
        content = fileContent_;
    }
    auto made = std::make_shared<AIXiCloudPhotoData>();
    if (content)
        made->setPhoto(decodeObjectFromData(*content));
    std::lock_guard lock(m_);
    // Decoding ran without the lock, so another thread may have stored an object meanwhile; the
    // one stored first is kept.
    if (!data_)
        data_ = made;
    return data_;
}

std::optional<platform::Data> AIXiCloudDocument::fileContent() const {
    std::lock_guard lock(m_);
    return fileContent_;
}

std::optional<AIXiCloudPhotoData::Photo> AIXiCloudDocument::photo() {
    return data()->photo();
}

void AIXiCloudDocument::setPhoto(std::optional<AIXiCloudPhotoData::Photo> photo) {
    auto d = data();
    if (d->photo() != photo)
        d->setPhoto(std::move(photo));
}

std::optional<platform::Data> AIXiCloudDocument::encodeObject(const AIXiCloudPhotoData& data) const {
    return data.photo();
}

std::optional<AIXiCloudPhotoData::Photo> AIXiCloudDocument::decodeObjectFromData(const platform::Data& bytes) const {
    if (!AIXiCloudPhotoData::isPicture(bytes)) {
        ADX_LOG("Exception: %s holds no picture (%zu bytes)", description().c_str(), bytes.size());
        return std::nullopt;
    }
    return bytes;
}

bool AIXiCloudDocument::contentsForType(platform::Data& out, std::error_code& error) {
    auto bytes = encodeObject(*data());
    if (!bytes) {
        // Without a photo there is nothing to write: the call fails and out keeps its old value.
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    out = std::move(*bytes);
    return true;
}

bool AIXiCloudDocument::loadFromContents(const platform::Data& contents, std::error_code&) {
    std::lock_guard lock(m_);
    // The bytes are not checked here; ones that are no picture show up later as a missing photo.
    // Dropping data_ makes the next data() decode afresh, while holders of the earlier object keep
    // it.
    fileContent_ = contents;
    data_.reset();
    return true;
}
