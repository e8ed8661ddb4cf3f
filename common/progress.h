// Progress sink through which long operations report how far they are and
// learn whether to go on, and a 50-column text progress bar.
#pragma once

#include <cstdint>
#include <cstdio>

class ProgressInterface {
public:
    virtual ~ProgressInterface() {}
    // Stores a flag for the owner; true.
    virtual bool SetFlag(bool flag) = 0;
    virtual bool GetFlag() = 0;
    // A stop has been requested.
    virtual bool IsCancelled() = 0;
    // Copies n weights normalised to 100 and sets every stage length to 1;
    // false for a null pointer or n < 1.
    virtual bool SetStages(const int* weights, int n) = 0;
    // Copies n lengths; with no weights yet, the weights become the lengths
    // normalised to 100; false for a null pointer or n < 1.
    virtual bool SetStageLengths(const int* lengths, int n) = 0;
    // Length of the current stage, then a redraw as Advance(0); true.
    virtual bool SetStageLength(int units) = 0;
    virtual bool Notify(int value) = 0;
    // false = stop requested.
    virtual bool Advance(int units) = 0;
    virtual bool NextStage() = 0;
    virtual bool Reset() = 0;
};

// Normalises n weights in place to sum 100 (carries rounded up only, so the
// sum may exceed 100 by a little).
void NormalizeStageWeights(int* weights, int n);

class TextProgressBar : public ProgressInterface {
public:
    // Draws on out (standard output when null).
    explicit TextProgressBar(FILE* out = nullptr);
    ~TextProgressBar() override;
    TextProgressBar(const TextProgressBar&) = delete;
    TextProgressBar& operator=(const TextProgressBar&) = delete;

    bool SetFlag(bool flag) override;
    bool GetFlag() override;
    bool IsCancelled() override;
    bool SetStages(const int* weights, int n) override;
    bool SetStageLengths(const int* lengths, int n) override;
    bool SetStageLength(int units) override;
    bool Notify(int value) override;
    bool Advance(int units) override;
    bool NextStage() override;
    bool Reset() override;

    // Percentage the bar shows (even, 0 to 100).
    int32_t Drawn() const { return drawn_; }
    int32_t WeightCount() const { return weightCount_; }
    const int* Weights() const { return weights_; }

private:
    void DrawTo(int32_t target);
    void Redraw();

    FILE* out_;
    uint8_t flag_;
    int* weights_;
    int32_t weightCount_;
    int* lengths_;
    int32_t lengthCount_;
    int32_t stage_;
    int32_t done_;
    int32_t drawn_;
};
