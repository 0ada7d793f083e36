#pragma once
// A finished message: its bytes as they go on the wire (CRLF line ends, 7-bit safe) and the
// envelope that the SMTP session announces for it.

#include "platform/Value.h"

#include <string>
#include <vector>

namespace platform::mail {

struct OutgoingMessage {
    Data bytes;
    std::string envelopeFrom;                     // MAIL FROM
    std::vector<std::string> envelopeRecipients;  // RCPT TO: every To and Cc address, in order
    std::string messageId;                        // without the angle brackets
};

} // namespace platform::mail
