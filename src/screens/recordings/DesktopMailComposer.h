#pragma once
// The mail composition sheet of a desktop: the message (subject and body, no recipient, no
// attachment) is handed to the desktop's mail program (xdg-email, with the platform's
// DesktopHandOff arguments), which opens the owner's composer; the owner sends it from there.
// Unlike a detached hand-off, the completion waits for the mail program's answer: whether it
// took the message, or why not (none installed, or it reported an error), so the caller can
// stop its spinner and tell the owner.
//
// Main thread; the completion runs on the main thread, once.

#include <functional>
#include <string>

namespace screens::recordings {

class MailComposer {
public:
    struct Message {
        std::string subject;
        std::string body; // plain text: xdg-email carries no HTML
    };
    using Completion = std::function<void(bool handedOver, const std::string& error)>;

    virtual ~MailComposer() = default;
    // Whether a mail program can be asked at all.
    virtual bool canSendMail() const = 0;
    virtual void compose(const Message& message, Completion completion) = 0;
};

class DesktopMailComposer : public MailComposer {
public:
    // `program`: a command looked up on PATH instead of the desktop's composer (empty).
    explicit DesktopMailComposer(std::string program = {}) : program_(std::move(program)) {}
    bool canSendMail() const override;
    void compose(const Message& message, Completion completion) override;

private:
    std::string programPath() const;
    std::string program_;
};

} // namespace screens::recordings
