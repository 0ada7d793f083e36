#include "platform/audio/DefaultSinkVolume.h"

namespace platform::audio {

DefaultSinkVolume::DefaultSinkVolume(std::shared_ptr<SoundServerLink> link)
    : link_(link ? std::move(link) : std::make_shared<SoundServerLink>()) {}

bool DefaultSinkVolume::isAvailable() {
    return link_->server() != nullptr;
}

std::optional<SoundServerSink> DefaultSinkVolume::defaultSink() {
    auto server = link_->server();
    if (!server)
        return std::nullopt;
    auto name = server->defaultSinkName();
    if (!name || name->empty())
        return std::nullopt;
    return server->sinkNamed(*name);
}

std::optional<std::string> DefaultSinkVolume::sinkDescription() {
    auto sink = defaultSink();
    return sink ? std::optional(sink->description) : std::nullopt;
}

std::optional<std::string> DefaultSinkVolume::sinkName() {
    auto sink = defaultSink();
    return sink ? std::optional(sink->name) : std::nullopt;
}

std::optional<float> DefaultSinkVolume::volume() {
    auto sink = defaultSink();
    return sink ? std::optional(sink->volume) : std::nullopt;
}

bool DefaultSinkVolume::setVolume(float volume) {
    auto server = link_->server();
    if (!server)
        return false;
    auto name = server->defaultSinkName();
    if (!name || name->empty())
        return false;
    return server->setSinkVolume(*name, volume);
}

} // namespace platform::audio
