// The named register fields the selected camera defines ("URegName%d" and companions),
// which applications write by name (kv_SetRegister).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hw/log_reg.h"

class UserRegisterList {
public:
    UserRegisterList() = default;
    UserRegisterList(const UserRegisterList&) = delete;
    UserRegisterList& operator=(const UserRegisterList&) = delete;

    // Drops every entry and makes room for `capacity`.
    void Reset(int capacity);
    // Drops every entry; no room is left.
    void Clear();
    // Takes the field under `name`; raises code 0 when the list is full.
    void Add(const char* name, std::unique_ptr<LongLogReg> field);
    // The first field of that name (case-sensitive); raises code 0 when there is none.
    LongLogReg& Find(const char* name) const;

    int Count() const { return static_cast<int>(names_.size()); }
    int Capacity() const { return capacity_; }
    const std::string& Name(int index) const { return names_[static_cast<size_t>(index)]; }

private:
    std::vector<std::unique_ptr<LongLogReg>> fields_;
    std::vector<std::string> names_;
    int capacity_ = 0;
};
