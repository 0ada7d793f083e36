/*
 * Loads resource pictures by name and keeps them in a cache shared by all threads. Failures are
 * cached as empty images too, and a separate set of names keeps each one to a single log line. One
 * mutex guards both.
 */
#include "platform/ui/Images.h"

#include "platform/Log.h"
#include "platform/Resources.h"

#include <QImageReader>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace platform::ui {
namespace {

std::mutex gMutex;
std::map<std::string, QImage> gCache;
std::set<std::string> gReported;

// Takes gMutex itself, so a caller must not hold it: the mutex is not recursive.
void reportOnce(const std::string& name, const std::string& why) {
    std::lock_guard lock(gMutex);
    if (gReported.insert(name).second)
        ADX_LOG("Image \"%s\" %s; an empty image stands in", name.c_str(), why.c_str());
}

} // namespace

QImage Images::named(const std::string& name) {
    {
        // The lock is dropped before decoding so that a slow file does not hold up other threads.
        // Two threads may then decode the same name, and the later one's result stays in the
        // cache.
        std::lock_guard lock(gMutex);
        auto it = gCache.find(name);
        if (it != gCache.end())
            return it->second;
    }
    std::string path = Resources::path(name);
    QImage image;
    if (path.empty()) {
        reportOnce(name, "has no resources folder to come from");
    } else {
        QImageReader reader(QString::fromStdString(path));
        if (!reader.read(&image)) {
            reportOnce(name, "cannot be read from " + path + " (" + reader.errorString().toStdString() + ")");
            image = QImage();
        }
    }
    std::lock_guard lock(gMutex);
    gCache[name] = image;
    return image;
}

QImage Images::ifPresent(const std::string& name) {
    const std::string path = Resources::path(name);
    std::error_code ec;
    // An absent file stops here, before named() could log it or cache an empty image.
    if (path.empty() || !std::filesystem::exists(path, ec))
        return QImage();
    return named(name);
}

Size Images::sizeOf(const std::string& name) {
    std::string path = Resources::path(name);
    if (path.empty()) {
        reportOnce(name, "has no resources folder to come from");
        return {};
    }
    QImageReader reader(QString::fromStdString(path));
    QSize s = reader.size();
    if (!s.isValid()) {
        reportOnce(name, "cannot be read from " + path);
        return {};
    }
    return {static_cast<double>(s.width()), static_cast<double>(s.height())};
}

void Images::clearCache() {
    std::lock_guard lock(gMutex);
    // Both are emptied, so a name that failed before is tried again and can be logged again.
    gCache.clear();
    gReported.clear();
}

} // namespace platform::ui
