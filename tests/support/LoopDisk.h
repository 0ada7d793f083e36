#pragma once
// Disks of their own for the tests of what survives a power cut and of what crosses two disks.
//
// LoopDisk: a small ext4 disk in a file, mounted through a loop device. Its journal commits only
// when a write asks it to (a commit interval of ten minutes), so what no fsync made durable is not
// on it yet. copyAsItStands() copies the image file as it stands while the program still writes
// (no sync, no unmount first), checks the copy as the start after a power cut would (e2fsck -fy)
// and mounts it: what the copy holds is what a power cut at that moment would have left.
//
// TmpfsMount: a small tmpfs mounted on a folder, so that the folder lies on another disk than
// its neighbours.
//
// Both need root, loop devices and mount(8): skipWhy() says why a test cannot run (the test then
// skips with it). Everything mounted is thawed and unmounted when the object goes, a failed test
// included (a frozen disk left behind would hold every later test).

#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

// Runs a shell command line, its output discarded; its exit status (-1 when it could not run).
inline int runQuietly(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A path as one word of a shell command.
inline std::string shellWord(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class LoopDisk {
public:
    explicit LoopDisk(const std::string& name, int megabytes = 64) : root_(makeTempDir(name)) {
        image_ = root_ + "/disk.img";
        mountPoint_ = root_ + "/disk";
        if (::geteuid() != 0) {
            why_ = "mounting a loop disk needs root";
            return;
        }
        std::filesystem::create_directories(mountPoint_);
        if (runQuietly("truncate -s " + std::to_string(megabytes) + "M " + shellWord(image_)) != 0 ||
            runQuietly("mkfs.ext4 -q -F " + shellWord(image_)) != 0) {
            why_ = "no ext4 disk image can be made here (truncate, mkfs.ext4)";
            return;
        }
        if (!mount())
            why_ = "a loop disk cannot be mounted here";
    }
    // An ext4 disk of `megabytes` mounted at `mountPoint()`, or nullptr with `why` said.
    static std::unique_ptr<LoopDisk> make(const std::string& name, int megabytes, std::string& why) {
        auto disk = std::make_unique<LoopDisk>(name, megabytes);
        why = disk->skipWhy();
        return why.empty() ? std::move(disk) : nullptr;
    }

    ~LoopDisk() {
        thaw();
        for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it)
            if (::umount(it->c_str()) != 0)
                ::umount2(it->c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    // Empty when the disk is mounted; else why it is not.
    const std::string& skipWhy() const { return why_; }
    const std::string& mountPoint() const { return mountPoint_; }
    const std::string& image() const { return image_; }
    bool mounted() const { return !mounted_.empty() && mounted_.front() == mountPoint_; }

    // The disk taken away (lazily, so that a program that still holds a file there cannot keep
    // the test waiting) and put back.
    bool unmount() {
        thaw();
        if (mounted() && ::umount2(mountPoint_.c_str(), MNT_DETACH) == 0)
            mounted_.erase(mounted_.begin());
        return !mounted();
    }
    bool mount() {
        if (!mounted() && runQuietly("mount -o loop,commit=600 " + shellWord(image_) + " " + shellWord(mountPoint_)) == 0)
            mounted_.insert(mounted_.begin(), mountPoint_);
        return mounted();
    }
    // Every write to the disk waits until `thaw` (the whole disk stops answering).
    bool freeze() {
        frozen_ = mounted() && runQuietly("fsfreeze -f " + shellWord(mountPoint_)) == 0;
        return frozen_;
    }
    void thaw() {
        if (frozen_)
            runQuietly("fsfreeze -u " + shellWord(mountPoint_));
        frozen_ = false;
    }

    // The image copied as it stands, checked and mounted read-only: its mount point, or "" with
    // why in `why`.
    std::string copyAsItStands(std::string* why = nullptr) { return copyImage(why, ",ro"); }
    // The same copy mounted to be written, for a program started on what the cut left.
    std::string powerCutCopy(std::string* why = nullptr) { return copyImage(why, ""); }

private:
    std::string copyImage(std::string* why, const std::string& options) {
        const std::string n = std::to_string(copies_++);
        const std::string copy = root_ + "/copy" + n + ".img", at = root_ + "/copy" + n;
        std::filesystem::create_directories(at);
        auto fail = [&](const std::string& words) {
            if (why)
                *why = words;
            return std::string();
        };
        if (runQuietly("cp --sparse=always " + shellWord(image_) + " " + shellWord(copy)) != 0)
            return fail("the image could not be copied");
        // 0: clean; 1 and 2: errors mended (the journal replayed); more: it could not be mended.
        const int checked = runQuietly("e2fsck -fy " + shellWord(copy));
        if (checked < 0 || checked > 2)
            return fail("the copy's file system could not be mended (e2fsck " + std::to_string(checked) + ")");
        if (runQuietly("mount -o loop" + options + " " + shellWord(copy) + " " + shellWord(at)) != 0)
            return fail("the copy could not be mounted");
        mounted_.push_back(at);
        return at;
    }

    std::string root_, image_, mountPoint_, why_;
    std::vector<std::string> mounted_;
    int copies_ = 0;
    bool frozen_ = false;
};

class TmpfsMount {
public:
    // A tmpfs of `megabytes` on the folder `at` (made when missing).
    explicit TmpfsMount(const std::string& at, int megabytes = 64) : at_(at) {
        std::error_code ec;
        std::filesystem::create_directories(at, ec);
        if (::geteuid() != 0) {
            why_ = "mounting a tmpfs needs root";
            return;
        }
        const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0700";
        if (::mount("tessivon-test", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why_ = "a tmpfs cannot be mounted here";
            return;
        }
        mounted_ = true;
    }
    ~TmpfsMount() { unmount(); }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    const std::string& skipWhy() const { return why_; }
    void unmount() {
        if (mounted_ && ::umount(at_.c_str()) != 0)
            ::umount2(at_.c_str(), MNT_DETACH);
        mounted_ = false;
    }

private:
    std::string at_, why_;
    bool mounted_ = false;
};

} // namespace testsupport
