#pragma once
// One picture file of the cloud folder as a document: the file holds the picture's encoded
// bytes and nothing else (no header, no archive). The picture is decoded on first read; bytes
// that are not a JPEG or PNG picture open as a document without a picture.
//
// Made with std::make_shared (the document machinery keeps it alive while it works).
// Completions of open, save and close come on the main queue.

#include "platform/cloud/Document.h"
#include "remote/AIXiCloudPhotoData.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

class AIXiCloudDocument : public platform::cloud::Document {
public:
    explicit AIXiCloudDocument(std::string fileURL);

    // The decoded content, made (empty, or from the bytes read) on first use.
    std::shared_ptr<AIXiCloudPhotoData> data();
    std::optional<platform::Data> fileContent() const;

    std::optional<AIXiCloudPhotoData::Photo> photo();
    // Replaces the picture only when it differs from the current one.
    void setPhoto(std::optional<AIXiCloudPhotoData::Photo> photo);

    // The bytes written for a picture: the picture's own encoded bytes; nullopt without one.
    std::optional<platform::Data> encodeObject(const AIXiCloudPhotoData& data) const;
    // The picture in `bytes`, or nullopt (logged) when they are not one.
    std::optional<AIXiCloudPhotoData::Photo> decodeObjectFromData(const platform::Data& bytes) const;

    // The file name without its extension.
    std::string description() const { return localizedName(); }

protected:
    bool contentsForType(platform::Data& out, std::error_code& error) override;
    bool loadFromContents(const platform::Data& contents, std::error_code& error) override;
    std::optional<std::size_t> maximumContentSize() const override { return AIXiCloudPhotoData::kMaximumPictureBytes; }

private:
    mutable std::mutex m_;
    std::shared_ptr<AIXiCloudPhotoData> data_;
    std::optional<platform::Data> fileContent_;
};
