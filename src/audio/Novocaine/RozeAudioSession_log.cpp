// The set-up log of the session wrapper: a picture of the audio session after every activation
// attempt, every rate re-check and every stream-format set-up. After the first full picture
// only what changed is written, with a one-line summary of the values that did not.

#include "audio/Novocaine/RozeAudioSession.h"

#include "platform/Log.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>

namespace audio {

using namespace platform::audio;

namespace {

// The first full picture of this process has been written.
std::atomic<bool> gFirstPictureWritten{false};

// The colon of every entry is followed by a no-break space.
constexpr const char* kColon = ":\u00A0";
// Stands between the old and the new text of a changed entry; first values and summary entries are
// written without it.
constexpr const char* kArrow = " \u279C ";

// Length as the log counts it: characters, not bytes.
std::size_t characters(const std::string& s) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a multi-byte character
    // counts once: kColon is three bytes but two characters, kArrow five bytes but three.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// Fills up to the next multiple of five and adds at least one space, so entries stay apart: 12
// characters get 3 spaces, 10 get 5. The length is that of the whole text gathered so far, not of
// the last entry.
void padToFive(std::string& s) {
    std::size_t l = characters(s);
    s.append(5 - (l % 5), ' ');
}

// The flag only picks the format, as every number is held as a double. An integral value loses its
// fraction; others keep seven significant digits, so 1024 / 48000 reads 0.02133333.
std::string numberText(const RozeAudioSession::SettingNumber& n) {
    char buf[64];
    if (n.integral)
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n.value));
    else
        std::snprintf(buf, sizeof buf, "%.7g", n.value);
    return buf;
}

// The text by which list items are compared as well as shown. A data source gives only its name,
// so a change in its other fields does not show up in a list.
std::string elementText(const RozeAudioSession::SettingElement& e) {
    if (const auto* s = std::get_if<std::string>(&e))
        return *s;
    if (const auto* n = std::get_if<RozeAudioSession::SettingNumber>(&e))
        return numberText(*n);
    if (const auto* p = std::get_if<AudioPortDescription>(&e))
        return p->portName + "(" + p->portType + ")";
    return std::get<AudioDataSourceDescription>(e).dataSourceName;
}

using SV = RozeAudioSession::SettingValue;
using SN = RozeAudioSession::SettingNumber;

SV integer(long long v) {
    return SN{static_cast<double>(v), true};
}
SV boolean(bool v) {
    return SN{v ? 1.0 : 0.0, true};
}
SV real(double v) {
    return SN{v, false};
}
SV text(const std::string& s) {
    return s;
}

// An unset optional becomes the nil value, which the log writes as "(null)" and treats apart from
// an empty text.
template <class T> SV optionalValue(const std::optional<T>& v) {
    return v ? SV(*v) : SV(std::monostate{});
}

// The range constructor converts each item to the element variant. An empty vector stays an empty
// list here, not nil; callers that want nil choose it themselves.
template <class T> SV list(const std::vector<T>& items) {
    std::vector<RozeAudioSession::SettingElement> out(items.begin(), items.end());
    return out;
}

} // namespace

// Each kind of value yields a text, nil included, so the result is set for all of them. An empty
// list gives an empty text, not "(null)".
std::optional<std::string> RozeAudioSession::getKeyValueString(const SettingValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return std::string("(null)");
    if (const auto* s = std::get_if<std::string>(&value))
        return *s;
    if (const auto* n = std::get_if<SettingNumber>(&value))
        return numberText(*n);
    if (const auto* p = std::get_if<AudioPortDescription>(&value))
        return p->portName + "(" + p->portType + ")";
    if (const auto* d = std::get_if<AudioDataSourceDescription>(&value))
        return d->dataSourceName;
    const auto& items = std::get<std::vector<SettingElement>>(value);
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            joined += ", ";
        joined += elementText(items[i]);
    }
    return joined;
}

void RozeAudioSession::addInitialValueLogEntry(const std::string& key, const std::string& stringValue) {
    std::lock_guard lock(logM_);
    // value_or hands over a copy before emplace replaces the old text, so earlier entries survive
    // and an unset log starts from "".
    std::string& e = audioSessionSettingsLogEntry_.emplace(audioSessionSettingsLogEntry_.value_or(""));
    e += key + kColon + stringValue;
    padToFive(e);
}

// On an empty log, sampleRate going from 44100 to 48000 makes 10 + 2 + 5 + 3 + 5 = 25 characters,
// and the padding then adds 5 spaces.
void RozeAudioSession::addChangedLogEntry(const std::string& key, const std::string& previousStringValue,
                                          const std::string& newStringValue) {
    std::lock_guard lock(logM_);
    std::string& e = audioSessionSettingsLogEntry_.emplace(audioSessionSettingsLogEntry_.value_or(""));
    e += key + kColon + previousStringValue + kArrow + newStringValue;
    padToFive(e);
}

// Summary entries are joined by commas instead of padding. The summary stays unset until the first
// unchanged value arrives.
void RozeAudioSession::addAbbreviatedLogEntry(const std::string& abbreviation, const std::string& stringValue) {
    std::lock_guard lock(logM_);
    std::string entry = abbreviation + kColon + stringValue;
    if (audioSessionSettingsLogEntrySummary_)
        *audioSessionSettingsLogEntrySummary_ += ", " + entry;
    else
        audioSessionSettingsLogEntrySummary_ = entry;
}

std::optional<std::string> RozeAudioSession::audioSessionSettingsLogEntry() const {
    std::lock_guard lock(logM_);
    return audioSessionSettingsLogEntry_;
}

std::optional<std::string> RozeAudioSession::audioSessionSettingsLogEntrySummary() const {
    std::lock_guard lock(logM_);
    return audioSessionSettingsLogEntrySummary_;
}

// Clears only the process-wide flag. Settings remembered by an existing instance stay, so its next
// picture still compares with them.
void RozeAudioSession::resetFirstPictureFlag() {
    gFirstPictureWritten.store(false);
}

// Compares a setting with the value remembered under its key, writes an initial, changed or
// summary entry, and remembers the new value. It holds logM_ while the entry methods lock it
// again, which needs the recursive mutex.
void RozeAudioSession::saveAndLogAudioSessionSettingKey(const std::string& key, const SettingValue& value,
                                                        const std::string& abbreviation) {
    std::lock_guard lock(logM_);
    const bool isNil = std::holds_alternative<std::monostate>(value);
    auto textOf = [](const SettingValue& v) { return getKeyValueString(v).value_or("(null)"); };
    auto it = audioSessionSettingsDic_.find(key);
    // A key seen for the first time is remembered even when its value is nil, so a later real
    // value counts as a change from "(null)".
    if (it == audioSessionSettingsDic_.end()) {
        addInitialValueLogEntry(key, textOf(value));
        audioSessionSettingsDic_[key] = value;
        return;
    }
    SettingValue& remembered = it->second;
    if (std::holds_alternative<std::monostate>(remembered)) {
        // Nil before and after leaves no trace, not even in the summary.
        if (isNil)
            return;
        addChangedLogEntry(key, "(null)", textOf(value));
        remembered = value;
        return;
    }
    // Handled ahead of the list case, so a list that becomes nil gives one entry with its joined
    // items instead of one entry per item.
    if (isNil) {
        addChangedLogEntry(key, textOf(remembered), "(null)");
        remembered = std::monostate{};
        return;
    }
    // Lists are compared position by position and only differing positions are written: [A, B]
    // becoming [B] gives (0) A to B and (1) B to "(null)". An unchanged list adds nothing to the
    // summary either.
    if (const auto* before = std::get_if<std::vector<SettingElement>>(&remembered)) {
        const auto* after = std::get_if<std::vector<SettingElement>>(&value);
        std::vector<SettingElement> empty;
        const auto& now = after ? *after : empty;
        std::size_t count = std::max(before->size(), now.size());
        for (std::size_t i = 0; i < count; ++i) {
            std::string a = i < before->size() ? elementText((*before)[i]) : "(null)";
            std::string b = i < now.size() ? elementText(now[i]) : "(null)";
            if (a != b) {
                char indexed[32];
                std::snprintf(indexed, sizeof indexed, "(%d)", static_cast<int>(i));
                addChangedLogEntry(key + indexed, a, b);
            }
        }
        remembered = value;
        return;
    }
    // Compares the stored values, not their texts: 0.5 and 0.50000001 differ here although both
    // print as 0.5.
    if (remembered == value) {
        addAbbreviatedLogEntry(abbreviation, textOf(remembered));
        return;
    }
    addChangedLogEntry(key, textOf(remembered), textOf(value));
    remembered = value;
}

void RozeAudioSession::logAudioSessionSetup() {
    logAudioSessionSetupImplementation(false);
}

// Reads the session setting by setting, lets the comparison fill the entry and summary texts, then
// writes them out. The flag is read once at the start, so the layout and the headings of one
// picture agree.
void RozeAudioSession::logAudioSessionSetupImplementation(bool initial) {
    std::lock_guard lock(logM_);
    auto& s = session_;
    const bool written = gFirstPictureWritten.load();
    // Line breaks belong to the full picture only. Later on, a break would set the entry text even
    // when nothing had changed, and the "no changes" case below depends on it being unset.
    auto newline = [&] {
        if (!written)
            audioSessionSettingsLogEntry_ = audioSessionSettingsLogEntry_.value_or("") + "\n";
    };
    // Only the texts start afresh; the remembered settings carry over from the previous picture.
    audioSessionSettingsLogEntry_.reset();
    audioSessionSettingsLogEntrySummary_.reset();

    saveAndLogAudioSessionSettingKey("availableModes", list(s.availableModes()), "aModes");
    saveAndLogAudioSessionSettingKey("availableInputs", list(s.availableInputs()), "aInputs");
    if (!initial && !written)
        ADX_LOG("\n*************** AUDIO MODES AND INPUTS **************\n%s\n***************\n",
                audioSessionSettingsLogEntry_.value_or("(null)").c_str());
    // In the first picture the modes and inputs have just had their own block, so their text is
    // dropped here. In later pictures their changes stay and are written together with the others.
    if (!(written && !initial))
        audioSessionSettingsLogEntry_.reset();

    saveAndLogAudioSessionSettingKey("category", text(s.category()), "Cat");
    saveAndLogAudioSessionSettingKey("mode", text(s.mode()), "Md");
    saveAndLogAudioSessionSettingKey("categoryOptions", integer(s.categoryOptions()), "Opt");
    saveAndLogAudioSessionSettingKey("isOtherAudioPlaying", boolean(s.isOtherAudioPlaying()), "OAP");
    newline();

    // One copy of the route serves both halves. When a direction has no port its keys are skipped:
    // their remembered values stay as they are and are compared again once a port is back.
    AudioRouteDescription route = s.currentRoute();
    if (!route.inputs.empty()) {
        auto source = s.inputDataSource();
        auto sources = s.inputDataSources();
        saveAndLogAudioSessionSettingKey("currentRoute.inputs", list(route.inputs), "In");
        saveAndLogAudioSessionSettingKey("inputDataSource", optionalValue(source), "iDs");
        // No sources is recorded as nil, so it reads "(null)" and a list that disappears is one
        // change.
        saveAndLogAudioSessionSettingKey("inputDataSources", sources.empty() ? SV(std::monostate{}) : list(sources),
                                         "iDss");
        // A default SV holds nil, which stands in when there is no data source to ask for its
        // pattern.
        saveAndLogAudioSessionSettingKey("polarPattern", source ? optionalValue(source->selectedPolarPattern) : SV(),
                                         "sPp");
        saveAndLogAudioSessionSettingKey(
            "polarPatterns",
            source && !source->supportedPolarPatterns.empty() ? list(source->supportedPolarPatterns) : SV(), "sPps");
        saveAndLogAudioSessionSettingKey("preferredInput", optionalValue(s.preferredInput()), "PI");
        newline();
        saveAndLogAudioSessionSettingKey("isInputAvailable", boolean(s.isInputAvailable()), "I?");
        saveAndLogAudioSessionSettingKey("inputNumberOfChannels", integer(s.inputNumberOfChannels()), "#ic");
        saveAndLogAudioSessionSettingKey("preferredInputNumberOfChannels", integer(s.preferredInputNumberOfChannels()),
                                         "p#ic");
        saveAndLogAudioSessionSettingKey("isInputGainSettable", boolean(s.isInputGainSettable()), "gSet");
        saveAndLogAudioSessionSettingKey("inputGain", real(s.inputGain()), "Gn");
        saveAndLogAudioSessionSettingKey("inputLatency", real(s.inputLatency()), "iL");
        newline();
    }
    if (!route.outputs.empty()) {
        auto source = s.outputDataSource();
        auto sources = s.outputDataSources();
        saveAndLogAudioSessionSettingKey("currentRoute.outputs", list(route.outputs), "Out");
        saveAndLogAudioSessionSettingKey("outputDataSource", optionalValue(source), "oDs");
        saveAndLogAudioSessionSettingKey("outputDataSources", sources.empty() ? SV(std::monostate{}) : list(sources),
                                         "oDss");
        saveAndLogAudioSessionSettingKey("outputLatency", real(s.outputLatency()), "oL");
        saveAndLogAudioSessionSettingKey("outputNumberOfChannels", integer(s.outputNumberOfChannels()), "#oc");
        saveAndLogAudioSessionSettingKey("preferredOutputNumberOfChannels",
                                         integer(s.preferredOutputNumberOfChannels()), "p#oc");
        saveAndLogAudioSessionSettingKey("outputVolume", real(s.outputVolume()), "oV");
        newline();
    }
    // Rates are cut to whole numbers before the comparison, so a shift from 48000 to 48000.4 is
    // not a change.
    saveAndLogAudioSessionSettingKey("sampleRate", integer(static_cast<long long>(s.sampleRate())), "sr");
    saveAndLogAudioSessionSettingKey("preferredSampleRate", integer(static_cast<long long>(s.preferredSampleRate())),
                                     "psr");
    saveAndLogAudioSessionSettingKey("IOBufferDuration", real(s.IOBufferDuration()), "iod");
    saveAndLogAudioSessionSettingKey("preferredIOBufferDuration", real(s.preferredIOBufferDuration()), "piod");
    saveAndLogAudioSessionSettingKey("recordPermission", integer(s.recordPermission()), "RP");
    saveAndLogAudioSessionSettingKey("secondaryAudioShouldBeSilencedHint",
                                     boolean(s.secondaryAudioShouldBeSilencedHint()), "2Sil");
    // A constant, so after its first entry it turns up in the summary of each later picture.
    saveAndLogAudioSessionSettingKey("isProxy", boolean(false), "Prx");

    // An initial picture is not written to the log and leaves the flag alone. Its texts can still
    // be read through the getters, and with the settings forgotten the next picture records each
    // value as a first one.
    if (initial) {
        audioSessionSettingsDic_.clear();
        return;
    }
    if (!written) {
        ADX_LOG("\n*************** INITIAL AUDIO SETTINGS **************\n%s\n***************\n",
                audioSessionSettingsLogEntry_.value_or("(null)").c_str());
    } else if (!audioSessionSettingsLogEntry_) {
        // An unset entry text means that no setting differed, so the summary alone is written.
        ADX_LOG("\n*************** AUDIO SETTINGS SUMMARY: NO CHANGES **************\n%s\n***************\n",
                audioSessionSettingsLogEntrySummary_.value_or("(null)").c_str());
    } else {
        ADX_LOG("\n*************** AUDIO SETTING CHANGES **************\n%s", audioSessionSettingsLogEntry_->c_str());
        ADX_LOG("\n*************** AUDIO SETTINGS SUMMARY **************\n%s\n***************\n",
                audioSessionSettingsLogEntrySummary_.value_or("(null)").c_str());
    }
    gFirstPictureWritten.store(true);
}

} // namespace audio
