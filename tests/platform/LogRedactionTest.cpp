// Secrets never reach a log line: those the program has handled, wherever they appear, and the
// value of any key that names one, however short.

#include "platform/LogRedaction.h"

#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>

using namespace platform;

TEST(LogRedact, KeyedValuesAndKnownSecretsAreReplacedInEveryLine) {
    // The secret is registered before the cases run because the fourth and fifth carry it with no
    // key in front. The values ab, x and abc are never registered, so only the key before them can
    // get them replaced.
    log_redaction::addSecret("Zq7-relay-pw");
    struct Case {
        const char* line;
        const char* expected;
    };
    // A keyed value ends at a semicolon or comma, which stays in the line. With neither, the
    // replacement runs on, so the JSON case loses its closing brace too. A key word with no value
    // after it leaves the line as it was.
    const Case cases[] = {
        {"    orlwick.setting.EmailConfig_Password = ab;", "    orlwick.setting.EmailConfig_Password = <redacted>;"},
        {"password: x, user: rex", "password: <redacted>, user: rex"},
        {"{\"secret\":\"abc\"}", "{\"secret\":<redacted>"},
        {"AUTH as rex with Zq7-relay-pw failed", "AUTH as rex with <redacted> failed"},
        {"twice Zq7-relay-pwZq7-relay-pw", "twice <redacted><redacted>"},
        {"The server refused the user name and password", "The server refused the user name and password"},
        {"nothing secret here", "nothing secret here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(log_redaction::redact(c.line), c.expected) << c.line;
}

TEST(LogRedact, APasswordInTheStoreNeverReachesTheLog) {
    UserDefaults store(testsupport::makeTempDir("redact") + "/settings.sqlite");
    // Nothing here calls addSecret: storing the value under a password key has to be enough, since
    // the logged line names no key.
    store.setObject("orlwick.setting.EmailConfig_Password", Value(std::string("Pw-5521-Fido")));
    std::mutex m;
    std::vector<std::string> lines;
    Log::setSink([&](const std::string& line) {
        std::lock_guard lock(m);
        lines.push_back(line);
    });
    ADX_LOG("Connecting with %s to %s", "Pw-5521-Fido", "smtp.example.net");
    // The sink holds references to the locals above, so it must be removed before they go out of
    // scope.
    Log::setSink(nullptr);
    std::lock_guard lock(m);
    const auto it = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.find("Connecting") != std::string::npos; });
    ASSERT_NE(it, lines.end());
    EXPECT_EQ(it->find("Pw-5521-Fido"), std::string::npos) << *it;
    EXPECT_NE(it->find("smtp.example.net"), std::string::npos) << *it;
    EXPECT_EQ(Log::lastLine().find("Pw-5521-Fido"), std::string::npos);
}
