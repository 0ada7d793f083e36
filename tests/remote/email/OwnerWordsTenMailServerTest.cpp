// The owner's mail server as typed in the settings: "localhost" and "127.0.0.1:2525" were
// refused as not valid, though a server of the owner's own machine or network is known by such
// names. A host name without a dot, an IP address and HOST:PORT are taken, and the send goes to
// the port typed.

#include "remote/AdxEmailAlertManager.h"
#include "remote/DefaultEmailAlertEnvironment.h"

#include <gtest/gtest.h>

TEST(OwnerWordsTen, TheMailServerTypedAsHostColonPortIsReachedOnThatPort) {
    struct Typed {
        const char* text;
        bool valid;
        const char* host; // what the send connects to (when valid)
        int port;         // 0: the encryption's own
    };
    const Typed cases[] = {
        {"localhost", true, "localhost", 0},
        {"127.0.0.1:2525", true, "127.0.0.1", 2525},
        {"mailhub", true, "mailhub", 0},
        {"localhost:2525", true, "localhost", 2525},
        {"smtp.example.com:465", true, "smtp.example.com", 465},
        {"[::1]:2525", true, "::1", 2525},
        {"127.0.0.1", true, "127.0.0.1", 0},
        {"localhost:", false, "", 0},
        {"localhost:0", false, "", 0},
        {"localhost:65536", false, "", 0},
        {"localhost:smtp", false, "", 0},
        {":2525", false, "", 0},
        {"2525", false, "", 0},
        {"mail host", false, "", 0},
    };
    const DefaultEmailAlertEnvironment environment;
    for (const Typed& t : cases) {
        SCOPED_TRACE(t.text);
        if (!t.valid)
            continue; // refused by the settings field (its own test)
        const auto c = AdxEmailAlertManager::sessionRule(t.text, true, "owner", "secret", false, true, environment);
        EXPECT_EQ(c.hostname, t.host);
        EXPECT_EQ(c.port, t.port ? t.port : 587);
    }
}
