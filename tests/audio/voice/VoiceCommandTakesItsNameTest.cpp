// A recorded voice command takes its name only with its sound on the disk: the file synced, then
// renamed, then its folder synced, every step through the platform's durable layer. A step that
// fails leaves the name as it was (or, once renamed, the recording not known to be on the disk)
// and is the recording's account, for the screen to say; it used to be renamed regardless, and a
// failed rename only logged.

#include "VoiceFixture.h"

#include "audio/Novocaine/AudioFileWriter.h"
#include "support/DurableSteps.h"

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace voicetest;
using platform::DurableStep;
using testsupport::DurableSteps;

namespace {

// A file that cannot be opened reads as an empty string, so comparing with the old contents fails
// for a missing recording as well as for a changed one.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class VoiceCommandTakesItsName : public VoiceFixture {
protected:
    void SetUp() override {
        VoiceFixture::SetUp();
        makeEngine();
    }
};

} // namespace

TEST_F(VoiceCommandTakesItsName, ItsSoundIsOnTheDiskBeforeItsNameAndAStepThatFailsIsTheAccounts) {
    enum class Outcome { Kept, NameAsItWas, NotDurable };
    struct Case {
        const char* what;
        // Also the value expected of the account's fileFailed, which is kept apart from notKept: a
        // sound that cannot be synced sets notKept alone.
        bool fileStopsTakingData;
        // A function rather than a value, because each case makes its own folder inside the loop
        // and the paths to match are not known when the table is built.
        std::function<DurableSteps::Failure(const std::string& folder, const std::string& name)> failure;
        Outcome outcome;
    };
    const std::string name = "ReprimandRecording.m4a";
    const std::string temporary = "." + name + ".recording";
    // Its predicate accepts no path, so this failure never fires and the steps are only recorded.
    const auto none = [](const std::string&, const std::string&) -> DurableSteps::Failure {
        return {DurableStep::Create, [](const std::string&) { return false; }, {}, 0, {}};
    };
    const auto soundNotSynced = [&](const std::string&, const std::string&) -> DurableSteps::Failure {
        return {DurableStep::SyncFile, testsupport::pathEndsWith("/" + temporary), {}, -1, {}};
    };
    const Case cases[] = {
        {"nothing fails", false, none, Outcome::Kept},
        {"its sound cannot be made durable", false, soundNotSynced, Outcome::NameAsItWas},
        {"its file stopped taking data, and its sound cannot be made durable", true, soundNotSynced,
         Outcome::NameAsItWas},
        {"the rename is refused", false,
         [](const std::string& folder, const std::string& n) -> DurableSteps::Failure {
             return {DurableStep::Rename, testsupport::pathIs(folder + "/" + n), {}, 1, {}};
         },
         Outcome::NameAsItWas},
        {"its folder cannot be synced once it has its name", false,
         [](const std::string& folder, const std::string& n) -> DurableSteps::Failure {
             const std::string renamed = folder + "/" + n;
             // The third member matches the rename to the final name, which ties the failure to
             // the folder sync that follows it and not to an earlier sync of the same folder.
             return {
                 DurableStep::SyncFolder,
                 testsupport::pathIs(folder),
                 [renamed](const DurableSteps::Step& s) { return s.step == DurableStep::Rename && s.path == renamed; },
                 1,
                 {}};
         },
         Outcome::NotDurable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Steps are matched by exact path strings, so the folder is resolved to its canonical form
        // before any path is built from it.
        const std::string folder = std::filesystem::canonical(testsupport::makeTempDir("voice-name")).string();
        const std::string path = folder + "/" + name;
        // The unnamed stream closes at the end of the statement, so the old command is in the file
        // before the recording starts.
        std::ofstream(path) << "the command recorded before";
        freshScripted();
        makeEngine();
        activateForRecording();
        DurableSteps steps;
        // Set before the recording starts, so that steps taken while it opens its file are covered
        // too.
        steps.fail(c.failure(folder, name));
        ASSERT_TRUE(manager->recordVoiceCommandToPath(path, 48000));
        primeScripted();
        const std::shared_ptr<audio::AudioFileWriter> writer = manager->fileWriter();
        ASSERT_TRUE(writer);
        // Set before the first slice, so all 20 x 1024 = 20,480 frames, about 0.43 s at 48,000 Hz,
        // arrive after the failure.
        if (c.fileStopsTakingData)
            writer->failFileForTesting("No space left on device");
        // Less than a second of sound: the writer makes no sync of its own before its end.
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(scripted->deliverSlice(1024));
        // The failure is not assumed to show as soon as the slices are delivered; ending the
        // recording before the writer reports it would make the fileFailed check below a matter of
        // timing.
        if (c.fileStopsTakingData) {
            ASSERT_TRUE(
                platform::dispatch::RunLoop::runUntil([&] { return writer->encoderFailure().has_value(); }, kPatience));
        }
        // Nothing is waited for after this call: the state, the account and the files must be
        // settled when it returns.
        manager->ceaseRecordingVoiceCommand();
        EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);

        const audio::VoiceRecordingAccount account = manager->voiceRecordingAccount();
        EXPECT_EQ(account.fileFailed, c.fileStopsTakingData);
        EXPECT_FALSE(std::filesystem::exists(folder + "/" + temporary)) << "the recording's temporary was left";
        switch (c.outcome) {
        case Outcome::Kept: {
            EXPECT_EQ(account.notKept, "");
            EXPECT_NE(contentsOf(path), "the command recorded before");
            // The order of the steps on the recording and its name: sound, name, folder.
            const std::vector<DurableSteps::Step> all = steps.steps();
            // Searches from the end, so it gives the last matching step, or -1 if there is none.
            // The result is signed to hold that -1.
            const auto at = [&](DurableStep step, const std::string& where) {
                for (std::size_t i = all.size(); i-- > 0;)
                    if (all[i].step == step && all[i].path == where)
                        return static_cast<std::ptrdiff_t>(i);
                return std::ptrdiff_t(-1);
            };
            const std::ptrdiff_t synced = at(DurableStep::SyncFile, folder + "/" + temporary);
            const std::ptrdiff_t renamed = at(DurableStep::Rename, path);
            const std::ptrdiff_t entry = at(DurableStep::SyncFolder, folder);
            // This check rules out -1 for the sync, and the two after it then do so for the rename
            // and the folder: with the sync at 4, a missing rename gives -1 > 4 and fails.
            EXPECT_GE(synced, 0) << steps.text();
            EXPECT_GT(renamed, synced) << steps.text();
            EXPECT_GT(entry, renamed) << steps.text();
            break;
        }
        case Outcome::NameAsItWas:
            EXPECT_NE(account.notKept, "") << steps.text();
            EXPECT_EQ(contentsOf(path), "the command recorded before");
            break;
        // The rename has already happened here, so the old contents are not expected and only the
        // account is checked.
        case Outcome::NotDurable:
            EXPECT_NE(account.notKept, "") << steps.text();
            break;
        }
        // Keeps a failing case from passing when its step was never reached. With nothing failing,
        // an empty list is the expected result.
        EXPECT_FALSE(steps.failed().empty() && c.outcome != Outcome::Kept) << "the step never came: " << steps.text();
    }
}
