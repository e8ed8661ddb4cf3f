// Stage arithmetic of the progress proxy and its bar updates.
//
// The bar moves in steps of 2: each step is one update posted to the GUI
// thread (gui::Post), so between two resets the bar gets each even value
// below 100 at most once and 100 once from Finish: at most 51 updates
// however many units are reported. The arithmetic is in 32-bit floats with
// rounding by floor(x + 0.5), as the text bar does.
#include "install/crossinstall/wizard/guiprogressproxy.h"

#include <QProgressBar>
#include <cmath>
#include <cstring>
#include <new>

#include "install/crossinstall/wizard/guithread.h"

namespace {

std::function<void(QProgressBar*, int)>& BarObserver() {
    static std::function<void(QProgressBar*, int)> observer;
    return observer;
}

// Makes array hold n ints: kept when it already does, else replaced by a
// fresh one. false (nothing changed) when memory runs out.
bool Fit(std::unique_ptr<int[]>& array, int32_t& count, int n) {
    if (array && count == n) return true;
    std::unique_ptr<int[]> fresh(new (std::nothrow) int[n]);
    if (!fresh) return false;
    array = std::move(fresh);
    count = n;
    return true;
}

}  // namespace

GuiProgressProxy::GuiProgressProxy(QProgressBar* bar, QApplication*)
    : bar_(bar),
      stagesSet_(0),
      flag_(0),
      cancel_(0),
      weightCount_(-1),
      lengthCount_(-1),
      currentStage_(0),
      unitsDone_(0),
      nextStep_(0),
      shown_(0) {
    Reset();
}

GuiProgressProxy::~GuiProgressProxy() {}

bool GuiProgressProxy::SetFlag(bool flag) {
    flag_ = flag ? 1 : 0;
    return true;
}

bool GuiProgressProxy::GetFlag() { return flag_ != 0; }

bool GuiProgressProxy::IsCancelled() { return cancel_.load() != 0; }

bool GuiProgressProxy::Cancel(int cancel) {
    cancel_.store(static_cast<uint8_t>(cancel & 0xff));
    return true;
}

bool GuiProgressProxy::SetStages(const int* weights, int n) {
    if (!weights || n < 1) return false;
    if (!Fit(weights_, weightCount_, n)) return false;
    std::memcpy(weights_.get(), weights, sizeof(int) * static_cast<size_t>(n));
    NormalizeStages(weights_.get(), n);
    if (!Fit(lengths_, lengthCount_, n)) return false;
    for (int i = 0; i < n; ++i) lengths_[i] = 1;
    stagesSet_ = 1;
    return true;
}

bool GuiProgressProxy::SetStageLengths(const int* lengths, int n) {
    if (!lengths || n < 1) return false;
    if (!Fit(lengths_, lengthCount_, n)) return false;
    std::memcpy(lengths_.get(), lengths, sizeof(int) * static_cast<size_t>(n));
    if (!weights_) {
        if (!Fit(weights_, weightCount_, n)) return false;
        std::memcpy(weights_.get(), lengths, sizeof(int) * static_cast<size_t>(n));
        NormalizeStages(weights_.get(), n);
    }
    stagesSet_ = 1;
    return true;
}

bool GuiProgressProxy::SetStageLength(int units) {
    if (currentStage_ >= 0 && currentStage_ < lengthCount_) {
        lengths_[currentStage_] = units;
        Draw();
    }
    return true;
}

bool GuiProgressProxy::Notify(int) { return true; }

bool GuiProgressProxy::Advance(int units) {
    gui::WorkerReport();
    unitsDone_ += units;
    Draw();
    return cancel_.load() == 0;
}

bool GuiProgressProxy::NextStage() {
    gui::WorkerReport();
    unitsDone_ = 0;
    if (currentStage_ < weightCount_ - 1) {
        ++currentStage_;
        Draw();
    } else {
        StepTo(100);
    }
    return cancel_.load() == 0;
}

bool GuiProgressProxy::Reset() {
    stagesSet_ = 0;
    flag_ = 0;
    weights_.reset();
    lengths_.reset();
    weightCount_ = -1;
    lengthCount_ = -1;
    currentStage_ = 0;
    unitsDone_ = 0;
    nextStep_ = 0;
    ResetBar();
    SetBar(0);
    return true;
}

void GuiProgressProxy::Finish() {
    gui::WorkerReport();
    if (shown_ < 100) {
        for (; nextStep_ < 100; nextStep_ += 2) SetBar(nextStep_);
    }
    SetBar(100);
}

void GuiProgressProxy::NormalizeStages(int* weights, int count) { ScaleWeights(weights, count, 100); }

void GuiProgressProxy::ScaleWeights(int* values, int count, int total) {
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) sum += values[i];
    // A sum of 0 has no meaningful scale (callers pass positive weights).
    if (sum == total || sum == 0) return;
    float factor = static_cast<float>(total) / static_cast<float>(sum);
    float carry = 0.0f;
    for (int i = 0; i < count; ++i) {
        float scaled = static_cast<float>(values[i]) * factor;
        int v = NearestInt(scaled);
        carry = carry + scaled - static_cast<float>(v);
        int extra = NearestInt(carry);
        if (extra > 0) {
            v += extra;
            carry = 0.0f;
        }
        values[i] = v;
    }
}

int GuiProgressProxy::NearestInt(float x) { return static_cast<int>(std::floor(static_cast<double>(x) + 0.5)); }

void GuiProgressProxy::StepTo(int target) {
    for (; nextStep_ < 100 && target - nextStep_ >= 2; nextStep_ += 2) SetBar(nextStep_);
}

void GuiProgressProxy::Draw() {
    float base = 0.0f;
    for (int32_t i = 0; i < currentStage_ && i < weightCount_; ++i) base += static_cast<float>(weights_[i]);
    float weight = currentStage_ < weightCount_ ? static_cast<float>(weights_[currentStage_]) : 0.0f;
    int length = currentStage_ < lengthCount_ ? lengths_[currentStage_] : 0;
    float p =
        length != 0 ? base + (static_cast<float>(unitsDone_) / static_cast<float>(length)) * weight : base + weight;
    StepTo(NearestInt(p));
}

void GuiProgressProxy::SetBar(int value) {
    shown_ = value;
    QProgressBar* bar = bar_.data();
    gui::Post(bar, [bar, value] {
        bar->setValue(value);
        if (BarObserver()) BarObserver()(bar, value);
    });
}

void GuiProgressProxy::ResetBar() {
    QProgressBar* bar = bar_.data();
    gui::Post(bar, [bar] {
        bar->reset();
        if (BarObserver()) BarObserver()(bar, -1);
    });
}

namespace gui {
namespace testing {

void SetBarObserver(std::function<void(QProgressBar* bar, int value)> observer) { BarObserver() = std::move(observer); }

}  // namespace testing
}  // namespace gui
