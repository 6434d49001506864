/*
 * Copies channel records so that each keeps a registration of its own with the frame buffer, and
 * fills the default lookup tables. Whenever the buffer changes, the old link is destroyed before
 * buffer_ is overwritten.
 */
#include "camera/settings_block.h"

ChannelRecord::ChannelRecord(const ChannelRecord& other) { *this = other; }

ChannelRecord& ChannelRecord::operator=(const ChannelRecord& other) {
    if (this == &other) return *this;
    // With an equal buffer and a link already held, the registration stays and just the values are
    // copied.
    if (buffer_ != other.buffer_ || !link_) {
        // Register before letting go of the old link, so that a failure leaves this
        // record as it was.
        std::unique_ptr<ChannelLink> link;
        if (other.buffer_ && other.link_) link = other.link_->Relink(&buffer_);
        link_.reset();
        buffer_ = other.buffer_;
        link_ = std::move(link);
    }
    BufferId = other.BufferId;
    MaxSize = other.MaxSize;
    format = other.format;
    ZoomX = other.ZoomX;
    ZoomY = other.ZoomY;
    return *this;
}

ChannelRecord::~ChannelRecord() = default;

void ChannelRecord::Attach(FrameBuffer* buffer, std::unique_ptr<ChannelLink> link) {
    link_.reset();
    buffer_ = buffer;
    link_ = std::move(link);
}

void ChannelRecord::Detach() {
    link_.reset();
    buffer_ = nullptr;
}

SettingsBlock::SettingsBlock() {
    for (auto& lut : inputLut)
        for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>(i);
}
