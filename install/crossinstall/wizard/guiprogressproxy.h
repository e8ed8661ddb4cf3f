// The wizards' progress sink: the package manager and the engine's tree
// copy report to it from a worker thread, it moves a progress bar of the
// wizard, and the install wizard's Cancel makes it answer "stop".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <QPointer>

#include "common/progress.h"

class QApplication;
class QProgressBar;

class GuiProgressProxy : public ProgressInterface {
public:
    // Resets (as Reset) and gives the bar 0. Made and deleted on the GUI
    // thread; used by one worker at a time in between (deleted only after
    // that worker has been joined). The bar is not owned. The application is
    // the one whose GUI thread applies the bar updates (the layer's update
    // queue stands in for its lock, so it is not kept).
    GuiProgressProxy(QProgressBar* bar, QApplication* application);
    ~GuiProgressProxy() override;
    GuiProgressProxy(const GuiProgressProxy&) = delete;
    GuiProgressProxy& operator=(const GuiProgressProxy&) = delete;

    // Stores the flag; true.
    bool SetFlag(bool flag) override;
    bool GetFlag() override;
    // The cancel byte is not 0.
    bool IsCancelled() override;
    // n weights normalised to 100, every length 1: false for a null pointer
    // or n < 1 (nothing changed), else true.
    bool SetStages(const int* weights, int n) override;
    // n lengths (and, with no weights yet, weights made from them): false
    // for a null pointer or n < 1, else true.
    bool SetStageLengths(const int* lengths, int n) override;
    // Length of the current stage and a redraw; nothing when the current
    // stage has no length slot. true.
    bool SetStageLength(int units) override;
    // true, nothing else.
    bool Notify(int value) override;
    // Adds units to the current stage and moves the bar: true while not
    // cancelled, false once cancelled.
    bool Advance(int units) override;
    // Next stage, or the bar to 98 after the last: as Advance.
    bool NextStage() override;
    // Forgets stages, flag and counters and shows 0 again; true. A confirmed
    // cancel stays: once cancelled, the proxy answers "stop" until Cancel(0),
    // so a cancel that falls between two packages still ends the run.
    bool Reset() override;

    // Not virtual. Stores the low byte as the cancel byte (1 from the GUI
    // thread when the user confirms Cancel); true.
    bool Cancel(int cancel);
    // Not virtual. Brings the bar to 100: the only call that puts exactly
    // 100 on it (stepping stops at 98).
    void Finish();

    // The last value handed to the bar (0 after a reset); the proxy never
    // reads the widget back.
    int32_t Shown() const { return shown_; }

private:
    void NormalizeStages(int* weights, int count);
    static void ScaleWeights(int* values, int count, int total);
    static int NearestInt(float x);
    void StepTo(int target);
    // The bar for the current stage and units (Advance with 0, uncounted).
    void Draw();
    void SetBar(int value);
    void ResetBar();

    QPointer<QProgressBar> bar_;
    uint8_t stagesSet_;
    uint8_t flag_;
    std::atomic<uint8_t> cancel_;
    std::unique_ptr<int[]> weights_;
    int32_t weightCount_;
    std::unique_ptr<int[]> lengths_;
    int32_t lengthCount_;
    int32_t currentStage_;
    int32_t unitsDone_;
    // An even percentage: the bar has been given every even value below it.
    int32_t nextStep_;
    int32_t shown_;
};

namespace gui {
namespace testing {

// Called on the GUI thread with every value a proxy's bar is given as it is
// applied (-1 for the bar's reset); null stops it.
void SetBarObserver(std::function<void(QProgressBar* bar, int value)> observer);

}  // namespace testing
}  // namespace gui
