// HardwareDialogOwner: what the hardware dialog needs of the window that opened it. The
// main frame implements it; the dialog knows nothing else of that window.
#pragma once

#include <wx/string.h>

class CGrabber;

class HardwareDialogOwner {
public:
    // The wrapper of the open board, or null; asked anew each time (applying reopens it).
    virtual CGrabber* Grabber() const = 0;
    // Stops continuous acquisition and the image windows' drawing while settings are
    // applied, and restarts both afterwards.
    virtual void PauseImages(bool pause) = 0;
    // Writes the board's setting to a temporary file and reopens the board from it; null
    // when the reopen failed.
    virtual CGrabber* ReopenFromTempFile(int packingMode) = 0;
    // The dialog has closed; with a pending reopen the board goes back to `settingsFile`.
    virtual void OnHardwareDialogClosed(bool changed, bool reopenPending,
                                        const wxString& settingsFile) = 0;

protected:
    ~HardwareDialogOwner() = default;
};
