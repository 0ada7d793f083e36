// How often a whole monitoring session reprimands: scenarios built with a fixed seed from
// real recordings (dog barking among household and street sounds, and the same sounds with no
// dog), each run through the program's own headless session (a recording as the microphone,
// the platform clock sped up, the default settings with a whistle as the correction),
// counting the barks inside and outside the dog's bouts, the hills and the reprimands.
//
// The recordings are not part of the project (their licences do not allow it): the bench reads
// them at run time from $TESSIVON_EVAL_SOUNDS, else from ../shared/data/eval-sounds beside the
// source tree, and skips itself with a message when neither is there. Files ending "_HARD" are
// bark-like animal calls; scenarios with them are counted apart.
//
// Prints one line per scenario and then `key=value` lines:
//   dog_scenarios_reprimanded= dog_scenarios_reprimanded_for_barking= (more reprimands than
//   the same session without its dog) dog_scenarios_detected= (a bark counted inside a bout)
//   nodog_scenarios_reprimanded= hard_scenarios_reprimanded=
//   false_reprimands_per_hour= barks_inside_dog_events= barks_outside_dog_events=
//   without_dog_scenarios_reprimanded= false_reprimands_per_hour_with_dogless= (the dog
//   scenarios without their dog counted as no-dog sessions too)
//   failed_sessions= (sessions that ended with a failure; their scenarios' figures are void)
// Environment: TESSIVON_DETECTION_SPEED (default 30) sets how much faster than real time the
// sessions run; TESSIVON_DETECTION_SCENARIOS limits the number of scenarios of each kind.

#include "app/Launcher.h"
#include "app/MainJob.h"
#include "app/SessionMainJob.h"
#include "frame/SettingsKeys.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "session/AudioModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kRate = 48000.0;
constexpr std::uint32_t kSeed = 20261212;
constexpr double kQuietLead = 45.0;    // the design ignores the first 30 s of a session
constexpr double kScenarioLength = 210.0;

struct Clip {
    std::string name;
    std::vector<float> samples;
    bool hard = false;
};

// 16-bit PCM mono (other channel counts are mixed down); empty when unreadable.
std::vector<float> readWav(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
    };
    auto u16 = [&](size_t at) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                          static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    if (bytes.size() < 12 || std::string(bytes.data(), 4) != "RIFF" || std::string(bytes.data() + 8, 4) != "WAVE")
        return {};
    int channels = 1, bits = 16;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(bytes.data() + at, 4);
        const size_t size = u32(at + 4);
        const size_t body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            channels = std::max<int>(1, u16(body + 2));
            bits = u16(body + 14);
        } else if (id == "data" && bits == 16) {
            const size_t frames = std::min(size, bytes.size() - body) / (2 * static_cast<size_t>(channels));
            std::vector<float> out(frames);
            for (size_t f = 0; f < frames; ++f) {
                float sum = 0;
                for (int c = 0; c < channels; ++c)
                    sum += static_cast<float>(static_cast<std::int16_t>(u16(body + 2 * (f * channels + c)))) / 32768.0f;
                out[f] = sum / static_cast<float>(channels);
            }
            return out;
        }
        at = body + size + (size & 1);
    }
    return {};
}

void writeWav(const fs::path& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&](std::uint32_t v) { out.put(char(v)).put(char(v >> 8)).put(char(v >> 16)).put(char(v >> 24)); };
    auto put16 = [&](std::uint16_t v) { out.put(char(v)).put(char(v >> 8)); };
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(1);
    put32(static_cast<std::uint32_t>(kRate));
    put32(static_cast<std::uint32_t>(kRate) * 2);
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(dataBytes);
    for (float s : samples) put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f))));
}

std::vector<Clip> loadClips(const fs::path& folder) {
    std::vector<Clip> clips;
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".wav")
            paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
        Clip c;
        c.name = p.stem().string();
        c.samples = readWav(p);
        c.hard = c.name.ends_with("_HARD");
        if (c.samples.empty())
            continue;
        // Every clip at the same loudness (RMS -26 dBFS) before its event's own gain.
        double energy = 0;
        for (float s : c.samples) energy += double(s) * s;
        const double rms = std::sqrt(energy / double(c.samples.size()));
        if (rms > 0)
            for (float& s : c.samples) s = static_cast<float>(s * std::pow(10.0, -26.0 / 20.0) / rms);
        clips.push_back(std::move(c));
    }
    return clips;
}

struct Event {
    double start, end;
    std::string name;
    bool bark;
};

struct Scenario {
    std::string name;
    bool dog = false;
    bool hard = false;
    std::vector<float> audio; // the room and its other sounds
    std::vector<float> dogTrack; // the dog's bouts alone (empty without a dog)
    std::vector<Event> events;
};

class Builder {
public:
    Builder(const std::vector<Clip>& barks, const std::vector<Clip>& others) : barks_(barks), others_(others) {}

    Scenario make(const std::string& name, bool dog, bool hard) {
        Scenario s;
        s.name = name;
        s.dog = dog;
        s.hard = hard;
        s.audio.assign(static_cast<size_t>(kScenarioLength * kRate), 0.0f);
        if (dog)
            s.dogTrack.assign(s.audio.size(), 0.0f);
        roomTone(s.audio);
        double t = kQuietLead;
        int bouts = dog ? 1 + static_cast<int>(rng_() % 2) : 0;
        int hardEvents = hard ? 2 : 0;
        while (t < kScenarioLength - 8.0) {
            t += uniform(3.0, 12.0);
            const int pick = static_cast<int>(rng_() % 3);
            if (bouts > 0 && pick == 0 && t < kScenarioLength - 65.0) {
                t = bout(s, t);
                --bouts;
            } else if (hardEvents > 0 && pick == 1) {
                t = place(s, pickFrom(others_, true), t, uniform(-4.0, 4.0), false);
                --hardEvents;
            } else {
                t = place(s, pickFrom(others_, false), t, uniform(-8.0, 6.0), false);
            }
        }
        // A bout still owed goes where it fits (over whatever is there).
        while (bouts-- > 0) bout(s, uniform(kQuietLead, kScenarioLength - 65.0));
        return s;
    }

private:
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }

    const Clip& pickFrom(const std::vector<Clip>& clips, bool hard) {
        std::vector<const Clip*> pool;
        for (const auto& c : clips)
            if (c.hard == hard)
                pool.push_back(&c);
        return *pool[rng_() % pool.size()];
    }

    void roomTone(std::vector<float>& audio) {
        // A quiet room: low, slightly coloured noise around -62 dBFS.
        std::normal_distribution<float> noise(0.0f, 1.0f);
        float low = 0;
        for (float& s : audio) {
            low = 0.97f * low + 0.03f * noise(rng_);
            s = 0.0008f * noise(rng_) + 0.004f * low;
        }
    }

    double place(Scenario& s, const Clip& clip, double at, double gainDb, bool bark) {
        const auto from = static_cast<size_t>(at * kRate);
        const float gain = static_cast<float>(std::pow(10.0, gainDb / 20.0));
        std::vector<float>& track = bark ? s.dogTrack : s.audio;
        for (size_t i = 0; i < clip.samples.size() && from + i < track.size(); ++i)
            track[from + i] += gain * clip.samples[i];
        const double end = at + double(clip.samples.size()) / kRate;
        s.events.push_back({at, std::min(end, kScenarioLength), clip.name, bark});
        return end;
    }

    // A bout of barking: one dog barking on and off for 20 to 60 s. A dog left alone barks in
    // runs, a bark or more a second, with short breaths between them: its recording is played
    // back to back with gaps of a fifth of a second to a little over a second (a clip holds two
    // to eleven barks at the dog's own pace).
    double bout(Scenario& s, double at) {
        const Clip& dog = barks_[rng_() % barks_.size()];
        const double length = uniform(20.0, 60.0);
        const double gain = uniform(-4.0, 6.0);
        double t = at;
        while (t < at + length) {
            t = place(s, dog, t, gain + uniform(-2.0, 2.0), true);
            t += uniform(0.2, 1.2);
        }
        return t;
    }

    const std::vector<Clip>& barks_;
    const std::vector<Clip>& others_;
    std::mt19937 rng_{kSeed};
};

// The program's session job, keeping the summary it hands the launcher.
class CapturingJob : public app::MainJob {
public:
    explicit CapturingJob(Summary& into) : into_(into) {}
    frame::AdxCallOutcome startMonitoring(const Context& context) override { return inner_.startMonitoring(context); }
    void finalise(std::function<void(Summary)> done) override {
        inner_.finalise([this, done = std::move(done)](Summary s) {
            into_ = s;
            done(std::move(s));
        });
    }

private:
    Summary& into_;
    app::SessionMainJob inner_;
};

struct Result {
    app::MainJob::Summary summary;
    int inside = 0;
    int outside = 0;
    int status = 0;
};

// One session over the scenario, with its dog or (withDog false) without it.
Result run(const Scenario& s, bool withDog, const fs::path& work, const std::string& speed) {
    const fs::path input = work / (s.name + ".wav");
    const fs::path data = work / (s.name + "-data");
    std::vector<float> audio = s.audio;
    if (withDog)
        for (size_t i = 0; i < audio.size() && i < s.dogTrack.size(); ++i)
            audio[i] += s.dogTrack[i];
    writeWav(input, audio);
    Result r;
    std::mutex m;
    std::vector<double> counted;
    platform::ObserverToken token(platform::NotificationCenter::defaultCenter().addObserver(
        std::string(session::kAudioNotificationMonitorTargettedData), [&](const platform::Notification& n) {
            if (const auto* t = n.objectAs<double>()) {
                std::lock_guard lock(m);
                counted.push_back(*t);
            }
        }));
    // A correction is counted when it sounds: the whistle before the reprimand is switched on
    // and played into a file, so every reprimand the rules decide on is heard and counted (a
    // whistle lasts as long as the step a missing recording used to wait).
    {
        fs::create_directories(data / "settings");
        platform::UserDefaults store((data / "settings" / "settings.sqlite").string());
        store.setBool(std::string(settings_keys::kSetting_BeforeWhistleEnabled), true);
        store.synchronize();
    }
    std::vector<std::string> args = {"tessivon", "--headless", "--monitor", "--data-dir", data.string(),
                                     "--audio-input", "file:" + input.string(), "--audio-output",
                                     "file:" + (work / (s.name + "-corrections.wav")).string(), "--speed", speed};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::ostringstream out, err;
    {
        app::Launcher launcher(std::make_unique<CapturingJob>(r.summary), out, err);
        r.status = launcher.run(static_cast<int>(args.size()), argv.data());
    }
    token.reset();
    // A counted bark's time is its hill's start less two packets: inside a bout when it falls
    // within a second of one of the dog's recordings.
    for (double t : counted) {
        bool inside = false;
        for (const auto& e : s.events)
            if (e.bark && t >= e.start - 1.0 && t <= e.end + 1.0)
                inside = true;
        (inside ? r.inside : r.outside)++;
    }
    std::error_code ec;
    fs::remove(input, ec);
    fs::remove_all(data, ec);
    return r;
}

} // namespace

int main() {
    fs::path folder;
    if (const char* env = std::getenv("TESSIVON_EVAL_SOUNDS"))
        folder = env;
    else
        folder = fs::path(TESSIVON_SOURCE_RESOURCES).parent_path().parent_path() / "shared" / "data" / "eval-sounds";
    if (!fs::is_directory(folder / "barks") || !fs::is_directory(folder / "negatives")) {
        std::printf("detection_bench: skipped: no evaluation recordings at %s (set TESSIVON_EVAL_SOUNDS)\n",
                    folder.string().c_str());
        return 0;
    }
    const auto barks = loadClips(folder / "barks");
    const auto others = loadClips(folder / "negatives");
    if (barks.empty() || others.empty()) {
        std::printf("detection_bench: skipped: no readable recordings in %s\n", folder.string().c_str());
        return 0;
    }
    const char* speedEnv = std::getenv("TESSIVON_DETECTION_SPEED");
    const std::string speed = speedEnv ? speedEnv : "30";
    int perKind = 12;
    if (const char* n = std::getenv("TESSIVON_DETECTION_SCENARIOS"))
        perKind = std::max(1, std::atoi(n));

    Builder builder(barks, others);
    std::vector<Scenario> scenarios;
    for (int i = 0; i < perKind; ++i) {
        scenarios.push_back(builder.make("dog-" + std::to_string(i + 1), true, false));
        scenarios.push_back(builder.make("nodog-" + std::to_string(i + 1), false, false));
    }
    for (int i = 0; i < 2; ++i) scenarios.push_back(builder.make("hard-" + std::to_string(i + 1), false, true));

    const fs::path work = fs::temp_directory_path() / ("tessivon-detection-" + std::to_string(::getpid()));
    fs::create_directories(work);
    std::printf("%-10s %8s %7s %8s %6s %11s %6s %s\n", "scenario", "seconds", "hills", "barks", "in/out", "reprimands",
                "status", "dogs");
    std::printf("(a dog scenario's reprimands are followed by those of the same session without its dog)\n");
    int dogDetected = 0, dogReprimandedForBarking = 0, withoutDogReprimanded = 0, failed = 0;
    long withoutDogReprimands = 0;
    double withoutDogSeconds = 0;
    int dog = 0, dogReprimanded = 0, nodog = 0, nodogReprimanded = 0, hard = 0, hardReprimanded = 0;
    long falseReprimands = 0;
    double nodogSeconds = 0;
    int inside = 0, outside = 0;
    for (const auto& s : scenarios) {
        const Result r = run(s, true, work, speed);
        // A dog scenario's other sounds may earn reprimands of their own: the same session
        // without the dog tells the reprimands its barking brought.
        long withoutDog = 0;
        int status = r.status;
        if (s.dog) {
            const Result control = run(s, false, work, speed);
            withoutDog = control.summary.reprimands;
            withoutDogSeconds += control.summary.durationSeconds > 0 ? control.summary.durationSeconds : kScenarioLength;
            status = std::max(status, control.status);
        }
        // A session that ended with a failure (a full disk, a refused input) did not hear the
        // whole scenario: it is shown and counted, and its figures are not to be trusted.
        failed += status != 0;
        char inOut[32];
        std::snprintf(inOut, sizeof inOut, "%d/%d", r.inside, r.outside);
        // The dogs of the scenario's bouts, so a bout that is never counted can be traced to its
        // recording.
        std::string dogs;
        for (const auto& e : s.events)
            if (e.bark && dogs.find(e.name) == std::string::npos)
                dogs += (dogs.empty() ? "" : ",") + e.name;
        char reprimands[32];
        if (s.dog)
            std::snprintf(reprimands, sizeof reprimands, "%ld (%ld)", r.summary.reprimands, withoutDog);
        else
            std::snprintf(reprimands, sizeof reprimands, "%ld", r.summary.reprimands);
        std::printf("%-10s %8.1f %7ld %8.1f %6s %11s %6d %s%s%s\n", s.name.c_str(), r.summary.durationSeconds,
                    r.summary.hills, r.summary.barks, inOut, reprimands, status, dogs.c_str(),
                    r.summary.message.find("Not analysed") != std::string::npos ||
                            r.summary.message.find("Sound missing") != std::string::npos
                        ? "  (audio dropped: lower TESSIVON_DETECTION_SPEED)" : "",
                    status != 0 ? "  (session failed)" : "");
        std::fflush(stdout);
        inside += r.inside;
        outside += r.outside;
        const bool reprimanded = r.summary.reprimands > 0;
        if (s.dog) {
            ++dog;
            dogReprimanded += reprimanded;
            dogReprimandedForBarking += r.summary.reprimands > withoutDog;
            withoutDogReprimanded += withoutDog > 0;
            withoutDogReprimands += withoutDog;
            dogDetected += r.inside > 0;
        } else if (s.hard) {
            ++hard;
            hardReprimanded += reprimanded;
        } else {
            ++nodog;
            nodogReprimanded += reprimanded;
            falseReprimands += r.summary.reprimands;
            nodogSeconds += r.summary.durationSeconds > 0 ? r.summary.durationSeconds : kScenarioLength;
        }
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    std::printf("dog_scenarios_reprimanded=%d/%d\n", dogReprimanded, dog);
    std::printf("dog_scenarios_reprimanded_for_barking=%d/%d\n", dogReprimandedForBarking, dog);
    std::printf("dog_scenarios_detected=%d/%d\n", dogDetected, dog);
    std::printf("nodog_scenarios_reprimanded=%d/%d\n", nodogReprimanded, nodog);
    std::printf("hard_scenarios_reprimanded=%d/%d\n", hardReprimanded, hard);
    std::printf("false_reprimands_per_hour=%.2f\n", nodogSeconds > 0 ? falseReprimands * 3600.0 / nodogSeconds : 0.0);
    // The dog scenarios without their dog are sessions with no dog as well: with them the
    // false reprimands are measured over twice as many sessions.
    std::printf("without_dog_scenarios_reprimanded=%d/%d\n", withoutDogReprimanded, dog);
    const double allSeconds = nodogSeconds + withoutDogSeconds;
    std::printf("false_reprimands_per_hour_with_dogless=%.2f\n",
                allSeconds > 0 ? (falseReprimands + withoutDogReprimands) * 3600.0 / allSeconds : 0.0);
    std::printf("barks_inside_dog_events=%d\n", inside);
    std::printf("barks_outside_dog_events=%d\n", outside);
    std::printf("failed_sessions=%d\n", failed);
    return 0;
}
