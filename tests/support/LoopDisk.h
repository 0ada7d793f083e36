#pragma once
// A small ext4 disk of its own for a test: an image file under a temporary folder, mounted
// through a loop device. What a power cut leaves is the image copied as it stands while the
// disk is still mounted: what the file system had sent to its disk, not what the kernel still
// held in memory. Making one needs root and loop devices; `make` says why where it cannot, so
// that the test can skip with that reason. Everything is thawed, unmounted and removed when the
// object goes, a failed test included (a frozen disk left behind would hold every later test).

#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

class LoopDisk {
public:
    // An ext4 disk of `sizeMiB` mebibytes mounted at `mountPoint()`, or nullptr with `why` said.
    static std::unique_ptr<LoopDisk> make(const std::string& name, int sizeMiB, std::string& why) {
        if (::geteuid() != 0) {
            why = "a loop disk needs root";
            return nullptr;
        }
        const std::string dir = makeTempDir(name);
        std::unique_ptr<LoopDisk> disk(new LoopDisk(dir + "/disk.img", dir + "/mnt"));
        std::filesystem::create_directories(disk->mountPoint_);
        if (!run("truncate -s " + std::to_string(sizeMiB) + "M " + quoted(disk->image_)) ||
            !run("mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 " + quoted(disk->image_))) {
            why = "an ext4 image cannot be made here (truncate, mkfs.ext4)";
            return nullptr;
        }
        if (!disk->mount()) {
            why = "a loop disk cannot be mounted here (mount -o loop failed)";
            return nullptr;
        }
        return disk;
    }

    ~LoopDisk() {
        thaw();
        unmount();
    }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    const std::string& mountPoint() const { return mountPoint_; }
    const std::string& image() const { return image_; }
    bool mounted() const { return mounted_; }

    bool mount() {
        if (!mounted_)
            mounted_ = run("mount -o loop " + quoted(image_) + " " + quoted(mountPoint_));
        return mounted_;
    }
    // Lazily, so that a program that still holds a file there cannot keep the test waiting.
    bool unmount() {
        if (mounted_ && ::umount2(mountPoint_.c_str(), MNT_DETACH) == 0)
            mounted_ = false;
        return !mounted_;
    }
    // Every write to the disk waits until `thaw` (the whole disk stops answering).
    bool freeze() {
        frozen_ = mounted_ && run("fsfreeze -f " + quoted(mountPoint_));
        return frozen_;
    }
    void thaw() {
        if (frozen_)
            run("fsfreeze -u " + quoted(mountPoint_));
        frozen_ = false;
    }

    // The disk as a power cut now would leave it: the image copied as it stands, checked and
    // repaired as a start after the cut would find it, and mounted on a folder of its own.
    // nullptr with `why` said when that cannot be done.
    std::unique_ptr<LoopDisk> powerCutCopy(const std::string& name, std::string& why) const {
        const std::string dir = makeTempDir(name);
        std::unique_ptr<LoopDisk> copy(new LoopDisk(dir + "/disk.img", dir + "/mnt"));
        std::filesystem::create_directories(copy->mountPoint_);
        if (!run("cp --sparse=always " + quoted(image_) + " " + quoted(copy->image_))) {
            why = "the disk's image could not be copied";
            return nullptr;
        }
        // e2fsck answers 1 when it mended something: what a cut leaves may need it.
        const int checked = std::system(("e2fsck -fy " + quoted(copy->image_) + " >/dev/null 2>&1").c_str());
        if (checked == -1 || !WIFEXITED(checked) || WEXITSTATUS(checked) > 1) {
            why = "the copied image did not pass e2fsck (exit " + std::to_string(WEXITSTATUS(checked)) + ")";
            return nullptr;
        }
        if (!copy->mount()) {
            why = "the copied image could not be mounted";
            return nullptr;
        }
        return copy;
    }

private:
    LoopDisk(std::string image, std::string mountPoint) : image_(std::move(image)), mountPoint_(std::move(mountPoint)) {}

    static std::string quoted(const std::string& s) {
        std::string q = "'";
        for (char c : s)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }
    static bool run(const std::string& command) {
        const int status = std::system((command + " >/dev/null 2>&1").c_str());
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string image_, mountPoint_;
    bool mounted_ = false, frozen_ = false;
};

} // namespace testsupport
