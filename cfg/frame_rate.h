// FrameRate: frames per second of live display, taken from a frame counter read at
// known times, over about a second, so the figure is steady enough to read.
#pragma once

class FrameRate {
public:
    static constexpr double kWindowSeconds = 1.0;

    // The counter reads `frames` at `seconds`.
    void Add(double seconds, long frames);
    void Reset();
    // 0 until a whole window has passed.
    double Rate() const { return rate_; }
    long Frames() const { return frames_; }

private:
    bool started_ = false;
    double startSeconds_ = 0;
    long startFrames_ = 0;
    long frames_ = 0;
    double rate_ = 0;
};
