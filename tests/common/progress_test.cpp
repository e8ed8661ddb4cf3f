/*
 * Tests for NormalizeStageWeights and the TextProgressBar that draws onto a stdio stream. A new
 * bar prints a percent scale, then a second line that starts with a '>' head. Each two percent of
 * progress is drawn as a backspace over the head, a '-', and a new head. At 100 percent the head
 * is replaced by '='. The fixture writes to a temporary file and reads back only the bytes added
 * since the previous check, so each test compares exactly what one call printed.
 */
#include "common/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Header printed by the constructor. The three spaces place the head under the column just before
// the first '|', so fifty dashes end under the last '|'.
const char kScale[] = "0% |----|----|----|----|----|----|----|----|----|----| 100%\n   >";

// Everything written to a temporary stream so far.
std::string Contents(FILE* f) {
    std::fflush(f);
    // Because of the flush, the current position equals the stream's full length.
    long end = std::ftell(f);
    std::string text(static_cast<size_t>(end), '\0');
    std::rewind(f);
    size_t n = std::fread(&text[0], 1, text.size(), f);
    text.resize(n);
    // Moves back to the end so that the next write by the bar appends. On an update stream this
    // call is also required between a read and a later write.
    std::fseek(f, 0, SEEK_END);
    return text;
}

std::string Repeat(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// The bar line as a terminal shows it: backspace moves one column left.
std::string Rendered(const std::string& line) {
    std::string screen;
    size_t col = 0;
    for (char c : line) {
        if (c == '\b') {
            // A backspace at column 0 stays put, as a terminal would.
            if (col > 0) --col;
            continue;
        }
        // Characters after a backspace overwrite earlier ones, so "\b->" leaves one more '-' with
        // the head after it.
        if (col < screen.size())
            screen[col] = c;
        else
            screen.push_back(c);
        ++col;
    }
    return screen;
}

class TextBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = std::tmpfile();
        ASSERT_NE(file_, nullptr);
        bar_ = new TextProgressBar(file_);
        // Starts the mark after the scale, so Drawn() never includes the header.
        mark_ = Contents(file_).size();
    }
    void TearDown() override {
        // The bar is deleted before the file is closed because its destructor still writes a final
        // newline, as the first TextProgressBar test shows.
        delete bar_;
        std::fclose(file_);
    }
    // Output since the last call.
    std::string Drawn() {
        std::string all = Contents(file_);
        std::string part = all.substr(mark_);
        // Moves the mark, so each call returns only new output.
        mark_ = all.size();
        return part;
    }

    FILE* file_ = nullptr;
    TextProgressBar* bar_ = nullptr;
    size_t mark_ = 0;
};

}  // namespace

TEST(NormalizeStageWeights, Table) {
    struct Case {
        std::vector<int> in;
        std::vector<int> out;
    } cases[] = {
        {{2, 50, 5, 10, 10, 50, 5, 5}, {1, 37, 4, 7, 7, 37, 4, 4}},
        {{1, 1, 1}, {33, 34, 33}},
        {{20, 10, 5, 50, 5}, {22, 11, 6, 56, 6}},
        {{10, 5, 50, 5}, {14, 7, 72, 7}},
        {{30, 70}, {30, 70}},
        {{1}, {100}},
        {{0, 0}, {0, 0}},
    };
    for (auto& c : cases) {
        std::vector<int> w = c.in;
        NormalizeStageWeights(w.data(), static_cast<int>(w.size()));
        EXPECT_EQ(w, c.out) << "first weight " << c.in[0] << ", count " << c.in.size();
    }
}

TEST(TextProgressBar, NewBarPrintsScaleAndHeadOnly) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        TextProgressBar bar(f);
        EXPECT_EQ(Contents(f), kScale);
        EXPECT_EQ(bar.Drawn(), 0);
    }
    // Destruction adds only the newline that ends the bar line.
    EXPECT_EQ(Contents(f), std::string(kScale) + "\n");
    std::fclose(f);
}

TEST_F(TextBarTest, TwoHalvesOfOneUnitEach) {
    int weights[] = {50, 50};
    int lengths[] = {1, 1};
    ASSERT_TRUE(bar_->SetStages(weights, 2));
    ASSERT_TRUE(bar_->SetStageLengths(lengths, 2));
    EXPECT_TRUE(bar_->Advance(1));
    // One unit of stage one ends the stage at 50 percent, which is drawn as 25 two-percent steps.
    EXPECT_EQ(Drawn(), Repeat("\b->", 25));
    EXPECT_EQ(bar_->Drawn(), 50);
    EXPECT_TRUE(bar_->NextStage());
    // Entering stage two is already at 50, so nothing is redrawn.
    EXPECT_EQ(Drawn(), "");
    EXPECT_TRUE(bar_->Advance(1));
    EXPECT_EQ(Drawn(), Repeat("\b->", 25) + "\b=");
    EXPECT_EQ(bar_->Drawn(), 100);
}

TEST_F(TextBarTest, QuarterStepsLagByAtMostOnePercent) {
    int weights[] = {100};
    ASSERT_TRUE(bar_->SetStages(weights, 1));
    EXPECT_TRUE(bar_->SetStageLength(4));
    EXPECT_EQ(Drawn(), "");
    const int expected[] = {24, 50, 74, 100};
    int before = 0;
    for (int shown : expected) {
        EXPECT_TRUE(bar_->Advance(1));
        EXPECT_EQ(bar_->Drawn(), shown);
        std::string out = Drawn();
        // Step counts are 24/2=12, 26/2=13, 24/2=12 and 26/2=13, which makes 50 in total. Only the
        // final step adds the '='.
        std::string want = Repeat("\b->", (shown - before) / 2) + (shown == 100 ? "\b=" : "");
        EXPECT_EQ(out, want) << "at " << shown;
        before = shown;
    }
}

TEST_F(TextBarTest, NextStageAfterLastFillsAndStays) {
    int weights[] = {40, 60};
    ASSERT_TRUE(bar_->SetStages(weights, 2));
    EXPECT_TRUE(bar_->NextStage());  // into stage 2: redraw at 40
    EXPECT_EQ(Drawn(), Repeat("\b->", 20));
    EXPECT_TRUE(bar_->NextStage());  // after the last: 100
    EXPECT_EQ(Drawn(), Repeat("\b->", 30) + "\b=");
    EXPECT_TRUE(bar_->NextStage());
    // Once at 100, each further call only rewrites the '=' head.
    EXPECT_EQ(Drawn(), "\b=");
    EXPECT_TRUE(bar_->Advance(5));
    EXPECT_EQ(Drawn(), "\b=");
    EXPECT_EQ(bar_->Drawn(), 100);
}

TEST_F(TextBarTest, FinishedLineEndsUnderTheLastScaleMark) {
    int weights[] = {2, 50, 5, 10, 10, 50, 5, 5};  // normalised to 101
    ASSERT_TRUE(bar_->SetStages(weights, 8));
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(bar_->Advance(1));
        EXPECT_TRUE(bar_->NextStage());
    }
    std::string all = Contents(file_);
    size_t nl = all.find('\n');
    ASSERT_NE(nl, std::string::npos);
    std::string scale = all.substr(0, nl);
    std::string line = Rendered(all.substr(nl + 1));
    // Even though the weights total 101, the line stops at fifty dashes.
    EXPECT_EQ(line, "   " + std::string(50, '-') + "=");
    // The last '|' in the scale is at 3+10*5=53, which is the index of the '='.
    EXPECT_EQ(line.size() - 1, scale.rfind('|'));
}

TEST_F(TextBarTest, NothingDrawsBeforeStagesExceptNextStage) {
    EXPECT_TRUE(bar_->Advance(3));
    EXPECT_TRUE(bar_->SetStageLength(2));
    EXPECT_EQ(Drawn(), "");
    EXPECT_TRUE(bar_->NextStage());
    // Only NextStage draws without stages. It jumps straight to 100 percent.
    EXPECT_EQ(Drawn(), Repeat("\b->", 50) + "\b=");
}

TEST_F(TextBarTest, BadStageArgumentsChangeNothing) {
    int weights[] = {30, 70};
    ASSERT_TRUE(bar_->SetStages(weights, 2));
    EXPECT_FALSE(bar_->SetStages(nullptr, 2));
    EXPECT_FALSE(bar_->SetStages(weights, 0));
    EXPECT_FALSE(bar_->SetStageLengths(nullptr, 1));
    // The weights array is reused here only as a length buffer. The -1 count is what makes the
    // call fail.
    EXPECT_FALSE(bar_->SetStageLengths(weights, -1));
    ASSERT_EQ(bar_->WeightCount(), 2);
    EXPECT_EQ(bar_->Weights()[0], 30);
    EXPECT_EQ(bar_->Weights()[1], 70);
}

TEST_F(TextBarTest, LengthsWithoutWeightsBecomeWeights) {
    int lengths[] = {1, 3};
    ASSERT_TRUE(bar_->SetStageLengths(lengths, 2));
    ASSERT_EQ(bar_->WeightCount(), 2);
    EXPECT_EQ(bar_->Weights()[0], 25);
    EXPECT_EQ(bar_->Weights()[1], 75);
    // One unit of four is 25 percent, but the bar shows 24, lagging by one as in the quarter-step
    // test.
    EXPECT_TRUE(bar_->Advance(1));  // stage 1 of length 1 done: 25 -> 24
    EXPECT_EQ(bar_->Drawn(), 24);
    // Weights set later replace them and reset the lengths to 1.
    int weights[] = {50, 50};
    ASSERT_TRUE(bar_->SetStages(weights, 2));
    EXPECT_TRUE(bar_->Advance(0));
    // The unit already counted now completes stage one, which weighs 50, and a zero step redraws
    // it.
    EXPECT_EQ(bar_->Drawn(), 50);
}

TEST_F(TextBarTest, ResetStartsOverWithoutPrinting) {
    int weights[] = {100};
    ASSERT_TRUE(bar_->SetStages(weights, 1));
    bar_->SetFlag(true);
    EXPECT_TRUE(bar_->GetFlag());
    EXPECT_TRUE(bar_->Advance(1));
    Drawn();
    EXPECT_TRUE(bar_->Reset());
    EXPECT_EQ(Drawn(), "");
    EXPECT_FALSE(bar_->GetFlag());
    EXPECT_EQ(bar_->Drawn(), 0);
    // A weight count of -1 means no stages are set.
    EXPECT_EQ(bar_->WeightCount(), -1);
    ASSERT_TRUE(bar_->SetStages(weights, 1));
    EXPECT_TRUE(bar_->SetStageLength(2));
    EXPECT_TRUE(bar_->Advance(1));
    // After Reset, counting restarts from 0, so half of stage one draws 25 steps again.
    EXPECT_EQ(Drawn(), Repeat("\b->", 25));
}

TEST_F(TextBarTest, NeverAsksToStop) {
    EXPECT_FALSE(bar_->IsCancelled());
    // Notify returns true for any value, and the bar never reports cancellation, even after
    // oversized advances.
    EXPECT_TRUE(bar_->Notify(7));
    int weights[] = {100};
    ASSERT_TRUE(bar_->SetStages(weights, 1));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(bar_->Advance(1000));
        EXPECT_TRUE(bar_->NextStage());
    }
    EXPECT_FALSE(bar_->IsCancelled());
}
