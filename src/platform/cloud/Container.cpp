#include "platform/cloud/Container.h"

#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/cloud/FileCoordinator.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform::cloud {
namespace {

std::mutex gSharedM;
std::shared_ptr<Container>& sharedSlot() {
    static auto* s = new std::shared_ptr<Container>(std::make_shared<Container>(std::nullopt));
    return *s;
}

std::string randomIdentifier() {
    std::random_device rd;
    std::uint8_t b[16];
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rd());
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::optional<std::string> readToken(const std::string& path) {
    std::error_code ec;
    auto bytes = FileCoordinator::readContents(path, ec);
    if (!bytes)
        return std::nullopt;
    std::string t(bytes->begin(), bytes->end());
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' '))
        t.pop_back();
    if (t.empty() || t.size() > 200 || t.find('\n') != std::string::npos)
        return std::nullopt;
    return t;
}

} // namespace

std::shared_ptr<Container> Container::shared() {
    std::lock_guard lock(gSharedM);
    return sharedSlot();
}

void Container::setShared(std::shared_ptr<Container> container) {
    std::lock_guard lock(gSharedM);
    sharedSlot() = container ? std::move(container) : std::make_shared<Container>(std::nullopt);
}

Container::Container(std::optional<std::string> folder) {
    if (folder && !folder->empty()) {
        std::error_code ec;
        fs::path p = fs::absolute(*folder, ec);
        folder_ = (ec ? fs::path(*folder) : p).lexically_normal().string();
        while (folder_->size() > 1 && folder_->back() == '/')
            folder_->pop_back();
    }
}

Container::~Container() {
    stopIdentityMonitoring();
}

std::optional<std::string> Container::urlForUbiquityContainer() {
    if (!folder_)
        return std::nullopt;
    std::error_code ec;
    std::string problem;
    if (fs::is_directory(*folder_, ec)) {
        std::lock_guard lock(m_);
        lastProblem_.clear();
        return folder_;
    }
    if (fs::exists(*folder_, ec)) {
        problem = "it is not a folder";
    } else if (identityAwaited()) {
        // It held the cloud's identity when last used: making it here would make a folder
        // where the share belongs, which the other machine never sees.
        problem = "it is not there (it held the cloud's identity when last used)";
    } else if (!fs::is_directory(fs::path(*folder_).parent_path(), ec)) {
        problem = "neither it nor the folder holding it exists";
    } else if (!fs::create_directory(*folder_, ec) && ec) {
        problem = "it could not be made: " + ec.message();
    } else {
        ADX_LOG("Made the cloud folder %s", folder_->c_str());
        return folder_;
    }
    std::lock_guard lock(m_);
    if (problem != lastProblem_) {
        ADX_LOG("The cloud folder %s cannot be used: %s", folder_->c_str(), problem.c_str());
        lastProblem_ = problem;
    }
    return std::nullopt;
}

std::optional<std::string> Container::ubiquityIdentityToken() {
    if (!folder_)
        return std::nullopt;
    std::error_code ec;
    if (!fs::is_directory(*folder_, ec))
        return std::nullopt;
    std::string path = (fs::path(*folder_) / kIdentityFileName).string();
    if (auto t = readToken(path)) {
        std::lock_guard lock(m_);
        if (expected_ && *t != *expected_)
            return std::nullopt; // another folder than the one last used here
        expected_.reset();
        identityRead_ = true;
        return t;
    }
    {
        // The folder held an identity and holds none now: it is not the shared folder (an
        // unmounted share's empty mount point), and claiming it anew would write the cloud's
        // files onto the local disk where the other machine never sees them.
        // So does a folder that held one when this program last used it, at a start (a share
        // not mounted yet).
        std::lock_guard lock(m_);
        if (identityRead_ || expected_)
            return std::nullopt;
    }
    // First use of the folder: claim it with a new identifier. link() refuses to replace, so
    // two machines or processes starting together end up with the one that came first.
    std::string tmp = path + ".new-" + std::to_string(getpid());
    std::string id = randomIdentifier() + "\n";
    std::error_code wec;
    // The folder must still be there: one that went away since the check is not made again.
    if (FileCoordinator::writeAtomically(tmp, Data(id.begin(), id.end()), wec, FileCoordinator::Folders::MustExist)) {
        bool placed = ::link(tmp.c_str(), path.c_str()) == 0;
        if (!placed && errno != EEXIST) {
            // No hard links here (some shares): a plain rename is close enough.
            placed = ::rename(tmp.c_str(), path.c_str()) == 0;
        }
        ::unlink(tmp.c_str());
        // The identity's name survives a power cut: a start after one must not claim the
        // folder anew, which would read as another account's. One that cannot be made durable
        // is no claim: it is taken back, and the folder is used as a read-only one is.
        if (!syncFolderAt(*folder_)) {
            ADX_LOG("The cloud folder's identity could not be made durable in %s: %s", folder_->c_str(),
                    std::strerror(errno));
            if (placed)
                ::unlink(path.c_str());
        } else if (auto t = readToken(path)) {
            std::lock_guard lock(m_);
            identityRead_ = true;
            return t;
        }
    }
    // A read-only folder: the token names the folder itself.
    fs::path canonical = fs::weakly_canonical(*folder_, ec);
    return "folder:" + (ec ? *folder_ : canonical.string());
}

bool Container::identityGone() {
    std::optional<std::string> expected;
    {
        std::lock_guard lock(m_);
        if (!folder_ || (!identityRead_ && !expected_))
            return false;
        expected = expected_;
    }
    const auto token = readToken((fs::path(*folder_) / kIdentityFileName).string());
    return !token || (expected && *token != *expected);
}

void Container::expectIdentity(std::optional<std::string> token) {
    std::lock_guard lock(m_);
    if (!identityRead_)
        expected_ = std::move(token);
}

bool Container::identityAwaited() {
    {
        std::lock_guard lock(m_);
        if (!folder_ || !expected_)
            return false;
    }
    return identityGone();
}

KeyValueStore& Container::keyValueStore() {
    {
        std::lock_guard lock(m_);
        if (store_)
            return *store_;
    }
    // Made outside the lock: the store reads its file at once, and its gate asks for the lock.
    std::optional<std::string> file;
    if (folder_)
        file = (fs::path(*folder_) / kKeyValueStoreFileName).string();
    auto made = std::make_unique<KeyValueStore>(file, [this] { return !identityGone(); });
    std::lock_guard lock(m_);
    if (!store_)
        store_ = std::move(made);
    return *store_;
}

void Container::startIdentityMonitoring(double interval) {
    std::lock_guard lock(m_);
    if (identityTimer_)
        return;
    if (!queue_)
        queue_ = dispatch::Queue::createSerial("tessivon.cloud.identity", dispatch::Priority::Low);
    auto* self = this;
    // The timer is invalidated, and its queue drained, by stopIdentityMonitoring() in the
    // destructor, so `self` outlives every check.
    auto check = [self](dispatch::Timer&) {
        auto token = self->ubiquityIdentityToken();
        bool changed;
        {
            std::lock_guard l(self->m_);
            changed = token != self->lastToken_;
            self->lastToken_ = token;
        }
        if (changed) {
            ADX_LOG("The cloud identity changed: %s", token ? "present" : "gone");
            NotificationCenter::defaultCenter().postOnMainQueue(std::string(kIdentityDidChangeNotification), self);
        }
    };
    identityTimer_ = dispatch::Timer::scheduled(interval, true, check, queue_);
    // The first reading sets the baseline without a notification.
    queue_->async([self] {
        auto token = self->ubiquityIdentityToken();
        std::lock_guard l(self->m_);
        self->lastToken_ = token;
    });
}

void Container::stopIdentityMonitoring() {
    dispatch::TimerPtr t;
    dispatch::QueuePtr q;
    {
        std::lock_guard lock(m_);
        t = std::move(identityTimer_);
        q = queue_;
    }
    if (t)
        t->invalidate();
    // Let a check in progress finish before the container can go.
    if (q && !q->isCurrent())
        q->sync([] {});
}

} // namespace platform::cloud
