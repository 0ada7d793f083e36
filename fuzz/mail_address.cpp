// Mail addresses and subjects as the owner may type them: a mailbox the check accepts builds a
// message, and nothing the builder is handed stops the process.

#include "FuzzSupport.h"
#include "platform/mail/MessageBuilder.h"

#include <algorithm>
#include <cstdlib>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::quiet();
    // Fields separated by NUL: sender, recipient, subject.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string field[3];
    std::size_t at = 0;
    for (int i = 0; i < 3 && at <= bytes.size(); ++i) {
        const std::size_t end = std::min(bytes.find('\0', at), bytes.size());
        field[i] = bytes.substr(at, end - at);
        at = end + 1;
    }
    platform::mail::MessageBuilder builder;
    builder.setFrom(field[0]);
    builder.setTo({field[1]});
    builder.setSubject(field[2]);
    builder.setHtmlBody("<p>" + field[2] + "</p>");
    builder.setDate(platform::Date::fromSecondsSince1970(1.7e9));
    const auto built = builder.build();
    const bool valid = platform::mail::MessageBuilder::isValidMailbox(field[0]) &&
                       platform::mail::MessageBuilder::isValidMailbox(field[1]);
    if (valid && !std::holds_alternative<platform::mail::OutgoingMessage>(built))
        std::abort(); // accepted addresses, yet no message
    return 0;
}
