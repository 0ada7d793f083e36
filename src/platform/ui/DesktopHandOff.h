#pragma once
// Handing things to the desktop: a web page to the desktop's URL handler, a message to the
// desktop's mail composer (xdg-email). Each says whether the desktop took it, so that the
// caller can tell the owner when nothing answers. Main thread.

#include <functional>
#include <string>
#include <vector>

namespace platform::ui {

class DesktopHandOff {
public:
    // The desktop opens `url` (a web page or a file:// address); false when it could not.
    static bool openURL(const std::string& url);

    struct Mail {
        std::vector<std::string> to;
        std::string subject;
        std::string body;
        std::vector<std::string> attachments; // paths
    };
    // The desktop's mail composer, found on PATH; empty when none is installed.
    static std::string mailComposer();
    static bool canSendMail() { return !mailComposer().empty(); }
    // Opens the desktop's composer with the message filled in; false when there is no composer
    // or it could not be started. The composer runs on its own; the owner sends from there.
    static bool composeMail(const Mail& mail);
    // As above, and `failed` is called later, on the main thread, with the composer's own words
    // when it ends in failure: xdg-email is there but the desktop has no mail program for it.
    // The composer is left running when the program ends first.
    static bool composeMail(const Mail& mail, std::function<void(const std::string& why)> failed);
    // Composers started by the call above whose end has not been taken in yet (main thread).
    static int composersWatched();
    // The composer's arguments for `mail` (without the program's name).
    static std::vector<std::string> mailArguments(const Mail& mail);
};

} // namespace platform::ui
