#pragma once
// The result of a fallible operation (opening an audio file, setting up playback, playing a
// voice command): whether it worked, the failing call's status, what it produced and the text
// to show the owner when it failed. A fresh outcome is a failure with code -1 and nothing else,
// so an operation that returns early without filling it in never reads as a success.

#include <any>
#include <cstdint>
#include <optional>
#include <string>

namespace frame {

struct AdxCallOutcome {
    bool isOK = false;
    std::int32_t code = -1;
    std::any object;                    // empty when the operation has no product
    std::optional<std::string> message; // nullopt when there is nothing to show

    // "<AdxCallOutcome code:%d object:%@ status:%@ message:%@" with status "True"/"False";
    // an absent object or message reads "(null)".
    std::string description() const;
};

} // namespace frame
