/*
 * Talks to the PulseAudio server through its asynchronous client library and gives callers plain
 * blocking calls for listing sources and sinks, setting volumes and ports, moving this process's
 * capture streams and watching for changes. A query makes a request object on the caller's stack
 * and hands it to Impl::run, which starts the operation under the loop's lock and sleeps until the
 * request's callback, on the loop's thread, has filled it and called finish(). Calls that go
 * through run() must therefore come from another thread than the loop's. SoundServerLink sits on
 * top: it keeps one connection, replaces it once it is lost and spaces out failed attempts.
 */
#include "platform/audio/SoundServer.h"

#include "platform/Log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <pulse/pulseaudio.h>
#include <unistd.h>

namespace platform::audio {
namespace {

// One answer awaited from the server; the callbacks finish it on the loop's thread.
struct Request {
    std::mutex m;
    std::condition_variable cv;
    // `done` says that an answer came, `ok` whether it was a good one; both are guarded by `m`.
    // What a derived request collects is written without the lock, before finish(), and read only
    // after run() has returned true.
    bool done = false;
    bool ok = false;
    // Notifies while still holding the lock: the waiter cannot see `done` and go on to destroy the
    // request until this call has let go of the mutex.
    void finish(bool success) {
        std::lock_guard lock(m);
        ok = success;
        done = true;
        cv.notify_all();
    }
};

} // namespace

// libpulse's objects live on its main-loop thread; a caller takes the loop's lock to start an
// operation, then waits on a condition variable of its own (not the loop's lock) with a
// timeout, so a server that stops answering cannot hold a caller for ever. A timed-out
// operation is cancelled under the loop's lock, after which its callback never runs: the
// request it points to may then safely go.
struct SoundServer::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // Callers queue here, so one may wait through the timeouts of those ahead of it before its own
    // begins.
    std::mutex callM; // one operation at a time
    // Watchers of the server's changes; called on the loop's thread under watchM, so that
    // stopWatching() can promise that a watcher it removed is not running.
    std::mutex watchM;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> watchers;
    // Ids start at 1, which leaves 0 free as watchChanges()'s answer for "not watching".
    std::uint64_t nextWatcher = 1;
    // Set only once the server has accepted the subscription, so after a refusal the next
    // watchChanges() asks again. Guarded by watchM.
    bool subscribed = false;

    // The order matters. Stopping the loop first ends its thread, so no callback can run while the
    // rest is taken down and the context can be used without the lock; the loop is freed last
    // because the context still uses it while disconnecting. Stopping joins the thread, so the
    // last reference to a SoundServer must not be dropped on the loop's thread, nor with the
    // loop's lock held.
    ~Impl() {
        if (loop)
            pa_threaded_mainloop_stop(loop);
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop)
            pa_threaded_mainloop_free(loop);
    }

    bool contextReady() const { return context && pa_context_get_state(context) == PA_CONTEXT_READY; }

    // Starts one operation (`start` runs under the loop's lock and returns libpulse's
    // operation) and waits for its callback to finish `request`.
    bool run(Request& request, const std::function<pa_operation*()>& start) {
        std::lock_guard serial(callM);
        pa_threaded_mainloop_lock(loop);
        // Checked under the same lock that covers start(), so the context cannot change state
        // between the check and the operation.
        if (!contextReady()) {
            pa_threaded_mainloop_unlock(loop);
            return false;
        }
        pa_operation* op = start();
        pa_threaded_mainloop_unlock(loop);
        if (!op)
            return false;
        bool finished;
        {
            std::unique_lock lock(request.m);
            // Waits on the request's own condition with the loop's lock released; the loop needs
            // that lock to dispatch the callback.
            finished = request.cv.wait_for(lock, std::chrono::duration<double>(kTimeoutSeconds),
                                           [&] { return request.done; });
        }
        // The loop's thread holds this lock while it dispatches, so taking it also waits out a
        // callback in progress. From here on the callback has either returned or is cancelled, and
        // the caller may let the request go out of scope.
        pa_threaded_mainloop_lock(loop);
        if (!finished || pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_operation_cancel(op);
        pa_operation_unref(op);
        pa_threaded_mainloop_unlock(loop);
        // Reads `done` again instead of relying on `finished`: an answer that arrived after the
        // timeout but before the loop's lock was taken still counts.
        std::lock_guard lock(request.m);
        return request.done && request.ok;
    }

    // Passes every event on without its details; a watcher has to ask for the new state itself,
    // and from another thread, since run() cannot work on this one. A watcher must not call
    // watchChanges() or stopWatching() either: watchM is held here and is not recursive.
    static void serverChanged(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        std::lock_guard lock(self->watchM);
        for (const auto& [id, changed] : self->watchers)
            changed();
    }

    static void contextStateChanged(pa_context*, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        pa_threaded_mainloop_signal(self->loop, 0);
    }
};

namespace {

std::string propertyOf(pa_proplist* list, const char* key) {
    const char* v = list ? pa_proplist_gets(list, key) : nullptr;
    return v ? v : "";
}

std::string text(const char* s) {
    return s ? s : "";
}

// The average over the channels as a share of PA_VOLUME_NORM (65536): 32768 gives 0.5. Volumes
// amplified beyond 100% are reported as 1.
float volumeOf(const pa_cvolume& v) {
    return std::clamp(static_cast<float>(pa_cvolume_avg(&v)) / static_cast<float>(PA_VOLUME_NORM), 0.0f, 1.0f);
}

// The library calls back once per source with `eol` 0, then once more without one: positive at the
// end of the list, negative on failure. Only that last call finishes the request, so the waiter
// never sees a half-filled list.
struct SourcesRequest : Request {
    std::vector<SoundServerSource> list;
    static void callback(pa_context*, const pa_source_info* i, int eol, void* userdata) {
        auto* self = static_cast<SourcesRequest*>(userdata);
        if (eol != 0) {
            self->finish(eol > 0);
            return;
        }
        if (!i)
            return;
        SoundServerSource s;
        s.index = i->index;
        s.name = text(i->name);
        s.description = text(i->description);
        if (s.description.empty())
            s.description = s.name;
        for (std::uint32_t k = 0; k < i->n_ports; ++k) {
            const pa_source_port_info* p = i->ports[k];
            if (!p)
                continue;
            // Only a port known to be unplugged counts as unavailable; one whose state the server
            // cannot tell is offered as available.
            s.ports.push_back({text(p->name), p->description ? p->description : text(p->name),
                               p->available != PA_PORT_AVAILABLE_NO});
        }
        if (i->active_port)
            s.activePort = text(i->active_port->name);
        s.bus = propertyOf(i->proplist, PA_PROP_DEVICE_BUS);
        // A Bluetooth device may carry no bus property; its "device.api" of "bluez" then decides.
        if (s.bus.empty() && propertyOf(i->proplist, "device.api") == "bluez")
            s.bus = "bluetooth";
        s.channels = i->channel_map.channels > 0 ? i->channel_map.channels : 1;
        // Monitors, which record what a sink plays, stay in the list and are only marked; leaving
        // them out is up to the caller.
        s.isMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
        self->list.push_back(std::move(s));
    }
};

// Serves both the full list and the lookup of one sink by name, since both report through the same
// kind of callback.
struct SinksRequest : Request {
    std::vector<SoundServerSink> list;
    static void callback(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
        auto* self = static_cast<SinksRequest*>(userdata);
        if (eol != 0) {
            self->finish(eol > 0);
            return;
        }
        if (!i)
            return;
        SoundServerSink s;
        s.index = i->index;
        s.name = text(i->name);
        s.description = text(i->description);
        if (s.description.empty())
            s.description = s.name;
        s.bus = propertyOf(i->proplist, PA_PROP_DEVICE_BUS);
        if (s.bus.empty() && propertyOf(i->proplist, "device.api") == "bluez")
            s.bus = "bluetooth";
        s.channels = i->channel_map.channels > 0 ? i->channel_map.channels : 2;
        s.volume = volumeOf(i->volume);
        s.muted = i->mute != 0;
        self->list.push_back(std::move(s));
    }
};

// Unlike the lists, this is answered by a single call, with a null `i` on failure.
struct ServerInfoRequest : Request {
    std::string defaultSink, defaultSource;
    static void callback(pa_context*, const pa_server_info* i, void* userdata) {
        auto* self = static_cast<ServerInfoRequest*>(userdata);
        if (i) {
            self->defaultSink = text(i->default_sink_name);
            self->defaultSource = text(i->default_source_name);
        }
        self->finish(i != nullptr);
    }
};

// Keeps the volume of each channel, which SoundServerSink reduces to one number; setSinkVolume()
// needs them to preserve the balance. A list that ends without an entry counts as failure.
struct SinkVolumeRequest : Request {
    pa_cvolume volume{};
    bool found = false;
    static void callback(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
        auto* self = static_cast<SinkVolumeRequest*>(userdata);
        if (eol != 0) {
            self->finish(eol > 0 && self->found);
            return;
        }
        if (i) {
            self->volume = i->volume;
            self->found = true;
        }
    }
};

struct SuccessRequest : Request {
    static void callback(pa_context*, int success, void* userdata) {
        static_cast<SuccessRequest*>(userdata)->finish(success != 0);
    }
};

// Picks out the recording streams whose process id property equals ours. The property is text, so
// the id is compared as text.
struct OwnStreamsRequest : Request {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> streams; // stream index, source index
    std::string pid = std::to_string(getpid());
    static void callback(pa_context*, const pa_source_output_info* i, int eol, void* userdata) {
        auto* self = static_cast<OwnStreamsRequest*>(userdata);
        if (eol != 0) {
            self->finish(eol > 0);
            return;
        }
        if (i && propertyOf(i->proplist, PA_PROP_APPLICATION_PROCESS_ID) == self->pid)
            self->streams.emplace_back(i->index, i->source);
    }
};

} // namespace

SoundServer::SoundServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as the unique_ptr needs to delete it.
SoundServer::~SoundServer() = default;

// On every failure path the local `impl` goes out of scope, and its destructor takes down however
// much was built by then. `error` may be null.
std::shared_ptr<SoundServer> SoundServer::connect(std::string* error) {
    auto impl = std::make_unique<Impl>();
    auto fail = [&](const std::string& why) -> std::shared_ptr<SoundServer> {
        if (error)
            *error = why;
        return nullptr;
    };
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop)
        return fail("the sound server's client could not start");
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tessivon");
    impl->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(impl->loop), "Tessivon", props);
    pa_proplist_free(props);
    if (!impl->context)
        return fail("the sound server's client could not start");
    // The address given to the callback stays valid when `impl` is moved into the SoundServer:
    // only the pointer moves, not the Impl.
    pa_context_set_state_callback(impl->context, &Impl::contextStateChanged, impl.get());
    // With NOAUTOSPAWN, a machine without a running server gives a failure instead of having one
    // started by this attempt.
    if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail(std::string("no sound server: ") + pa_strerror(pa_context_errno(impl->context)));
    if (pa_threaded_mainloop_start(impl->loop) < 0)
        return fail("the sound server's client could not start");

    // The state callback signals the loop; the wait is bounded by polling the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kTimeoutSeconds);
    pa_threaded_mainloop_lock(impl->loop);
    pa_context_state_t state;
    while ((state = pa_context_get_state(impl->context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) &&
           std::chrono::steady_clock::now() < deadline) {
        // The lock is released for the sleep so that the loop's thread can carry the connection
        // forward; the state is then read under it again.
        pa_threaded_mainloop_unlock(impl->loop);
        usleep(2000);
        pa_threaded_mainloop_lock(impl->loop);
    }
    std::string why = state == PA_CONTEXT_READY ? "" : pa_strerror(pa_context_errno(impl->context));
    pa_threaded_mainloop_unlock(impl->loop);
    if (state != PA_CONTEXT_READY)
        return fail("no sound server: " + (why.empty() ? std::string("it did not answer") : why));
    return std::shared_ptr<SoundServer>(new SoundServer(std::move(impl)));
}

// True only for the moment of asking. run() checks again for itself, so callers need not ask
// first.
bool SoundServer::isConnected() const {
    pa_threaded_mainloop_lock(impl_->loop);
    bool ready = impl_->contextReady();
    pa_threaded_mainloop_unlock(impl_->loop);
    return ready;
}

// nullopt means the server could not be asked; an empty list means it answered that it has none.
std::optional<std::vector<SoundServerSource>> SoundServer::sources() {
    SourcesRequest r;
    if (!impl_->run(r, [&] { return pa_context_get_source_info_list(impl_->context, &SourcesRequest::callback, &r); }))
        return std::nullopt;
    return std::move(r.list);
}

std::optional<std::vector<SoundServerSink>> SoundServer::sinks() {
    SinksRequest r;
    if (!impl_->run(r, [&] { return pa_context_get_sink_info_list(impl_->context, &SinksRequest::callback, &r); }))
        return std::nullopt;
    return std::move(r.list);
}

std::optional<std::string> SoundServer::defaultSourceName() {
    ServerInfoRequest r;
    if (!impl_->run(r, [&] { return pa_context_get_server_info(impl_->context, &ServerInfoRequest::callback, &r); }))
        return std::nullopt;
    return r.defaultSource;
}

std::optional<std::string> SoundServer::defaultSinkName() {
    ServerInfoRequest r;
    if (!impl_->run(r, [&] { return pa_context_get_server_info(impl_->context, &ServerInfoRequest::callback, &r); }))
        return std::nullopt;
    return r.defaultSink;
}

// An unknown name and a failed question both give nullopt.
std::optional<SoundServerSink> SoundServer::sinkNamed(const std::string& name) {
    SinksRequest r;
    if (!impl_->run(r, [&] {
            return pa_context_get_sink_info_by_name(impl_->context, name.c_str(), &SinksRequest::callback, &r);
        }) ||
        r.list.empty())
        return std::nullopt;
    return r.list.front();
}

// Sets the average over the channels to `volume`, the same measure volumeOf() reports, and keeps
// the ratio between them. It needs two operations: one to read the present channel volumes, one to
// write the new ones.
bool SoundServer::setSinkVolume(const std::string& sinkName, float volume) {
    SinkVolumeRequest current;
    if (!impl_->run(current, [&] {
            return pa_context_get_sink_info_by_name(impl_->context, sinkName.c_str(), &SinkVolumeRequest::callback,
                                                    &current);
        }))
        return false;
    // NaN and infinities become silence; clamping alone would let NaN through to the rounding
    // below.
    const float v = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f;
    pa_cvolume wanted = current.volume;
    if (wanted.channels == 0)
        pa_cvolume_set(&wanted, 1, PA_VOLUME_NORM);
    const auto target = static_cast<pa_volume_t>(std::lround(v * static_cast<double>(PA_VOLUME_NORM)));
    // Channels that are all at zero have no ratio to keep, so each takes the target.
    if (pa_cvolume_max(&wanted) == PA_VOLUME_MUTED)
        pa_cvolume_set(&wanted, wanted.channels, target);
    else
        // The loudest channel takes the value; the others keep their share (the balance).
        pa_cvolume_scale(&wanted, target);
    // Most volume controls move the average; set it rather than the maximum.
    const pa_volume_t avg = pa_cvolume_avg(&wanted);
    // Example: channels at 65536 and 32768 with a wanted 0.5 (target 32768) were scaled to 32768
    // and 16384, averaging 24576. Multiplying by 32768 / 24576 gives 43691 and 21845, whose
    // average is the target. So the loudest channel may end above the target, up to PA_VOLUME_MAX.
    // An average of 0 is left alone, as it cannot be divided by.
    if (avg > 0 && avg != target)
        for (unsigned c = 0; c < wanted.channels; ++c)
            wanted.values[c] = static_cast<pa_volume_t>(
                std::min<double>(PA_VOLUME_MAX, std::lround(static_cast<double>(wanted.values[c]) * target / avg)));
    SuccessRequest r;
    return impl_->run(r, [&] {
        return pa_context_set_sink_volume_by_name(impl_->context, sinkName.c_str(), &wanted, &SuccessRequest::callback,
                                                  &r);
    });
}

bool SoundServer::setSourcePort(const std::string& sourceName, const std::string& portName) {
    SuccessRequest r;
    return impl_->run(r, [&] {
        return pa_context_set_source_port_by_name(impl_->context, sourceName.c_str(), portName.c_str(),
                                                  &SuccessRequest::callback, &r);
    });
}

// Returns how many streams were moved, 0 if all were there already, or -1 if the source is unknown
// or a request failed. It stops at the first refusal; streams moved before that stay moved.
int SoundServer::moveOwnCaptureStreams(const std::string& sourceName) {
    auto all = sources();
    if (!all)
        return -1;
    // Streams report their source by index, so the name is first turned into one.
    auto target = std::find_if(all->begin(), all->end(), [&](const auto& s) { return s.name == sourceName; });
    if (target == all->end())
        return -1;
    OwnStreamsRequest streams;
    if (!impl_->run(streams, [&] {
            return pa_context_get_source_output_info_list(impl_->context, &OwnStreamsRequest::callback, &streams);
        }))
        return -1;
    int moved = 0;
    for (const auto& [stream, source] : streams.streams) {
        if (source == target->index)
            continue;
        SuccessRequest r;
        const std::uint32_t index = stream;
        if (!impl_->run(r, [&] {
                return pa_context_move_source_output_by_name(impl_->context, index, sourceName.c_str(),
                                                             &SuccessRequest::callback, &r);
            })) {
            ADX_LOG("The sound server did not move capture stream %u to '%s'", index, sourceName.c_str());
            return -1;
        }
        ++moved;
    }
    return moved;
}

// Gives one name per stream, so a source read by two streams appears twice. Sources and streams
// are asked for separately: a stream whose source is not in the first answer adds no name.
std::optional<std::vector<std::string>> SoundServer::ownCaptureStreamSources() {
    auto all = sources();
    if (!all)
        return std::nullopt;
    OwnStreamsRequest streams;
    if (!impl_->run(streams, [&] {
            return pa_context_get_source_output_info_list(impl_->context, &OwnStreamsRequest::callback, &streams);
        }))
        return std::nullopt;
    std::vector<std::string> names;
    for (const auto& [stream, source] : streams.streams)
        for (const auto& s : *all)
            if (s.index == source)
                names.push_back(s.name);
    return names;
}

// Returns an id for stopWatching(), or 0 for an empty function or when the server refuses the
// subscription. Watchers belong to this connection: a SoundServer opened later starts with none.
std::uint64_t SoundServer::watchChanges(std::function<void()> changed) {
    if (!changed)
        return 0;
    std::uint64_t id = 0;
    bool subscribe = false;
    {
        // The watcher is added before the server is asked, so no event after the subscription can
        // miss it. watchM is released before the loop's lock is taken: the loop's thread takes the
        // two in the opposite order in serverChanged(), and holding both here could deadlock.
        std::lock_guard lock(impl_->watchM);
        id = impl_->nextWatcher++;
        impl_->watchers.emplace_back(id, std::move(changed));
        subscribe = !impl_->subscribed;
    }
    if (subscribe) {
        pa_threaded_mainloop_lock(impl_->loop);
        pa_context_set_subscribe_callback(impl_->context, &Impl::serverChanged, impl_.get());
        pa_threaded_mainloop_unlock(impl_->loop);
        SuccessRequest r;
        const bool ok = impl_->run(r, [&] {
            // Sources, recording streams and the server's own settings, such as the default
            // devices. Changes of sinks, their volume included, wake no watcher.
            const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                                  PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                                  PA_SUBSCRIPTION_MASK_SERVER);
            return pa_context_subscribe(impl_->context, mask, &SuccessRequest::callback, &r);
        });
        if (!ok) {
            ADX_LOG("The sound server would not report its changes");
            stopWatching(id);
            return 0;
        }
        std::lock_guard lock(impl_->watchM);
        impl_->subscribed = true;
    }
    return id;
}

// Taking watchM waits for a round of watchers in progress, so after the return the removed one is
// not running and will not be called again. An unknown id, or 0, does nothing.
void SoundServer::stopWatching(std::uint64_t id) {
    std::lock_guard lock(impl_->watchM);
    std::erase_if(impl_->watchers, [id](const auto& w) { return w.first == id; });
}

// ---- SoundServerLink ---------------------------------------------------------------------------

struct SoundServerLink::State {
    std::mutex m;
    std::shared_ptr<SoundServer> server;
    std::chrono::steady_clock::time_point lastAttempt{};
    // Whether lastAttempt counts. Clearing it makes the next server() try without waiting.
    bool attempted = false;
    // A failure has been logged already; further ones stay quiet until a connection succeeds.
    bool reported = false;
};

std::shared_ptr<SoundServerLink::State> SoundServerLink::makeState() {
    return std::make_shared<State>();
}

// Returns the live connection or tries to open one; null while the retry interval runs or when the
// attempt fails. The lock is held throughout, so other callers wait for an attempt under way
// instead of starting their own.
std::shared_ptr<SoundServer> SoundServerLink::server() {
    std::lock_guard lock(state_->m);
    if (state_->server && state_->server->isConnected())
        return state_->server;
    if (state_->server) {
        ADX_LOG("The sound server connection was lost");
        state_->server.reset();
        // A lost connection is replaced at once; the retry interval only spaces out attempts after
        // one that failed.
        state_->attempted = false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (state_->attempted && now - state_->lastAttempt < std::chrono::duration<double>(kRetrySeconds))
        return nullptr;
    state_->attempted = true;
    // Taken before connecting, so the time a slow attempt takes counts towards the interval.
    state_->lastAttempt = now;
    std::string why;
    state_->server = SoundServer::connect(&why);
    if (!state_->server && !state_->reported) {
        ADX_LOG("%s", why.c_str());
        state_->reported = true;
    } else if (state_->server) {
        state_->reported = false;
    }
    return state_->server;
}

// Drops the link's reference even if the connection works; callers still holding the pointer keep
// that SoundServer alive. The next server() connects without waiting.
void SoundServerLink::reset() {
    std::lock_guard lock(state_->m);
    state_->server.reset();
    state_->attempted = false;
}

// Only lifts the wait after a failed attempt; a connection already held is left as it is.
// `reported` is kept, so another failure is not logged again.
void SoundServerLink::retryAtOnce() {
    std::lock_guard lock(state_->m);
    if (!state_->server)
        state_->attempted = false;
}

} // namespace platform::audio
