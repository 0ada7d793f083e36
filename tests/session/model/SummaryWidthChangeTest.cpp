// The summary's width changes while a session runs (a window resized): the history takes the
// capacities of a session started at the new width, compacted first when it no longer fits, so
// that the summary spans the time it would span had the session begun at this width.

#include "ModelTestSupport.h"

#include "session/AdxReprimandManager.h"
#include "session/AdxStatusObjectArrayManager.h"

#include <gtest/gtest.h>

#include <memory>

using namespace model_test;

namespace {

// One session on its own model, fed whole history entries of quiet packets.
struct Session {
    session_test::FolderHub hub;
    session::AdxReprimandManager reprimands;
    session::AdxStatusObjectArrayManager statuses;
    ModelWithEngine m;
    double t = 0.0;

    explicit Session(std::int64_t maxCapacity) {
        m.model->setReprimandManager(&reprimands);
        m.model->setStatusObjectManager(&statuses);
        m.model->setHistorySummaryArrayMaximumCapacity(maxCapacity);
        EXPECT_TRUE(m.model->startMonitoringSession());
    }
    ~Session() {
        m.model->setDelegate(nullptr);
        m.model->backgroundQueue()->sync([] {});
        session_test::drainMain();
    }
    session::AudioModel& model() { return *m.model; }
    // Entries of the session's first interval: 31 packets of 0.064 s each, however the
    // history's interval has grown since.
    void feedEntries(int entries) {
        for (int i = 0; i < entries * 31; ++i, t += 0.064)
            model().plotAudioNode(*makePacket(t, 0.064));
    }
    double spanAcross() {
        return static_cast<double>(model().historySummaryArrayCurrentCapacity()) *
               model().historySummaryMonitoringEntryInterval();
    }
};

struct Case {
    const char* name;
    std::int64_t startedAt, widthNow;
    int entriesBefore, entriesAfter;
};

} // namespace

TEST(SummaryWidthChange, TheSummarySpansWhatASessionStartedAtTheWidthNowWould) {
    session_test::ManualClock clock;
    const Case cases[] = {
        {"widened", 16, 64, 10, 6},
        {"widened after a compaction", 16, 64, 20, 6},
        {"narrowed, the history still fits", 64, 32, 10, 6},
        {"narrowed below the history", 64, 16, 30, 6},
        {"narrowed at once", 64, 16, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotificationCounter capacities(session::kAudioModelNotificationHistoryArrayCapacityChanged);
        NotificationCounter updates(session::kAudioModelNotificationHistoryArrayUpdate);
        auto resized = std::make_unique<Session>(c.startedAt);
        resized->feedEntries(c.entriesBefore);
        session_test::drainMain();
        const std::size_t capacitiesBefore = capacities.count();
        const std::size_t updatesBefore = updates.count();
        resized->model().changeHistorySummaryArrayMaximumCapacity(c.widthNow);
        resized->model().backgroundQueue()->sync([] {});
        session_test::drainMain();
        EXPECT_EQ(resized->model().historySummaryArrayMaximumCapacity(), c.widthNow);
        EXPECT_GT(capacities.count(), capacitiesBefore) << "the screen hears of the new capacity";
        EXPECT_GT(updates.count(), updatesBefore) << "and is given the history to draw again";
        // Never more entries than slots, and no more than a twentieth of the slots left over
        // when a smaller capacity would hold them.
        const auto count = resized->model().historySummaryArrayCurrentCount();
        const auto capacity = resized->model().historySummaryArrayCurrentCapacity();
        EXPECT_LT(static_cast<double>(count), 0.95 * static_cast<double>(capacity));
        EXPECT_EQ(capacity % (c.widthNow / 4), 0) << capacity;
        if (capacity > c.widthNow / 4) {
            EXPECT_GE(static_cast<double>(count), 0.95 * static_cast<double>(capacity - c.widthNow / 4));
        }

        resized->feedEntries(c.entriesAfter);
        const double span = resized->spanAcross();
        resized.reset();
        Session reference(c.widthNow);
        reference.feedEntries(c.entriesBefore + c.entriesAfter);
        EXPECT_DOUBLE_EQ(span, reference.spanAcross());
    }
}
