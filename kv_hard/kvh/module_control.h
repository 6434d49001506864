// Loading and unloading of kernel modules behind a replaceable seam. The system one uses
// finit_module and delete_module; tests put a fake that edits a fake sysfs tree. The
// module index is rebuilt by depmod, also for fakes: the boot-time loader finds a module
// named in an autoload entry only through that index.
#pragma once

#include <string>

namespace kvh {

class ModuleControl {
public:
    virtual ~ModuleControl() = default;
    // Result 0 or the errno of the failure.
    virtual int Load(const std::string& imagePath) = 0;
    virtual int Unload(const std::string& module) = 0;
    // Rebuilds the module index of <base>/lib/modules/<release> ("" base: the system's).
    // Result 0, ENOENT without depmod, EIO when it failed.
    virtual int Reindex(const std::string& base, const std::string& release);
};

ModuleControl& CurrentModuleControl();
// Installs `control` (null: the system one) and returns the one it replaces.
ModuleControl* SetModuleControl(ModuleControl* control);

}  // namespace kvh
