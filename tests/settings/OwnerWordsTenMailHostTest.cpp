// The owner's mail server field refused "localhost" and "127.0.0.1:2525" as not valid, though a
// server of the owner's own machine or network is known by such names. A host name without a
// dot, an IP address and HOST:PORT are taken; what is no host, or no port, is still refused.

#include "settings/SettingsEmailRules.h"

#include <gtest/gtest.h>

TEST(OwnerWordsTen, TheMailServerFieldTakesABareHostAnAddressAndHostColonPort) {
    struct Typed {
        const char* text;
        bool valid;
    };
    for (const Typed& t : {Typed{"localhost", true}, Typed{"127.0.0.1:2525", true}, Typed{"mailhub", true},
                           Typed{"localhost:2525", true}, Typed{"smtp.example.com:465", true},
                           Typed{"[::1]:2525", true}, Typed{"[2001:db8::25]", true}, Typed{"127.0.0.1", true},
                           Typed{"localhost:", false}, Typed{"localhost:0", false}, Typed{"localhost:65536", false},
                           Typed{"localhost:smtp", false}, Typed{":2525", false}, Typed{"2525", false},
                           Typed{"mail host", false}, Typed{"-mailhub", false}, Typed{"999.1.1.1:25", false}}) {
        SCOPED_TRACE(t.text);
        EXPECT_EQ(settings::isValidMailHost(t.text), t.valid);
        EXPECT_EQ(settings::validateServerConfig(t.text, "owner", "secret", "owner@example.com").ok, t.valid);
    }
}
