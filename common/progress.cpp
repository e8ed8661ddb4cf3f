// Stage weights and the 50-column text progress bar.
#include "common/progress.h"

#include <cmath>
#include <cstring>
#include <new>

// Each weight is scaled and rounded, and the rounding lost is carried. Once the carry reaches half
// a unit, one extra unit goes to the current weight and the carry starts again at zero. For {1, 1,
// 1} this gives 33, then 34 (the carry had reached 0.67), then 33, summing 100.
void NormalizeStageWeights(int* weights, int n) {
    if (!weights || n < 1) return;
    long long sum = 0;
    for (int i = 0; i < n; ++i) sum += weights[i];
    // Weights already summing to 100 stay as given, and a zero sum is left alone since it cannot
    // be scaled.
    if (sum == 100 || sum == 0) return;
    float factor = 100.0f / static_cast<float>(sum);
    float carry = 0.0f;
    for (int i = 0; i < n; ++i) {
        float scaled = static_cast<float>(weights[i]) * factor;
        int rounded = static_cast<int>(std::floor(scaled + 0.5f));
        carry = carry + scaled - static_cast<float>(rounded);
        int extra = static_cast<int>(std::floor(carry + 0.5f));
        if (extra > 0) {
            rounded += extra;
            carry = 0.0f;
        }
        weights[i] = rounded;
    }
}

namespace {

// A copy of n values in an array of n, reusing *array when count == n.
bool StoreArray(int** array, int32_t* count, const int* values, int n) {
    // The new array is made before the old one is freed, so a failed allocation leaves *array and
    // *count unchanged.
    if (*count != n || !*array) {
        int* fresh = new (std::nothrow) int[n];
        if (!fresh) return false;
        delete[] * array;
        *array = fresh;
        *count = n;
    }
    std::memcpy(*array, values, sizeof(int) * static_cast<size_t>(n));
    return true;
}

}  // namespace

TextProgressBar::TextProgressBar(FILE* out)
    : out_(out ? out : stdout),
      flag_(0),
      weights_(nullptr),
      weightCount_(-1),
      lengths_(nullptr),
      lengthCount_(-1),
      stage_(0),
      done_(0),
      drawn_(0) {
    Reset();
    // Each DrawTo step backspaces over the '>', then writes '-' and a new '>', moving one column,
    // so each of the 50 columns stands for 2 percent.
    std::fprintf(out_, "0%% |----|----|----|----|----|----|----|----|----|----| 100%%\n   %c", '>');
    std::fflush(out_);
}

TextProgressBar::~TextProgressBar() {
    std::fprintf(out_, "\n");
    std::fflush(out_);
    delete[] weights_;
    delete[] lengths_;
}

bool TextProgressBar::SetFlag(bool flag) {
    flag_ = flag ? 1 : 0;
    return true;
}

bool TextProgressBar::GetFlag() { return flag_ != 0; }

// This bar cannot be stopped: IsCancelled is always false and Advance always true.
bool TextProgressBar::IsCancelled() { return false; }

bool TextProgressBar::SetStages(const int* weights, int n) {
    if (!weights || n < 1) return false;
    if (!StoreArray(&weights_, &weightCount_, weights, n)) return false;
    NormalizeStageWeights(weights_, n);
    if (lengthCount_ != n || !lengths_) {
        int* fresh = new (std::nothrow) int[n];
        if (!fresh) return false;
        delete[] lengths_;
        lengths_ = fresh;
        lengthCount_ = n;
    }
    // With every length 1, Advance(1) covers a whole stage until SetStageLength or SetStageLengths
    // says otherwise.
    for (int i = 0; i < n; ++i) lengths_[i] = 1;
    return true;
}

bool TextProgressBar::SetStageLengths(const int* lengths, int n) {
    if (!lengths || n < 1) return false;
    if (!StoreArray(&lengths_, &lengthCount_, lengths, n)) return false;
    // weightCount_ is -1 only while no weights have been stored since construction or Reset.
    if (weightCount_ < 0) {
        if (!StoreArray(&weights_, &weightCount_, lengths, n)) return false;
        NormalizeStageWeights(weights_, n);
    }
    return true;
}

bool TextProgressBar::SetStageLength(int units) {
    if (stage_ >= 0 && stage_ < lengthCount_) lengths_[stage_] = units;
    Advance(0);
    return true;
}

bool TextProgressBar::Notify(int) { return true; }

bool TextProgressBar::Advance(int units) {
    done_ += units;
    Redraw();
    return true;
}

bool TextProgressBar::NextStage() {
    done_ = 0;
    // Past the last stage, or with no weights, the bar is drawn to 100.
    if (weightCount_ > 0 && stage_ + 1 < weightCount_) {
        ++stage_;
        Redraw();
    } else {
        DrawTo(100);
    }
    return true;
}

bool TextProgressBar::Reset() {
    flag_ = 0;
    delete[] weights_;
    delete[] lengths_;
    weights_ = nullptr;
    lengths_ = nullptr;
    weightCount_ = -1;
    lengthCount_ = -1;
    stage_ = 0;
    done_ = 0;
    drawn_ = 0;
    return true;
}

// Draws the current stage's share: nothing until stages are set.
void TextProgressBar::Redraw() {
    if (weightCount_ < 1) return;
    double base = 0;
    for (int32_t i = 0; i < stage_ && i < weightCount_; ++i) base += weights_[i];
    double weight = stage_ < weightCount_ ? weights_[stage_] : 0;
    int length = stage_ < lengthCount_ ? lengths_[stage_] : 0;
    // Earlier stages' weights plus this stage's weight times done_/length: weights {33, 34, 33},
    // stage 1, length 4 and done_ 2 give 33 + 17 = 50. A zero length counts the stage as complete.
    double p = length != 0 ? base + (static_cast<double>(done_) / length) * weight : base + weight;
    DrawTo(static_cast<int32_t>(std::floor(p + 0.5)));
}

void TextProgressBar::DrawTo(int32_t target) {
    // Moves only forward, in 2-percent steps while the target is at least 2 ahead, and never past
    // 100: from 0, a target of 5 stops at 4. At 100 the final '>' becomes '=', and each later call
    // writes it again.
    while (drawn_ < 100 && target - drawn_ > 1) {
        std::fputs("\b->", out_);
        std::fflush(out_);
        drawn_ += 2;
    }
    if (drawn_ == 100) {
        std::fputs("\b=", out_);
        std::fflush(out_);
    }
}
