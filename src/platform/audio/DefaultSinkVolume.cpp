#include "platform/audio/DefaultSinkVolume.h"

#include <cstdlib>

namespace platform::audio {

namespace {

// The sink this process's playback goes to: the one the output option named (PULSE_SINK, set
// when a named output is opened) while the server has it, else the server's default.
std::optional<std::string> playbackSinkName(SoundServer& server) {
    if (const char* named = std::getenv("PULSE_SINK"); named && *named && server.sinkNamed(named))
        return std::string(named);
    return server.defaultSinkName();
}

} // namespace

DefaultSinkVolume::DefaultSinkVolume(std::shared_ptr<SoundServerLink> link)
    : link_(link ? std::move(link) : std::make_shared<SoundServerLink>()) {}

bool DefaultSinkVolume::isAvailable() {
    return link_->server() != nullptr;
}

std::optional<SoundServerSink> DefaultSinkVolume::defaultSink() {
    auto server = link_->server();
    if (!server)
        return std::nullopt;
    auto name = playbackSinkName(*server);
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
    auto name = playbackSinkName(*server);
    if (!name || name->empty())
        return false;
    return server->setSinkVolume(*name, volume);
}

} // namespace platform::audio
