// The fonts configuration the program writes at its start (the alias table, then the machine's
// own configuration) goes through the one durable write: made new, never through a link that
// someone left in the shared folder, synced and renamed into place; a step that fails leaves
// the machine's configuration in force and says so. It used to be written through whatever
// stood at its temporary name, and renamed into place unsynced, past the durable layer.

#include "platform/DurableFile.h"
#include "platform/ui/Fonts.h"
#include "support/DurableSteps.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::DurableStep;
using platform::ui::Fonts;
using testsupport::DurableSteps;

namespace {

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An environment variable as it was, put back however the test ends.
class KeptVariable {
public:
    explicit KeptVariable(const char* name) : name_(name) {
        if (const char* value = std::getenv(name))
            value_ = value;
    }
    ~KeptVariable() {
        if (value_)
            ::setenv(name_, value_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    KeptVariable(const KeptVariable&) = delete;
    KeptVariable& operator=(const KeptVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> value_;
};

} // namespace

TEST(FontsConfiguration, IsWrittenNewThroughTheDurableWriteAndAFailedStepIsNotTakenForDone) {
    ASSERT_TRUE(fs::exists(Fonts::aliasTablePath())) << Fonts::aliasTablePath();
    KeptVariable keptConfiguration("FONTCONFIG_FILE");
    KeptVariable keptRuntime("XDG_RUNTIME_DIR");
    const std::string name = "tessivon-fonts-" + std::to_string(::getuid()) + ".conf";
    enum class Fault { None, RenameRefused, SyncRefused };
    struct Case {
        const char* what;
        bool linkPlanted; // a link left at the name the file used to be written under first
        Fault fault;
    };
    const Case cases[] = {
        {"a link left in the folder", true, Fault::None},
        {"its rename refused", false, Fault::RenameRefused},
        {"its sync refused", false, Fault::SyncRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = fs::canonical(testsupport::makeTempDir("fonts-runtime")).string();
        const std::string conf = folder + "/" + name;
        const std::string victim = testsupport::makeTempDir("fonts-victim") + "/someone's file";
        std::ofstream(victim) << "someone's own words";
        if (c.linkPlanted)
            fs::create_symlink(victim, conf + "." + std::to_string(::getpid()));
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        ::setenv("FONTCONFIG_FILE", "/etc/fonts/fonts.conf", 1);

        DurableSteps steps;
        if (c.fault == Fault::RenameRefused)
            steps.fail({DurableStep::Rename, testsupport::pathIs(conf), {}, 1, {}});
        if (c.fault == Fault::SyncRefused)
            steps.fail({DurableStep::SyncFile, testsupport::pathInFolder(folder), {}, 1, {}});
        const bool placed = Fonts::installAliasTable();

        EXPECT_EQ(contentsOf(victim), "someone's own words") << "written through a link";
        EXPECT_EQ(placed, c.fault == Fault::None) << steps.text();
        const char* now = std::getenv("FONTCONFIG_FILE");
        ASSERT_NE(now, nullptr);
        if (placed) {
            EXPECT_EQ(std::string(now), conf);
            struct stat st {};
            ASSERT_EQ(::lstat(conf.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            const std::string text = contentsOf(conf);
            EXPECT_NE(text.find(Fonts::aliasTablePath()), std::string::npos) << text;
            EXPECT_NE(text.find("/etc/fonts/fonts.conf"), std::string::npos) << text;
        } else {
            EXPECT_EQ(std::string(now), "/etc/fonts/fonts.conf") << "a configuration not in place was put in force";
            EXPECT_FALSE(fs::exists(conf));
        }
        // Nothing left behind but what was there.
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_TRUE(entry.path().string() == conf || entry.is_symlink()) << entry.path();
    }
}
