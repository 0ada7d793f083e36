// The launcher's command line.

#include "app/LaunchOptions.h"

#include <gtest/gtest.h>

using app::LaunchOptions;

TEST(LaunchOptions, AcceptsEveryOptionInBothSpellings) {
    auto parsed = LaunchOptions::parse({"--audio-input", "file:/r/a b.m4a", "--audio-output=none", "--data-dir", "/d",
                                        "--cloud-dir=/c", "--headless", "--monitor", "--speed", "20", "--feed", "on",
                                        "--verbose"});
    ASSERT_TRUE(std::holds_alternative<LaunchOptions>(parsed)) << std::get<LaunchOptions::UsageError>(parsed).message;
    const auto& o = std::get<LaunchOptions>(parsed);
    EXPECT_EQ(o.audioInput, "file:/r/a b.m4a");
    EXPECT_TRUE(o.isFileInput());
    EXPECT_EQ(o.fileInputPath(), "/r/a b.m4a");
    EXPECT_EQ(o.audioOutput, "none");
    EXPECT_EQ(o.dataDir, "/d");
    EXPECT_EQ(o.cloudDir, "/c");
    EXPECT_TRUE(o.headless);
    EXPECT_TRUE(o.monitor);
    EXPECT_DOUBLE_EQ(o.speed, 20.0);
    EXPECT_EQ(o.feed, true);
    EXPECT_TRUE(o.verbose);
    EXPECT_FALSE(o.help);
    EXPECT_EQ(std::get<LaunchOptions>(LaunchOptions::parse({"--feed=off"})).feed, false);
    const auto taken = std::get<LaunchOptions>(LaunchOptions::parse({"--use-folder", "recordings", "--use-folder=cloud"}));
    EXPECT_TRUE(taken.useRecordingsFolderAsIs && taken.useCloudFolderAsIs);

    const auto defaults = std::get<LaunchOptions>(LaunchOptions::parse(std::vector<std::string>{}));
    EXPECT_FALSE(defaults.audioInput);
    EXPECT_FALSE(defaults.isFileInput());
    EXPECT_FALSE(defaults.headless || defaults.monitor);
    EXPECT_DOUBLE_EQ(defaults.speed, 1.0);
    EXPECT_FALSE(defaults.feed);
    EXPECT_FALSE(defaults.verbose);
    EXPECT_FALSE(defaults.useRecordingsFolderAsIs || defaults.useCloudFolderAsIs);
    EXPECT_TRUE(std::get<LaunchOptions>(LaunchOptions::parse({"--help"})).help);
    EXPECT_TRUE(std::get<LaunchOptions>(LaunchOptions::parse({"--version"})).version);
}

TEST(LaunchOptions, UsageErrorsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--data-dir"}, "'--data-dir' needs a value"},
        {{"--audio-input="}, "'--audio-input' needs a value"},
        {{"--audio-input", "file:"}, "needs the path of a recording"},
        {{"--speed", "fast"}, "--speed needs a number"},
        {{"--speed", "0"}, "--speed needs a number"},
        {{"--speed", "-2"}, "--speed needs a number"},
        {{"--speed", "nan"}, "--speed needs a number"},
        {{"--speed", "5x"}, "--speed needs a number"},
        {{"--headless=yes"}, "'--headless' takes no value"},
        {{"--feed", "yes"}, "--feed needs on or off"},
        {{"--use-folder", "disk"}, "--use-folder needs recordings or cloud"},
        {{"--use-folder"}, "'--use-folder' needs a value"},
        {{"--verbose=1"}, "'--verbose' takes no value"},
    };
    for (const auto& c : cases) {
        auto parsed = LaunchOptions::parse(c.args);
        ASSERT_TRUE(std::holds_alternative<LaunchOptions::UsageError>(parsed)) << c.args.front();
        const auto& message = std::get<LaunchOptions::UsageError>(parsed).message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_NE(message.find("--help"), std::string::npos);
    }
    EXPECT_EQ(LaunchOptions::kUsageExitCode, 2);
}

TEST(LaunchOptions, HelpNamesEveryOption) {
    const std::string help = LaunchOptions::usage();
    for (const char* option : {"--audio-input", "--audio-output", "--data-dir", "--cloud-dir", "--headless",
                               "--monitor", "--speed", "--feed", "--use-folder", "--verbose", "--help", "--version"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // A newcomer learns from it where each option acts, how a session without a window ends,
    // how the viewer is opened, and where the log went.
    for (const char* says : {"W: acts in the window, H: acts without a window", "SIGINT", "opens the viewer",
                             "--audio-input file:PATH", "Logs/tessivon.log"})
        EXPECT_NE(help.find(says), std::string::npos) << says;
    EXPECT_EQ(LaunchOptions::versionText(), std::string("tessivon ") + TESSIVON_VERSION);
}

// The help told a newcomer that a window's session runs on after its recording, in silence,
// until Stop: in the window, too, the session ends by itself once the recording has played.
TEST(LaunchOptions, HelpSaysAWindowsSessionEndsWhenItsRecordingHasPlayed) {
    std::string help = LaunchOptions::usage();
    // The text as a reader takes it in, whatever the line breaks.
    for (auto& c : help)
        c = c == '\n' ? ' ' : c;
    EXPECT_NE(help.find("ends by itself when a recording input has played to its end, in the window as without one"),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("in the window Stop Monitoring or closing the window ends it"), std::string::npos) << help;
    EXPECT_EQ(help.find("followed by silence"), std::string::npos) << help;
    EXPECT_EQ(help.find("runs until Stop"), std::string::npos) << help;
}

// The help did not say which names --audio-input and --audio-output take, nor that a program
// that closes its window itself because of a fault exits 1.
TEST(LaunchOptions, HelpSaysTheNamesDevicesTakeAndTheWindowsExitStatus) {
    std::string help = LaunchOptions::usage();
    // The text as a reader takes it in, whatever the line breaks and the column it is set in.
    std::string text;
    for (char c : help) {
        c = c == '\n' ? ' ' : c;
        if (!(c == ' ' && !text.empty() && text.back() == ' '))
            text += c;
    }
    for (const char* says : {"by the name Monitor Set-up shows for it or by the sound server's own name for it",
                             "the sound output, by the name the program shows for it or by the sound server's own",
                             "A device name that is not there is refused, with the names there are",
                             "1 when the job failed",
                             "In the window too: when a fault cut a session short (the sound server lost), the "
                             "program exits 1 however its window is closed",
                             "the terminal closing (SIGHUP)", "as do SIGQUIT, SIGUSR1 and SIGUSR2",
                             "A closed output (a pipe whose reader went away) ends nothing"})
        EXPECT_NE(text.find(says), std::string::npos) << says << "\n" << help;
}
