// A simulated board whose camera the machine description fixes takes that camera
// whatever camera type is selected, as a real board takes the camera plugged in. When
// they differ, frames are not whole; kvgrab says so instead of leaving users to wonder.
#pragma once

#include <string>

namespace kvgrab {

// Writes one note to standard error when board `number` is simulated from the
// description $KVVIX716_SIM, that description fixes its camera and the camera type
// `camera` (selected on the open board `handle`) differs from it.
void NoteFixedSimCamera(int number, int handle, const std::string& camera);

}  // namespace kvgrab
