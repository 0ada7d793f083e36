/*
 * Works on plain strings and keeps no state, so each call depends on its arguments alone. An
 * address entry is checked as a whole and then address by address, using the same splitting that
 * later yields the recipients. The body text is escaped first and then placed into the suffix,
 * which is not escaped and must already be HTML.
 */
#include "remote/AdxProtectedEmailRules.h"

#include "platform/mail/MessageBuilder.h"

#include <algorithm>
#include <cctype>

namespace {

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    std::size_t at = 0;
    // The search resumes behind the inserted text, so the '&' in a new entity is not found again.
    // from must not be empty, or the loop would not end.
    while ((at = s.find(from, at)) != std::string::npos) {
        s.replace(at, from.size(), to);
        at += to.size();
    }
}

bool isValidAddress(const std::string& a) {
    if (!platform::mail::MessageBuilder::isValidMailbox(a))
        return false;
    const auto at = a.find('@');
    const std::string domain = a.substr(at + 1);
    const auto dot = domain.rfind('.');
    // The last dot splits off the top-level domain: "example.travel" gives "travel", which passes,
    // while "example.c" fails with one letter.
    if (dot == std::string::npos || dot == 0)
        return false;
    const std::string tld = domain.substr(dot + 1);
    if (tld.size() < 2 || !std::all_of(tld.begin(), tld.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
        return false;
    const std::string local = a.substr(0, at);
    auto okLocal = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("._%+-").find(c) != std::string_view::npos; };
    auto okDomain = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'; };
    return std::all_of(local.begin(), local.end(), okLocal) &&
           std::all_of(domain.begin(), domain.end(), okDomain) && domain.find("..") == std::string::npos;
}

} // namespace

bool AdxProtectedEmailRules::isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), isSpace);
}

std::vector<std::string> AdxProtectedEmailRules::recipientsOf(const std::string& entry) {
    std::vector<std::string> out;
    std::string current;
    for (char c : entry) {
        if (isSpace(c) || c == ',') {
            // The test for empty lets a comma followed by a space count as one separator.
            if (!current.empty())
                out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        out.push_back(current);
    return out;
}

bool AdxProtectedEmailRules::isValidAddressEntry(const std::string& text) {
    if (text.empty() || isSpace(text.front()))
        return false;
    // Two commas with nothing between them is a slip, not a list.
    std::string squeezed;
    for (char c : text)
        if (!isSpace(c))
            squeezed += c;
    // White space was dropped first so that ", ," shows up as ",,". The first character is known
    // not to be a space, so squeezed is not empty here. One comma at the end is accepted.
    if (squeezed.find(",,") != std::string::npos || squeezed.front() == ',')
        return false;
    const auto addresses = recipientsOf(text);
    return !addresses.empty() && std::all_of(addresses.begin(), addresses.end(), isValidAddress);
}

// The first failing rule gives the message, so the order here is the order in which the user is
// asked to put things right.
std::optional<std::string> AdxProtectedEmailRules::sendRefusal(const FormState& s) {
    if (s.toInvalid)
        return std::string("A valid 'To' email address is required");
    if (s.storedTo.empty())
        return std::string("A 'To' email address is required");
    if (s.ccInvalid)
        return std::string("None or a valid 'CC' email address is required");
    if (s.storedUserText.empty())
        return std::string("A user text message is required");
    if (!s.relayProblem.empty())
        return s.relayProblem;
    return std::nullopt;
}

std::string AdxProtectedEmailRules::encodeForHTML(const std::string& text) {
    std::string s = text;
    // The ampersand goes first; later it would also hit the entities written by the next lines.
    replaceAll(s, "&", "&amp;");
    replaceAll(s, "<", "&lt;");
    replaceAll(s, ">", "&gt;");
    replaceAll(s, "\"", "&quot;");
    replaceAll(s, "'", "&apos;");
    // "\r\n" must be handled before "\r", or one line break would count as two. "\n\n" goes before
    // "\n" for the same reason. The paragraph tags rely on the enclosing pair that htmlBody adds.
    replaceAll(s, "\r\n", "\n");
    replaceAll(s, "\r", "\n");
    replaceAll(s, "\n\n", "</p><p>");
    replaceAll(s, "\n", "<br/>");
    return s;
}

std::string AdxProtectedEmailRules::htmlBody(const std::string& bodySuffix, const std::string& userText) {
    const std::string paragraph = "<p>" + encodeForHTML(userText) + "</p><hr/>";
    std::string body = bodySuffix;
    const auto rule = body.find("<hr/>");
    if (rule == std::string::npos)
        return paragraph + body;
    // 5 is the length of "<hr/>"; paragraph ends with a rule of its own, so the one replaced is
    // not lost.
    body.replace(rule, 5, paragraph);
    return body;
}

std::string AdxProtectedEmailRules::singleLine(const std::string& text) {
    std::string s = text;
    std::replace(s.begin(), s.end(), '\r', ' ');
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}
