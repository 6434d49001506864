// Settings that the Windows design kept in the registry, read from an INI file
// ($KVVIX716_SETTINGS, default /etc/kvvix716/settings.ini). Sections are key paths:
//
//   [Software\Korvel\kvvix716\Trace]
//   Level=1
//
// Selectors 0 and 5171 read below the first base key, any other selector below the
// second (boards of other vendor identifiers).
#pragma once

#include <cstdint>
#include <string>

extern const char* const kSettingsBaseKey1;
extern const char* const kSettingsBaseKey2;

// The settings file in use.
std::string SettingsFilePath();

// A whole 32-bit number (decimal, or hex with 0x) or `def` when the key or value is
// missing or holds anything else (a string value).
int32_t ReadSetting(uint32_t selector, const char* subkey, const char* name, int32_t def);

// A text value, or `def` when missing. Surrounding double quotes are removed.
std::string ReadSettingText(uint32_t selector, const char* subkey, const char* name,
                            const std::string& def);
