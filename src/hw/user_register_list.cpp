/*
 * Keeps named register fields in two parallel vectors, where one index joins a name to its field;
 * Reset must grant capacity before Add can succeed.
 */
#include "hw/user_register_list.h"

#include "base/grabber_err.h"

namespace {
[[noreturn]] void Fail(int line, const char* message) {
    RaiseGrabberErr(0, "xilinx7", line, message);
}
}  // namespace

void UserRegisterList::Reset(int capacity) {
    Clear();
    // Set after Clear, which zeroes the capacity; a negative request counts as 0, so the next Add
    // raises.
    capacity_ = capacity < 0 ? 0 : capacity;
    fields_.reserve(static_cast<size_t>(capacity_));
    names_.reserve(static_cast<size_t>(capacity_));
}

void UserRegisterList::Clear() {
    fields_.clear();
    names_.clear();
    capacity_ = 0;
}

void UserRegisterList::Add(const char* name, std::unique_ptr<LongLogReg> field) {
    if (Count() >= capacity_) Fail(__LINE__, "user register list full");
    names_.emplace_back(name ? name : "");
    fields_.push_back(std::move(field));
}

LongLogReg& UserRegisterList::Find(const char* name) const {
    if (name) {
        for (size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == name) return *fields_[i];
    }
    Fail(__LINE__, nullptr);
}
