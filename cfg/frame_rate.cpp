#include "frame_rate.h"

void FrameRate::Add(double seconds, long frames) {
    frames_ = frames;
    // A counter that went back belongs to a new acquisition: start over from it.
    if (!started_ || frames < startFrames_ || seconds < startSeconds_) {
        started_ = true;
        startSeconds_ = seconds;
        startFrames_ = frames;
        return;
    }
    const double elapsed = seconds - startSeconds_;
    if (elapsed < kWindowSeconds) return;
    rate_ = (frames - startFrames_) / elapsed;
    startSeconds_ = seconds;
    startFrames_ = frames;
}

void FrameRate::Reset() { *this = FrameRate(); }
