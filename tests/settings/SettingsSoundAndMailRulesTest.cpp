// The rules of the voice commands, the sound tests and the e-mail rows, without widgets.

#include "settings/SettingsEmailRules.h"
#include "settings/SettingsVoiceRules.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

using namespace settings;

// Initialise and Finished frame the sequence even with no flag set, so a run with nothing enabled
// still has a start and an end. The comparison is on whole vectors: an extra, missing or swapped
// step fails.
TEST(SettingsSoundRules, SequencesInTheOrderOfPlay) {
    EXPECT_EQ(tritoneTestSequence(),
              (std::vector<std::string>{"Initialise", "WhistleTone1", "WhistleTone2", "WhistleTone3", "Finished"}));
    EXPECT_EQ(realisticTestSequence(false, false, false, false, false),
              (std::vector<std::string>{"Initialise", "Finished"}));
    // Two flags set give six steps, because a tritone flag adds its whole run of three whistles.
    // The second run reuses the same step names, so a name alone doesn't tell which run is
    // playing.
    EXPECT_EQ(realisticTestSequence(false, true, false, false, true),
              (std::vector<std::string>{"Initialise", "WhistleTone1", "WhistleTone2", "WhistleTone3", "WhistleTone1",
                                        "WhistleTone2", "WhistleTone3", "Finished"}));
    // Three flags set give three steps here: a plain whistle is one step, and the same name stands
    // on both sides of the reprimand.
    EXPECT_EQ(realisticTestSequence(true, false, true, true, false),
              (std::vector<std::string>{"Initialise", "Whistle", "Reprimand", "Whistle", "Finished"}));
}

TEST(SettingsSoundRules, LevelBookkeepingKeepsTheLowestReport) {
    LevelBookkeeping b;
    b.start();
    EXPECT_FALSE(b.hasReport());
    // No report: the recording needs no adjustment; the start value is never stored.
    EXPECT_FLOAT_EQ(b.valueToStoreAfterRecording(), 1.0f);
    EXPECT_FALSE(b.playbackValueIsStorable());
    // The first report replaces the fallback outright. Were 1.0 kept as a candidate for the
    // minimum, 3.5 could never be stored.
    b.report(3.5f);
    EXPECT_FLOAT_EQ(b.valueToStoreAfterRecording(), 3.5f);
    // Only 2.25 may win. Zero and -1 are lower and would take over a plain minimum, so they have
    // to be dropped as reports, as do NAN and INFINITY.
    for (float v : {5.0f, 2.25f, 4.0f, NAN, -1.0f, 0.0f, INFINITY})
        b.report(v);
    EXPECT_FLOAT_EQ(b.lowest(), 2.25f);
    EXPECT_TRUE(b.playbackValueIsStorable());
    // A new start must forget the 2.25 of the run before. Otherwise 150 would lose to it as the
    // higher value, and the check below would still find a storable level.
    b.start();
    b.report(150.0f);
    EXPECT_FALSE(b.playbackValueIsStorable());
}

TEST(SettingsSoundRules, StoredAdjustmentsBecomeBoundedGains) {
    struct Case {
        float stored;
        bool levelling;
        float gain;
    };
    // With levelling off the gain is 1.0 whatever is stored. With it on, zero, negative and NAN
    // values also fall back to 1.0, a neutral gain, and anything above 100 is cut to 100, so
    // FLT_MAX can't reach the player as a factor.
    for (const Case& c : std::vector<Case>{{2.5f, true, 2.5f},
                                           {2.5f, false, 1.0f},
                                           {0.0f, true, 1.0f},
                                           {-3.0f, true, 1.0f},
                                           {NAN, true, 1.0f},
                                           {FLT_MAX, true, 100.0f}, // an old unmeasured recording
                                           {100.0f, true, 100.0f}})
        EXPECT_FLOAT_EQ(gainForStoredAdjustment(c.stored, c.levelling), c.gain) << c.stored;
}

// What the owner reads after a recording that lost sound: what the new command lasts of what was
// heard, each loss with its cause, and the choice; nothing after one that lost none. A loss is
// never shown as "0.0".
TEST(SettingsSoundRules, ALostSoundMessageSaysHowMuchOfWhatWasHeard) {
    struct Case {
        std::int64_t heard, lost;
        bool failed;
        const char* message;
        // Last and defaulted, so that rows without silence can leave it out.
        std::int64_t silenced = 0; // silence the capture placed for sound it could not get
    };
    // Frames become seconds at 48000 a second: 127680 frames are 2.66 s, shown as 2.7, and 168000
    // lost of 12 s leave 8.5 s. Lost frames shorten the stated length, while silence doesn't,
    // since it takes up time in the recording. Silence alone, or a failed file with no lost
    // frames, is enough to bring a message. A loss of 100 frames is about 0.002 s, hence "less
    // than 0.01" beside a length that still rounds to 12.0.
    const Case cases[] = {
        {48000 * 12, 0, false, ""},
        {48000 * 6, 0, false,
         "The new reprimand lasts the 6.0 s you recorded, but 2.7 s of it are silence (the program was held up "
         "longer than the sound server keeps sound). Keep it as it is, or record it again?",
         127680},
        {48000 * 6, 24000, false,
         "The new reprimand lasts 5.5 s of the 6.0 s you recorded: 0.5 s could not be kept (the recording could not "
         "take it); 2.7 s of it are silence (the program was held up longer than the sound server keeps sound). Keep "
         "it as it is, or record it again?",
         127680},
        {48000 * 12, 48000 * 3 + 24000, false,
         "The new reprimand lasts 8.5 s of the 12.0 s you recorded: 3.5 s could not be kept (the recording could not "
         "take it). Keep it as it is, or record it again?"},
        {48000 * 12, 100, false,
         "The new reprimand lasts 12.0 s of the 12.0 s you recorded: less than 0.01 s could not be kept (the "
         "recording could not take it). Keep it as it is, or record it again?"},
        {48000 * 12, 0, true,
         "The reprimand could not be saved whole (disk full). 0.0 s of the 12.0 s you recorded were lost. Keep "
         "what was saved, or record it again?"},
    };
    for (const Case& c : cases) {
        // A fresh account for each row, so no count or failure text carries over from the row
        // before.
        audio::VoiceRecordingAccount a;
        a.sampleRate = 48000;
        a.framesHeard = c.heard;
        a.framesLost = c.lost;
        a.framesSilenced = c.silenced;
        a.fileFailed = c.failed;
        a.failure = c.failed ? "disk full" : "";
        EXPECT_EQ(lostSoundMessage(a, "reprimand"), c.message) << c.lost;
    }
    struct Seconds {
        double seconds;
        const char* text;
    };
    // One decimal is the normal form. 0.04 gets two because one would round it to 0.0, and 0.004
    // is put in words because even two would show 0.00. 59.96 rounds up to 60.0 and stays in
    // seconds. Negative and NAN input read as "0.0".
    for (const Seconds& s : {Seconds{0, "0.0"}, Seconds{0.004, "less than 0.01"}, Seconds{0.04, "0.04"},
                             Seconds{0.1, "0.1"}, Seconds{59.96, "60.0"}, Seconds{-1, "0.0"}, Seconds{NAN, "0.0"}})
        EXPECT_EQ(secondsForOwner(s.seconds), s.text) << s.seconds;
}

TEST(SettingsMailRules, ServerHostsAndAddresses) {
    // Serves both tables below; in the second, the host field holds a whole mail address.
    struct Host {
        const char* host;
        bool valid;
    };
    for (const Host& h : std::vector<Host>{{"smtp.example.com", true},
                                           {"mail.my-company.online", true}, // five letters and more
                                           {"smtp.example.photography", true},
                                           {"a.io", true},
                                           {"192.168.1.20", true},
                                           {"[2001:db8::25]", true},
                                           {"2001:db8::25", true},
                                           {"localhost", true}, // a machine of the owner's network
                                           {"smtp", true},
                                           {"smtp.example.c", false},
                                           {"smtp..example.com", false},
                                           {"-smtp.example.com", false},
                                           {"smtp.example.com.", false},
                                           {"smtp.exa mple.com", false},
                                           {"999.1.1.1", false},
                                           {"mail.example.123", false},
                                           {"", false}})
        EXPECT_EQ(isValidMailHost(h.host), h.valid) << h.host;
    // The domain part is judged more strictly than a server host: "owner@example" fails although
    // the bare host "smtp" passes above. An IP address in brackets is accepted after the @.
    for (const Host& a : std::vector<Host>{{"owner@example.com", true},
                                           {"o.w+alerts@mail.example.online", true},
                                           {"owner@[192.168.1.20]", true},
                                           {"first.last@sub.example.co", true},
                                           {"owner@example", false},
                                           {"@example.com", false},
                                           {"owner@", false},
                                           {"two@@example.com", false},
                                           {"own er@example.com", false},
                                           {".owner@example.com", false},
                                           {"owner@example.c", false}})
        EXPECT_EQ(isValidMailAddress(a.host), a.valid) << a.host;
}

TEST(SettingsMailRules, ServerSettingsCheckListsEveryProblem) {
    // The trailing space is deliberate in the expected text: each problem brings its own leading
    // space, so two stand before the first one.
    const std::string head = "There are the following problems with the email config: ";
    EXPECT_TRUE(validateServerConfig("smtp.example.online", "me", "pw", "me@example.online").ok);
    // Blanks count as missing: the host of two spaces and the password of one are reported like
    // empty ones. A from address that is present but malformed gets a different wording from an
    // absent one.
    auto r = validateServerConfig("  ", "", " ", "me@example");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, head + " No outgoing email server;; No user name; No password; Not a valid from email address;");
    // The space is what makes this host invalid; a single word without a dot is accepted by the
    // host rules.
    r = validateServerConfig("no dot", "me", "pw", "");
    EXPECT_EQ(r.message, head + " Not a valid email server; No from address;");
}

TEST(SettingsMailRules, RecipientsCompactInOrderWithTheirCodes) {
    std::array<std::optional<std::string>, 10> addresses, codes;
    // An empty string and an unset slot are both skipped, so neither leaves a blank recipient in
    // the list.
    addresses[0] = "";
    addresses[1] = "two@example.com";
    addresses[4] = "five@example.com";
    codes[4] = "CODE-5";
    codes[2] = "ORPHAN";
    const auto list = compactRecipients(addresses, codes);
    // Stops the test on a wrong size, since the lines below index the list.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].address, "two@example.com");
    EXPECT_EQ(list[0].code, "");
    EXPECT_EQ(list[1].address, "five@example.com");
    EXPECT_EQ(list[1].code, "CODE-5");
}

// The alerts row said "on and going through your server" with no recipient to go to: its caption
// now says what will happen.
TEST(SettingsMailRules, TheAlertsCaptionSaysWhatWillHappen) {
    struct Case {
        bool on, relay, tested, reaches;
        const char* key;
    };
    // With alerts on, the caption depends on whether an alert reaches someone, and relay picks the
    // wording. With alerts off and relay false, a passed test gives CAN_BE_ENABLED even without a
    // recipient, and an untested server gives DISABLED.
    for (const Case& c : {Case{true, false, true, true, "EMAILED_ALERTS_ENABLED"},
                          Case{true, false, true, false, "EMAILED_ALERTS_ENABLED_NO_RECIPIENT"},
                          Case{true, true, false, true, "EMAILED_ALERTS_ENABLED_FOR_MY_EMAIL_SERVER"},
                          Case{true, true, false, false, "EMAILED_ALERTS_ENABLED_NO_CONFIRMED_RECIPIENT"},
                          Case{false, true, false, true, "EMAILED_ALERTS_CAN_BE_ENABLED_FOR_MY_EMAIL_SERVER"},
                          Case{false, false, true, false, "EMAILED_ALERTS_CAN_BE_ENABLED"},
                          Case{false, false, false, true, "EMAILED_ALERTS_DISABLED"}})
        EXPECT_STREQ(emailedAlertsCaptionKey(c.on, c.relay, c.tested, c.reaches), c.key)
            << c.on << c.relay << c.tested << c.reaches;

    // Who an alert reaches: any sendable address through the owner's server; through the relay
    // only an address its code confirms.
    auto sendable = [](const std::string& a) { return a.find('@') != std::string::npos; };
    // The code is derived from the address, so a code made for one address can't confirm another.
    auto code = [](const std::string& a) { return "CODE-" + a; };
    struct Reach {
        std::vector<Recipient> list;
        bool relay, reaches;
    };
    for (const Reach& r : std::vector<Reach>{{{}, false, false},
                                             {{{"a@x.org", ""}}, false, true},
                                             {{{"not an address", ""}}, false, false},
                                             {{{"a@x.org", ""}}, true, false},
                                             {{{"a@x.org", "CODE-b@x.org"}}, true, false},
                                             {{{"a@x.org", "WRONG"}, {"b@x.org", "CODE-b@x.org"}}, true, true}})
        EXPECT_EQ(alertsReachARecipient(r.list, r.relay, sendable, code), r.reaches)
            << r.list.size() << " recipients, relay " << r.relay;
}

TEST(SettingsMailRules, AServerTestsAnswerCountsOnlyForTheSettingsItTested) {
    ServerTestTracker t;
    const auto a = ServerTestTracker::fingerprint("smtp.example.com", "me", "pw", "me@example.com", true, true);
    // Differs from the first in the password alone, which must be enough to change the
    // fingerprint.
    const auto b = ServerTestTracker::fingerprint("smtp.example.com", "me", "pw2", "me@example.com", true, true);
    EXPECT_NE(a, b);
    const auto first = t.begin(a);
    EXPECT_TRUE(t.isRunning());
    EXPECT_TRUE(t.complete(first, a));
    EXPECT_FALSE(t.isRunning());
    EXPECT_FALSE(t.complete(first, a)); // answered already

    const auto second = t.begin(a);
    // The ticket is the current one, but the settings at the time of the answer no longer match
    // those the test began with.
    EXPECT_FALSE(t.complete(second, b)); // the password changed meanwhile
    const auto third = t.begin(a);
    t.abandon(); // a field was edited, the test timed out or the screen closed
    EXPECT_FALSE(t.complete(third, a));
    const auto fourth = t.begin(a);
    // The refusal must also leave the fourth test running, or its own answer on the next line
    // would be turned away.
    EXPECT_FALSE(t.complete(third, a)); // an older test's late answer
    EXPECT_TRUE(t.complete(fourth, a));
}
