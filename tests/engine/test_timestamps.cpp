// The time line: unwrapping at 2^33, gaps kept, a stream's own reordering, audio stored away
// from its video, and restarts that follow on with both streams moved by one offset.
#include <gtest/gtest.h>

#include <vector>

#include "engine/timestamps.h"

namespace {

constexpr int64_t FRAME = 3600;
constexpr int64_t SECOND = CLOCK_90KHZ;
constexpr int64_t WRAP = TIMESTAMP_WRAP;

// One step: a timestamp of a stream put on the line and where it must go, or a unit's end.
struct Step {
    char cWhat;  // 'V' video, 'A' audio, 'E' a unit's end noted
    int64_t llValue;
    int64_t llExpect;  // where the timestamp goes ('E': unused)
};

struct Case {
    const char* pszName;
    std::vector<Step> steps;
    int64_t llRestarts;
    int64_t llWraps;
};

void PrintTo(const Case& c, std::ostream* pOs) {
    *pOs << c.pszName;
}

const Case CASES[] = {
    {"steps_forward_as_they_are", {{'V', 1000, 1000}, {'V', 4600, 4600}, {'A', 2000, 2000}}, 0, 0},
    {"reordering_back_within_a_stream",
     {{'V', 10000, 10000},
      {'V', 10000 - 3 * FRAME, 10000 - 3 * FRAME},
      {'V', 10000 + FRAME, 10000 + FRAME}},
     0,
     0},
    {"across_the_wrap",
     {{'V', WRAP - 1800, WRAP - 1800},
      {'A', WRAP - 900, WRAP - 900},
      {'V', 1800, WRAP + 1800},
      {'A', WRAP - 100, WRAP - 100},
      {'A', 500, WRAP + 500},
      {'V', 5400, WRAP + 5400}},
     0,
     1},
    {"a_gap_of_three_seconds_is_kept",
     {{'V', 90000, 90000},
      {'A', 91000, 91000},
      {'V', 90000 + 3 * SECOND, 90000 + 3 * SECOND},
      {'A', 91000 + 3 * SECOND, 91000 + 3 * SECOND}},
     0,
     0},
    {"audio_stored_seconds_behind_its_video",
     {{'V', 900000, 900000},
      {'A', 900000 - 3 * SECOND, 900000 - 3 * SECOND},
      {'V', 900000 + FRAME, 900000 + FRAME},
      {'A', 900000 - 3 * SECOND + 2160, 900000 - 3 * SECOND + 2160}},
     0,
     0},
    {"restart_back_to_a_small_value_follows_on_and_audio_joins",
     {{'V', 900000, 900000},
      {'A', 899000, 899000},
      {'E', 903600, 0},
      {'V', 1000, 903600 + FRAME},
      {'A', 1500, 903600 + FRAME + 500},
      {'V', 1000 + FRAME, 903600 + 2 * FRAME}},
     1,
     0},
    {"restart_forward_beyond_the_gap_limit",
     {{'V', 90000, 90000},
      {'E', 90000 + FRAME, 0},
      {'A', 90000 + 20 * SECOND, 90000 + 2 * FRAME},
      {'V', 90000 + 20 * SECOND - 1000, 90000 + 2 * FRAME - 1000}},
     1,
     0},
    // No end noted yet: the latest timestamp put, and a frame for the unit it starts.
    {"restart_without_an_end_follows_the_latest_timestamp",
     {{'V', 500000, 500000}, {'V', 496400, 496400}, {'V', 100, 500000 + 2 * FRAME}},
     1,
     0},
    // What is left of the old take after the other stream restarted stays in the old take; the
    // stream joins the new one where its own timestamps jump.
    {"stragglers_of_the_old_take",
     {{'V', 900000, 900000},
      {'A', 890000, 890000},
      {'E', 903600, 0},
      {'V', 100, 903600 + FRAME},
      {'A', 892160, 892160},
      {'A', 200, 903600 + FRAME + 100},
      {'V', 100 + FRAME, 903600 + 2 * FRAME}},
     1,
     0},
    {"restart_across_the_wrap_point_is_no_wrap",
     {{'V', WRAP - 10 * FRAME, WRAP - 10 * FRAME},
      {'E', WRAP - 9 * FRAME, 0},
      {'V', WRAP / 2, WRAP - 8 * FRAME}},
     1,
     0},
};

class TimeLineCase : public ::testing::TestWithParam<Case> {};

TEST_P(TimeLineCase, PutsEveryTimestampWhereItBelongs) {
    const Case& c = GetParam();
    TimeLine line;
    TimeLineInit(&line);
    for (size_t k = 0; k < c.steps.size(); ++k) {
        const Step& s = c.steps[k];
        if (s.cWhat == 'E') {
            TimeLineNoteEnd(&line, s.llValue);
            continue;
        }
        const int64_t llOut =
            TimeLinePut(&line, s.cWhat == 'V' ? STREAM_VIDEO : STREAM_AUDIO, s.llValue);
        EXPECT_EQ(llOut, s.llExpect) << "step " << k;
    }
    EXPECT_EQ(line.llRestarts, c.llRestarts);
    EXPECT_EQ(line.llWraps, c.llWraps);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeLineCase, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.pszName);
                         });

TEST(TimestampField, CutsToThirtyThreeBits) {
    EXPECT_EQ(TimestampField(WRAP + 5), 5);
    EXPECT_EQ(TimestampField(-1), WRAP - 1);
    EXPECT_EQ(TimestampField(12345), 12345);
}

}  // namespace
