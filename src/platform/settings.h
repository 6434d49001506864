// Settings that the Windows design kept in the registry, read from an INI file
// ($KVVIX716_SETTINGS, default /etc/kvvix716/settings.ini). Sections are key paths:
//
//   [Software\Korvel\kvvix716\Trace]
//   Level=1
//
// Selectors 0 and 5171 read below the first base key, any other selector below the
// second (boards of other vendor identifiers). A ';' starts a comment, also after a value.
//
// The file is read once and again only when it changes (one stat per lookup). Only a
// regular file of at most 1 MiB counts; anything else leaves every setting at its
// default. A line that cannot be used (no key=value, outside a section, a value that is no
// number where a number is read) gives one warning naming file, line and key.
#pragma once

#include <cstdint>
#include <string>

extern const char* const kSettingsBaseKey1;
extern const char* const kSettingsBaseKey2;

// The settings file in use.
std::string SettingsFilePath();

// A whole 32-bit number (decimal, or hex with 0x) or `def` when the key or value is
// missing or holds anything else (a string value; that line is warned about once).
int32_t ReadSetting(uint32_t selector, const char* subkey, const char* name, int32_t def);

// A text value, or `def` when missing. Surrounding double quotes are removed.
std::string ReadSettingText(uint32_t selector, const char* subkey, const char* name,
                            const std::string& def);

// Where warnings go: the library's trace log sets itself as the sink once it is made;
// warnings from before are handed over then. `context` is passed back to `sink`.
using SettingsWarningSink = void (*)(void* context, const char* text);
void SetSettingsWarningSink(SettingsWarningSink sink, void* context);
