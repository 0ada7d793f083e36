// Numbers typed into the settings screen's fields, in a few locales.

#include "FuzzSupport.h"
#include "frame/NSStringNumber.h"

// The first byte picks a locale and the rest is the text, which the integer, decimal and currency
// readers each take in turn.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::quiet();
    if (size == 0)
        return 0;
    static const char* const kLocales[] = {"en_US_POSIX", "de_DE", "fr_FR", "ar_EG", "hi_IN", "ja_JP", "de_CH", ""};
    // The remainder keeps any byte inside the eight entries: 10 gives index 2, fr_FR.
    const std::string locale = kLocales[data[0] % (sizeof kLocales / sizeof kLocales[0])];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    (void)frame::NSStringNumber::getIntegerForCurrentLocale(text, locale);
    (void)frame::NSStringNumber::getDecimalNumberForCurrentLocale(text, locale);
    (void)frame::NSStringNumber::getCurrencyForCurrentLocale(text, locale);
    return 0;
}
