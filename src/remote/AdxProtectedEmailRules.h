#pragma once
// The relay composer's rules, without widgets: the recipients' check, the stored entries'
// keys, when Send may be pressed (and what the form says when not), the recipients of a stored
// entry, the escaping of the owner's text and where it goes in the HTML body, and the outcome
// texts.
//
// Settings keys: "kSettingName_ProtectedEmail_To", "kSettingName_ProtectedEmail_CC",
// "kSettingName_ProtectedEmail_UserText" (texts; absent means empty).
//
// Threads: any (plain values).

#include <optional>
#include <string>
#include <vector>

class AdxProtectedEmailRules {
public:
    static constexpr const char* kToKey = "kSettingName_ProtectedEmail_To";
    static constexpr const char* kCCKey = "kSettingName_ProtectedEmail_CC";
    static constexpr const char* kUserTextKey = "kSettingName_ProtectedEmail_UserText";

    // An entry of one or more addresses separated by spaces or commas. Every address is a
    // bare mailbox whose domain ends in a dot and a top-level domain of two letters or more
    // (any length: "example.travel" is an address). An entry that begins with white space,
    // or holds an empty address between two commas, is refused.
    static bool isValidAddressEntry(const std::string& text);
    // The addresses of a stored entry, in order (spaces and commas separate them).
    static std::vector<std::string> recipientsOf(const std::string& entry);
    // Blank: empty once white space is trimmed.
    static bool isBlank(const std::string& text);

    struct FormState {
        bool toInvalid = false;
        std::string storedTo;
        bool ccInvalid = false;
        std::string storedUserText;
        // Why the relay cannot be used (no relay configuration); empty when it can.
        std::string relayProblem;
    };
    // nullopt: Send may be pressed; otherwise the message the form shows ("" for none).
    static std::optional<std::string> sendRefusal(const FormState& state);

    // "&" "<" ">" '"' "'" as entities, then a blank line as a new paragraph and a line break
    // as <br/>: the owner's text can hold no markup of its own.
    static std::string encodeForHTML(const std::string& text);
    // The body: the encoded text as a paragraph in front of the first "<hr/>" of the suffix
    // (in front of the whole suffix, followed by a rule, when it has none).
    static std::string htmlBody(const std::string& bodySuffix, const std::string& userText);
    // One line: carriage returns and line feeds become spaces (nothing may start a header).
    static std::string singleLine(const std::string& text);
};
